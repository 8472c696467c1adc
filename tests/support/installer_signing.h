// Installers signed with a key of the tests' own: the key pair is made once
// per test program in the test home, approved for the installer signature
// check, and files are signed through the project's signing script.
#pragma once

#include <filesystem>
#include <string>

#include "catalogue/installer_signature.h"
#include "support/source_folder.h"
#include "support/test_home.h"

namespace qor::test {

inline std::filesystem::path InstallerKeysFolder() {
  return TestHome() / "installer-keys";
}

// Makes the key pair (once) and approves it; false when the key cannot be made.
inline bool ApproveTestInstallerSigner() {
  const std::filesystem::path keys = InstallerKeysFolder();
  if (!std::filesystem::exists(keys / "approved.pem")) {
    std::filesystem::create_directories(keys);
    if (!RunSignScript("keygen " + (keys / "approved.key").string() + " " +
                       (keys / "approved.pem").string())) {
      return false;
    }
  }
  testing::SetInstallerSignersFileForTesting(keys / "approved.pem");
  return true;
}

// Writes "<file>.sig" with the approved test key.
inline bool SignInstaller(const std::filesystem::path& file) {
  return RunSignScript("sign " + (InstallerKeysFolder() / "approved.key").string() + " " +
                       file.string());
}

}  // namespace qor::test
