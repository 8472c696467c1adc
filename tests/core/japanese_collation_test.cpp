/*
 * Checks two orderings of wide titles, SortByJapanese and SortByKatakana, from the bottom up: the
 * type a title gets from its deciding character, the number one character gets within a title of a
 * given type, and then the comparisons themselves. Both orderings run through the same assertions
 * by way of the Ordering pointer. The shared list kTitles feeds the checks of the sorting laws, so
 * a title added there is tried against the others in both orderings.
 */
#include "core/japanese_collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace qor {
namespace {

using Ordering = bool (*)(const std::wstring&, const std::wstring&);

// Titles of every kind, with digits and blanks before the deciding character,
// prefixes of one another and equal titles.
const std::vector<std::wstring> kTitles = {
    L"",         L"Alpha",        L"alpha",      L"Alpha 2", L"12 Beta",       L" Beta",
    L"\u30a2",   L"\u30a2\u30a4", L"3\u30a2",    L"\u30ab",  L"\u3042",        L"\u3042\u3044",
    L"1 \u3042", L"\u4e00",       L"\u4e8c",     L"2\u4e00", L"\u00e9t\u00e9", L"\uac00",
    L"\u30a2",   L"Alpha",        L"\U0001F600", L"12",      L"\u3000\u30a2",
};

// The first character that is neither a digit nor a blank decides: a title starting with "12 " and
// going on in Katakana is Katakana. Where no such character exists, as in "123 " or the empty
// title, the type falls back to ASCII.
TEST(JapaneseCollationTest, StringTypes) {
  const struct {
    const wchar_t* text;
    eJapaneseStringType japanese;
    eKatakanaStringType katakana;
  } cases[] = {
      {L"", kJapaneseAscii, kKatakanaAscii},
      {L"123 ", kJapaneseAscii, kKatakanaAscii},
      {L"Game", kJapaneseAscii, kKatakanaAscii},
      {L"12 \u30b2\u30fc\u30e0", kJapaneseKatakana, kKatakanaKatakana},
      {L"\u3052\u30fc\u3080", kJapaneseHiragana, kKatakanaHiragana},
      {L"\u6e38\u620f", kJapaneseIdeograph, kKatakanaIdeograph},
      {L"\u00e9t\u00e9", kJapaneseOther, kKatakanaOther},
      {L"\u3000\u30a2", kJapaneseKatakana, kKatakanaKatakana},  // ideographic space
  };
  for (const auto& c : cases) {
    // The message shows the first character as a number; for the empty title that is the
    // terminating null, so 0.
    EXPECT_EQ(GetStringTypeJapanese(c.text), c.japanese) << static_cast<int>(c.text[0]);
    EXPECT_EQ(GetStringTypeKatakana(c.text), c.katakana) << static_cast<int>(c.text[0]);
  }
  // The values sit on the edges of the ranges: 0x3040 is in and 0x303F just out, 0x9FAF is in and
  // 0x9FB0 just out.
  EXPECT_TRUE(IsJapaneseCharacter(0x3040));
  EXPECT_TRUE(IsJapaneseCharacter(0x30FF));
  EXPECT_TRUE(IsJapaneseCharacter(0x9FAF));
  EXPECT_FALSE(IsJapaneseCharacter(0x9FB0));
  EXPECT_FALSE(IsJapaneseCharacter(0x303F));
  EXPECT_FALSE(IsJapaneseCharacter('A'));
}

TEST(JapaneseCollationTest, CollatingValues) {
  // Digits are moved to just below the letters of the title's kind. With Katakana, '0' becomes 48
  // + 12390 = 12438, ten below the block's start at 0x30A0 (12448), which leaves room for ten
  // digits.
  EXPECT_EQ(GetCollatingSeqJapanese(L'0', kJapaneseKatakana), '0' + 12390);
  EXPECT_EQ(GetCollatingSeqJapanese(L'0', kJapaneseHiragana), '0' + 12496);
  EXPECT_EQ(GetCollatingSeqJapanese(L'0', kJapaneseIdeograph), '0' + 12602);
  EXPECT_EQ(GetCollatingSeqJapanese(L'0', kJapaneseAscii), '0');
  EXPECT_EQ(GetCollatingSeqJapanese(L'\u30a2', kJapaneseKatakana), 0x30A2);
  EXPECT_EQ(GetCollatingSeqJapanese(L'\u3042', kJapaneseHiragana), 0x3042 - 0x3040 + 0x310A);
  EXPECT_EQ(GetCollatingSeqJapanese(L'\u4e00', kJapaneseIdeograph), 0x3174);
  // The Katakana ordering numbers its kinds from zero: '0' is 0 and U+30A0 is 10, then 106 and 116
  // for Hiragana, 212 and 222 for ideographs.
  EXPECT_EQ(GetCollatingSeqKatakana(L'0', kKatakanaKatakana), 0);
  EXPECT_EQ(GetCollatingSeqKatakana(L'0', kKatakanaHiragana), '0' + 58);
  EXPECT_EQ(GetCollatingSeqKatakana(L'0', kKatakanaIdeograph), '0' + 164);
  EXPECT_EQ(GetCollatingSeqKatakana(L'0', kKatakanaAscii), '0' + 21086);
  // A blank gives 32 - 64 = -32, a negative value below that of '0' in a Katakana title.
  EXPECT_EQ(GetCollatingSeqKatakana(L' ', kKatakanaAscii), ' ' - 64);
  EXPECT_EQ(GetCollatingSeqKatakana(L'\u30a0', kKatakanaKatakana), 10);
  EXPECT_EQ(GetCollatingSeqKatakana(L'\u3040', kKatakanaHiragana), 116);
  EXPECT_EQ(GetCollatingSeqKatakana(L'\u4e00', kKatakanaIdeograph), 222);
  EXPECT_EQ(GetCollatingSeqKatakana(L'A', kKatakanaAscii), 'A' + 21144);
  // Values far outside Unicode wrap instead of overflowing.
  EXPECT_EQ(GetCollatingSeqKatakana(static_cast<wchar_t>(INT_MIN), kKatakanaOther),
            static_cast<int>(0x80000000u - 64u));
}

// One title per kind lets the kind alone decide. The two lists differ only in the place of "Zeta",
// first in one and fourth in the other.
TEST(JapaneseCollationTest, KindsSortInTheirOrder) {
  // Latin first, then Katakana, Hiragana, ideographs and the rest.
  const std::vector<std::wstring> japanese = {L"Zeta", L"\u30a2", L"\u3042", L"\u4e00", L"\u00e9"};
  EXPECT_TRUE(std::is_sorted(japanese.begin(), japanese.end(), SortByJapanese));
  // Katakana first, then Hiragana, ideographs, Latin and the rest.
  const std::vector<std::wstring> katakana = {L"\u30a2", L"\u3042", L"\u4e00", L"Zeta", L"\u00e9"};
  EXPECT_TRUE(std::is_sorted(katakana.begin(), katakana.end(), SortByKatakana));
  for (const Ordering less : {SortByJapanese, SortByKatakana}) {
    EXPECT_TRUE(less(L"\u30a2", L"\u30a2\u30a4"));  // a prefix first
    EXPECT_FALSE(less(L"\u30a2\u30a4", L"\u30a2"));
    EXPECT_TRUE(less(L"\u30a2", L"\u30ab"));
  }
}

// std::sort requires this: a comparison that calls an element less than its equal can drive it out
// of the range.
TEST(JapaneseCollationTest, EqualTitlesDoNotSortBeforeEachOther) {
  for (const Ordering less : {SortByJapanese, SortByKatakana}) {
    for (const std::wstring& title : kTitles) {
      EXPECT_FALSE(less(title, title)) << title.size();
    }
  }
}

// Tries each ordered triple of the 23 titles, repeats included, so 12167 per ordering.
TEST(JapaneseCollationTest, BothAreStrictWeakOrderings) {
  for (const Ordering less : {SortByJapanese, SortByKatakana}) {
    // Titles are equivalent when neither sorts before the other, which does not require equal
    // text.
    const auto equivalent = [less](const std::wstring& a, const std::wstring& b) {
      return !less(a, b) && !less(b, a);
    };
    for (const std::wstring& a : kTitles) {
      for (const std::wstring& b : kTitles) {
        EXPECT_FALSE(less(a, b) && less(b, a));  // asymmetric
        for (const std::wstring& c : kTitles) {
          EXPECT_FALSE(less(a, b) && less(b, c) && !less(a, c));  // transitive
          // Without this law the titles would not fall into clear groups, and the sorted result
          // could depend on the starting order.
          EXPECT_FALSE(equivalent(a, b) && equivalent(b, c) && !equivalent(a, c));
        }
      }
    }
    std::vector<std::wstring> sorted = kTitles;
    std::sort(sorted.begin(), sorted.end(), less);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less));
  }
}

}  // namespace
}  // namespace qor
