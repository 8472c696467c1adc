/*
 * Pins down what the Win32-named functions return and write, including the cases where they fail.
 * Most tests are a table of inputs with expected results, run in one loop. Two variadic helpers
 * build the va_list that the formatting functions take. Buffers often start with filler, so that a
 * character left untouched or a missing terminator shows up. A test that checks a log message
 * creates its log capture before the call that writes it.
 */
#include "core/win32_compat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cstring.h"
#include "support/system_log_capture.h"

namespace {

// The prefix picks the base: "010" is octal 8, "0x10" is hexadecimal 16, and "08" gives 0 because
// parsing stops at the 8, which is no octal digit. _wtoi keeps the low 32 bits of the wider
// result, so 4294967296 (2 to the power 32) becomes 0 and -2147483649 becomes INT_MAX.
TEST(Win32NumberTest, ParsersChooseTheBaseFromTheText) {
  const struct {
    const wchar_t* text;
    long long value;  // what _wtol and _wtoi64 give
    int truncated;    // what _wtoi gives
  } cases[] = {
      {L"010", 8, 8},
      {L"08", 0, 0},
      {L"09", 0, 0},
      {L"0x10", 16, 16},
      {L"0X1f", 31, 31},
      {L"", 0, 0},
      {L"abc", 0, 0},
      {L"12abc", 12, 12},
      {L"  \t-1", -1, -1},
      {L"+42", 42, 42},
      {L"0", 0, 0},
      {L"2147483647", 2147483647LL, INT_MAX},
      {L"2147483648", 2147483648LL, INT_MIN},
      {L"4294967295", 4294967295LL, -1},
      {L"4294967296", 4294967296LL, 0},
      {L"0x1FFFFFFFF", 0x1FFFFFFFFLL, -1},
      {L"-2147483649", -2147483649LL, INT_MAX},
      {L"9223372036854775807", LLONG_MAX, -1},
      {L"99999999999999999999", LLONG_MAX, -1},  // saturates, then keeps the low bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<const char*>(CStringW(c.text)));
    EXPECT_EQ(_wtol(c.text), c.value);
    EXPECT_EQ(_wtoi64(c.text), c.value);
    EXPECT_EQ(_wtoi(c.text), c.truncated);
  }
  // Because the low bits are kept instead of clamped, a cast back to unsigned recovers values
  // above INT_MAX.
  EXPECT_EQ(static_cast<unsigned int>(_wtoi(L"4294967295")), 4294967295u);
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_EQ(_wtol(nullptr), 0);
  EXPECT_EQ(_wtoi64(nullptr), 0);
}

// Passes its variable arguments on as a va_list; the count is held in a local so that va_end runs
// before the return.
int CountWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = _vscwprintf(format, args);
  va_end(args);
  return count;
}

int FormatInto(wchar_t* buffer, unsigned long size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vswprintf_s(buffer, size, format, args);
  va_end(args);
  return count;
}

TEST(Win32FormatTest, VscwprintfCountsTheWholeText) {
  const std::wstring argument(300, L'a');
  EXPECT_EQ(CountWide(L"<%s>", argument.c_str()), 302);
  EXPECT_EQ(CountWide(L"%d", 12345), 5);
  EXPECT_EQ(CountWide(L""), 0);
  qor::test::SystemLogCapture log;
  // With a flag and a width, %s takes narrow text here, while the plain %s above takes wide text.
  // The byte 0xFF never occurs in UTF-8, so the count fails with -1 and a message is logged.
  EXPECT_EQ(CountWide(L"%-1s", "\xFF"), -1);
  EXPECT_TRUE(log.Contains("Error formating string"));
}

TEST(Win32FormatTest, VswprintfSRewritesAndBoundsTheText) {
  wchar_t buffer[8];
  EXPECT_EQ(FormatInto(buffer, 8, L"%s=%d", L"ab", 5), 4);
  EXPECT_STREQ(buffer, L"ab=5");
  EXPECT_EQ(FormatInto(buffer, 8, L"%s", L"1234567"), 7);
  EXPECT_STREQ(buffer, L"1234567");
  // Eight characters need nine elements. The filler makes sure that the empty string found
  // afterwards was stored by the failing call.
  std::wmemset(buffer, L'#', 8);
  EXPECT_EQ(FormatInto(buffer, 8, L"%s", L"12345678"), -1) << "no room for the terminator";
  EXPECT_STREQ(buffer, L"") << "a cut-short result is not left unterminated";
  // The two bytes of the narrow argument are one character, which is padded on the right with one
  // space to reach the width of 2.
  EXPECT_EQ(FormatInto(buffer, 8, L"%-2s", "\xC3\xA9"), 2) << "narrow text is UTF-8";
  EXPECT_STREQ(buffer, L"\u00E9 ");
  EXPECT_EQ(FormatInto(nullptr, 8, L"x"), -1);
  EXPECT_EQ(FormatInto(buffer, 0, L"x"), -1);
}

