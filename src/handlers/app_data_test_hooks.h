// Test-only hooks of the app-data handlers. The program itself never calls
// these.
#pragma once

#include <filesystem>

namespace qor::testing {

// The add-ons and plug-ins folders used instead of the program's own; an
// empty path restores the program's folder.
void SetAppDataFoldersForTesting(const std::filesystem::path& addons,
                                 const std::filesystem::path& plugins);

// The approved signers of add-on programs are read from this PEM file
// instead of the program's resources; an empty path restores the resources'
// file.
void SetAppDataSignersFileForTesting(const std::filesystem::path& file);

}  // namespace qor::testing
