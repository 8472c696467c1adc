/*
 * Reads the cipher's values from a JSON file and derives the salt's text from them. Load parses
 * the file and ReadSettings checks every value while copying it, so a caller gets either a
 * complete set or nothing. SaltText is built from SaltBytes, and both depend only on the two salt
 * constants.
 */
#include "core/qor_crypt_settings.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>

#include "core/log.h"
#include "platform/folders.h"

namespace qor {
namespace {

// Returns -1 for any other character, so callers only need to test the sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills `bytes` from a text of exactly two hexadecimal digits per byte.
bool ReadHexBytes(const nlohmann::json& value, std::span<unsigned char> bytes) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // This exact match also keeps the index 2 * i + 1 below inside the text.
  if (text.size() != bytes.size() * 2) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "3f" gives high = 3 and low = 15, which join to 0x3f.
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// A 32-bit constant written as one to eight hexadecimal digits.
bool ReadHexWord(const nlohmann::json& value, std::uint32_t& word) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // With at most eight digits of four bits each, no digit is shifted out of the 32-bit result.
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t result = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result << 4 | static_cast<std::uint32_t>(digit);
  }
  word = result;
  return true;
}

// May leave `settings` partly filled when it returns false, so the caller must then discard it.
bool ReadSettings(const nlohmann::json& document, QorCryptSettings& settings) {
  // Also catches a text that is not JSON: with exceptions off the parser returns a discarded
  // value, which is no object.
  if (!document.is_object()) return false;
  const auto key = document.find("key");
  const auto vectors = document.find("initialisation_vectors");
  const auto salt = document.find("salt");
  if (key == document.end() || vectors == document.end() || salt == document.end()) return false;
  if (!ReadHexBytes(*key, settings.key)) return false;
  if (!vectors->is_array() || vectors->size() != QorCryptSettings::kVectorCount) return false;
  for (std::size_t i = 0; i < QorCryptSettings::kVectorCount; ++i) {
    if (!ReadHexBytes((*vectors)[i], settings.vectors[i])) return false;
  }
  if (!salt->is_array() || salt->size() != settings.salt.size()) return false;
  for (std::size_t i = 0; i < settings.salt.size(); ++i) {
    if (!ReadHexWord((*salt)[i], settings.salt[i])) return false;
  }
  return true;
}

}  // namespace

std::array<unsigned char, 8> QorCryptSettings::SaltBytes() const {
  std::array<unsigned char, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // i / 4 picks the constant and i % 4 the byte within it, so 0x11223344 gives 44, 33, 22, 11.
    bytes[i] = static_cast<unsigned char>(salt[i / 4] >> (8 * (i % 4)));
  }
  return bytes;
}

std::string QorCryptSettings::SaltText() const {
  std::string text;
  for (const unsigned char byte : SaltBytes()) {
    // Room for two digits and the terminator, the most that one byte needs.
    char digits[3];
    // Stored texts carry the salt in this unpadded form. Padding it to two digits would stop
    // Decrypt from finding and removing it there.
    std::snprintf(digits, sizeof digits, "%x", byte);
    text += digits;
  }
  return text;
}

std::optional<QorCryptSettings> QorCryptSettings::Load(const std::filesystem::path& file) {
  std::ifstream stream(file);
  QorCryptSettings settings;
  if (stream) {
    const nlohmann::json document =
        nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
    if (ReadSettings(document, settings)) return settings;
  }
  LogQorErrorString(L"QorCryptSettings - cannot read the cipher settings from %s",
                    CStringW(file.c_str()).GetString());
  return std::nullopt;
}

std::optional<QorCryptSettings> QorCryptSettings::LoadFromResources() {
  // Nothing is cached: every call reads the file again.
  return Load(platform::ResourcesDir() / kQorCryptSettingsFile);
}

}  // namespace qor
