// The signature check of a game's installer archive, shared by the game
// record (before it asks for an installation) and the install task (right
// before it unpacks): both accept exactly the approved installer signers.
// Any thread.
#pragma once

#include <filesystem>

#include "core/result_codes.h"

namespace qor {

// S_OK when "<path>.sig" holds an approved signer's signature of the file's
// bytes; E_FAIL otherwise (net/signature_check.h).
HRESULT CheckInstallerSignature(const wchar_t* path);
// The same check over open files: the installer's bytes and its signature.
HRESULT CheckInstallerSignature(int installerFd, int signatureFd);

namespace testing {
// The approved installer signers are read from this PEM file instead of the
// program's resources; an empty path restores the resources' file.
void SetInstallerSignersFileForTesting(const std::filesystem::path& file);
}  // namespace testing

}  // namespace qor
