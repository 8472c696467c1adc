// Reading an installed game bundle: the identifier in its property list and
// the strings table of its resource bundle "MonitorResources.bundle", where a
// wrapped game keeps its build, site, language, wrap id and image names.
//
// Bundle layout: "<Name>.app/Contents/Info.plist" (or "info.plist"), the
// program "<Name>.app/Contents/MacOS/<CFBundleExecutable>", and
// "<Name>.app/Contents/Resources/MonitorResources.bundle/Contents/Resources/
// Localizable.strings" ("key" = "value"; with /* */ and // comments, in
// UTF-16 with a byte-order mark or in UTF-8), with the images it names as
// "<name>.<type>" beside it. A legacy game has no resource bundle but a
// "<Name>.app/Contents/Resources/wrapper.ini".
//
// Names read from a bundle (the program's, the images') are used only when
// they are one plain path component, so a joined path stays in the bundle.
//
// Free functions without state; any thread. No link is followed: a bundle,
// property list or table that is a link reads as missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cstring.h"
#include "storage/persistent_value.h"

namespace qor {

// The value of the key in a strings table. Nothing when the key is absent or
// the text cannot be read up to it.
std::optional<std::string> FindStringsTableValue(std::string_view bytes, std::string_view key);

// The path of the bundle's "Localizable.strings" in its resource bundle.
std::filesystem::path BundleStringsTablePath(const std::filesystem::path& bundle);

// The bytes of the bundle's strings table; nothing for a link, a bundle
// without the resource bundle, or a table that cannot be read.
std::optional<std::string> ReadBundleStringsTable(const std::filesystem::path& bundle);

// The wrap id a game bundle names for itself ("wrapid" of its strings table).
std::optional<CStringW> ReadBundleWrapId(const std::filesystem::path& bundle);

// "CFBundleIdentifier" of the bundle's property list; nothing when there is
// none.
std::optional<std::string> ReadBundleIdentifier(const std::filesystem::path& bundle);

// The bundle's property list read as a dictionary: "Contents/Info.plist",
// else "Contents/info.plist". Null when neither reads.
PersistentDictionaryPtr ReadBundleInfoPlist(const std::filesystem::path& bundle);

// "Contents/MacOS/<CFBundleExecutable>" of the bundle; nothing when the key
// is missing or its value is not one plain component.
std::optional<std::filesystem::path> BundleExecutablePath(const std::filesystem::path& bundle);

// True when the bundle has its resource bundle "MonitorResources.bundle".
bool HasResourceBundle(const std::filesystem::path& bundle);

// "<name>.<type>" in the resource bundle's resources, when that file exists
// (no link) and both parts are plain; nothing otherwise.
std::optional<std::filesystem::path> BundleResourcePath(const std::filesystem::path& bundle,
                                                        std::string_view name,
                                                        std::string_view type);

// The legacy game's "Contents/Resources/wrapper.ini".
std::filesystem::path BundleWrapperIniPath(const std::filesystem::path& bundle);

// Gives the bundle the modes of an installed game: 0755 for the bundle, its
// folders and its files with any execute bit, 0644 for other files and for
// the property list. Links are neither changed nor followed. False when an
// entry could not be examined or changed.
bool SetBundleModes(const std::filesystem::path& bundle);

// Writes the dictionary as the bundle's "Contents/Info.plist" (atomically,
// mode 0644). False when it could not be written.
bool WriteBundleInfoPlist(const std::filesystem::path& bundle, const PersistentDictionary& plist);

// The first bundle ("*.app" folder, in byte order of the names) directly in
// one of the folders whose "CFBundleIdentifier" is `identifier`; nothing
// when none is.
std::optional<std::filesystem::path> FindBundleWithIdentifier(
    const std::vector<std::filesystem::path>& folders, std::string_view identifier);

// The name a legacy game's "wrapper.ini" gives: read as lines of at most 254
// bytes (a longer line reads as several), the first that contains "title"
// gives the text after its first "=" up to the end of what was read, its
// line end included. `opened` tells whether the file could be read; the
// title is missing without such a line or "=".
struct WrapperIniTitle {
  bool opened = false;
  std::optional<std::string> title;
};
WrapperIniTitle ReadWrapperIniTitle(const std::filesystem::path& bundle);

// The text made safe for a quoted strings-table value: "\" and "\"" are
// escaped and line ends written as "\n" and "\r", so the text cannot end the
// value and add or replace keys.
std::string EscapeStringsTableValue(std::string_view text);

// Replaces every "_extData" of the bundle's strings table by the escaped ext
// data and every "_downloadId" by the download id in decimal, and writes the
// table back as UTF-16 (little-endian, with its mark) by a rename. False when
// the table cannot be read or written.
bool FillBundleStringsPlaceholders(const std::filesystem::path& bundle, std::string_view extData,
                                   std::uint32_t downloadId);

}  // namespace qor
