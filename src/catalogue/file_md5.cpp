/*
 * Computes a file's MD5 with OpenSSL, block by block, and compares its hexadecimal text with an
 * expected one. The helper returns an empty string for every failure, which a real digest cannot
 * be, and CheckFileMD5 turns that into E_FAIL.
 */
#include "catalogue/file_md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"

namespace qor {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The lower-case hexadecimal digest of the file, or empty when it cannot be
// read.
std::string HexDigestOfFile(const CStringA& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.GetString(), "rbe"));
  if (!file) return {};
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  std::vector<unsigned char> block(kBlockSize);
  for (;;) {
    const std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
    if (count > 0 && EVP_DigestUpdate(context.get(), block.data(), count) != 1) return {};
    // A short read means the end or an error; ferror below tells them apart, so a partly read file
    // gives no digest.
    if (count < block.size()) break;
  }
  if (std::ferror(file.get())) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: the byte 0xA7 becomes "a7".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

HRESULT CheckFileMD5(CStringW path, CStringW expectedMd5, bool* match) {
  if (match == nullptr) return E_INVALIDARG;
  const std::string digest = HexDigestOfFile(CStringA(path));
  if (digest.empty()) {
    LogQorErrorString(L"CheckFileMD5 - cannot read file %s", path.GetString());
    return E_FAIL;
  }
  // The digest is written in lower case, so lowering the expected text is enough.
  expectedMd5.MakeLower();
  *match = CStringW(digest.c_str()) == expectedMd5;
  return S_OK;
}

}  // namespace qor
