// Property-list files of the persistence stores, read and written with
// libplist.
//
// Reading accepts the XML and the binary form; writing always produces XML.
// A file is written to a temporary file in its own folder, flushed to disk and
// renamed over the old one, so a crash or a failed write leaves either the old
// file or the new one, never a mixture. Files are created 0600 and the folders
// made on the way 0700, whatever the process's umask; no file is opened
// through a symbolic link.
//
// Dates are kept to whole seconds in the XML form (the format has no
// fraction) and written with four-digit years; numbers are written as
// unsigned 64-bit integers. Strings and keys are written so that any standard
// reader takes the file: characters XML cannot carry become U+FFFD and a
// carriage return is written as "&#13;" (core/xml_safe_text.h). A file nested
// deeper than core/xml_nesting.h allows reads as unparsable.
//
// Plain functions without shared state (apart from the test hook): any thread
// may call them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "storage/persistent_value.h"

namespace qor {

enum class PlistReadStatus {
  kMissing,        // nothing at the path (or a folder on the way is missing)
  kUnreadable,     // something is there but could not be read as a file
  kUnparsable,     // read, but not a property list in either form
  kNotDictionary,  // a property list whose root is not a dictionary
  kDictionary,     // success: `dictionary` holds the root
};

struct PlistReadResult {
  PlistReadStatus status = PlistReadStatus::kMissing;
  PersistentDictionaryPtr dictionary;  // set for kDictionary only
  std::string bytes;                   // the file's bytes whenever they could be read
};

// Reads and parses the file; never follows a symbolic link at the path.
PlistReadResult ReadPlistFile(const std::filesystem::path& path);

// Parses property-list bytes (either form) into a tree; null unless the root
// is a dictionary. `parsed` tells whether the bytes were a property list.
PersistentDictionaryPtr ParsePlistDictionary(std::string_view bytes, bool& parsed);

// The XML form of the dictionary.
std::string SerializePlistXml(const PersistentDictionary& root);

// Writes the bytes atomically as described above; false when any step failed
// (the old file, if any, is then untouched and no temporary file is left).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// SerializePlistXml and WriteFileAtomically.
bool WritePlistFile(const std::filesystem::path& path, const PersistentDictionary& root);

}  // namespace qor
