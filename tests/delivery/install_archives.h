// Game archives the install tests build and sign: zip files with exactly the
// entries a case needs (names, modes, links), signed with a key of the tests'
// own through the project's signing script.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/source_folder.h"

namespace qor::test {

struct ArchiveEntry {
  std::string name;  // a folder's name ends in "/"
  std::string data;  // a link's target for a link
  unsigned mode;     // Unix type and permission bits
};

inline ArchiveEntry File(std::string name, std::string data = "data", unsigned mode = 0644) {
  return {std::move(name), std::move(data), S_IFREG | mode};
}
inline ArchiveEntry Folder(std::string name, unsigned mode = 0755) {
  return {std::move(name), "", S_IFDIR | mode};
}
inline ArchiveEntry Link(std::string name, std::string target) {
  return {std::move(name), std::move(target), S_IFLNK | 0777};
}

// A strings table in UTF-16 (little-endian, with its byte-order mark).
inline std::string Utf16Strings(const std::string& asciiText) {
  std::string bytes = "\xFF\xFE";
  for (const char c : asciiText) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The entries of a game bundle "<bundle>.app" that names `wrapId` for itself,
// with an executable whose text is `program`.
inline std::vector<ArchiveEntry> GameBundle(const std::string& bundle, const std::string& wrapId,
                                            const std::string& program) {
  const std::string app = bundle + ".app/";
  const std::string resources =
      app + "Contents/Resources/MonitorResources.bundle/Contents/Resources/";
  return {Folder(app), File(app + "Contents/Info.plist", "<plist/>"),
          File(app + "Contents/MacOS/" + bundle, program, 0755),
          File(resources + "Localizable.strings",
               Utf16Strings("/* game */\n\"title\" = \"" + bundle + "\";\n\"wrapid\" = \"" +
                            wrapId + "\";\n"))};
}

// Writes the archive, entries in the order given; false on any failure.
inline bool WriteArchive(const std::filesystem::path& path,
                         const std::vector<ArchiveEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const ArchiveEntry& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(entry.mode) << 16;
    constexpr uLong kMadeByUnix = (3 << 8) | 20;
    ok = ok &&
         zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                 Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) ==
             ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace qor::test
