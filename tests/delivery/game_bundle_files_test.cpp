// Reading a bundle's strings table: the encodings and the syntax a game's
// Localizable.strings may use.
#include "delivery/game_bundle_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "delivery/install_archives.h"

namespace qor {
namespace {

// Writes the byte order mark FE FF, then a zero byte before each character, so "A" becomes 00 41.
// This is right for ASCII only. The zero is appended as a char because an appended "\0" literal
// would add nothing.
std::string Utf16BigEndian(const std::string& asciiText) {
  std::string bytes = "\xFE\xFF";
  for (const char c : asciiText) {
    bytes += '\0';
    bytes += c;
  }
  return bytes;
}

TEST(StringsTableTest, FindsTheKeyInEveryEncodingAndForm) {
  const std::string table =
      "/* a comment */\n\"title\" = \"A \\\"quoted\\\" game\";\n// line comment\n"
      "build = 2;\n\"wrapid\"=\"F1001T1L1\" ;\n";
  struct Case {
    const char* label;
    std::string bytes;
    const char* key;
    std::optional<std::string> value;
  };
  // The value nullopt means that no value is found, be it for a missing key or for text that
  // cannot be read. In the "not UTF-8" case, C3 opens a two-byte sequence but 28 is no
  // continuation byte.
  const std::vector<Case> cases = {
      {"UTF-16 little-endian", test::Utf16Strings(table), "wrapid", "F1001T1L1"},
      {"UTF-16 big-endian", Utf16BigEndian(table), "wrapid", "F1001T1L1"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + table, "wrapid", "F1001T1L1"},
      {"escaped quotes", table, "title", "A \"quoted\" game"},
      {"bare words", table, "build", "2"},
      {"missing key", table, "siteId", std::nullopt},
      {"key only in a comment", "/* \"wrapid\" = \"F1\"; */", "wrapid", std::nullopt},
      {"unterminated text", "\"wrapid\" = \"F1001", "wrapid", std::nullopt},
      {"missing semicolon before the key", "\"a\" = \"b\"\n\"wrapid\" = \"F1\";", "wrapid",
       std::nullopt},
      {"not UTF-8", "\"wrapid\" = \"\xC3\x28\";", "wrapid", std::nullopt},
      {"empty", "", "wrapid", std::nullopt},
  };
  // The label names the failing row, since all rows share one expectation.
  for (const Case& c : cases) {
    EXPECT_EQ(FindStringsTableValue(c.bytes, c.key), c.value) << c.label;
  }
}

}  // namespace
}  // namespace qor
