// The temporary home folder every test process runs in (see test_main.cpp).
#pragma once

#include <filesystem>

namespace qor::test {

// HOME of the running test process; XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR lie inside it.
const std::filesystem::path& TestHome();

}  // namespace qor::test
