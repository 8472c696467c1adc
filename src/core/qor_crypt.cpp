/*
 * Turns a short text into Blowfish bytes and back. QorEncrypt and QorDecrypt wrap Encrypt and
 * Decrypt and settle what the caller sees on failure. Both directions load the settings anew on
 * each call and pass through RunCipher, which uses one cipher object shared by the whole process.
 * The encrypted form ends in an index byte, which Decrypt must read first to know which vector to
 * use.
 */
#include "core/qor_crypt.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/qor_crypt_settings.h"

namespace qor {
namespace {

// Blowfish works on blocks of 64 bits.
constexpr int kBlockSize = 8;

// OpenSSL objects have their own release functions, so each type gets a deleter. unique_ptr does
// not call it for null, so a BlowfishCbc that was only partly set up is released correctly too.
struct LibraryContextFree {
  void operator()(OSSL_LIB_CTX* context) const { OSSL_LIB_CTX_free(context); }
};
struct ProviderUnload {
  void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Blowfish-CBC from OpenSSL's legacy provider, fetched once into a library
// context that only this cipher uses. Members go in reverse order: the cipher,
// the providers, then the context.
class BlowfishCbc {
 public:
  static const EVP_CIPHER* Get() {
    // Built on the first call, once even when several threads arrive together. A failure is kept
    // as well: Get then returns null for the rest of the process.
    static const BlowfishCbc instance;
    return instance.m_cipher.get();
  }

 private:
  BlowfishCbc()
      : m_context(OSSL_LIB_CTX_new()),
        m_legacy(m_context ? OSSL_PROVIDER_load(m_context.get(), "legacy") : nullptr),
        m_default(m_context ? OSSL_PROVIDER_load(m_context.get(), "default") : nullptr),
        m_cipher(m_legacy && m_default ? EVP_CIPHER_fetch(m_context.get(), "BF-CBC", nullptr)
                                       : nullptr) {
    if (!m_cipher) {
      LogQorErrorString(
          L"QorCrypt - Blowfish is unavailable: OpenSSL's legacy provider did not "
          L"load");
    }
  }

