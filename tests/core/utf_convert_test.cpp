// The conversions between UTF-8, UTF-16 and wide text, against a plain
// one-character-at-a-time model of the same rules: surrogate pairs at every
// place, invalid input refused with the output left as it was, lone
// surrogates shown as U+FFFD, and long mixed texts.
#include "core/utf_convert.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qor::utf {
namespace {

// The model: one scalar value at a time.
std::string ModelUtf8(const std::u32string& values) {
  std::string out;
  for (const char32_t value : values) {
    if (value < 0x80) {
      out += static_cast<char>(value);
    } else if (value < 0x800) {
      out += static_cast<char>(0xC0 | (value >> 6));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
      out += static_cast<char>(0xE0 | (value >> 12));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (value >> 18));
      out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (value & 0x3F));
    }
  }
  return out;
}

std::u16string ModelUtf16(const std::u32string& values) {
  std::u16string out;
  for (const char32_t value : values) AppendCodePoint(value, out);
  return out;
}

std::wstring Wide(const std::u32string& values) {
  return std::wstring(values.begin(), values.end());
}

const std::u32string kTexts[] = {
    U"",
    U"plain",
    U"caf\u00E9 \u00FC",
    U"\u20AC\u4E2D\uFFFD\uFFFF",
    U"\U0001F600",
    U"\U0001F600a",
    U"a\U0001F600",
    U"\U00010000\U0010FFFF\U0001F600\U0001F600",
    U"x\u07FF\u0800\uD7FF\uE000\U0001F600y",
};

TEST(UtfConvertTest, EveryFormAgreesWithTheModel) {
  for (const std::u32string& values : kTexts) {
    std::u16string fromUtf8 = u"prefix";
    ASSERT_TRUE(AppendUtf8(ModelUtf8(values), fromUtf8));
    EXPECT_TRUE(IsUtf8(ModelUtf8(values)));
    EXPECT_EQ(fromUtf8, u"prefix" + ModelUtf16(values));

    std::u16string fromWide = u"prefix";
    ASSERT_TRUE(AppendWide(Wide(values).c_str(), fromWide));
    EXPECT_EQ(fromWide, u"prefix" + ModelUtf16(values));

    EXPECT_EQ(ToUtf8(ModelUtf16(values)), ModelUtf8(values));

    std::vector<wchar_t> wide(ModelUtf16(values).size() + 1, L'?');
    EXPECT_EQ(ToWide(ModelUtf16(values), wide.data()), values.size());
    EXPECT_EQ(std::wstring(wide.data()), Wide(values));
  }
}

TEST(UtfConvertTest, InvalidUtf8LeavesTheOutputAsItWas) {
  const char* const invalid[] = {
      "\x80",              // a continuation alone
      "ab\xC3",            // cut short at the end
      "\xC3(",             // no continuation
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFF",
      "caf\xC3\xA9 \xE2\x82",
  };
  for (const char* bytes : invalid) {
    std::u16string out = u"kept";
    EXPECT_FALSE(AppendUtf8(bytes, out)) << bytes;
    EXPECT_FALSE(IsUtf8(bytes)) << bytes;
    EXPECT_EQ(out, u"kept") << bytes;
  }
}

TEST(UtfConvertTest, WideElementsThatAreNoScalarValuesLeaveTheOutputAsItWas) {
  const std::wstring invalid[] = {
      std::wstring(1, static_cast<wchar_t>(0xD800)),
      L"ab" + std::wstring(1, static_cast<wchar_t>(0xDFFF)),
      std::wstring(1, static_cast<wchar_t>(0x110000)),
      L"a" + std::wstring(1, static_cast<wchar_t>(-1)),
  };
  for (const std::wstring& text : invalid) {
    std::u16string out = u"kept";
    EXPECT_FALSE(AppendWide(text.c_str(), out));
    EXPECT_EQ(out, u"kept");
  }
  std::u16string out = u"kept";
  EXPECT_TRUE(AppendWide(nullptr, out));
  EXPECT_EQ(out, u"kept");
}

