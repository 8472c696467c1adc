/*
 * Sorts titles by script through two parallel rule sets that share one comparison template.
 * LeadingKind classifies a title, and each GetStringType function maps that kind to its own enum,
 * whose numeric order decides which script comes first. When two titles have the same type,
 * SortsBefore passes it to the matching GetCollatingSeq function, because the value of a digit
 * depends on the kind of title it stands in.
 */
#include "core/japanese_collation.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>

namespace qor {
namespace {

// Carries no order of its own; the two public enums rank these kinds differently.
enum class CharacterKind { Ascii, Katakana, Hiragana, Ideograph, Other };

bool IsKatakana(int c) {
  return c >= 0x30A0 && c <= 0x30FF;
}
bool IsHiragana(int c) {
  return c >= 0x3040 && c <= 0x309F;
}
bool IsIdeograph(int c) {
  return c >= 0x4E00 && c <= 0x9FAF;
}
bool IsDecimalDigit(int c) {
  return c >= '0' && c <= '9';
}

// c + delta in 32-bit two's complement: wchar_t may hold any value, and a sum
// past the int range wraps instead of being undefined.
int Offset(int c, int delta) {
  return static_cast<int>(static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(delta));
}

// The kind of the text's first character that is neither a digit nor white
// space; the end of the text counts as ASCII.
CharacterKind LeadingKind(const std::wstring& text) {
  // Leading digits do not decide the kind: "10" followed by a Katakana letter counts as Katakana.
  // Negative values skip the GLib call and end up as Other.
  for (const wchar_t character : text) {
    const int c = static_cast<int>(character);
    if (IsDecimalDigit(c) || (c >= 0 && g_unichar_isspace(static_cast<gunichar>(c)))) continue;
    if (c >= 0 && c < 0x80) return CharacterKind::Ascii;
    if (IsKatakana(c)) return CharacterKind::Katakana;
    if (IsHiragana(c)) return CharacterKind::Hiragana;
    if (IsIdeograph(c)) return CharacterKind::Ideograph;
    return CharacterKind::Other;
  }
  return CharacterKind::Ascii;
}

// Orders two texts: by type first, then by collating values position by
// position, then the shorter first.
template <class Type, class StringType, class CollatingSeq>
bool SortsBefore(const std::wstring& a, const std::wstring& b, StringType stringType,
                 CollatingSeq collatingSeq) {
  const Type typeA = stringType(a);
  const Type typeB = stringType(b);
  if (typeA != typeB) return typeA < typeB;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int valueA = collatingSeq(a[i], typeA);
    // typeA serves both texts, since the types are equal here.
    const int valueB = collatingSeq(b[i], typeA);
    if (valueA != valueB) return valueA < valueB;
  }
  return a.size() < b.size();
}

}  // namespace

bool IsJapaneseCharacter(int c) {
  return IsKatakana(c) || IsHiragana(c) || IsIdeograph(c);
}

eJapaneseStringType GetStringTypeJapanese(const std::wstring& text) {
  switch (LeadingKind(text)) {
    case CharacterKind::Ascii:
      return kJapaneseAscii;
    case CharacterKind::Katakana:
      return kJapaneseKatakana;
    case CharacterKind::Hiragana:
      return kJapaneseHiragana;
    case CharacterKind::Ideograph:
      return kJapaneseIdeograph;
    case CharacterKind::Other:
      break;
  }
  return kJapaneseOther;
}

eKatakanaStringType GetStringTypeKatakana(const std::wstring& text) {
  switch (LeadingKind(text)) {
    case CharacterKind::Ascii:
      return kKatakanaAscii;
    case CharacterKind::Katakana:
      return kKatakanaKatakana;
    case CharacterKind::Hiragana:
      return kKatakanaHiragana;
    case CharacterKind::Ideograph:
      return kKatakanaIdeograph;
    case CharacterKind::Other:
      break;
  }
  return kKatakanaOther;
}

// Digits get the ten values just below the script of the title's kind, so they sort ahead of it:
// in a Katakana title '0' to '9' become 0x3096 to 0x309F, right under 0x30A0.
int GetCollatingSeqJapanese(wchar_t character, eJapaneseStringType type) {
  const int c = static_cast<int>(character);
  if (IsDecimalDigit(c)) {
    switch (type) {
      case kJapaneseKatakana:
        return Offset(c, 12390);
      case kJapaneseHiragana:
        return Offset(c, 12496);
      case kJapaneseIdeograph:
        return Offset(c, 12602);
      default:
        return c;
    }
  }
  if (IsKatakana(c)) return c;
  // Hiragana moves to 0x310A-0x3169, which leaves 0x3100-0x3109 free after Katakana for the digits
  // of Hiragana titles.
  if (IsHiragana(c)) return Offset(c, 0x310A - 0x3040);
  if (c >= 0x4E00) return Offset(c, 0x3174 - 0x4E00);
  return c;
}

// Values are packed upwards from zero: 0-9 for digits in Katakana titles, 10-105 Katakana, 106-115
// digits in Hiragana titles, 116-211 Hiragana, 212-221 digits in ideograph titles, then ideographs
// from 222.
int GetCollatingSeqKatakana(wchar_t character, eKatakanaStringType type) {
  const int c = static_cast<int>(character);
  if (IsDecimalDigit(c)) {
    switch (type) {
      case kKatakanaKatakana:
        return Offset(c, -48);
      case kKatakanaHiragana:
        return Offset(c, 58);
      case kKatakanaIdeograph:
        return Offset(c, 164);
      default:
        return Offset(c, 21086);
    }
  }
  // Digits have already returned, so this puts spaces and punctuation up to '@' at zero or below;
  // a space (32) gives -32.
  if (c <= 0x40) return Offset(c, -64);
  if (IsKatakana(c)) return Offset(c, 10 - 0x30A0);
  if (IsHiragana(c)) return Offset(c, 116 - 0x3040);
  if (c >= 0x4E00) return Offset(c, 222 - 0x4E00);
  // Latin letters land beyond the ideographs: 'A' (65) gives 21209, while U+9FAF gives 21133.
  return Offset(c, 21144);
}

bool SortByJapanese(const std::wstring& a, const std::wstring& b) {
  return SortsBefore<eJapaneseStringType>(a, b, GetStringTypeJapanese, GetCollatingSeqJapanese);
}

bool SortByKatakana(const std::wstring& a, const std::wstring& b) {
  return SortsBefore<eKatakanaStringType>(a, b, GetStringTypeKatakana, GetCollatingSeqKatakana);
}

}  // namespace qor
