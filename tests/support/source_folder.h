#pragma once

#include <filesystem>

namespace qor::test {

// The source tree, for tests that run the project's scripts or copy its page
// and resources. Only its one source file knows the path, so a clone in
// another folder compiles that file anew and takes every other object from
// the compiler cache.
std::filesystem::path SourceDir();

}  // namespace qor::test
