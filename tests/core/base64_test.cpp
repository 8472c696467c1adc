/*
 * Checks that Base64Util turns ASCII wide text into standard Base64 and back, and that a refusal
 * leaves the output empty. Encode and Decode both report success by their return value and replace
 * whatever the output held, so several tests start from stale text to expose a leftover.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Base64Test, EncodesWithPaddingByLastGroupSize) {
  const struct {
    const wchar_t* text;
    const wchar_t* encoded;
  } cases[] = {
      {L"", L""},
      {L"M", L"TQ=="},
      {L"Ma", L"TWE="},
      {L"Man", L"TWFu"},
      {L"Many", L"TWFueQ=="},
      {L"\x7f~+/", L"f34rLw=="},
      {L"hello world", L"aGVsbG8gd29ybGQ="},
  };
  for (const auto& c : cases) {
    std::wstring out = L"stale";
    EXPECT_TRUE(Base64Util::Encode(c.text, out)) << c.encoded;
    EXPECT_EQ(out, c.encoded);
    std::wstring back = L"stale";
    EXPECT_TRUE(Base64Util::Decode(c.encoded, back)) << c.encoded;
    EXPECT_EQ(back, c.text);
  }
}

TEST(Base64Test, RoundTripsEveryAsciiCharacter) {
  std::wstring all;
  // Starts at 1 because a zero would end the text passed through c_str().
  for (wchar_t c = 1; c < 0x80; ++c) all += c;
  for (size_t length = 0; length <= all.size(); ++length) {
    // Suffixes of 0 to 127 characters cover the three possible last group sizes and move the
    // characters through the group positions.
    const std::wstring text = all.substr(all.size() - length);
    std::wstring encoded, decoded;
    ASSERT_TRUE(Base64Util::Encode(text.c_str(), encoded));
    ASSERT_TRUE(Base64Util::Decode(encoded.c_str(), decoded));
    EXPECT_EQ(decoded, text);
  }
}

TEST(Base64Test, EncodeRefusesNonAscii) {
  std::wstring out = L"stale";
  EXPECT_FALSE(Base64Util::Encode(L"caf\u00e9", out));
  EXPECT_TRUE(out.empty());
}

TEST(Base64Test, DecodeRefusals) {
  // The last two entries are well-formed Base64; they are refused because the decoded byte is not
  // ASCII.
  const wchar_t* const refused[] = {
      L"TWFuT",     // length not a multiple of 4
      L"TW-u",      // URL-safe alphabet
      L"TW_u",      //
      L"TW u",      // blank
      L"TW\x7bu",   // beyond "z"
      L"TW\x142u",  // wide character whose low byte is "B"
      L"gA==",      // decodes to 0x80
      L"/w==",      // decodes to 0xFF
  };
  for (const wchar_t* text : refused) {
    std::wstring out = L"stale";
    EXPECT_FALSE(Base64Util::Decode(text, out)) << static_cast<int>(text[2]);
    EXPECT_TRUE(out.empty());
  }
}

TEST(Base64Test, DecodeStopsAtPaddingAndAtAZeroByte) {
  std::wstring out;
  EXPECT_TRUE(Base64Util::Decode(L"TQ==TWFu", out));  // nothing after the first "="
  EXPECT_EQ(out, L"M");
  // The groups 19, 16, 1, 33 make the bytes 0x4D, 0x00, 0x61; the text ends at the zero.
  EXPECT_TRUE(Base64Util::Decode(L"TQBh", out));  // "M", NUL, "a"
  EXPECT_EQ(out, L"M");
  EXPECT_TRUE(Base64Util::Decode(nullptr, out));
  EXPECT_EQ(out, L"");
}

}  // namespace
}  // namespace qor
