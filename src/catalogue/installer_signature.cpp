/*
 * Checks an installer's signature, given either a path or two open descriptors, with a CCrypto
 * built anew for each call. Both forms obtain it from one helper, so a signers file set for
 * testing applies to both.
 */
#include "catalogue/installer_signature.h"

#include <mutex>
#include <utility>

#include "net/signature_check.h"

namespace qor {
namespace {

std::mutex g_hookLock;
std::filesystem::path g_signersFileForTesting;

CCrypto Checker() {
  std::filesystem::path signers;
  {
    // The lock covers only the copy, so checks do not wait for one another.
    std::lock_guard lock(g_hookLock);
    signers = g_signersFileForTesting;
  }
  return signers.empty() ? CCrypto() : CCrypto(std::move(signers));
}

}  // namespace

HRESULT CheckInstallerSignature(const wchar_t* path) {
  if (path == nullptr) return E_FAIL;
  return Checker().CheckSignature(path);
}

HRESULT CheckInstallerSignature(int installerFd, int signatureFd) {
  return Checker().CheckSignature(installerFd, signatureFd);
}

namespace testing {

void SetInstallerSignersFileForTesting(const std::filesystem::path& file) {
  std::lock_guard lock(g_hookLock);
  g_signersFileForTesting = file;
}

}  // namespace testing
}  // namespace qor
