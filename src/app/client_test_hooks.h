// Test seams of the client's page resource step: the free space it reads and
// the pristine resource backup it builds from (in the build tree the program
// has no backup of its own).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace qor::testing {

// Answers the free bytes of every folder instead of the file system (false:
// unknown); an empty function restores the file system's answer.
void SetFreeDiskSpaceForTesting(std::function<bool(const std::string&, unsigned long long&)> query);
// The backup folder the apply step copies; an empty path restores the
// program's own.
void SetResourceBackupPathForTesting(const std::filesystem::path& folder);

}  // namespace qor::testing
