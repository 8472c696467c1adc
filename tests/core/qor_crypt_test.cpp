/*
 * Takes texts through QorEncrypt and QorDecrypt and checks the sizes, refusals and log lines
 * around them. An encrypted text is whole 8-byte cipher blocks followed by one byte that selects
 * the initialisation vector; the salt's text is appended to the plaintext beforehand and removed
 * after decryption. Key, vectors and salt come from QorCryptSettings, whose loading is tested
 * last. Fixed cipher texts guard the stored format, because a round trip alone would still pass if
 * both directions changed together.
 */
#include "core/qor_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/qor_crypt_settings.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

// A crypto buffer that frees itself.
class CryptoBuffer {
 public:
  CryptoBuffer() { m_size = AllocateCryptoBuffer(m_buffer); }
  ~CryptoBuffer() { FreeCryptoBuffer(m_buffer); }
  CryptoBuffer(const CryptoBuffer&) = delete;
  CryptoBuffer& operator=(const CryptoBuffer&) = delete;

  unsigned char* get() const { return m_buffer; }
  int size() const { return m_size; }

 private:
  unsigned char* m_buffer = nullptr;
  int m_size = 0;
};

// Two digits make one byte, so "4a19" gives 0x4a, 0x19. An odd last digit is dropped, and a pair
// such as "zz" makes std::stoi throw.
std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The text starts as "stale" so that a call which succeeds without writing its result is noticed.
CStringW Decrypted(std::vector<unsigned char> bytes) {
  CStringW text = L"stale";
  EXPECT_EQ(QorDecrypt(bytes.data(), static_cast<unsigned int>(bytes.size()), text), S_OK);
  return text;
}

TEST(QorCryptTest, CryptoBuffersAreZeroedAndFreed) {
  CryptoBuffer buffer;
  ASSERT_EQ(buffer.size(), kCryptoBufferSize);
  for (int i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.get()[i], 0) << i;
  unsigned char* none = nullptr;
  FreeCryptoBuffer(none);
  EXPECT_EQ(none, nullptr);
}

TEST(QorCryptTest, EncryptedTextsDecryptToThemselves) {
  // The cipher lives in OpenSSL's legacy provider: this fails when it is not
  // loaded.
  const CStringW texts[] = {
      L"a",
      L"password",
      L"caf\u00e9 \u20ac \u65e5\u672c\u8a9e \U0001F600",
      CStringW(std::wstring(1000, L'x').c_str()),
      // Ends like the salt's text does; only the appended salt is removed.
      L"ends with b58c79bf572ca69",
  };
  for (const CStringW& text : texts) {
    CryptoBuffer buffer;
    int length = 0;
    ASSERT_EQ(QorEncrypt(text, buffer.get(), length), S_OK) << text.GetLength();
    EXPECT_EQ((length - 1) % 8, 0);
    EXPECT_LT(buffer.get()[length - 1], 10);
    CStringW back = L"stale";
    EXPECT_EQ(QorDecrypt(buffer.get(), static_cast<unsigned int>(length), back), S_OK);
    EXPECT_EQ(back, text);
  }
}

// The first two inputs have 25 bytes, three blocks and the index, and differ only in that last
// byte: 0x0d is 13, and 13 modulo 10 selects vector 3 again. The third is a single block with no
// salt inside, so the removal must depend on the salt being there.
TEST(QorCryptTest, DecryptsWhatTheSettingsEncryptedBefore) {
  // Encrypted outside the program (openssl enc -bf-cbc) with the settings' key
  // and vector 3: the plaintext, the salt's text, the vector's index.
  EXPECT_EQ(Decrypted(FromHex("4a198482d28a605a5d85bbda28b213c0df5b931817246c2f03")),
            L"Quaxel\u00e9");
  // The index is read modulo 10.
  EXPECT_EQ(Decrypted(FromHex("4a198482d28a605a5d85bbda28b213c0df5b931817246c2f0d")),
            L"Quaxel\u00e9");
  // A plaintext without the salt comes back as it is.
  EXPECT_EQ(Decrypted(FromHex("ff1297e5ea92644f03")), L"x");
}

