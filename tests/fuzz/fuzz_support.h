// Helpers shared by the fuzz targets: the input as text, and a private
// scratch folder for the targets whose parser reads a file.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cstring.h"

namespace qor::fuzz {

inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input as the wide text a caller hands over, converted as the string
// classes convert received UTF-8.
inline CStringW WideText(const std::uint8_t* data, std::size_t size) {
  return CStringW(CStringA(Bytes(data, size).c_str()));
}

// A folder of this process below the temporary folder, made on first use.
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quaxel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

inline std::filesystem::path WriteScratchFile(const char* name, const std::uint8_t* data,
                                              std::size_t size) {
  const std::filesystem::path path = ScratchFolder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace qor::fuzz
