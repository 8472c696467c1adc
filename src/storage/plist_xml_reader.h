// The XML form of a property-list store read straight into the store's
// values.
//
// Parsing a large store into libplist's tree and then converting the tree
// cost most of a load, nearly all of it in memory allocation. The plain shape
// the store's writer gives is read here in one pass: the writer's prolog,
// dictionaries, keys, strings (plain characters, valid UTF-8 and the five
// named entities), unsigned decimal integers, dates of whole seconds from
// 1902 to 2068, true and false, separated by spaces, tabs and line feeds.
//
// Anything else is declined (arrays, reals, data, comments, CDATA, numeric
// references, signed or padded numbers, a key given twice, nesting past 64
// levels, any other spacing or prolog): the caller then parses the text with
// libplist, so every value read is the one libplist's tree gives.
//
// Plain function without state; any thread may call it.
#pragma once

#include <string_view>

#include "storage/persistent_value.h"

namespace qor {

// The root dictionary, or null when the text is declined.
PersistentDictionaryPtr ReadPlistXmlDirectly(std::string_view text);

}  // namespace qor