TEST(QorCryptTest, CipherTextsStartingWithAZeroByteDecrypt) {
  int found = 0;
  // Roughly one cipher text in 256 starts with a zero byte, so three turn up long before the
  // limit, which only keeps the loop finite.
  for (int i = 0; i < 100000 && found < 3; ++i) {
    const CStringW text(std::to_wstring(i).c_str());
    CryptoBuffer buffer;
    int length = 0;
    ASSERT_EQ(QorEncrypt(text, buffer.get(), length), S_OK);
    if (buffer.get()[0] != 0) continue;
    ++found;
    CStringW back;
    EXPECT_EQ(QorDecrypt(buffer.get(), static_cast<unsigned int>(length), back), S_OK);
    EXPECT_EQ(back, text);
  }
  // Without this check the test would pass even if no cipher text had started with zero.
  EXPECT_EQ(found, 3);
}

TEST(QorCryptTest, EncryptedTextsFitACryptoBuffer) {
  const std::size_t saltLength = QorCryptSettings::LoadFromResources()->SaltText().size();
  // The largest plaintext whose cipher text and index fit in 1024 bytes.
  const std::size_t largest = 1015 - saltLength;
  // With the 15 digits of salt checked further down, largest is 1000: 1015 plaintext bytes are
  // padded to 1016, and the index makes 1017.
  for (const std::size_t size : {largest - 1, largest}) {
    CryptoBuffer buffer;
    int length = 0;
    const CStringW text(std::wstring(size, L'y').c_str());
    ASSERT_EQ(QorEncrypt(text, buffer.get(), length), S_OK) << size;
    EXPECT_LE(length, kCryptoBufferSize);
    CStringW back;
    EXPECT_EQ(QorDecrypt(buffer.get(), static_cast<unsigned int>(length), back), S_OK);
    EXPECT_EQ(back, text);
  }
  // Longer texts would write past the buffer (up to 1025 bytes for a
  // plaintext of 1023) and are refused.
  test::SystemLogCapture log;
  // The first size gives 1016 plaintext bytes. Padding adds at least one byte, so they grow to
  // 1024 and the index would be byte 1025. The second gives 1023 bytes, the highest count with
  // that same result.
  for (const std::size_t size : {largest + 1, 1023 - saltLength, std::size_t{5000}}) {
    CryptoBuffer buffer;
    int length = -1;
    EXPECT_EQ(QorEncrypt(CStringW(std::wstring(size, L'y').c_str()), buffer.get(), length), E_FAIL)
        << size;
    EXPECT_EQ(length, -1);
  }
  EXPECT_TRUE(log.Contains("QorEncrypt failed hr = 0x80004005"));
}

TEST(QorCryptTest, EncryptRefusesAnEmptyText) {
  test::SystemLogCapture log;
  CryptoBuffer buffer;
  int length = -1;
  EXPECT_EQ(QorEncrypt(L"", buffer.get(), length), E_FAIL);
  EXPECT_EQ(length, -1);
  EXPECT_TRUE(log.Contains("QorEncrypt - strLen is 0"));
  EXPECT_TRUE(log.Contains("QorEncrypt failed hr = 0x80004005"));
}