// The size counts the whole destination with its terminator: "abc" and "def" need 7 elements, so a
// size of 6 keeps "abcde" and returns -1. A null source appends nothing and succeeds.
TEST(Win32CopyTest, WcscatSCutsShortAndTerminates) {
  const struct {
    const wchar_t* destination;
    const wchar_t* source;
    unsigned long size;
    int result;
    const wchar_t* expected;
  } cases[] = {
      {L"abc", L"def", 6, -1, L"abcde"}, {L"abc", L"def", 7, 0, L"abcdef"},
      {L"abc", L"", 4, 0, L"abc"},       {L"abc", L"d", 4, -1, L"abc"},
      {L"", L"xyz", 2, -1, L"x"},        {L"abc", nullptr, 8, 0, L"abc"},
  };
  for (const auto& c : cases) {
    std::vector<wchar_t> buffer(16, L'#');
    std::wcscpy(buffer.data(), c.destination);
    EXPECT_EQ(wcscat_s(buffer.data(), c.size, c.source), c.result);
    EXPECT_STREQ(buffer.data(), c.expected);
  }
  // No terminator lies within the given size, so the last element is given up for one: "abc"
  // becomes "ab", and the call reports failure.
  wchar_t unterminated[3] = {L'a', L'b', L'c'};
  EXPECT_EQ(wcscat_s(unterminated, 3, L"d"), -1);
  EXPECT_STREQ(unterminated, L"ab");
  EXPECT_EQ(wcscat_s(nullptr, 3, L"d"), -1);
}

// Unlike wcscat_s above, a copy that does not fit leaves an empty string, not a shortened one:
// "abcd" needs 5 bytes, so a size of 4 gives "".
TEST(Win32CopyTest, StrcpySCopiesWholeOrNothing) {
  const struct {
    const char* source;
    unsigned long size;
    int result;
    const char* expected;
  } cases[] = {
      {"abcd", 4, -1, ""},
      {"abcd", 5, 0, "abcd"},
      {"", 1, 0, ""},
      {nullptr, 4, -1, ""},
  };
  for (const auto& c : cases) {
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(strcpy_s(buffer, c.size, c.source), c.result);
    EXPECT_STREQ(buffer, c.expected);
  }
  EXPECT_EQ(strcpy_s(nullptr, 4, "a"), -1);
}

// The count limits what is taken from the source, and the size must hold that prefix and its
// terminator. Three characters fit a size of 4 but not of 3; a count of 99 is cut to the six
// characters present, which fit 7.
TEST(Win32CopyTest, StrncpySCopiesAPrefix) {
  const struct {
    const char* source;
    unsigned long size;
    unsigned long count;
    int result;
    const char* expected;
  } cases[] = {
      {"abcdef", 4, 3, 0, "abc"}, {"abcdef", 3, 3, -1, ""},       {"ab", 4, 3, 0, "ab"},
      {"abcdef", 8, 0, 0, ""},    {"abcdef", 7, 99, 0, "abcdef"}, {nullptr, 4, 3, -1, ""},
  };
  for (const auto& c : cases) {
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(strncpy_s(buffer, c.size, c.source, c.count), c.result);
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(Win32CopyTest, ZeroMemoryAndLocalFree) {
  unsigned char bytes[4] = {1, 2, 3, 4};
  ZeroMemory(bytes, 3);
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
  EXPECT_EQ(bytes[3], 4);
  ZeroMemory(nullptr, 10);
  wchar_t* pointer = nullptr;
  LocalFree(&pointer);
}

// Equality goes by folded, normalized text, not by single elements: the sharp s equals "SS", and
// an accented letter equals its base letter with a combining accent. A null text compares like an
// empty one.
TEST(Win32CompareTest, CaseInsensitiveComparison) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int result;
  } cases[] = {
      {L"abc", L"ABC", 0},
      {L"Stra\u00DFe", L"STRASSE", 0},
      {L"\u00C9T\u00C9", L"e\u0301te\u0301", 0},
      {L"abc", L"abd", -1},
      {L"abd", L"ABC", 1},
      {L"ab", L"abc", -1},
      {L"", L"", 0},
      {nullptr, L"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_wcsicmp(c.a, c.b), c.result) << static_cast<const char*>(CStringW(c.a));
    // Swapping the arguments must flip the sign exactly, since the results are -1, 0 or 1.
    EXPECT_EQ(_wcsicmp(c.b, c.a), -c.result);
  }
}

// The count is in UTF-16 units. The emoji takes two, so a count of 2 ends before the differing "a"
// and "b".
TEST(Win32CompareTest, CaseInsensitiveComparisonOfAPrefix) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    unsigned long count;
    int result;
  } cases[] = {
      {L"abcX", L"ABCy", 3, 0}, {L"abcX", L"ABCy", 4, -1}, {L"ab", L"ABC", 5, -1},
      {L"ab", L"AB", 5, 0},     {L"x", L"y", 0, 0},        {L"\U0001F600a", L"\U0001F600b", 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_wcsnicmp(c.a, c.b, c.count), c.result) << c.count;
  }
}

