// Reading an installed game bundle: the identifier in its property list and
// the strings table of its resource bundle "MonitorResources.bundle", where a
// wrapped game keeps its build, site, language, wrap id and image names.
//
// Bundle layout: "<Name>.app/Contents/Info.plist" (or "info.plist"), and
// "<Name>.app/Contents/Resources/MonitorResources.bundle/Contents/Resources/
// Localizable.strings" ("key" = "value"; with /* */ and // comments, in
// UTF-16 with a byte-order mark or in UTF-8).
//
// Free functions without state; any thread. No link is followed: a bundle,
// property list or table that is a link reads as missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cstring.h"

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
