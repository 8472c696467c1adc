#pragma once

#include <filesystem>
#include <string>

namespace qor::test {

// The source tree, for tests that run the project's scripts or copy its page
// and resources. Only its one source file knows the path, so a clone in
// another folder compiles that file anew and takes every other object from
// the compiler cache.
std::filesystem::path SourceDir();

// Runs the project's signing script (scripts/sign) with `arguments`, its
// output discarded; true when it succeeded.
bool RunSignScript(const std::string& arguments);

}  // namespace qor::test
