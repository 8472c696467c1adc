// Test-only hooks of the install task. The program itself never calls these.
#pragma once

#include <filesystem>
#include <functional>

#include "catalogue/installer_signature.h"

namespace qor::testing {

// SetInstallerSignersFileForTesting: catalogue/installer_signature.h.

// The renames of a bundle swap, in the order an update makes them.
enum class BundleMove {
  kOldAside,      // the earlier bundle into the temporary folder
  kNewIntoPlace,  // the unpacked bundle to the bundle path
  kOldBack,       // the earlier bundle back, after the new one failed
};
// Called before each rename of a swap, on the worker; returning true makes
// that rename fail as the file system would. An empty function removes it.
using BundleMoveFailure = std::function<bool(BundleMove)>;
void SetBundleMoveFailureForTesting(BundleMoveFailure hook);

// Called on the worker once the installer's signature has checked out, before
// anything is unpacked. An empty function removes it.
void SetAfterSignatureCheckForTesting(std::function<void()> hook);

}  // namespace qor::testing
