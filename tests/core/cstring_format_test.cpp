/*
 * Checks printf-style formatting into the string classes: how wide and narrow arguments mix, how
 * results of any tested length come out whole, and what remains after a failure. In a wide format
 * the pair "%s" becomes "%ls" before formatting, while a narrow format keeps its C meaning.
 * Failing calls empty the text and are observed through a SystemLogCapture made beforehand. The
 * LoadString tests share a process-wide table of localized strings, which they set first.
 * Compile-time checks then fix which argument types Format accepts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "core/cstring.h"
#include "core/localized_strings.h"
#include "support/system_log_capture.h"
#include "support/wide_text.h"

namespace {

using qor::test::Wide;

TEST(CStringFormatTest, WideAndNarrowStringArguments) {
  CStringW text;
  text.Format(L"%s=%d", L"key", 5);
  EXPECT_EQ(Wide(text), L"key=5");
  // In a narrow format "%s" takes narrow text, as in C; wide text needs "%ls".
  text.Format("%s=%d", "key", 5);
  EXPECT_EQ(Wide(text), L"key=5");
  text.Format("%ls=%d", L"key", 5);
  EXPECT_EQ(Wide(text), L"key=5");
  // A format held in a CStringW counts as wide, so its "%s" takes wide text too.
  text.Format(CStringW(L"%s|%ld|%lu"), L"w", -7L, 9UL);
  EXPECT_EQ(Wide(text), L"w|-7|9");
  // Only the exact pair "%s" is rewritten: a width keeps it narrow.
  text.Format(L"[%-8s][%s]", "narrow", L"wide");
  EXPECT_EQ(Wide(text), L"[narrow  ][wide]");
}

TEST(CStringFormatTest, WidthAndPrecisionFlags) {
  const struct {
    CStringW result;
    const wchar_t* expected;
  } cases[] = {
      {[] {
         CStringW s;
         s.Format(L"%5d|%-5d|%05d", 42, 42, 42);
         return s;
       }(),
       L"   42|42   |00042"},
      {[] {
         CStringW s;
         // "%.3s" is not the exact pair, so it reads narrow text and cuts it to "abc"; 3.14159
         // rounds to "3.142" and gets three blanks to fill eight places.
         s.Format(L"%.3s|%8.3f", "abcdef", 3.14159);
         return s;
       }(),
       L"abc|   3.142"},
      {[] {
         CStringW s;
         // The "#" flag puts a 0 before octal output: 8 is 10 in octal and prints as 010.
         s.Format(L"%x %X %#o", 255, 255, 8);
         return s;
       }(),
       L"ff FF 010"},
      {[] {
         CStringW s;
         s.Format(L"%lld %c %lc %%", -1LL, 'c', L'\u00E9');
         return s;
       }(),
       L"-1 c \u00E9 %"},
      {[] {
         CStringW s;
         // "*" takes the width from the argument list, before the value: width 6 puts five blanks
         // before the 1.
         s.Format(L"%*d", 6, 1);
         return s;
       }(),
       L"     1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Wide(c.result), c.expected);
}

// Under LANG=C the C library would refuse non-ASCII narrow text: formatting
// reads it as UTF-8 whatever the process's locale.
TEST(CStringFormatTest, NonAsciiArgumentsUnderTheCLocale) {
  // A null locale only asks for the current name. It is copied because a later setlocale may
  // overwrite the returned characters.
  const std::string previous = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  CStringW wideFormat;
  // The width counts characters, not bytes: U+00E9 takes two bytes in UTF-8 but still gets two
  // blanks to fill three places.
  wideFormat.Format(L"%s/%-3s/%ls", L"\u00E9t\u00E9", "\xC3\xA9", L"\U0001F600");
  CStringW narrowFormat;
  narrowFormat.Format("caf\xC3\xA9 %s %ls %.2f", "cr\xC3\xA8me", L"\u00FC", 1.5);
  // Read before the old locale comes back, so it shows what the two Format calls left behind.
  const std::string localeAfter = setlocale(LC_ALL, nullptr);
  setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(Wide(wideFormat), L"\u00E9t\u00E9/\u00E9  /\U0001F600");
  EXPECT_EQ(Wide(narrowFormat), L"caf\u00E9 cr\u00E8me \u00FC 1.50");
  EXPECT_EQ(localeAfter, "C") << "formatting leaves the process's locale alone";
}

TEST(CStringFormatTest, LongResultsComeOutWhole) {
  for (const std::size_t length : {255u, 256u, 1000u, 5000u, 70000u}) {
    const std::wstring argument(length, L'x');
    CStringW text;
    text.Format(L"<%s>", argument.c_str());
    EXPECT_EQ(Wide(text), L"<" + argument + L">");
    EXPECT_EQ(text.GetLength(), static_cast<int>(length + 2));
  }
}

// Around every buffer size, in rising and falling order (the buffer of a
// long text is kept for the next), then an encoding error after a long text.
TEST(CStringFormatTest, TextsAroundEachBufferSizeComeOutWhole) {
  std::vector<std::size_t> lengths;
  for (std::size_t size = 256; size <= (std::size_t{1} << 17); size *= 2) {
    // The brackets add two characters, so for size 256 the results have 255 to 258 characters: the
    // first just fits with its terminator, the others do not.
    for (const std::size_t length : {size - 3, size - 2, size - 1, size}) lengths.push_back(length);
  }
  std::vector<std::size_t> falling(lengths.rbegin(), lengths.rend());
  lengths.insert(lengths.end(), falling.begin(), falling.end());
  for (const std::size_t length : lengths) {
    const std::wstring argument(length, L'z');
    CStringW text;
    text.Format(L"<%s>", argument.c_str());
    ASSERT_EQ(text.GetLength(), static_cast<int>(length + 2)) << length;
    EXPECT_EQ(Wide(text), L"<" + argument + L">") << length;
  }
  qor::test::SystemLogCapture log;
  CStringW text(L"before");
  // The 5000 characters come out before the bad byte is met, so the failure happens with a large
  // output already begun. The next Format must not show any of it.
  text.Format(L"%ls%-3s", std::wstring(5000, L'z').c_str(), "\xFF");
  EXPECT_TRUE(text.IsEmpty());
  text.Format(L"%s", L"after");
  EXPECT_EQ(Wide(text), L"after");
}

TEST(CStringFormatTest, ArgumentMayBeTheStringsOwnText) {
  CStringW text(L"\u00E9t\u00E9");
  // The argument points into the text being replaced, so the result has to be complete before the
  // old characters are let go.
  text.Format(L"[%s]", text.GetString());
  EXPECT_EQ(Wide(text), L"[\u00E9t\u00E9]");
  text.Format("(%s)", static_cast<const char*>(text));
  EXPECT_EQ(Wide(text), L"([\u00E9t\u00E9])");
  CStringW format(L"%s!");
  // Here the target itself is the format, and it must stay readable until the result is built.
  format.Format(format, L"x");
  EXPECT_EQ(Wide(format), L"x!");
}

TEST(CStringFormatTest, EncodingErrorEmptiesTheTextAndIsLogged) {
  qor::test::SystemLogCapture log;
  CStringW text(L"before");
  // The width keeps the argument narrow, so its bytes go through the UTF-8 conversion; 0xFF cannot
  // occur in UTF-8.
  text.Format(L"%-3s|%d", "\xFF\xFE", 1);  // not UTF-8
  EXPECT_TRUE(text.IsEmpty());
  ASSERT_EQ(log.Lines().size(), 1u);
  // errno 84 is EILSEQ on Linux, the C library's code for an invalid byte sequence.
  EXPECT_TRUE(log.Contains("CString:  Error formating string with format \"%-3s|%d\".  errno=84"))
      << log.Texts()[0];
}

TEST(CStringFormatTest, MacifyWideFormatRewritesTheExactPairOnly) {
  const struct {
    const wchar_t* format;
    const wchar_t* rewritten;
  } cases[] = {
      {L"%s", L"%ls"}, {L"%s=%s", L"%ls=%ls"}, {L"%-10s", L"%-10s"}, {L"%.*s", L"%.*s"},
      {L"%S", L"%S"},  {L"%%s", L"%%ls"},      {L"%ls", L"%ls"},     {L"no format", L"no format"},
  };
  // The rewrite looks for two adjacent characters and does not parse conversions: in "%%s" the
  // second percent sign and the "s" form the pair, giving "%%ls".
  for (const auto& c : cases) {
    CString format(c.format);
    CString::MacifyWideFormat(format);
    EXPECT_EQ(Wide(format), c.rewritten);
  }
}

// Passes its arguments on as a va_list and returns the count, which leaves out the terminator. A
// buffer must come back exactly when the count is not negative; the caller owns it, and it is
// released with delete[].
int CountFormatted(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  wchar_t* buffer = nullptr;
  const int count = CString::vswprintfAndCount(&buffer, true, CString(format), args);
  va_end(args);
  const std::unique_ptr<wchar_t[]> owned(buffer);
  EXPECT_EQ(count >= 0, buffer != nullptr);
  if (buffer != nullptr) {
    EXPECT_EQ(std::wcslen(buffer), static_cast<std::size_t>(count));
  }
  return count;
}

TEST(CStringFormatTest, VswprintfAndCountHandsOutTheBuffer) {
  const std::wstring big(3000, L'y');
  EXPECT_EQ(CountFormatted(L"%s-%d", L"ab", 12), 5);
  EXPECT_EQ(CountFormatted(L"%s", big.c_str()), 3000);
  // An empty result is still a success: the count is 0 and a buffer holding just the terminator is
  // handed out.
  EXPECT_EQ(CountFormatted(L""), 0);
  qor::test::SystemLogCapture log;
  // 0xC3 opens a two-byte sequence that never gets its second byte, so the conversion fails and no
  // buffer comes back.
  EXPECT_EQ(CountFormatted(L"%-2s", "\xC3"), -1);
}

TEST(CStringLoadStringTest, MissingKeyLeavesTheKeyItself) {
  qor::SetLocalizedStrings({});
  CStringW text(L"old");
  // The return value 0 is the sign that the key was not found; the old text is replaced by the
  // key's digits all the same.
  EXPECT_EQ(text.LoadString(123), 0);
  EXPECT_EQ(Wide(text), L"123");
}

TEST(CStringLoadStringTest, KeyFoundGivesTheLocalizedText) {
  // Keys are the decimal digits of the id, and the values are UTF-8.
  qor::SetLocalizedStrings({{"700", "Nachricht nicht zugestellt \xE2\x80\x94 \xC3\xBC"}});
  CStringW text;
  EXPECT_NE(text.LoadString(700), 0);
  EXPECT_EQ(Wide(text), L"Nachricht nicht zugestellt \u2014 \u00FC");
  EXPECT_EQ(text.LoadString(701), 0);
  EXPECT_EQ(Wide(text), L"701");
  // The table outlives the test, so it is emptied for those that run later.
  qor::SetLocalizedStrings({});
}

}  // namespace

namespace {

// A string object cannot travel through a C argument list: Format refuses it
// at compile time, while its views are accepted.
template <class Format, class Argument>
concept CanFormat = requires(CStringW target, Format format, Argument argument) {
  // A requires expression only asks whether the call compiles; nothing is formatted.
  target.Format(format, argument);
};

static_assert(CanFormat<const wchar_t*, const wchar_t*>);
static_assert(CanFormat<const char*, const char*>);
static_assert(CanFormat<CStringW, int>);
static_assert(CanFormat<const wchar_t*, double>);
// The argument has to be passed as a pointer, for example through GetString() or a cast to const
// char*.
static_assert(!CanFormat<const wchar_t*, CStringW>);
static_assert(!CanFormat<const wchar_t*, CString>);
static_assert(!CanFormat<const char*, CStringA>);
static_assert(!CanFormat<CStringW, CStringW>);
static_assert(!CanFormat<const wchar_t*, std::wstring>);

}  // namespace

namespace {

// The buffer grows only while the output does not fit, and not past 16 Mi
// wide characters, so no format can make it grow without end.
TEST(CStringFormatTest, GrowthStopsAtItsLimit) {
  qor::test::SystemLogCapture log;
  CStringW text(L"before");
  // A width of 16777217 characters is already above the limit before the terminator is counted.
  text.Format(L"%*d", (1 << 24) + 1, 7);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_TRUE(log.Contains("Error formating string with format \"%*d\""));

  // 16777215 characters and the terminator fill the 16 Mi exactly.
  text.Format(L"%*d", (1 << 24) - 1, 7);
  EXPECT_EQ(text.GetLength(), (1 << 24) - 1) << "the largest result that fits";
  EXPECT_EQ(text.Right(2), L" 7");
}

// Each thread formats under its own UTF-8 locale and gets its own back.
TEST(CStringFormatTest, WorkerThreadsFormatNarrowTextToo) {
  std::vector<std::thread> threads;
  // The workers only count mismatches; the expectation is made on the main thread after the join.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i) {
        CStringW text;
        // U+00E9 is padded to two characters, so the third round gives U+00E9, a blank and "2".
        text.Format(L"%-2s%d", "\xC3\xA9", i);
        if (text != (L"\u00E9 " + std::to_wstring(i)).c_str()) ++wrong;
      }
      // A null argument only asks for the thread's locale; LC_GLOBAL_LOCALE means that the thread
      // has none of its own, as before the formatting.
      if (uselocale(nullptr) != LC_GLOBAL_LOCALE) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);
}

}  // namespace
