// Test-only hooks of the named sounds. The program itself never calls these.
#pragma once

#include <filesystem>
#include <string>

namespace qor::testing {

// Where sound files are looked up instead of the application's resources;
// an empty path restores the resources.
void SetSoundResourcesFolderForTesting(const std::filesystem::path& folder);

// The output sounds play into (a GStreamer sink element such as "fakesink");
// an empty text restores the user's sound output.
void SetSoundOutputForTesting(const std::string& output);

}  // namespace qor::testing
