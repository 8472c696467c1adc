/*
 * Makes text fit for XML in two independent ways: one replaces what XML cannot carry, the other
 * protects carriage returns. The UTF-8 path decodes strictly, one character at a time, and copies
 * good sequences byte for byte, while the wide path checks single elements in place.
 */
#include "core/xml_safe_text.h"

#include <cstddef>

namespace qor {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a valid code point and checks nothing itself. U+FFFD takes the three-byte branch and
// becomes EF BF BD.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one strict UTF-8 character at `at`; sets `length` to the bytes it
// takes, or to 1 with U+FFFD for a byte that starts no valid sequence.
char32_t DecodeAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Stays 1 on every failure, so the caller resumes at the very next byte: a cut-off E2 82 gives
  // two replacements, not one.
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, smallest = 0x10000;
  } else {
    return kReplacement;
  }
  // Checked before the loop so that a sequence cut off by the end of the text is never read past
  // it.
  if (text.size() - at <= extra) return kReplacement;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode range (F4
  // 90 80 80) and encoded surrogates.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  length = extra + 1;
  return value;
}

template <typename Char>
std::basic_string<Char> ReferencesForCarriageReturns(std::basic_string_view<Char> xml) {
  std::basic_string<Char> out;
  out.reserve(xml.size());
  for (const Char c : xml) {
    if (c == Char('\r')) {
      // The reference is plain ASCII, so widening it character by character serves both string
      // types.
      for (const char reference : std::string_view("&#13;")) out += Char(reference);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ReplaceCharactersXmlCannotCarry(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t length = 1;
    const char32_t c = DecodeAt(utf8, at, length);
    // U+FFFD is itself an XML character, so without the second test an undecodable byte would be
    // copied raw. A genuine U+FFFD also goes to the other branch and comes out as the same three
    // bytes.
    if (IsXmlCharacter(c) && c != kReplacement) {
      out.append(utf8, at, length);
    } else {
      AppendUtf8(kReplacement, out);
    }
    at += length;
  }
  return out;
}

std::wstring ReplaceCharactersXmlCannotCarry(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    // Swaps one element for one, so the length never changes.
    if (!IsXmlCharacter(static_cast<char32_t>(c))) c = static_cast<wchar_t>(kReplacement);
  }
  return out;
}

std::string WriteCarriageReturnsAsReferences(std::string_view xml) {
  return ReferencesForCarriageReturns(xml);
}

std::wstring WriteCarriageReturnsAsReferences(std::wstring_view xml) {
  return ReferencesForCarriageReturns(xml);
}

}  // namespace qor
