/*
 * Checks the text helpers for conversion, copying, parsing, shortening, sorting and measuring,
 * mostly through tables of inputs and exact outputs. Outputs are often primed with a recognizable
 * value such as "stale", "kept" or 7, so that a case shows whether a call overwrites, extends or
 * leaves them. Arrays handed back through a pointer belong to the caller, and the tests release
 * them with delete[] through unique_ptr. Most path width limits are measured at run time, so they
 * do not depend on one font's exact metrics.
 */
#include "core/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "support/system_log_capture.h"
#include "version.h"

namespace qor {
namespace {

TEST(TextUtilsTest, Utf8ToWideString) {
  const struct {
    const char* text;
    const wchar_t* wide;
  } cases[] = {
      {"", L""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", L"caf\u00e9 \u20ac \U0001F600"},
      {"caf\xe9", L"caf\u00e9"},  // not UTF-8: read as ISO Latin-1
  };
  for (const auto& c : cases) {
    wchar_t* out = reinterpret_cast<wchar_t*>(1);
    ASSERT_EQ(Utf8ToWideString(c.text, &out), S_OK);
    const std::unique_ptr<wchar_t[]> owned(out);
    EXPECT_STREQ(out, c.wide);
  }
  // A refused call must not write to the output at all, not even null. The impossible address 1
  // makes that visible, and it means a caller cannot rely on the pointer being cleared on failure.
  wchar_t* untouched = reinterpret_cast<wchar_t*>(1);
  EXPECT_EQ(Utf8ToWideString(nullptr, &untouched), E_INVALIDARG);
  EXPECT_EQ(untouched, reinterpret_cast<wchar_t*>(1));
  EXPECT_EQ(Utf8ToWideString("a", nullptr), E_INVALIDARG);
}

TEST(TextUtilsTest, WideToUtf8Conversions) {
  char* out = nullptr;
  ASSERT_EQ(WideStringToUtf8(L"caf\u00e9 \U0001F600", &out), S_OK);
  // Ownership moves here at once because the same variable is passed again to the failing call
  // below.
  const std::unique_ptr<char[]> owned(out);
  EXPECT_STREQ(out, "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(WideStringToUtf8(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(WideStringToUtf8(L"a", nullptr), E_INVALIDARG);

  const std::wstring wide = L"\u00fcber";
  std::string narrow = "stale";
  EXPECT_EQ(WStringToString(&wide, &narrow), S_OK);
  // The u-umlaut becomes the two bytes C3 BC. The literal is split because "b" and "e" are hex
  // digits and would otherwise be read as part of the \xbc escape.
  EXPECT_EQ(narrow,
            "\xc3\xbc"
            "ber");
  EXPECT_EQ(WStringToString(nullptr, &narrow), E_INVALIDARG);
  EXPECT_EQ(WStringToString(&wide, nullptr), E_INVALIDARG);

  CStringW text;
  StringToCStringW("\xc3\xa9t\xc3\xa9", text);
  EXPECT_EQ(text, L"\u00e9t\u00e9");
  // E9 followed by "t" is not valid UTF-8, so the text is read as Latin-1 and gives the same
  // result as the UTF-8 form above.
  StringToCStringW("\xe9t\xe9", text);
  EXPECT_EQ(text, L"\u00e9t\u00e9");
  CStringWToString(CStringW(L"\u00e9t\u00e9"), narrow);
  EXPECT_EQ(narrow, "\xc3\xa9t\xc3\xa9");
}

TEST(TextUtilsTest, CopyString) {
  const struct {
    const wchar_t* source;
    // Zero copies the whole text. Any other count fixes the array at count + 1 elements: 2 cuts
    // "abc" to "ab", while 5 pads "ab" with zeros to six elements.
    unsigned long count;
    std::wstring copy;  // every element, terminator included
  } cases[] = {
      {L"abc", 0, std::wstring(L"abc\0", 4)}, {L"abc", 2, std::wstring(L"ab\0", 3)},
      {L"abc", 3, std::wstring(L"abc\0", 4)}, {L"ab", 5, std::wstring(L"ab\0\0\0\0", 6)},
      {L"", 0, std::wstring(L"\0", 1)},
  };
  for (const auto& c : cases) {
    wchar_t* out = nullptr;
    ASSERT_EQ(CopyString(c.source, &out, c.count), S_OK);
    const std::unique_ptr<wchar_t[]> owned(out);
    // The comparison goes by length, since a plain string comparison would stop at the first zero
    // and never look at the padding.
    EXPECT_EQ(std::wstring(out, c.copy.size()), c.copy) << c.count;
  }
  wchar_t* out = nullptr;
  EXPECT_EQ(CopyString(nullptr, &out, 0), E_INVALIDARG);
  EXPECT_EQ(CopyString(L"a", nullptr, 0), E_INVALIDARG);
}

TEST(TextUtilsTest, CopyStringRefusesACountWithNoRoomForTheTerminator) {
  test::SystemLogCapture log;
  wchar_t* out = nullptr;
  // Adding one element for the terminator to ULONG_MAX would wrap to zero, so the request has to
  // be refused before anything is allocated or copied.
  EXPECT_EQ(CopyString(L"abc", &out, ULONG_MAX), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(log.Contains("out of memory! hr=0x8007000e"));
}

TEST(TextUtilsTest, BinaryToHexString) {
  // The two bytes above 0x7F are negative where char is signed. Expecting "80" and "ff" checks
  // that they are printed as unsigned bytes, without sign extension. Each byte gives two lowercase
  // digits and a blank, the last one included.
  char bytes[] = {0x00, 0x7F, static_cast<char>(0x80), static_cast<char>(0xFF)};
  std::string out = "stale";
  BinaryToHexString(bytes, 4, out);
  EXPECT_EQ(out, "00 7f 80 ff ");
  BinaryToHexString(bytes, 0, out);
  EXPECT_EQ(out, "");
  // A null input differs from a zero length: the length clears the output, the null leaves it as
  // it was.
  out = "kept";
  BinaryToHexString(nullptr, 4, out);
  EXPECT_EQ(out, "kept");
}

TEST(TextUtilsTest, GetVersionFromWideString) {
  const struct {
    const wchar_t* text;
    HRESULT result;
    unsigned int high, low;
  } cases[] = {
      {L"1.2.3.4", S_OK, (1u << 16) | 2, (3u << 16) | 4},
      {L"65535.0.65535.0", S_OK, 0xFFFF0000u, 0xFFFF0000u},
      {L"1,2,3,4", S_OK, (1u << 16) | 2, (3u << 16) | 4},
      {L"1.2.3", E_FAIL, 7, 7},
      {L"1.2.3.65536", E_FAIL, 7, 7},
      {L"1.2.3.4.5", E_FAIL, 7, 7},
      {L"1..2.3.4", E_FAIL, 7, 7},
      {L"a.b.c.d", E_FAIL, 7, 7},
      {L"", E_FAIL, 7, 7},
  };
  for (const auto& c : cases) {
    // Both stay 7 when parsing fails, even for 1.2.3.65536, where the first three parts are valid.
    // Results are stored only once the whole text has been accepted.
    unsigned int high = 7, low = 7;
    EXPECT_EQ(GetVersionFromString(c.text, &high, &low), c.result) << c.text;
    EXPECT_EQ(high, c.high) << c.text;
    EXPECT_EQ(low, c.low) << c.text;
  }
  unsigned int high = 7, low = 7;
  EXPECT_EQ(GetVersionFromString(nullptr, &high, &low), E_INVALIDARG);
}

TEST(TextUtilsTest, ClientVersionIsTheProjectVersion) {
  CStringW version = L"stale";
  ASSERT_EQ(GetClientVersion(version), S_OK);
  EXPECT_EQ(version, CStringW(build::kVersion));
  unsigned int high = 0, low = 0;
  ASSERT_EQ(GetVersionFromString(version.GetString(), &high, &low), S_OK);
  EXPECT_EQ(high, (build::kVersionMajor << 16) | build::kVersionMinor);
  // The shift drops the fourth part, so this test puts no demand on its value. The text must still
  // have one, or the parse above would fail.
  EXPECT_EQ(low >> 16, build::kVersionPatch);
}

TEST(TextUtilsTest, TruncateAndElipsisString) {
  const struct {
    const wchar_t* text;
    // The limit includes the three dots: 10 leaves seven characters, so "hello world foo" becomes
    // "hello w...". With word set, the cut moves back to the last blank, giving "hello...", unless
    // that would leave nothing before the dots. A limit below three still yields the full "...",
    // which is longer than asked.
    int maxLength;
    bool word;
    const wchar_t* out;
  } cases[] = {
      {L"short", 10, false, L"short"},
      {L"exactly10!", 10, false, L"exactly10!"},
      {L"hello world foo", 10, false, L"hello w..."},
      {L"hello world foo", 10, true, L"hello..."},
      {L"abcdefghijkl", 10, true, L"abcdefg..."},  // no blank to cut at
      {L" abcdefghijk", 10, true, L" abcdef..."},  // the blank starts the text
      {L"abcdef", 2, false, L"..."},
  };
  for (const auto& c : cases) {
    CStringW out = L"stale";
    const wchar_t* view = TruncateAndElipsisString(c.text, out, c.maxLength, c.word);
    EXPECT_EQ(out, c.out) << c.text;
    // The returned pointer is the output string's own buffer, so it is good only while that string
    // lives unchanged.
    EXPECT_EQ(view, out.GetString());
  }
}

TEST(TextUtilsTest, ParseCommandLineToArray) {
  const struct {
    const wchar_t* line;
    std::vector<std::wstring> words;
  } cases[] = {
      {L"  -game 12   -site 1 ", {L"-game", L"12", L"-site", L"1"}},
      {L"one", {L"one"}},
      {L"", {}},
      {L"   ", {}},
      {L"a\tb c", {L"a\tb", L"c"}},
  };
  for (const auto& c : cases) {
    // Words are added after those already in the vector. Only blanks separate them, a run of
    // blanks makes no empty word, and a tab stays inside its word.
    std::vector<CStringW> words = {CStringW(L"kept")};
    ParseCommandLineToArray(c.line, words);
    std::vector<std::wstring> got;
    for (const CStringW& word : words) got.emplace_back(word.GetString());
    std::vector<std::wstring> expected = {L"kept"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(got, expected) << c.line;
  }
}

TEST(TextUtilsTest, SortStringsByTitleIsAStrictOrdering) {
  EXPECT_TRUE(SortStringsByTitle(L"Alpha", L"Beta"));
  EXPECT_FALSE(SortStringsByTitle(L"Beta", L"Alpha"));
  EXPECT_TRUE(SortStringsByTitle(L"Game", L"Game 2"));
  // std::sort requires that equal titles compare false in both directions; a comparison that
  // returned true here would make the sort's behaviour undefined.
  EXPECT_FALSE(SortStringsByTitle(L"Same", L"Same"));
  // A precomposed letter and the letter with a combining mark are one title.
  EXPECT_FALSE(SortStringsByTitle(L"Caf\u00e9", L"Cafe\u0301"));
  EXPECT_FALSE(SortStringsByTitle(L"Cafe\u0301", L"Caf\u00e9"));

  std::vector<CStringW> titles = {L"Delta", L"alpha", L"Charlie", L"Bravo", L"Delta"};
  std::sort(titles.begin(), titles.end(), SortStringsByTitle);
  // Checked against the comparison itself and not a fixed list, so the test does not depend on how
  // the collation ranks upper and lower case.
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end(), SortStringsByTitle));
}

TEST(TextUtilsTest, TextWidthGrowsWithTheText) {
  const int narrow = GetTextWidth(L"Quaxel", 12, L"ignored", L"DejaVu Sans");
  EXPECT_GT(narrow, 0);
  EXPECT_GT(GetTextWidth(L"Quaxel games", 12, nullptr, L"DejaVu Sans"), narrow);
  EXPECT_EQ(GetTextWidth(L"", 12, nullptr, L"DejaVu Sans"), 0);
}

TEST(TextUtilsTest, ReplaceDirsWithEllipsisDropsDirectoriesUntilThePathFits) {
  const wchar_t* path = L"/home/player/Games/Keldrin/Library/Quaxel Adventure.app";
  const auto width = [](const wchar_t* text) { return GetTextWidth(text, 12, nullptr, L"Sans"); };
  const struct {
    // The limit is inclusive: the exact width keeps the path whole, and one less drops "Games".
    // Directories go from left to right after the first two components, so "Keldrin" is next, then
    // "Library". With a limit of 1 nothing fits and the shortest form is returned, although it is
    // wider than the limit.
    int maxWidth;
    const wchar_t* out;
  } cases[] = {
      {width(path), path},
      {width(path) - 1, L"/home/player/.../Keldrin/Library/Quaxel Adventure.app"},
      {width(L"/home/player/.../Library/Quaxel Adventure.app"),
       L"/home/player/.../Library/Quaxel Adventure.app"},
      {1, L"/home/player/.../Quaxel Adventure.app"},
  };
  for (const auto& c : cases) {
    CStringW out = L"stale";
    ReplaceDirsWithEllipsis(path, out, c.maxWidth, 12, nullptr, L"Sans");
    EXPECT_EQ(out, c.out) << c.maxWidth;
  }
  // Nothing to drop: the first two components and the last are kept.
  CStringW out;
  ReplaceDirsWithEllipsis(L"/home/player/file", out, 1, 12, nullptr, L"Sans");
  EXPECT_EQ(out, L"/home/player/file");
  // Without a leading slash, "a" and "b" are the two kept components. "c" is replaced even though
  // the dots are longer than the name.
  ReplaceDirsWithEllipsis(L"a/b/c/d", out, 1, 12, nullptr, L"Sans");
  EXPECT_EQ(out, L"a/b/.../d");
}

}  // namespace
}  // namespace qor