TEST(UtfConvertTest, LoneSurrogatesBecomeTheReplacementCharacter) {
  const struct {
    std::u16string text;
    std::u32string shown;
  } cases[] = {
      {std::u16string(1, u'\xD800'), U"\uFFFD"},
      {std::u16string(1, u'\xDC00'), U"\uFFFD"},
      {u"a" + std::u16string(1, u'\xD83D'), U"a\uFFFD"},
      {std::u16string(1, u'\xDE00') + std::u16string(1, u'\xD83D'), U"\uFFFD\uFFFD"},
      {std::u16string(1, u'\xD83D') + u"x" + std::u16string(1, u'\xDE00'), U"\uFFFDx\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.text), ModelUtf8(c.shown));
    std::vector<wchar_t> wide(c.text.size() + 1);
    EXPECT_EQ(ToWide(c.text, wide.data()), c.shown.size());
    EXPECT_EQ(std::wstring(wide.data()), Wide(c.shown));
  }
}

TEST(UtfConvertTest, LongMixedTextsRoundTrip) {
  const char32_t alphabet[] = {U'a', U'~', 0xE9, 0x7FF, 0x800, 0x4E2D, 0xFFFD, 0x10000, 0x1F600};
  std::mt19937 random(50);
  for (const std::size_t length : {1u, 255u, 256u, 1000u, 5000u}) {
    std::u32string values;
    for (std::size_t i = 0; i < length; ++i) values += alphabet[random() % std::size(alphabet)];
    std::u16string fromUtf8;
    ASSERT_TRUE(AppendUtf8(ModelUtf8(values), fromUtf8));
    EXPECT_EQ(fromUtf8, ModelUtf16(values));
    EXPECT_EQ(ToUtf8(fromUtf8), ModelUtf8(values));
    std::u16string fromWide;
    ASSERT_TRUE(AppendWide(Wide(values).c_str(), fromWide));
    EXPECT_EQ(fromWide, fromUtf8);
  }
}

// A wide text is first narrowed in one pass for the basic plane: an element
// outside it, or no scalar value, at any place of a text of any length (the
// pass works on several elements at a time) gives the general result.
TEST(UtfConvertTest, AnUnusualWideElementAnywhereGivesTheGeneralResult) {
  const char32_t unusual[] = {0xD800,  0xDBFF,  0xDC00,   0xDFFF, 0x110000, 0xFFFFFFFF,
                              0x10000, 0x1F600, 0x10FFFF, 0xD7FF, 0xE000,   0xFFFF};
  for (const std::size_t length : {1u, 7u, 8u, 9u, 16u, 17u, 31u, 32u, 33u, 70u}) {
    for (std::size_t place = 0; place < length; ++place) {
      for (const char32_t value : unusual) {
        std::u32string values;
        for (std::size_t i = 0; i < length; ++i) values += static_cast<char32_t>(U'a' + i % 26);
        values[place] = value;
        const bool valid = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        std::u16string out = u"kept";
        EXPECT_EQ(AppendWide(Wide(values).c_str(), out), valid) << length << " " << place;
        EXPECT_EQ(out, valid ? u"kept" + ModelUtf16(values) : u"kept") << length << " " << place;
      }
    }
  }
}

// Texts without surrogates are widened in one pass; a surrogate, paired or
// alone, at any place of a text of any length gives the general result.
TEST(UtfConvertTest, ASurrogateAnywhereIsWidenedAsTheModelSays) {
  for (const std::size_t length : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 33u, 70u}) {
    for (std::size_t place = 0; place < length; ++place) {
      for (const char16_t unit :
           {u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF', u'\xD7FF', u'\xE000'}) {
        std::u16string text;
        std::u32string shown;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char16_t>(u'a' + i % 26);
        text[place] = unit;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && place + 1 < length) text[place + 1] = u'\xDE00';  // a pair
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (high && i == place && place + 1 < length) {
            shown += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + 0x200);
            ++i;
          } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
            shown += U'\uFFFD';
          } else {
            shown += text[i];
          }
        }
        std::vector<wchar_t> wide(text.size() + 1, L'?');
        EXPECT_EQ(ToWide(text, wide.data()), shown.size()) << length << " " << place;
        EXPECT_EQ(std::wstring(wide.data()), Wide(shown)) << length << " " << place;
      }
    }
  }
}

}  // namespace
}  // namespace qor::utf
