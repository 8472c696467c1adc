// The temporary home folder every test process runs in (see test_main.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace qor::test {

// HOME of the running test process; XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR lie inside it.
const std::filesystem::path& TestHome();

// A file beside the running test program: the helper programs and fixture
// folders its build puts there. Found at run time, so no path of the build
// folder is compiled into the tests and a clone elsewhere compiles the same.
std::filesystem::path BesideTestProgram(const std::string& name);

}  // namespace qor::test
