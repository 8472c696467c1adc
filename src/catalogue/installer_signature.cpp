#include "catalogue/installer_signature.h"

#include <mutex>
#include <utility>

#include "net/signature_check.h"

namespace qor {
namespace {

std::mutex g_hookLock;
std::filesystem::path g_signersFileForTesting;

}  // namespace

HRESULT CheckInstallerSignature(const wchar_t* path) {
  if (path == nullptr) return E_FAIL;
  std::filesystem::path signers;
  {
    std::lock_guard lock(g_hookLock);
    signers = g_signersFileForTesting;
  }
  const CCrypto checker = signers.empty() ? CCrypto() : CCrypto(std::move(signers));
  return checker.CheckSignature(path);
}

namespace testing {

void SetInstallerSignersFileForTesting(const std::filesystem::path& file) {
  std::lock_guard lock(g_hookLock);
  g_signersFileForTesting = file;
}

}  // namespace testing
}  // namespace qor
