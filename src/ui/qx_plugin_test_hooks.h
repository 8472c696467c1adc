// Test-only hooks of the plug-in manager. The program itself never calls these.
#pragma once

#include <filesystem>
#include <functional>

namespace qor::testing {

// The approved plug-in signers are read from this PEM file instead of the
// program's resources; an empty path restores the resources' file.
void SetPluginSignersFileForTesting(const std::filesystem::path& file);

// Called with the shared object's path after its signature was checked and
// before it is mapped; an empty function removes it.
void SetPluginVerifiedHookForTesting(std::function<void(const std::filesystem::path&)> hook);

}  // namespace qor::testing
