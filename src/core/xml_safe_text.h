// Texts made fit to be written as XML 1.0 that any standard reader accepts.
//
// XML 1.0 cannot carry U+0000, the control characters U+0001 to U+001F other
// than tab, line feed and carriage return, the surrogates, U+FFFE and U+FFFF,
// not even as character references, and a reader refuses the whole document
// that holds one (or holds bytes that are not UTF-8). Such characters are
// replaced by U+FFFD before a text is written, so that a request body or a
// stored file always reads again. A carriage return is allowed but a reader
// turns it into a line feed unless it is written as a character reference.
//
// Stateless; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// True for a character XML 1.0 can carry.
constexpr bool IsXmlCharacter(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The UTF-8 text with every byte sequence that is not UTF-8 and every
// character XML cannot carry replaced by U+FFFD.
std::string ReplaceCharactersXmlCannotCarry(std::string_view utf8);
// The same for a wide text (one element per character).
std::wstring ReplaceCharactersXmlCannotCarry(std::wstring_view text);

// The text with every carriage return written as "&#13;", for XML that is
// already escaped otherwise.
std::string WriteCarriageReturnsAsReferences(std::string_view xml);
std::wstring WriteCarriageReturnsAsReferences(std::wstring_view xml);

}  // namespace qor
