/*
 * Fixes the behaviour of the string classes, above all for text outside ASCII. Text enters as wide
 * characters or UTF-8 and can be read back in both forms, through views that follow each change.
 * Lengths and search positions count UTF-16 units, while the wide view has one element per
 * character, so the two differ outside the Basic Multilingual Plane. Ordering and searching treat
 * canonically equivalent spellings as the same, but equality does not. Most tests run a table of
 * cases on fresh strings and compare through Wide or Utf8.
 */
#include "core/cstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/wide_text.h"

namespace {

using qor::test::Wide;

// The UTF-8 form as a std::string, for readable failure messages.
std::string Utf8(const CString& text) {
  // The returned std::string copies the characters, so it stays valid after a temporary argument
  // is gone.
  return static_cast<const char*>(text);
}

// Construction and conversion ------------------------------------------------

TEST(CStringConversionTest, NullInputGivesTheEmptyText) {
  // The casts pick the constructor: a bare nullptr would fit several pointer types.
  EXPECT_TRUE(CStringW(static_cast<const wchar_t*>(nullptr)).IsEmpty());
  EXPECT_TRUE(CStringA(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(CString(static_cast<const unsigned char*>(nullptr)).IsEmpty());
  CStringW assigned(L"x");
  assigned = static_cast<const wchar_t*>(nullptr);
  EXPECT_TRUE(assigned.IsEmpty());
}

TEST(CStringConversionTest, NarrowTextIsUtf8WithLatin1Fallback) {
  const struct {
    const char* input;
    std::wstring wide;
    // Counted in UTF-16 units, not bytes: "caf\xC3\xA9" has five bytes and four units, and U+1F600
    // has four bytes and two units.
    int length;
  } cases[] = {
      {"", L"", 0},
      {"plain", L"plain", 5},
      {"caf\xC3\xA9", L"caf\u00E9", 4},                   // valid UTF-8
      {"\xE9", L"\u00E9", 1},                             // lone Latin-1 byte
      {"caf\xE9 cr\xE8me", L"caf\u00E9 cr\u00E8me", 10},  // Latin-1 text
      {"\xC3\xA9\xE9", L"\u00C3\u00A9\u00E9", 3},         // mixed: all Latin-1
      {"\xC0\xAF", L"\u00C0\u00AF", 2},                   // overlong form
      {"\xED\xA0\x80", L"\u00ED\u00A0\u0080", 3},         // encoded surrogate
      {"\xF0\x9F\x98", L"\u00F0\u009F\u0098", 3},         // cut-short sequence
      {"\xF0\x9F\x98\x80", L"\U0001F600", 2},             // outside the BMP
  };
  // The fallback applies to the text as a whole: a single invalid byte makes the valid sequences
  // before it read as Latin-1 too, so C3 A9 E9 becomes three characters, not two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const CStringA text(c.input);
    EXPECT_EQ(Wide(text), c.wide);
    EXPECT_EQ(text.GetLength(), c.length);
  }
}

TEST(CStringConversionTest, WideTextRoundTripsThroughUtf8) {
  const struct {
    const wchar_t* input;
    std::string utf8;
    int length;
  } cases[] = {
      {L"", "", 0},
      {L"key", "key", 3},
      {L"\u00E9t\u00E9", "\xC3\xA9t\xC3\xA9", 3},
      {L"a\U0001F600b",
       "a\xF0\x9F\x98\x80"
       "b",
       4},
      {L"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const CStringW text(c.input);
    EXPECT_EQ(Utf8(text), c.utf8);
    EXPECT_EQ(text.GetLength(), c.length);
    EXPECT_EQ(Wide(text), c.input);
    // The way back starts from the UTF-8 bytes, so a loss in either direction would show.
    EXPECT_EQ(Wide(CStringA(c.utf8.c_str())), c.input);
  }
}

TEST(CStringConversionTest, WideTextWithANonScalarValueIsNullAndLogged) {
  // Each array holds one value that no character can have: a lone surrogate, a number above
  // 0x10FFFF, and a negative one. They are possible because wchar_t has 32 bits here, and the
  // casts keep the compiler from refusing them.
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
  const wchar_t negative[] = {static_cast<wchar_t>(-5), 0};
  for (const wchar_t* input : {surrogate, tooLarge, negative}) {
    // A new capture for each input, so that exactly one line per construction can be required.
    qor::test::SystemLogCapture log;
    const CStringW text(input);
    // The whole text is lost, including the valid "a" and "b" around the surrogate, and reads as
    // "(null)" rather than as empty.
    EXPECT_EQ(Utf8(text), "(null)");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("CString(LPCWSTR):  Error constructing string with format"));
    EXPECT_TRUE(log.Contains("errno="));
  }
}

TEST(CStringConversionTest, SingleCharacter) {
  const struct {
    wchar_t character;
    std::wstring wide;
  } cases[] = {
      {L'x', L"x"},
      {0, L""},
      {static_cast<wchar_t>(0xDC00), L""},
      {static_cast<wchar_t>(0x110000), L""},
      {static_cast<wchar_t>(0x1F600), L"\U0001F600"},
  };
  // Unlike a whole text with such a value, a single invalid character just gives the empty text,
  // and AppendChar then leaves "<" as it was. Zero counts as no character.
  for (const auto& c : cases) {
    EXPECT_EQ(Wide(CStringW(c.character)), c.wide);
    CString appended(L"<");
    appended.AppendChar(c.character);
    EXPECT_EQ(Wide(appended), L"<" + c.wide);
  }
}

TEST(CStringConversionTest, CharacterOutsideTheBmpCountsTwoUnits) {
  const CStringW text(L"a\U0001F600b");
  EXPECT_EQ(text.GetLength(), 4);
  // The units are "a" at 0, the emoji at 1 and 2, and "b" at 3.
  EXPECT_EQ(text.Find(L'b'), 3);
  EXPECT_EQ(text.Find(L"\U0001F600"), 1);
  EXPECT_EQ(std::wcslen(text.GetString()), 3u);
  // GetAt indexes the wide view, not the units: "b" is element 2 here, although Find reports 3. A
  // position from Find therefore must not be passed to GetAt once a character outside the BMP
  // comes before it.
  EXPECT_EQ(text.GetAt(1), L'\U0001F600');
  EXPECT_EQ(text.GetAt(2), L'b');
  EXPECT_EQ(text.GetAt(3), 0) << "the wide view ends before GetLength()";
  // An index outside the text reads as 0, on both sides.
  EXPECT_EQ(text[-1], 0);
  EXPECT_EQ(text[text.GetLength()], 0);
}

// View() pairs the wide view with its own length, however the text was made
// (built from UTF-16 or kept from Format) and whatever lies outside the Basic
// Multilingual Plane; the array ends right after the view's terminator.
TEST(CStringConversionTest, ViewHasTheWideViewsLength) {
  const struct {
    const char* name;
    // A function rather than a finished string, so that each text is built inside the loop, in the
    // way its case names.
    CStringW (*make)();
    std::wstring_view expected;
    int units;
  } cases[] = {
      {"empty", [] { return CStringW(); }, L"", 0},
      {"plain", [] { return CStringW(L"abc"); }, L"abc", 3},
      {"one emoji", [] { return CStringW(L"a\U0001F600b"); }, L"a\U0001F600b", 4},
      {"only emoji", [] { return CStringW(L"\U0001F600\U0001F3AE\U0010FFFD"); },
       L"\U0001F600\U0001F3AE\U0010FFFD", 6},
      {"from UTF-8", [] { return CStringW("x\xF0\x9F\x98\x80"); }, L"x\U0001F600", 3},
      {"formatted",
       [] {
         CStringW text;
         text.Format(L"<%s>", L"\U0001F600\U0001F600");
         return text;
       },
       L"<\U0001F600\U0001F600>", 6},
      {"appended",
       [] {
         CStringW text(L"\U0001F600");
         text += L"\U0001F601";
         return text;
       },
       L"\U0001F600\U0001F601", 4},
      {"concatenated", [] { return CStringW(CStringW(L"a") + CStringW(L"\U0001F600")); },
       L"a\U0001F600", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CStringW text = c.make();
    EXPECT_EQ(text.View(), c.expected);
    // The view points at the same array that GetString returns; it is not a copy and lives no
    // longer than that array.
    EXPECT_EQ(text.View().data(), text.GetString());
    // Reading one element past the view is allowed here because the terminator stands there.
    EXPECT_EQ(text.View().data()[text.View().size()], L'\0');
    // The view's size and GetLength() differ by one for each character outside the BMP: three
    // emoji make a view of 3 but 6 units.
    EXPECT_EQ(text.GetLength(), c.units);
  }
}

TEST(CStringConversionTest, SplitSurrogatePairReadsAsReplacementCharacter) {
  const CStringW text(L"a\U0001F600b");
  // Left(2) keeps "a" and the first half of the pair, and Mid(2) starts with the second half. Each
  // half alone reads as U+FFFD but still counts as one unit.
  EXPECT_EQ(Wide(text.Left(2)), L"a\uFFFD");
  EXPECT_EQ(Utf8(text.Mid(2)),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text.Left(2).GetLength(), 2);
}

TEST(CStringConversionTest, WideViewIsRebuiltAfterEveryChange) {
  CStringW text(L"abc");
  const wchar_t* first = text.GetString();
  // Compares the addresses, not the characters.
  EXPECT_EQ(first, text.GetString()) << "the view is cached until the text changes";
  EXPECT_STREQ(first, L"abc");

  // The changes run in this order on one text, each starting from the result before it: "abc",
  // "abcd", "xyz", "XYZ", "XyyZ", "Xy", "42", "2" and finally the empty text. A new entry shifts
  // what the later ones expect.
  const struct {
    const char* name;
    void (*change)(CStringW&);
    const wchar_t* expected;
  } changes[] = {
      {"append", [](CStringW& s) { s += L"d"; }, L"abcd"},
      {"assign", [](CStringW& s) { s = L"xyz"; }, L"xyz"},
      {"upper", [](CStringW& s) { s.MakeUpper(); }, L"XYZ"},
      {"replace", [](CStringW& s) { s.Replace(L"Y", L"yy"); }, L"XyyZ"},
      {"truncate", [](CStringW& s) { s.Truncate(2); }, L"Xy"},
      {"format", [](CStringW& s) { s.Format(L"%d", 42); }, L"42"},
      {"trim", [](CStringW& s) { s.TrimLeft(L'4'); }, L"2"},
      {"empty", [](CStringW& s) { s.Empty(); }, L""},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Both views are fetched before the change so that they exist already; a view that was not
    // dropped would then return the old text below.
    static_cast<void>(text.GetString());
    static_cast<void>(static_cast<const char*>(text));
    c.change(text);
    EXPECT_STREQ(text.GetString(), c.expected);
    EXPECT_EQ(Wide(CStringA(static_cast<const char*>(text))), c.expected);
  }
}

TEST(CStringConversionTest, AssigningOwnViewsIsSafe) {
  CStringW text(L"\u00E9t\u00E9");
  // The source points into the object being assigned, so its characters have to be taken over
  // before the old view goes.
  text = text.GetString();
  EXPECT_EQ(Wide(text), L"\u00E9t\u00E9");
  // Appending the own view doubles the text, from three characters to six, rather than reading
  // what is being appended.
  text += text.GetString();
  EXPECT_EQ(Wide(text), L"\u00E9t\u00E9\u00E9t\u00E9");
  text = static_cast<const char*>(text);
  EXPECT_EQ(Wide(text), L"\u00E9t\u00E9\u00E9t\u00E9");
}

TEST(CStringConversionTest, CopiesAndFlavoursShareTheText) {
  const CStringW wide(L"\u00E9");
  const CStringA narrow(wide);
  const CString base = narrow;
  EXPECT_STREQ(narrow.GetString(), "\xC3\xA9");
  // The flavours compare by their common text, whichever character type they were built from.
  EXPECT_EQ(wide, narrow);
  EXPECT_EQ(base + L"!", CString(L"\u00E9!"));
  CStringW moved(std::move(CStringW(L"moved")));
  EXPECT_EQ(moved, L"moved");
}

// Comparison ---------------------------------------------------------------------

TEST(CStringCompareTest, EqualityIsExact) {
  const CStringW text(L"Key");
  // The literal may stand on either side and be wide or narrow.
  EXPECT_TRUE(text == L"Key");
  EXPECT_TRUE(L"Key" == text);
  EXPECT_TRUE(text == "Key");
  EXPECT_TRUE(text != L"key");
  EXPECT_TRUE(L"key" != text);
  EXPECT_FALSE(CStringW(L"\u00E9") == CStringW(L"e\u0301")) << "equality is by code units";
}

TEST(CStringCompareTest, OrderingTreatsCanonicalEquivalentsAsEqual) {
  const CStringW precomposed(L"caf\u00E9");
  const CStringW decomposed(L"cafe\u0301");
  // Neither being less than the other is what makes two keys the same for a std::map, although ==
  // tells these two apart.
  EXPECT_FALSE(precomposed < decomposed);
  EXPECT_FALSE(decomposed < precomposed);
  EXPECT_FALSE(precomposed < L"cafe\u0301");

  // A plain comparison of UTF-16 units would fail two of these: U+00E9 is above "z" by number but
  // orders as "e" with a mark, and the emoji's first unit, 0xD83D, is below 0xFFFD.
  const struct {
    const wchar_t* less;
    const wchar_t* greater;
  } ordered[] = {
      {L"", L"a"},
      {L"A", L"a"},
      {L"a", L"ab"},
      {L"caf\u00E9", L"cafz"},
      {L"cafe\u0301", L"cafz"},
      {L"e", L"\u00E9"},
      {L"\u00E9", L"z"},           // a composed letter orders by its decomposition
      {L"\uFFFD", L"\U0001F600"},  // by scalar value, not by UTF-16 unit
  };
  for (const auto& c : ordered) {
    EXPECT_TRUE(CStringW(c.less) < c.greater) << Utf8(c.less);
    EXPECT_FALSE(CStringW(c.greater) < c.less) << Utf8(c.less);
  }

  std::map<CStringW, int> map;
  // Besides composed letters, these cover two marks in swapped order, one below and one above the
  // letter, and characters that decompose to a single other one, such as U+212A to "K".
  const struct {
    const wchar_t* a;
    const wchar_t* b;
  } equivalent[] = {
      {L"abc\u00E9", L"abce\u0301"},
      {L"q\u0323\u0307x", L"q\u0307\u0323x"},
      {L"\u212A", L"K"},
      {L"\u00C5ngstr\u00F6m", L"A\u030Angstro\u0308m"},
  };
  for (const auto& c : equivalent) {
    EXPECT_FALSE(CStringW(c.a) < c.b) << Utf8(c.a);
    EXPECT_FALSE(CStringW(c.b) < c.a) << Utf8(c.a);
  }
  // The order is settled by the first real difference after an equivalent beginning: U+00E9 and
  // "e" with U+0301 match, so "x" against "y" decides.
  const struct {
    const wchar_t* less;
    const wchar_t* greater;
  } differing[] = {
      {L"ab\u00E9x", L"abe\u0301y"},    {L"abe", L"abe\u0301"}, {L"abe\u0301", L"abe\u0302"},
      {L"a\U0001F600", L"a\U0001F601"}, {L"xe\u0301", L"xf"},
  };
  for (const auto& c : differing) {
    EXPECT_TRUE(CStringW(c.less) < CStringW(c.greater)) << Utf8(c.less);
    EXPECT_FALSE(CStringW(c.greater) < CStringW(c.less)) << Utf8(c.less);
  }

  map[precomposed] = 1;
  map[decomposed] = 2;
  // The second key is spelled differently but finds the first entry, so its value 2 replaces the
  // 1.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[CStringW(L"caf\u00E9")], 2);
}

// Searching ------------------------------------------------------------------------

TEST(CStringFindTest, FindCases) {
  const struct {
    const wchar_t* text;
    const wchar_t* needle;
    // Counted in UTF-16 units of the text as given. A start that is negative or at or past the end
    // finds nothing, and neither does an empty search text, even in an empty text.
    int start;
    int expected;
  } cases[] = {
      {L"hello", L"l", 0, 2},
      {L"hello", L"lo", 0, 3},
      {L"hello", L"l", 3, 3},
      {L"hello", L"l", 4, -1},
      {L"hello", L"", 0, -1},
      {L"", L"", 0, -1},
      {L"short", L"s", 99, -1},
      {L"short", L"s", -1, -1},
      {L"short", L"t", 5, -1},
      {L"caf\u00E9 au lait", L"e\u0301", 0, 3},  // decomposed needle
      {L"cafe\u0301 au lait", L"\u00E9", 0, 3},  // decomposed text
      {L"cafe\u0301 au lait", L" au", 0, 5},     // position in the original text
      {L"caf\u00E9s", L"e", 0, -1},              // no match inside a composed letter
      {L"cafe\u0301", L"cafe", 0, -1},
      {L"a\U0001F600\u00E9b", L"e\u0301b", 0, 3},
      {L"x\u00E9y\u00E9", L"\u00E9", 2, 3},
      {L"q\u0323\u0307", L"q\u0307\u0323", 0, 0},  // marks in either order
      {L"a\u037Eb", L";", 0, 1},                   // GREEK QUESTION MARK is ";"
      {L"5 \u212A", L"K", 0, 2},                   // KELVIN SIGN is "K"
      {L"cafe\u0301 cafe", L"cafe", 0, 6},         // skips the match that a mark follows
      {L"caf\u00E9", L"caf", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text) + " / " + Utf8(c.needle));
    EXPECT_EQ(CStringW(c.text).Find(c.needle, c.start), c.expected);
    // The overloads without a start must agree with a start of 0, so only those cases can be
    // repeated through them.
    if (c.start == 0) {
      EXPECT_EQ(CStringW(c.text).Find(c.needle), c.expected);
      EXPECT_EQ(CStringW(c.text).Find(CStringW(c.needle)), c.expected);
    }
  }
}

// Long texts are searched a block of units at a time: a match, a letter that
// decomposes to the search text, or a mark after a match is found wherever it
// falls against the blocks, also in the last block, which overlaps the one
// before.
TEST(CStringFindTest, FindInLongTextsAtEveryPosition) {
  const struct {
    const wchar_t* before;  // repeated 0 to 40 times, then the tail
    const wchar_t* tail;
    const wchar_t* needle;
    int expectedAfterBefore;  // position in the tail, -1 when nothing is found
  } cases[] = {
      {L"x", L"ab", L"ab", 0},
      {L"x", L"longer.", L"longer", 0},
      {L"a", L"a\u037Eb", L";", 1},  // a singleton found through the block test
      {L"y", L"5 \u212A", L"K", 2},
      {L"z", L"cafe\u0301 cafe", L"cafe", 6},  // the mark after the first match
      {L"z", L"axxxbaxb", L"axb", 5},          // first and last units agree, middle not
      {L"\u4E2D", L"ab\u00E9", L"ab", 0},      // letters above the singletons before it
      {L"q", L"abc", L"abd", -1},
      {L"x", L"ab..........................\u212A", L"ab", 0},  // a singleton after the match
      {L"x", L"\u212A........................ K", L"K", 0},     // one before a literal match
      {L"x", L"K........................\u212A", L"\u212A", 0},
  };
  for (const auto& c : cases) {
    // Each repetition moves the tail by one unit, so the match begins at 41 different offsets
    // against the blocks.
    for (int repeat = 0; repeat <= 40; ++repeat) {
      std::wstring text;
      for (int i = 0; i < repeat; ++i) text += c.before;
      // The number of wide characters equals the number of units here, because none of the
      // repeated characters lies outside the BMP.
      const int offset = static_cast<int>(text.size());
      text += c.tail;
      // Endings of 0, 3 and 16 characters change the total length, and with it where the last
      // block lies. None of them contains a search text that would change the result.
      for (const wchar_t* after : {L"", L"...", L"rest of the text"}) {
        const std::wstring whole = text + after;
        SCOPED_TRACE(Utf8(whole.c_str()) + " / " + Utf8(c.needle));
        const int expected = c.expectedAfterBefore < 0 ? -1 : offset + c.expectedAfterBefore;
        EXPECT_EQ(CStringW(whole.c_str()).Find(c.needle), expected);
        EXPECT_EQ(CStringW(whole.c_str()).Find(CStringW(c.needle)), expected);
      }
    }
  }
}

TEST(CStringFindTest, CharacterSearches) {
  const CStringW text(L"a.b.c\u00E9");
  EXPECT_EQ(text.Find(L'.'), 1);
  EXPECT_EQ(text.ReverseFind(L'.'), 3);
  EXPECT_EQ(text.ReverseFind(L'z'), -1);
  // The text has "e" at 0, its mark at 1, "x" at 2 and the second "e" at 3; the position is that
  // of the letter, not of the mark.
  EXPECT_EQ(CStringW(L"e\u0301xe\u0301").ReverseFind(L'\u00E9'), 3);
  // The earliest place in the text wins, not the first character of the set: "b" at 2 comes before
  // "c" at 4.
  EXPECT_EQ(text.FindOneOf(L"cb"), 2);
  EXPECT_EQ(text.FindOneOf(L"\u00E9"), 5);
  EXPECT_EQ(text.FindOneOf(L"xyz"), -1);
  // Gives the part before the first character of the set, or the whole text if there is none.
  EXPECT_EQ(Wide(text.SpanExcluding(L"bc")), L"a.");
  EXPECT_EQ(Wide(text.SpanExcluding(L"xyz")), L"a.b.c\u00E9");
}

// Substrings ------------------------------------------------------------------------

TEST(CStringSubstringTest, MidLeftRight) {
  const CStringW text(L"abcdef");
  // Out-of-range arguments are brought into range. Mid(-3, 2) starts at 0 and still takes two
  // characters, Mid(4, 10) stops at the end, and a negative count gives the empty text.
  const struct {
    CString result;
    const wchar_t* expected;
  } cases[] = {
      {text.Mid(-3, 2), L"ab"}, {text.Mid(2, 2), L"cd"},
      {text.Mid(4, 10), L"ef"}, {text.Mid(6, 1), L""},
      {text.Mid(2), L"cdef"},   {CStringW(L"abc").Mid(10), L""},
      {text.Mid(1, 0), L""},    {text.Mid(1, -2), L""},
      {text.Left(2), L"ab"},    {CStringW(L"abc").Left(10), L"abc"},
      {text.Left(0), L""},      {text.Left(-1), L""},
      {text.Right(2), L"ef"},   {CStringW(L"abc").Right(10), L"abc"},
      {text.Right(0), L""},     {text.Right(-1), L""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Wide(cases[i].result), cases[i].expected) << "case " << i;
  }
}

TEST(CStringSubstringTest, Tokenize) {
  const struct {
    const wchar_t* text;
    const wchar_t* delimiters;
    // The position is one past the delimiter that ended the token. A token that runs to the end
    // gives the length plus one: in "a,,b" the "b" ends at 4, so the position is 5. The call after
    // the last token gives an empty one and -1.
    std::vector<std::pair<std::wstring, int>> steps;  // token and position after it
  } cases[] = {
      {L"a,,b", L",", {{L"a", 2}, {L"b", 5}, {L"", -1}}},
      {L",a,b,", L",", {{L"a", 3}, {L"b", 5}, {L"", -1}}},
      {L"one two;three", L" ;", {{L"one", 4}, {L"two", 8}, {L"three", 14}, {L"", -1}}},
      {L",,,", L",", {{L"", -1}}},
      {L"", L",", {{L"", -1}}},
      {L"\U0001F600,x", L",", {{L"\U0001F600", 3}, {L"x", 5}, {L"", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    const CStringW text(c.text);
    // Passed by reference and carried from call to call; Tokenize starts at it and moves it on.
    int position = 0;
    for (const auto& [token, after] : c.steps) {
      EXPECT_EQ(Wide(text.Tokenize(c.delimiters, position)), token);
      EXPECT_EQ(position, after);
    }
  }
  // Once the position is -1, further calls keep giving the empty token, so a loop may test either
  // of the two.
  int position = -1;
  EXPECT_TRUE(CStringW(L"abc").Tokenize(L",", position).IsEmpty());
  EXPECT_EQ(position, -1);
}

// Changing in place -----------------------------------------------------------------

TEST(CStringChangeTest, CaseMappingIsFullAndLocaleIndependent) {
  const struct {
    const wchar_t* text;
    const wchar_t* upper;
    const wchar_t* lower;
  } cases[] = {
      {L"Stra\u00DFe", L"STRASSE", L"stra\u00DFe"},
      {L"\u00E9t\u00E9", L"\u00C9T\u00C9", L"\u00E9t\u00E9"},
      {L"Mixed 123", L"MIXED 123", L"mixed 123"},
      {L"INSTALLID", L"INSTALLID", L"installid"},
      {L"\u0130stanbul", L"\u0130STANBUL", L"i\u0307stanbul"},
      {L"\U00010400", L"\U00010400", L"\U00010428"},  // Deseret, outside the BMP
  };
  // Both mappings start from the original text, since one does not undo the other: "STRASSE" in
  // lower case would not bring back U+00DF.
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    CStringW upper(c.text);
    upper.MakeUpper();
    EXPECT_EQ(Wide(upper), c.upper);
    CStringW lower(c.text);
    lower.MakeLower();
    EXPECT_EQ(Wide(lower), c.lower);
  }
  // The mapping can lengthen the text: one unit becomes the two of "SS".
  CStringW sharp(L"\u00DF");
  EXPECT_EQ(sharp.MakeUpper().GetLength(), 2);
}

// GLib tailors its case mapping to a Turkish, Azeri or Lithuanian process
// locale; the string classes must not. Machines without such a locale get one
// built into the test's home folder when the locale sources are there.
bool SetTailoringLocale(const char* name) {
  // An installed locale is used as it is; only a missing one is built.
  if (setlocale(LC_CTYPE, name) != nullptr) return true;
  const std::filesystem::path folder = qor::test::TestHome() / "locale";
  std::filesystem::create_directories(folder);
  // The first five characters, such as "tr_TR", name the locale source without its encoding. The
  // single quotes keep a folder name with blanks together in the shell.
  const std::string command = std::string("localedef -i ") + std::string(name, 5) + " -f UTF-8 '" +
                              (folder / name).string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // The C library looks in LOCPATH while it loads a locale, so the variable is set just around
  // this one call and does not influence later ones.
  setenv("LOCPATH", folder.c_str(), 1);
  const bool set = setlocale(LC_CTYPE, name) != nullptr;
  unsetenv("LOCPATH");
  return set;
}

TEST(CStringChangeTest, CaseMappingIgnoresATailoringProcessLocale) {
  // Copied, because the calls to setlocale below may overwrite the returned characters.
  const std::string previous = setlocale(LC_CTYPE, nullptr);
  // The expected texts are the untailored ones. Turkish rules would turn "i" into U+0130 and "I"
  // into U+0131; here they must become "I" and "i".
  const struct {
    const char* locale;
    const wchar_t* text;
    const wchar_t* upper;
    const wchar_t* lower;
  } cases[] = {
      {"tr_TR.UTF-8", L"Istanbul i\u0130\u0131", L"ISTANBUL I\u0130I", L"istanbul ii\u0307\u0131"},
      {"lt_LT.UTF-8", L"Ii\u0307J\u00CC", L"II\u0307J\u00CC", L"ii\u0307j\u00EC"},
  };
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // A setlocale that fails changes nothing, so there is no locale to restore on this path.
    if (!SetTailoringLocale(c.locale)) continue;
    CStringW upper(c.text);
    upper.MakeUpper();
    CStringW lower(c.text);
    lower.MakeLower();
    // Restored before the expectations, so that they and the next case run under the original
    // locale.
    setlocale(LC_CTYPE, previous.c_str());
    EXPECT_EQ(Wide(upper), c.upper);
    EXPECT_EQ(Wide(lower), c.lower);
    ++checked;
  }
  // Skipped only if neither locale could be set; a single available one is enough for a result.
  if (checked == 0) GTEST_SKIP() << "no tailoring locale available";
}

TEST(CStringChangeTest, Replace) {
  const struct {
    const wchar_t* text;
    const wchar_t* from;
    const wchar_t* to;
    // The return value is the number of replacements; 0 also stands for an empty or null search
    // text, which leaves the text as it was.
    int count;
    const wchar_t* result;
  } cases[] = {
      {L"banana", L"a", L"", 3, L"bnn"},
      {L"banana", L"an", L"AN", 2, L"bANANa"},
      {L"aaaa", L"aa", L"b", 2, L"bb"},  // non-overlapping, left to right
      {L"aaa", L"aa", L"a", 1, L"aa"},
      {L"abc", L"", L"x", 0, L"abc"},
      {L"abc", nullptr, L"x", 0, L"abc"},
      {L"abc", L"B", L"x", 0, L"abc"},  // case-sensitive
      {L"%s and %s", L"%s", L"%ls", 2, L"%ls and %ls"},
      {L"a\U0001F600a", L"\U0001F600", L"-", 1, L"a-a"},
  };
  // The inserted text is not searched again: "aaa" with "aa" replaced by "a" gives "aa" and a
  // count of 1, although the result contains "aa" once more.
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    CStringW text(c.text);
    EXPECT_EQ(text.Replace(c.from, c.to), c.count);
    EXPECT_EQ(Wide(text), c.result);
  }
  CStringW narrow(L"caf\u00E9");
  // The narrow overload takes UTF-8, so these two bytes match the single character.
  EXPECT_EQ(narrow.Replace("\xC3\xA9", "e"), 1);
  EXPECT_EQ(Wide(narrow), L"cafe");
}

TEST(CStringChangeTest, Trim) {
  const struct {
    const wchar_t* text;
    // The characters to remove, in any order and number rather than as a sequence. Null stands for
    // white space, which includes Unicode's, such as U+00A0 and U+3000.
    const wchar_t* set;
    const wchar_t* both;
    const wchar_t* left;
    const wchar_t* right;
  } cases[] = {
      {L"  a b \t\n", nullptr, L"a b", L"a b \t\n", L"  a b"},
      {L" \t\n", nullptr, L"", L"", L""},
      {L"\u00A0\u2028x\u3000\r\v\f\u0085", nullptr, L"x", L"x\u3000\r\v\f\u0085", L"\u00A0\u2028x"},
      {L"xxaxx", L"x", L"a", L"axx", L"xxa"},
      {L"abc", L"xyz", L"abc", L"abc", L"abc"},
      {L"", nullptr, L"", L"", L""},
      {L"\U0001F600a\U0001F600", L"\U0001F600", L"a", L"a\U0001F600", L"\U0001F600a"},
      {L"-+a+-", L"+-", L"a", L"a+-", L"-+a"},
  };
  // Trimming changes the string it is called on, so each of the three variants gets a fresh one.
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(Wide(CStringW(c.text).Trim(c.set)), c.both);
    EXPECT_EQ(Wide(CStringW(c.text).TrimLeft(c.set)), c.left);
    EXPECT_EQ(Wide(CStringW(c.text).TrimRight(c.set)), c.right);
  }
  EXPECT_EQ(Wide(CStringW(L"xxaxx").Trim(L'x')), L"a");
  EXPECT_EQ(Wide(CStringW(L"xxaxx").TrimLeft(L'x')), L"axx");
  EXPECT_EQ(Wide(CStringW(L"xxaxx").TrimRight(L'x')), L"xxa");
  EXPECT_EQ(Wide(CStringW(L"  a  ").Trim()), L"a");
}

TEST(CStringChangeTest, TruncateKeepsTheTextOutsideItsRange) {
  const struct {
    // Only a count from 0 up to the length shortens the text. A negative one leaves it whole,
    // unlike Left, which then gives the empty text.
    int count;
    const wchar_t* result;
  } cases[] = {{3, L"abc"}, {-1, L"abc"}, {4, L"abc"}, {2, L"ab"}, {0, L""}};
  for (const auto& c : cases) {
    CStringW text(L"abc");
    text.Truncate(c.count);
    EXPECT_EQ(Wide(text), c.result) << c.count;
  }
}

TEST(CStringChangeTest, AppendAndConcatenate) {
  CStringW text(L"a");
  text += "\xC3\xA9";
  text += CStringW(L"b");
  // Append returns the string itself, so both calls of the chain add to text.
  text.Append(L"c").Append(CStringA("d"));
  // The operand is the target: the five characters must be taken once, as they were before the
  // append, to give ten.
  text += text;
  EXPECT_EQ(Wide(text), L"a\u00E9bcda\u00E9bcd");
  EXPECT_EQ(Wide(CStringW(L"x") + CStringW(L"y")), L"xy");
}

}  // namespace
