// A reversible encryption of short texts, and the scratch buffers that hold
// the encrypted bytes.
//
// QorEncrypt appends the salt's text (see qor_crypt_settings.h) to the text's
// UTF-8 form and encrypts it with Blowfish in CBC mode (standard block
// padding) under the key of the settings and one of their ten initialisation
// vectors, picked by the C library's generator; the vector's index follows the
// cipher text as one byte. QorDecrypt reverses this. Blowfish lives in
// OpenSSL's "legacy" provider, which the cipher loads into a library context of
// its own, so the rest of the process keeps OpenSSL's defaults. Safe on any
// thread.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// The size of a crypto buffer, and so the most that QorEncrypt writes.
inline constexpr int kCryptoBufferSize = 1024;

// Allocates a zeroed buffer of kCryptoBufferSize bytes into `buffer` and
// returns its size, or 0 (and null) when it cannot be allocated.
int AllocateCryptoBuffer(unsigned char*& buffer);
// Frees such a buffer and sets the pointer to null; null is ignored.
void FreeCryptoBuffer(unsigned char*& buffer);

// Encrypts the text into `out`, which holds kCryptoBufferSize bytes, and sets
// `length` to the bytes written (cipher text and index byte). E_FAIL (logged)
// for an empty text, for one whose encrypted form would not fit the buffer
// (more than 1015 bytes of UTF-8 and salt text), or when the cipher or its
// settings are unavailable.
HRESULT QorEncrypt(const CStringW& text, unsigned char* out, int& length);

// Decrypts `length` bytes that QorEncrypt wrote into `text`; the index byte
// at the end of `data` is overwritten with 0. E_FAIL, with `text` empty, when
// there are no bytes, they do not decrypt, or the cipher is unavailable.
HRESULT QorDecrypt(unsigned char* data, unsigned int length, CStringW& text);

}  // namespace qor
