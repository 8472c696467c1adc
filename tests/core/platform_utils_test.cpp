/*
 * Checks free helper functions for paths, disk space, links, versions, numbers and escaped text,
 * mostly by running a table of inputs against expected results. Output variables are often preset
 * to a stale value, so a function that leaves one unwritten, or appends to it, is noticed. Opening
 * links is tested by swapping the launcher for a function that records the address in g_opened, so
 * nothing is really opened.
 */
#include "core/platform_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "platform/mounts.h"
#include "platform/open_uri.h"
#include "support/test_home.h"
#include "version.h"

namespace qor {
namespace {

// The drive is normally the first part of the path, but below a mount folder it reaches down to
// the volume: two parts for "/media/Shared", three below "/media/<user>", four below
// "/run/media/<user>". The user's own folder is no volume, so it alone gives "/media". Repeated
// slashes count as one, and a relative path is treated as if it began at the root.
TEST(PlatformUtilsTest, QorGetDrive) {
  // The expected paths depend on who runs the tests, so the name is asked for at run time.
  const std::string user = platform::CurrentUserName();
  const std::string own = "/media/" + user;
  const struct {
    std::string path;
    std::string drive;
  } cases[] = {
      {own + "/USB/Games/App.app", own + "/USB"},
      {own, "/media"},
      {"/media/Shared/App.app", "/media/Shared"},
      {"/run/media/" + user + "/DISC/App.app", "/run/media/" + user + "/DISC"},
      {"/media", "/media"},
      {"/Volumes/Games/App.app", "/Volumes/Games"},
      {"/Volumes/Games", "/Volumes/Games"},
      {"/Volumes/", "/Volumes"},
      {"/Applications/App.app", "/Applications"},
      {"//home///player/", "/home"},
      {"relative/path", "/relative"},
      {"/", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    std::string drive = "stale";
    QorGetDrive(c.path, drive);
    EXPECT_EQ(drive, c.drive) << c.path;
  }
}

TEST(PlatformUtilsTest, FreeDiskSpaceRemaining) {
  unsigned long long bytes = 7;
  EXPECT_FALSE(FreeDiskSpaceRemaining("", bytes));
  EXPECT_FALSE(FreeDiskSpaceRemaining((test::TestHome() / "missing/folder").string(), bytes));
  // Both failures must leave the caller's number alone. The missing folder is not replaced by a
  // parent that exists.
  EXPECT_EQ(bytes, 7u);
  EXPECT_TRUE(FreeDiskSpaceRemaining(test::TestHome().string(), bytes));
  EXPECT_GT(bytes, 0u);
}

// Global because RecordUri receives nothing but the address; a test that uses it has to clear it
// first.
std::vector<std::string> g_opened;

bool RecordUri(const std::string& uri) {
  g_opened.push_back(uri);
  return true;
}

TEST(PlatformUtilsTest, GoToURLOpensOnlyWebAndMailAddresses) {
  g_opened.clear();
  // The previous launcher is kept and put back after the loop, so later tests do not run with the
  // recording one.
  const platform::UriLauncher previous = platform::SetUriLauncher(&RecordUri);
  for (const char* address :
       {"file:///etc/passwd", "quaxel://install?game=1", "x-custom:run", "javascript:void(0)",
        "https://store.example.com/game?id=1", "mailto:help@example.com", "not an address"}) {
    GoToURL(address);
  }
  platform::SetUriLauncher(previous);
  EXPECT_EQ(g_opened, (std::vector<std::string>{"https://store.example.com/game?id=1",
                                                "mailto:help@example.com"}));
}

TEST(PlatformUtilsTest, ClientVersion) {
  std::string version;
  ASSERT_TRUE(GetClientVersion(version));
  EXPECT_EQ(version, build::kVersion);
  unsigned int high = 0, low = 0;
  ASSERT_TRUE(GetClientVersion(high, low));
  // Two 16-bit numbers share each value, the first in the upper half: version 2.5 would give
  // 0x00020005. The patch number is in the upper half of low.
  EXPECT_EQ(high, (build::kVersionMajor << 16) | build::kVersionMinor);
  EXPECT_EQ(low >> 16, build::kVersionPatch);
}

TEST(PlatformUtilsTest, GetVersionFromString) {
  const struct {
    const char* text;
    bool parsed;
    unsigned int high, low;  // checked when parsed
  } cases[] = {
      {"1.2.3.4", true, (1u << 16) | 2, (3u << 16) | 4},
      {"1,2,3,4", true, (1u << 16) | 2, (3u << 16) | 4},
      {"0.0.0.0", true, 0, 0},
      {"65535.65535.65535.65535", true, 0xFFFFFFFFu, 0xFFFFFFFFu},
      // One character after the fourth number is skipped.
      {"1.2.3.4.", true, (1u << 16) | 2, (3u << 16) | 4},
      {"1.2.3", false, 0, 0},
      {"1.2.3.65536", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"1..2.3.4", false, 0, 0},
      {"1.2.3.99999999999999999999", false, 0, 0},
      {"", false, 0, 0},
      {"v1.2.3.4", false, 0, 0},
  };
  for (const auto& c : cases) {
    unsigned int high = 0, low = 0;
    EXPECT_EQ(GetVersionFromString(c.text, high, low), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(high, c.high) << c.text;
      EXPECT_EQ(low, c.low) << c.text;
    }
  }
  unsigned int high = 0, low = 0;
  EXPECT_FALSE(GetVersionFromString(nullptr, high, low));
}

// Leading blanks are skipped and reading stops at the first character that is no digit, so "12abc"
// is 12. At least one digit is required, and 2^64, one more than the largest value, fails instead
// of wrapping to 0.
TEST(PlatformUtilsTest, WstringToUint64) {
  const struct {
    const wchar_t* text;
    bool read;
    unsigned long long value;  // checked when read
  } cases[] = {
      {L"0", true, 0},
      {L"  42", true, 42},
      {L"18446744073709551615", true, ULLONG_MAX},
      {L"12abc", true, 12},
      {L"010", true, 10},  // always decimal
      {L"18446744073709551616", false, 0},
      {L"", false, 0},
      {L"abc", false, 0},
  };
  for (const auto& c : cases) {
    unsigned long long value = 7;
    EXPECT_EQ(WstringToUint64_t(c.text, value), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(PlatformUtilsTest, IsBackendServerError) {
  // The range is 500 to 599 inclusive, so its neighbours 499 and 600 are tried as well.
  for (int status : {500, 503, 599}) EXPECT_TRUE(IsBackendServerError(status)) << status;
  for (int status : {0, 200, 404, 499, 600, -500}) EXPECT_FALSE(IsBackendServerError(status));
}

// A reference is "&#", decimal digits and a semicolon, which may be absent only at the end of the
// text: "A&#66" gives "AB". 55357 and 56832 are the two halves of a surrogate pair and stay as
// written even side by side. 4294967361 is 2^32 + 65 and would turn into "A" if the number wrapped
// at 32 bits.
TEST(PlatformUtilsTest, EscapedUTF16ToWideString) {
  const struct {
    const wchar_t* text;
    const wchar_t* out;
  } cases[] = {
      {L"A&#66;C", L"ABC"},
      {L"A&#66", L"AB"},
      {L"&#233;t&#233;", L"\u00e9t\u00e9"},
      {L"&#128512;", L"\U0001F600"},
      {L"&#1114111;", L"\U0010FFFF"},
      // Not references: copied as they stand.
      {L"a & b &# &#; &#x41; &#12a;", L"a & b &# &#; &#x41; &#12a;"},
      // References to nothing a text may hold are left as written.
      {L"a&#0;b", L"a&#0;b"},
      {L"a&#0", L"a&#0"},
      {L"&#55357;&#56832;", L"&#55357;&#56832;"},
      {L"&#1114112;", L"&#1114112;"},
      {L"&#4294967361;", L"&#4294967361;"},
      {L"&#99999999999999999999999;", L"&#99999999999999999999999;"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring out = L"stale";
    EscapedUTF16ToWideString(c.text, out);
    EXPECT_EQ(out, c.out) << CStringA(c.text).GetString();
  }
}

// The text is decoded in one pass. In "%%3A3A" the first percent sign starts no escape and is
// copied, "%3A" becomes a colon, and the remaining "3A" is plain text. Because %25 stays, decoding
// never produces a new percent sign.
TEST(PlatformUtilsTest, UnescapeJavaScriptEscapedString) {
  const struct {
    const wchar_t* text;
    const wchar_t* out;
  } cases[] = {
      {L"http%3A%2F%2Fexample.com", L"http://example.com"},
      {L"%21%22%23%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5C%5D%7C%7B%7D",
       L"!\"#$&'()*+,/:;=?@[\\]|{}"},
      // Lower-case forms, %25 and other escapes stay.
      {L"%3a %25 %20 %41", L"%3a %25 %20 %41"},
      {L"%%3A3A", L"%:3A"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring out = L"stale";
    UnescapeJavaScriptEscapedString(c.text, out);
    EXPECT_EQ(out, c.out) << CStringA(c.text).GetString();
  }
}

// Starts at 3 so that the printed number cannot be mistaken for a default of 0.
enum eTestKind { kTestKindFirst = 3 };

TEST(PlatformUtilsTest, ToString) {
  EXPECT_EQ(ToString(true), "1");
  EXPECT_EQ(ToString(false), "0");
  EXPECT_EQ(ToString(-12), "-12");
  // The largest 32-bit unsigned number would print as -1 if it passed through int; the next two
  // values need more than 32 bits.
  EXPECT_EQ(ToString(4294967295u), "4294967295");
  EXPECT_EQ(ToString(-9000000000L), "-9000000000");
  EXPECT_EQ(ToString(18000000000UL), "18000000000");
  EXPECT_EQ(ToString(kTestKindFirst), "3");
}

}  // namespace
}  // namespace qor
