// The XML form of a property-list store, written straight from the store's
// values.
//
// The text is the one libplist gives for the same values (its tabs, its
// escapes, its base64 lines), with the store's own rules on top: characters
// XML cannot carry become U+FFFD, a carriage return is written as "&#13;" and
// years have four digits. Building libplist's tree for every save cost more
// than the whole rest of a write, so the common kinds are written here and
// libplist is asked only for the spelling of rare leaf kinds kept as read
// (reals, integers and dates inside arrays, UIDs).
//
// Values whose spelling only libplist's tree settles are declined: a key that
// changes on being made writable (two keys could then meet), a date outside
// the range libplist's date constructor takes, a foreign value of a kind XML
// cannot hold. The caller then writes the store through libplist's tree.
//
// Plain function without state; any thread may call it.
#pragma once

#include <optional>
#include <string>

#include "storage/persistent_value.h"

namespace qor {

// The whole file's text, or nothing when the store holds a value declined
// above.
std::optional<std::string> WritePlistXmlDirectly(const PersistentDictionary& root);
// The same text appended to `out`; false, with `out` as it was, when declined.
bool AppendPlistXmlDirectly(const PersistentDictionary& root, std::string& out);

// libplist writes a date's year without leading zeros ("999-05-01T..."), a
// form that standard readers refuse along with the whole file: the XML with
// every date's year given four digits.
std::string WithFourDigitYears(std::string xml);

}  // namespace qor