TEST(Win32DiagnosticsTest, OutputDebugStringWritesOneSystemLogEntry) {
  qor::test::SystemLogCapture log;
  OutputDebugStringW(L"trace \u00E9\n");
  OutputDebugStringW(nullptr);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text, "trace \xC3\xA9\n");
  EXPECT_EQ(log.Lines()[0].priority, qor::platform::LogPriority::Debug);
}

TEST(Win32GuidTest, CoCreateGuidMakesDistinctVersion4Uuids) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    GUID guid;
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    // The high four bits of byte 6 hold the UUID version, and the top two bits of byte 8 hold the
    // variant, binary 10.
    EXPECT_EQ(guid[6] >> 4, 4);
    EXPECT_EQ(guid[8] >> 6, 2);
    wchar_t text[60];
    ASSERT_EQ(StringFromGUID2(guid, text, 60), 38);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Win32GuidTest, StringFromGuid2NeedsRoomForTheTerminator) {
  const unsigned char guid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  wchar_t text[40];
  std::wmemset(text, L'#', 40);
  // The text has 38 characters, and the terminator makes 39. One element less returns 0 and must
  // leave the buffer alone; on success the returned length leaves the terminator out.
  EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
  EXPECT_EQ(text[0], L'#') << "nothing written";
  EXPECT_EQ(StringFromGUID2(guid, text, 39), 38);
  EXPECT_STREQ(text, L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(std::wcslen(text), 38u);
  EXPECT_EQ(text[39], L'#');
}

TEST(Win32TimeTest, ClocksReadTheCalendarTime) {
  const auto before = static_cast<unsigned long>(time(nullptr));
  const unsigned long ticks = GetTickCount();
  const DWORD milliseconds = timeGetTime();
  const auto after = static_cast<unsigned long>(time(nullptr));
  EXPECT_EQ(ticks % 1000, 0u);
  EXPECT_GE(ticks, before * 1000);
  EXPECT_LE(ticks, after * 1000);
  // Only the low part of the milliseconds fits a DWORD, so the difference is taken modulo its
  // range and stays right across a wraparound.
  const auto lowBefore = static_cast<DWORD>(before * 1000);
  EXPECT_LE(static_cast<DWORD>(milliseconds - lowBefore), static_cast<DWORD>(2000));
}

TEST(Win32TimeTest, SleepWaitsAtLeastTheTime) {
  timespec start{};
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  Sleep(20);
  Sleep(0);
  // Zero and negative times must return at once; only a lower bound is checked, because a thread
  // may wake late.
  Sleep(-5);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long long elapsed =
      (end.tv_sec - start.tv_sec) * 1000000000LL + end.tv_nsec - start.tv_nsec;
  EXPECT_GE(elapsed, 20000000LL);
}

TEST(Win32AtomicTest, InterlockedCountersAreAtomic) {
  volatile int counter = 0;
  EXPECT_EQ(InterlockedIncrement(&counter), 1);
  EXPECT_EQ(InterlockedDecrement(&counter), 0);
  EXPECT_EQ(InterlockedDecrement(&counter), -1);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < kRounds; ++i) {
        // Each round adds two and takes one away, a net gain of 1. Starting from -1, four threads
        // of 20000 rounds must end at 79999; a lost update would change that.
        InterlockedIncrement(&counter);
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds - 1);
}

}  // namespace
