// Test-only hook of the property-list writer: lets a test see each write and
// make one of its steps fail, as a full disk or a crash would. The program
// itself never calls this.
#pragma once

#include <filesystem>

namespace qor::testing {

enum class PlistWriteStep {
  kWrite,   // the bytes into the temporary file
  kSync,    // flushing the temporary file to disk
  kRename,  // putting the temporary file in place
};

// Called before each step of a write to `target`; returning true makes that
// step fail.
using PlistWriteHook = bool (*)(const std::filesystem::path& target, PlistWriteStep step);

// Installs the hook and returns the previous one; nullptr removes it.
PlistWriteHook SetPlistWriteHookForTesting(PlistWriteHook hook);

}  // namespace qor::testing
