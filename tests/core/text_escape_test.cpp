#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/cstring.h"
#include "core/text_utils.h"

namespace qor {
namespace {

std::wstring EscapeXML(const wchar_t* text) {
  std::wstring out = L"stale";
  EscapeExtendedXMLCharacters(text, out);
  return out;
}

std::wstring UnescapeXML(const wchar_t* text) {
  std::wstring out = L"stale";
  UnescapeExtendedXMLCharacters(text, out);
  return out;
}

std::wstring Decimal(unsigned value) {
  return L"&#" + std::to_wstring(value) + L";";
}

TEST(TextEscapeTest, EscapingExamples) {
  const struct {
    const wchar_t* text;
    const wchar_t* escaped;
  } cases[] = {
      {L"", L""},
      {L"plain text 123", L"plain text 123"},
      {L"a<b&c", L"a&#60;b&amp;c"},
      {L"\"q\" 'a' (p) <t> \\", L"&#34;q&#34; &#39;a&#39; &#40;p&#41; &#60;t&#62; &#92;"},
      // An escaped text is escaped again, ampersand first.
      {L"&lt;", L"&amp;lt;"},
      {L"&#60;", L"&amp;#60;"},
      // Code page 1252 characters by their byte value, not their Unicode value.
      {L"\u20ac", L"&#128;"},
      {L"\u201a\u0192\u2026", L"&#130;&#131;&#133;"},
      {L"\u2122", L"&#153;"},
      {L"\u2018quoted\u2019", L"&#145;quoted&#146;"},
      {L"\u0178", L"&#159;"},
      // Latin-1 by code, except the soft hyphen and the capital eth.
      {L"caf\u00e9", L"caf&#233;"},
      {L"\u00a1\u00ff", L"&#161;&#255;"},
      {L"\u00ad\u00d0\u00a0", L"\u00ad\u00d0\u00a0"},
      // Everything else passes unchanged.
      {L"\u65e5\u672c \U0001F600 \u0100 %/:;=", L"\u65e5\u672c \U0001F600 \u0100 %/:;="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeXML(c.text), c.escaped) << CStringA(c.text).GetString();
    CStringW out = L"stale";
    EscapeExtendedXMLCharacters(c.text, out);
    EXPECT_EQ(std::wstring(out.GetString()), c.escaped);
  }
  EXPECT_EQ(EscapeXML(nullptr), L"");
}

TEST(TextEscapeTest, UnescapingExamples) {
  const struct {
    const wchar_t* text;
    const wchar_t* unescaped;
  } cases[] = {
      {L"", L""},
      {L"&amp;#39;a&amp;#39;", L"'a'"},
      {L"&eacute; &#233;", L"\u00e9 \u00e9"},
      {L"&lt;&gt;&apos;&quot;&amp;", L"<>'\"&"},
      {L"&#60;&#62;&#39;&#34;&#92;&#40;&#41;", L"<>'\"\\()"},
      {L"&#128; &#153; &trade; &#8216;&#8217;", L"\u20ac \u2122 \u2122 \u2018\u2019"},
      {L"&AElig;&OElig;&oelig;&szlig;&yuml;", L"\u00c6\u0152\u0153\u00df\u00ff"},
      {L"&iexcl;&iquest;&laquo;&raquo;&copy;&reg;", L"\u00a1\u00bf\u00ab\u00bb\u00a9\u00ae"},
      // Forms outside the table stay as they are.
      {L"&#8364; &#38; &#173; &#208; &nbsp; &AMP; &amp",
       L"&#8364; &#38; &#173; &#208; &nbsp; &AMP; &amp"},
      // Forms that a replacement uncovers are turned back as well, over as
      // many passes as it takes.
      {L"&amp;lt;", L"<"},
      {L"&amp;amp;lt;", L"<"},
      {L"&amp;amp;amp;#34;", L"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnescapeXML(c.text), c.unescaped) << CStringA(c.text).GetString();
    CStringW out = L"stale";
    UnescapeExtendedXMLCharacters(c.text, out);
    EXPECT_EQ(std::wstring(out.GetString()), c.unescaped);
  }
}

// A text without "&" is taken as it is: the same as the general pass gives,
// for a null text, a long one, one outside the basic plane, and the
// string's own text.
TEST(TextEscapeTest, TextsWithoutAmpersandAreTakenAsTheyAre) {
  const std::wstring texts[] = {L"", L"plain", L"caf\u00e9 \U0001F600 <b>;#",
                                std::wstring(70000, L'x'), std::wstring(5000, L'y') + L"&lt;"};
  for (const std::wstring& text : texts) {
    CStringW out = L"stale";
    UnescapeExtendedXMLCharacters(text.c_str(), out);
    EXPECT_EQ(std::wstring(out.GetString()), UnescapeXML(text.c_str())) << text.size();
  }
  CStringW out = L"stale";
  UnescapeExtendedXMLCharacters(nullptr, out);
  EXPECT_EQ(std::wstring(out.GetString()), UnescapeXML(nullptr));
  CStringW self = L"its own text";
  UnescapeExtendedXMLCharacters(self.GetString(), self);
  EXPECT_EQ(std::wstring(self.GetString()), L"its own text");
}

TEST(TextEscapeTest, EscapedFormsComeBackAsTheirCharacters) {
  // "&lt;" does not survive the round trip: the unescaping's later passes
  // read the escaped "&amp;lt;" all the way back to "<".
  EXPECT_EQ(UnescapeXML(EscapeXML(L"&lt;").c_str()), L"<");
  EXPECT_EQ(UnescapeXML(EscapeXML(L"a &#233; b").c_str()), L"a \u00e9 b");
  // A text without any of the table's forms comes back unchanged.
  const wchar_t* text = L"Tom & Jerry's <caf\u00e9> \"\u20ac5\" (\u2122) \\ \u00bf&;#";
  EXPECT_EQ(UnescapeXML(EscapeXML(text).c_str()), text);
}

TEST(TextEscapeTest, CodePage1252RowsMatchTheCodePage) {
  // Rows 9 to 35 stand for the code page's 27 characters of bytes 0x80-0x9F,
  // checked against the system's own code page converter.
  int defined = 0;
  for (unsigned byte = 0x80; byte <= 0x9F; ++byte) {
    const char input[] = {static_cast<char>(byte), 0};
    gsize written = 0;
    std::unique_ptr<gchar, decltype(&g_free)> utf8(
        g_convert(input, 1, "UTF-8", "CP1252", nullptr, &written, nullptr), &g_free);
    if (!utf8) continue;
    const std::wstring character = CStringW(utf8.get()).GetString();
    const ReplaceArrayEntry& row = g_XMLReplaceArray[8 + defined];
    EXPECT_EQ(row.character, character) << byte;
    EXPECT_EQ(row.escaped, Decimal(byte)) << byte;
    ++defined;
  }
  EXPECT_EQ(defined, 27);
}

TEST(TextEscapeTest, TableShape) {
  // Rows 36 to 128: Latin-1 by its code, skipping the soft hyphen and the eth.
  std::size_t row = 35;
  for (unsigned code = 0xA1; code <= 0xFF; ++code) {
    if (code == 0xAD || code == 0xD0) continue;
    EXPECT_EQ(g_XMLReplaceArray[row].character, std::wstring(1, static_cast<wchar_t>(code)));
    EXPECT_EQ(g_XMLReplaceArray[row].escaped, Decimal(code));
    ++row;
  }
  EXPECT_EQ(row, 128u);
  // Every row is one character and a longer form beginning "&" and ending ";".
  for (const ReplaceArrayEntry& entry : g_XMLReplaceArray) {
    const std::wstring form = entry.escaped;
    EXPECT_EQ(std::wcslen(entry.character), 1u) << CStringA(entry.escaped).GetString();
    EXPECT_GT(form.size(), 3u);
    EXPECT_EQ(form.front(), L'&');
    EXPECT_EQ(form.back(), L';');
  }
  EXPECT_STREQ(g_XMLReplaceArray[0].escaped, L"&amp;");
  EXPECT_STREQ(g_XMLReplaceArray[196].escaped, L"&#8217;");
  EXPECT_STREQ(g_XMLReplaceArray[201].escaped, L"&trade;");
}

TEST(TextEscapeTest, EscapingNeverProducesTheLaterRowsForms) {
  // Rows 1 to 128 replace every character a later row names, so no character
  // of the Basic Multilingual Plane escapes to a form of rows 129 to 202; each
  // escapes to itself or to the form of the first row that names it. (U+0000
  // ends a text and so is never escaped.)
  for (unsigned code = 1; code <= 0xFFFF; ++code) {
    const std::wstring character(1, static_cast<wchar_t>(code));
    const std::wstring escaped = EscapeXML(character.c_str());
    std::wstring expected = character;
    for (std::size_t row = 0; row < 128; ++row) {
      if (g_XMLReplaceArray[row].character == character) {
        expected = g_XMLReplaceArray[row].escaped;
        break;
      }
    }
    ASSERT_EQ(escaped, expected) << "U+" << std::hex << code;
    for (std::size_t row = 128; row < kXMLReplaceRows; ++row) {
      ASSERT_EQ(escaped.find(g_XMLReplaceArray[row].escaped), std::wstring::npos)
          << "U+" << std::hex << code << " gave a form of row " << std::dec << row + 1;
    }
  }
}

TEST(TextEscapeTest, UrlEscaping) {
  const struct {
    const wchar_t* text;
    const wchar_t* escaped;
  } cases[] = {
      {L"a=1&b=2", L"a%3D1%26b%3D2"},
      {L"!\"#$&'()*+,;=?@[\\]|", L"%21%22%23%24%26%27%28%29%2A%2B%2C%3B%3D%3F%40%5B%5C%5D%7C"},
      // Blanks, percent signs, slashes, colons and non-ASCII pass unchanged.
      {L"a b%20c/d:e", L"a b%20c/d:e"},
      {L"caf\u00e9 \u20ac", L"caf\u00e9 \u20ac"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring out = L"stale";
    EscapeReservedURLCharacters(c.text, out);
    EXPECT_EQ(out, c.escaped);
    CStringW wide = L"stale";
    EscapeReservedURLCharacters(c.text, wide);
    EXPECT_EQ(std::wstring(wide.GetString()), c.escaped);
  }
}

TEST(TextEscapeTest, UrlEscapingCoversExactlyTheReservedSet) {
  const std::wstring reserved = L"!\"#$&'()*+,;=?@[\\]|";
  for (wchar_t c = 0x20; c < 0x7F; ++c) {
    std::wstring out;
    EscapeReservedURLCharacters(std::wstring(1, c).c_str(), out);
    if (reserved.find(c) == std::wstring::npos) {
      EXPECT_EQ(out, std::wstring(1, c));
    } else {
      wchar_t expected[4];
      std::swprintf(expected, 4, L"%%%02X", static_cast<unsigned>(c));
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace qor
