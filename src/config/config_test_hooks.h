// Test-only hook of the configuration. The program itself never calls this.
#pragma once

#include <filesystem>

namespace qor::testing {

// A non-empty path makes CConfig::LoadCachedFile (and so Init) read that file
// instead of the bundle's "config.xml"; an empty path restores the bundle's.
void SetConfigFileForTesting(const std::filesystem::path& file);

}  // namespace qor::testing