TEST(QorCryptTest, DecryptRefusals) {
  // No bytes: nothing before the buffer is read (the sanitizer build checks).
  auto empty = std::make_unique<unsigned char[]>(1);
  CStringW text = L"stale";
  EXPECT_EQ(QorDecrypt(empty.get(), 0, text), E_FAIL);
  EXPECT_TRUE(text.IsEmpty());
  text = L"stale";
  // Nine would be a valid size, one block and the index, so the null pointer alone causes this
  // refusal.
  EXPECT_EQ(QorDecrypt(nullptr, 9, text), E_FAIL);
  EXPECT_TRUE(text.IsEmpty());

  const std::string refused[] = {
      "03",                                                  // only the index
      "4a198482d28a605a5d85bbda28b213c0df5b9318172403",      // not whole blocks
      "4a198482d28a605a5d85bbda28b213c0df5b931817246c2e03",  // bad padding
  };
  // The second input leaves 22 bytes before the index, which is no multiple of 8. The third
  // differs from a valid text only in its last cipher byte, 2e for 2f, which garbles the final
  // block and its padding.
  for (const std::string& hex : refused) {
    std::vector<unsigned char> bytes = FromHex(hex);
    text = L"stale";
    EXPECT_EQ(QorDecrypt(bytes.data(), static_cast<unsigned int>(bytes.size()), text), E_FAIL)
        << hex;
    EXPECT_TRUE(text.IsEmpty()) << hex;
  }
}

TEST(QorCryptTest, SettingsHoldTheCipherValues) {
  const std::optional<QorCryptSettings> settings = QorCryptSettings::LoadFromResources();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->key[0], 0x57);
  EXPECT_EQ(settings->vectors[9][7], 0x07);
  // Each salt byte, lowest first, without leading zeros.
  EXPECT_EQ(settings->SaltText(), "b58c79bf572ca69");
  QorCryptSettings zeros;
  // Lowest byte first, 0x0A0B0C0D gives d, c, b, a, and each of the four zero bytes of the second
  // word still gives one 0.
  zeros.salt = {0x0A0B0C0D, 0};
  EXPECT_EQ(zeros.SaltText(), "dcba0000");
}

TEST(QorCryptTest, MalformedSettingsAreRefusedWithoutShowingTheirValues) {
  const std::string vectors =
      R"(["0000000000000000","0000000000000000","0000000000000000","0000000000000000",)"
      R"("0000000000000000","0000000000000000","0000000000000000","0000000000000000",)"
      R"("0000000000000000","0000000000000000"])";
  const std::string key = R"("c0ffeec0ffeec0ffeec0ffeec0ffee11")";
  const std::string valid =
      R"({"key":)" + key + R"(,"initialisation_vectors":)" + vectors + R"(,"salt":["1","2"]})";
  const auto file = test::TestHome() / "crypt.json";
  std::ofstream(file) << valid;
  // The unchanged document has to load first, so that each refusal below comes from what its own
  // document changes.
  ASSERT_TRUE(QorCryptSettings::Load(file));

  const std::string refused[] = {
      "",
      "not json",
      "[]",
      R"({"key":)" + key + R"(,"salt":["1","2"]})",
      R"({"key":"c0ffee","initialisation_vectors":)" + vectors + R"(,"salt":["1","2"]})",
      R"({"key":"zz)" + key.substr(3) + R"(,"initialisation_vectors":)" + vectors +
          R"(,"salt":["1","2"]})",
      R"({"key":)" + key + R"(,"initialisation_vectors":["0000000000000000"],"salt":["1","2"]})",
      R"({"key":)" + key + R"(,"initialisation_vectors":)" + vectors + R"(,"salt":["1"]})",
      R"({"key":)" + key + R"(,"initialisation_vectors":)" + vectors +
          R"(,"salt":["1","123456789"]})",
      R"({"key":)" + key + R"(,"initialisation_vectors":)" + vectors + R"(,"salt":[1,2]})",
  };
  test::SystemLogCapture log;
  for (const std::string& document : refused) {
    std::ofstream(file, std::ios::trunc) << document;
    EXPECT_FALSE(QorCryptSettings::Load(file)) << document;
  }
  EXPECT_FALSE(QorCryptSettings::Load(test::TestHome() / "missing.json"));
  EXPECT_TRUE(log.Contains("cannot read the cipher settings"));
  // The documents with a key all contain these digits, so a message quoting the key would show up
  // here.
  EXPECT_FALSE(log.Contains("c0ffee"));
}

}  // namespace
}  // namespace qor
