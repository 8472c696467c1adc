// The values of the string cipher (QorEncrypt, QorDecrypt): the 16-byte
// Blowfish key, the ten 8-byte initialisation vectors and the two 32-bit
// constants the salt is built from.
//
// They are a setting, the JSON file kQorCryptSettingsFile among the program's
// resources, so that they live outside the program's code:
//   {"key": "<32 hex digits>",
//    "initialisation_vectors": ["<16 hex digits>", ... ten of them],
//    "salt": ["<up to 8 hex digits>", "<up to 8 hex digits>"]}
// Texts encrypted with these values decrypt only with the same values, so they
// must not change once texts have been stored. The values are never logged.
// Loading is stateless; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qor {

inline constexpr char kQorCryptSettingsFile[] = "qor_crypt.json";

struct QorCryptSettings {
  static constexpr std::size_t kVectorCount = 10;

  std::array<unsigned char, 16> key{};
  std::array<std::array<unsigned char, 8>, kVectorCount> vectors{};
  std::array<std::uint32_t, 2> salt{};

  // The 8 salt bytes: each constant's bytes from the lowest, the first
  // constant first.
  std::array<unsigned char, 8> SaltBytes() const;
  // Each salt byte in lower-case hexadecimal without leading zeros ("9" for
  // 0x09), as the encrypted texts carry it after the plaintext.
  std::string SaltText() const;

  // Reads the settings file; nothing (and a log line naming the file) when it
  // is missing, is not JSON or a value has the wrong form.
  static std::optional<QorCryptSettings> Load(const std::filesystem::path& file);
  // Reads kQorCryptSettingsFile from the program's resources.
  static std::optional<QorCryptSettings> LoadFromResources();
};

}  // namespace qor
