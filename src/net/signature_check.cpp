/*
 * Accepts a file when its detached 64-byte signature verifies under one of the public keys in the
 * signers file. The path overload opens the file and its neighbour with ".sig" appended, then
 * passes both descriptors to the descriptor overload. That one reads the signature, maps the file,
 * loads the keys afresh and tries them in turn until one matches. A failed step or an empty key
 * list ends in E_FAIL, so S_OK comes only from a successful verification.
 */
#include "net/signature_check.h"

#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

constexpr size_t kSignatureSize = 64;  // Ed25519

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A read-only view of a whole open file.
class MappedFile {
 public:
  MappedFile(int fd, size_t size) : m_size(size) {
    if (size == 0) return;  // mmap refuses empty lengths; an empty view is fine
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // mmap reports failure as MAP_FAILED, not null. m_data then stays null, which makes valid()
    // false for a non-empty file and keeps the destructor from unmapping.
    if (data != MAP_FAILED) m_data = data;
  }
  ~MappedFile() {
    if (m_data) munmap(m_data, m_size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool valid() const { return m_size == 0 || m_data != nullptr; }
  const unsigned char* data() const { return static_cast<const unsigned char*>(m_data); }
  size_t size() const { return m_size; }

 private:
  void* m_data = nullptr;
  size_t m_size;
};

std::optional<std::string> Utf8Path(const wchar_t* path) {
  // The cast below reads wide characters as UCS-4, which needs a four-byte wchar_t; elsewhere the
  // build stops here.
  static_assert(sizeof(wchar_t) == sizeof(gunichar));
  gchar* utf8 =
      g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(path), -1, nullptr, nullptr, nullptr);
  if (utf8 == nullptr) return std::nullopt;
  std::string result(utf8);
  g_free(utf8);
  return result;
}

int OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat info;
  // Examines the opened descriptor, not the path, so the answer concerns the very file that is
  // read later.
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

// The 64 bytes of the signature file, or nothing when it has any other size
// or is no regular file.
std::optional<std::array<unsigned char, kSignatureSize>> ReadSignature(int fd) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte more than a signature, so that an oversized file shows: a 100-byte file fills all 65
  // bytes and fails the size test below, while a 64-byte file ends with a zero read at total 64.
  std::array<unsigned char, kSignatureSize + 1> buffer;
  size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t count =
        pread(fd, buffer.data() + total, buffer.size() - total, static_cast<off_t>(total));
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    total += static_cast<size_t>(count);
  }
  if (total != kSignatureSize) return std::nullopt;
  std::array<unsigned char, kSignatureSize> signature;
  std::copy_n(buffer.begin(), kSignatureSize, signature.begin());
  return signature;
}

std::vector<PkeyPtr> LoadApprovedSigners(const std::filesystem::path& file) {
  std::vector<PkeyPtr> keys;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) return keys;
  // Stops when no further key can be read, be it at the end of the file or at a block that does
  // not parse. A key of another type is freed by `owned`.
  while (EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)) {
    PkeyPtr owned(key);
    if (EVP_PKEY_get_id(key) == EVP_PKEY_ED25519) keys.push_back(std::move(owned));
  }
  return keys;
}

bool Verifies(EVP_PKEY* key, const std::array<unsigned char, kSignatureSize>& signature,
              const MappedFile& file) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  static const unsigned char kEmpty = 0;
  // An empty file has no mapping and data() is null, so OpenSSL gets the address of a static byte
  // with length 0.
  const unsigned char* data = file.size() ? file.data() : &kEmpty;
  // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
  // call; this is why the file is mapped in full.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, file.size()) == 1;
}

}  // namespace

CCrypto::CCrypto() : m_signersFile(platform::ResourcesDir() / kInstallerSignersFile) {}

CCrypto::CCrypto(std::filesystem::path signersFile) : m_signersFile(std::move(signersFile)) {}

HRESULT CCrypto::CheckSignature(const wchar_t* installerPath) const {
  if (installerPath == nullptr || *installerPath == L'\0') return E_FAIL;
  const std::optional<std::string> path = Utf8Path(installerPath);
  if (!path) return E_FAIL;

  const UniqueFd fd(OpenRegularFile(*path));
  if (!fd) return E_FAIL;
  // A failed open is not tested here, because ReadSignature rejects a negative descriptor.
  const UniqueFd signatureFd(OpenRegularFile(*path + ".sig"));
  return CheckSignature(fd.Get(), signatureFd.Get());
}

HRESULT CCrypto::CheckSignature(int fileFd, int signatureFd) const {
  struct stat info;
  if (fileFd < 0 || fstat(fileFd, &info) != 0 || !S_ISREG(info.st_mode)) return E_FAIL;
  const auto signature = ReadSignature(signatureFd);
  if (!signature) return E_FAIL;
  const MappedFile contents(fileFd, static_cast<size_t>(info.st_size));
  if (!contents.valid()) return E_FAIL;

  for (const PkeyPtr& key : LoadApprovedSigners(m_signersFile)) {
    if (Verifies(key.get(), *signature, contents)) return S_OK;
  }
  return E_FAIL;
}

}  // namespace qor
