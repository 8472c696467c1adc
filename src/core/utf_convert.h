// Conversions between the three encodings the string classes meet: UTF-16
// (how a string holds its text), UTF-8 (narrow text) and 32-bit wchar_t (one
// element per Unicode scalar value). Pure functions, no locale, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::utf {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool IsSurrogate(char32_t value) {
  return value >= 0xD800 && value <= 0xDFFF;
}
constexpr bool IsScalarValue(char32_t value) {
  return value <= 0x10FFFF && !IsSurrogate(value);
}

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) and appends it to out. Returns false, leaving out unchanged, when
// the bytes are not valid UTF-8.
bool AppendUtf8(std::string_view bytes, std::u16string& out);

// True when the bytes are strict UTF-8 as AppendUtf8 reads it: text that
// passes keeps every byte through a conversion to UTF-16 and back.
bool IsUtf8(std::string_view bytes);

// Appends every byte as the character of the same value (ISO Latin-1).
void AppendLatin1(std::string_view bytes, std::u16string& out);

// Appends the NUL-terminated wide text; null counts as empty. Returns false,
// leaving out unchanged, when an element is not a Unicode scalar value.
bool AppendWide(const wchar_t* text, std::u16string& out);

// Appends one scalar value as one or two UTF-16 units.
void AppendCodePoint(char32_t value, std::u16string& out);

// The character at position: a scalar value and the number of units it takes
// (1 or 2). A surrogate without its partner reads as U+FFFD taking 1 unit.
char32_t CodePointAt(std::u16string_view text, std::size_t position, std::size_t* units);

// The UTF-8 form; a surrogate without its partner becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

// Writes the wide form with its terminator into out, which must hold
// text.size() + 1 elements, and returns the number of elements before the
// terminator. A surrogate without its partner becomes U+FFFD.
std::size_t ToWide(std::u16string_view text, wchar_t* out);

}  // namespace qor::utf
