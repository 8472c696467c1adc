// Orderings for lists of Japanese titles: one that puts Latin titles first
// (SortByJapanese) and one that puts Katakana titles first (SortByKatakana).
//
// A title's kind is that of its first character that is neither a decimal
// digit nor white space: ASCII (also for a title with no such character),
// Katakana (U+30A0-U+30FF), Hiragana (U+3040-U+309F), CJK ideograph
// (U+4E00-U+9FAF) or other. Titles of different kinds sort by kind; titles of
// the same kind by their characters' collating values, position by position,
// then the shorter first. Both are strict weak orderings, usable with
// std::sort: a title never sorts before itself. Stateless; any thread.
#pragma once

#include <string>

namespace qor {

enum eJapaneseStringType {
  kJapaneseAscii = 0,
  kJapaneseKatakana = 1,
  kJapaneseHiragana = 2,
  kJapaneseIdeograph = 3,
  kJapaneseOther = 4,
};

enum eKatakanaStringType {
  kKatakanaKatakana = 0,
  kKatakanaHiragana = 1,
  kKatakanaIdeograph = 2,
  kKatakanaAscii = 3,
  kKatakanaOther = 4,
};

// True for Katakana, Hiragana and CJK ideographs of the ranges above.
bool IsJapaneseCharacter(int c);

eJapaneseStringType GetStringTypeJapanese(const std::wstring& text);
eKatakanaStringType GetStringTypeKatakana(const std::wstring& text);

// The value a character sorts by within titles of the given kind.
int GetCollatingSeqJapanese(wchar_t c, eJapaneseStringType type);
int GetCollatingSeqKatakana(wchar_t c, eKatakanaStringType type);

// True when `a` sorts strictly before `b`.
bool SortByJapanese(const std::wstring& a, const std::wstring& b);
bool SortByKatakana(const std::wstring& a, const std::wstring& b);

}  // namespace qor