  std::unique_ptr<OSSL_LIB_CTX, LibraryContextFree> m_context;
  std::unique_ptr<OSSL_PROVIDER, ProviderUnload> m_legacy;
  std::unique_ptr<OSSL_PROVIDER, ProviderUnload> m_default;
  std::unique_ptr<EVP_CIPHER, CipherFree> m_cipher;
};

// Runs the whole input through the cipher into `out`; the number of bytes
// written, or nothing on any failure (a wrong key, vector or padding when
// decrypting).
std::optional<int> RunCipher(bool encrypt, const QorCryptSettings& settings, std::size_t vector,
                             const unsigned char* input, int inputLength, unsigned char* out) {
  // `vector` must be below kVectorCount, which both callers ensure with a modulo. `out` needs room
  // for the padded length when encrypting and for one block more than the input when decrypting.
  const EVP_CIPHER* cipher = BlowfishCbc::Get();
  if (cipher == nullptr) return std::nullopt;
  const CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex2(context.get(), cipher, settings.key.data(),
                         settings.vectors[vector].data(), encrypt ? 1 : 0, nullptr) != 1) {
    return std::nullopt;
  }
  int written = 0;
  int last = 0;
  // Update writes whole blocks and Final the rest behind them. Encrypting 20 bytes gives 16 and
  // then 8; decrypting those 24 gives 16 and then 4.
  if (EVP_CipherUpdate(context.get(), out, &written, input, inputLength) != 1 ||
      EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
    return std::nullopt;
  }
  return written + last;
}

// The cipher text's length for a plaintext of `length` bytes: padding always
// adds 1 to 8 bytes.
std::size_t PaddedLength(std::size_t length) {
  // A full last block still gets a block of padding: 7 bytes become 8, but 8 become 16.
  return (length / kBlockSize + 1) * kBlockSize;
}

HRESULT Encrypt(const CStringW& text, unsigned char* out, int& length) {
  const std::string utf8 = static_cast<const char*>(text);
  if (utf8.empty()) {
    LogQorErrorString(L"QorEncrypt - strLen is 0");
    return E_FAIL;
  }
  const std::optional<QorCryptSettings> settings = QorCryptSettings::LoadFromResources();
  if (!settings || out == nullptr) return E_FAIL;
  const std::string plaintext = utf8 + settings->SaltText();
  // The cipher text and the index byte must fit in a crypto buffer.
  if (PaddedLength(plaintext.size()) + 1 > static_cast<std::size_t>(kCryptoBufferSize)) {
    return E_FAIL;
  }
  const auto vector = static_cast<std::size_t>(std::rand() % QorCryptSettings::kVectorCount);
  const std::optional<int> written =
      RunCipher(true, *settings, vector, reinterpret_cast<const unsigned char*>(plaintext.data()),
                static_cast<int>(plaintext.size()), out);
  if (!written) return E_FAIL;
  // The index, 0 to 9, goes right behind the cipher text: 30 bytes of plaintext give 32 of cipher
  // text, the index in out[32] and a length of 33.
  out[*written] = static_cast<unsigned char>(vector);
  length = *written + 1;
  return S_OK;
}

HRESULT Decrypt(unsigned char* data, unsigned int length, CStringW& text) {
  // No bytes at all: there is no index byte to read.
  if (data == nullptr || length == 0 || length - 1 > INT_MAX - kBlockSize) return E_FAIL;
  const std::optional<QorCryptSettings> settings = QorCryptSettings::LoadFromResources();
  if (!settings) return E_FAIL;
  // The modulo keeps the index inside the table whatever the byte holds: 13 picks vector 3.
  const std::size_t vector = data[length - 1] % QorCryptSettings::kVectorCount;
  // This changes the caller's data: a second call on the same buffer would pick vector 0, so
  // decrypting twice needs a copy.
  data[length - 1] = 0;
  const int cipherLength = static_cast<int>(length - 1);
  // OpenSSL may write up to one block more than the input while decrypting. The length check at
  // the top keeps this sum and the int conversion in range.
  std::vector<unsigned char> plain(static_cast<std::size_t>(cipherLength) + kBlockSize);
  const std::optional<int> written =
      RunCipher(false, *settings, vector, data, cipherLength, plain.data());
  if (!written) return E_FAIL;
  const std::string narrow(reinterpret_cast<const char*>(plain.data()),
                           static_cast<std::size_t>(*written));
  text = narrow.c_str();
  const CStringW salt(settings->SaltText().c_str());
  // The salt text is removed only where it is found; a text that ends otherwise is returned whole,
  // still with S_OK.
  if (text.Right(salt.GetLength()) == salt) text.Truncate(text.GetLength() - salt.GetLength());
  return S_OK;
}

}  // namespace

int AllocateCryptoBuffer(unsigned char*& buffer) {
  // The nothrow form gives null instead of an exception, which the next line reports as size 0;
  // the empty parentheses zero the bytes.
  buffer = new (std::nothrow) unsigned char[kCryptoBufferSize]();
  return buffer ? kCryptoBufferSize : 0;
}

void FreeCryptoBuffer(unsigned char*& buffer) {
  // The buffer came from AllocateCryptoBuffer's array new.
  std::unique_ptr<unsigned char[]> owned(buffer);
  // The memory goes when `owned` leaves scope. Clearing the caller's pointer makes a second call
  // harmless.
  buffer = nullptr;
}

HRESULT QorEncrypt(const CStringW& text, unsigned char* out, int& length) {
  // `length` is set only on success and otherwise keeps the caller's old value.
  const HRESULT hr = Encrypt(text, out, length);
  if (FAILED(hr)) LogQorErrorString(L"QorEncrypt failed hr = 0x%x", static_cast<unsigned>(hr));
  return hr;
}

HRESULT QorDecrypt(unsigned char* data, unsigned int length, CStringW& text) {
  const HRESULT hr = Decrypt(data, length, text);
  // Decrypt can fail before it assigns the text, which would leave the caller's old content in
  // place.
  if (FAILED(hr)) text.Empty();
  return hr;
}

}  // namespace qor
