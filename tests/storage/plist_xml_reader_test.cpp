#include "storage/plist_xml_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/plist_file.h"
#include "storage/plist_file_test_hooks.h"
#include "storage/plist_xml_writer.h"

namespace qor {
namespace {

using testing::SerializePlistXmlThroughTree;

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// A load of `text` as the store makes it, read directly or only through
// libplist.
PersistentDictionaryPtr Load(std::string_view text, bool directly, bool& parsed) {
  const bool before = testing::SetDirectPlistReadingForTesting(directly);
  PersistentDictionaryPtr root = ParsePlistDictionary(text, parsed);
  testing::SetDirectPlistReadingForTesting(before);
  return root;
}

// The store read from `text` is the one libplist's tree gives: the same
// outcome and, written back, the same bytes.
void ExpectReadAsThroughLibplist(const std::string& text) {
  bool parsedDirectly = false;
  bool parsedByTree = false;
  const PersistentDictionaryPtr direct = Load(text, true, parsedDirectly);
  const PersistentDictionaryPtr tree = Load(text, false, parsedByTree);
  EXPECT_EQ(parsedDirectly, parsedByTree);
  ASSERT_EQ(direct == nullptr, tree == nullptr);
  if (direct == nullptr) return;
  EXPECT_EQ(SerializePlistXmlThroughTree(*direct), SerializePlistXmlThroughTree(*tree));
  EXPECT_EQ(WritePlistXmlDirectly(*direct), WritePlistXmlDirectly(*tree));
}

std::string Store(std::string_view body) {
  return std::string(kProlog) + "<dict>\n" + std::string(body) + "</dict>\n</plist>\n";
}

TEST(PlistXmlReaderTest, OddTextsReadAsThroughLibplist) {
  const struct {
    std::string text;
    bool direct;  // taken by the direct reader
  } cases[] = {
      {Store("\t<key>a</key>\n\t<string>x</string>\n"), true},
      {std::string(kProlog) + "<dict/>\n</plist>\n", true},
      {Store(""), true},
      {Store("<key>a</key><string>&amp;&lt;&gt;&quot;&apos;</string>"), true},
      {Store("<key>a&amp;b</key><string>1</string>"), true},
      {Store("<key>a</key><string>&#13;</string>"), false},
      {Store("<key>a</key><string>&#x41;</string>"), false},
      {Store("<key>a</key><string>&nbsp;</string>"), false},
      {Store("<key>a</key><string>&amp</string>"), false},
      {Store("<key>a</key><string>  spaced\n\tlines  </string>"), true},
      {Store("<key>a</key><string>\n</string>"), true},
      {Store("<key>a</key><string/><key>b</key><string></string>"), true},
      {Store("<key></key><string>empty key</string>"), true},
      {Store("<key>a</key><string>x > y ]]> z</string>"), true},
      {Store("<key>a</key><string>caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbe</string>"), true},
      {Store("<key>a</key><string>bad \xc3 byte</string>"), false},
      {Store("<key>a</key><string>\xed\xa0\x80</string>"), false},
      {Store("<key>a</key><string>cr\r\nlf</string>"), false},
      {Store("<key>a</key><string>\x01</string>"), false},
      {Store("<key>a</key><string><![CDATA[x]]></string>"), false},
      {Store("<key>a</key><string>x<!-- c -->y</string>"), false},
      {Store("<!-- c --><key>a</key><string>x</string>"), false},
      {Store("<key>a</key><integer>0</integer><key>b</key><integer>123456789012345678</integer>"),
       true},
      {Store("<key>a</key><integer>1234567890123456789</integer>"), false},
      {Store("<key>a</key><integer>18446744073709551615</integer>"), false},
      {Store("<key>a</key><integer>18446744073709551616</integer>"), false},
      {Store("<key>a</key><integer>007</integer>"), false},
      {Store("<key>a</key><integer>-1</integer>"), false},
      {Store("<key>a</key><integer>+1</integer>"), false},
      {Store("<key>a</key><integer> 1</integer>"), false},
      {Store("<key>a</key><integer>0x10</integer>"), false},
      {Store("<key>a</key><integer></integer>"), false},
      {Store("<key>a</key><date>2020-02-29T12:34:56Z</date>"), true},
      {Store("<key>a</key><date>1902-01-01T00:00:00Z</date>"), true},
      {Store("<key>a</key><date>1969-12-31T23:59:59Z</date>"), true},
      {Store("<key>a</key><date>2068-12-31T23:59:59Z</date>"), true},
      {Store("<key>a</key><date>1901-12-31T23:59:59Z</date>"), false},
      {Store("<key>a</key><date>2069-01-01T00:00:00Z</date>"), false},
      {Store("<key>a</key><date>2021-02-29T00:00:00Z</date>"), false},
      {Store("<key>a</key><date>2020-01-01T24:00:00Z</date>"), false},
      {Store("<key>a</key><date>2020-01-01T00:00:60Z</date>"), false},
      {Store("<key>a</key><date>2020-01-01T00:00:00.5Z</date>"), false},
      {Store("<key>a</key><date>2020-01-01T00:00:00</date>"), false},
      {Store("<key>a</key><true/><key>b</key><false/>"), true},
      {Store("<key>a</key><true></true>"), false},
      {Store("<key>a</key><string>1</string><key>a</key><string>2</string>"), false},
      {Store("<key>a</key><dict><key>b</key><dict/><key>c</key><dict>\n</dict></dict>"), true},
      {Store("<key>a</key><array><string>x</string></array>"), false},
      {Store("<key>a</key><real>1.5</real>"), false},
      {Store("<key>a</key><data>AAEC</data>"), false},
      {Store("<key>a</key>\r\n<string>x</string>"), false},
      {Store("<key>a</key>"), false},
      {Store("<string>x</string>"), false},
      {std::string(kProlog) + "<string>x</string>\n</plist>\n", false},
      {std::string(kProlog) + "<dict/>\n</plist>\ntrailing", false},
      {std::string(kProlog) + "<dict/>\n", false},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>x</string>"
       "</dict></plist>",
       false},
      {"<plist version=\"1.0\"><dict/></plist>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadPlistXmlDirectly(c.text) != nullptr, c.direct);
    ExpectReadAsThroughLibplist(c.text);
  }
}

TEST(PlistXmlReaderTest, NestingPastTheLimitIsLeftToLibplist) {
  for (const int depth : {63, 64, 65, 200}) {
    SCOPED_TRACE(depth);
    std::string body;
    for (int i = 1; i < depth; ++i) body += "<key>k</key><dict>";
    for (int i = 1; i < depth; ++i) body += "</dict>";
    const std::string text = Store(body);
    EXPECT_EQ(ReadPlistXmlDirectly(text) != nullptr, depth <= 64);
    ExpectReadAsThroughLibplist(text);
  }
}

// Stores of the kinds the direct reader takes, with odd texts, numbers and
// dates, written by the store's writer and read back both ways.
TEST(PlistXmlReaderTest, ManyRandomStoresReadAsThroughLibplist) {
  static const std::vector<std::string> pieces = {
      "game", "<",    ">",    "&",    "&amp;", "]]>",      "\r",           "\n",
      "\t",   " ",    "\x01", "\x7f", "\xff",  "\xc3\xa9", "\xef\xbf\xbe", "\xf0\x9f\x98\x80",
      "\"'",  "&#13;"};
  int takenDirectly = 0;
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 random(seed);
    const auto below = [&](int bound) {
      return static_cast<int>(random() % static_cast<unsigned>(bound));
    };
    const auto text = [&] {
      std::string out;
      for (int i = below(5); i > 0; --i) {
        out += below(3) == 0 ? pieces[below(static_cast<int>(pieces.size()))] : "plain";
      }
      return out;
    };
    std::function<PersistentDictionaryPtr(int)> dictionary = [&](int depth) {
      auto out = PersistentDictionary::Make();
      for (int i = below(depth == 0 ? 10 : 5); i > 0; --i) {
        const std::string key = (below(5) == 0 ? text() : std::string("key")) + std::to_string(i);
        switch (below(depth < 6 ? 5 : 4)) {
          case 0:
            out->Set(key, text());
            break;
          case 1: {
            static const std::uint64_t kEdges[] = {
                0, 9, 10, 999999999999999999ULL, 1000000000000000000ULL, UINT64_MAX};
            out->Set(key,
                     below(2) == 0 ? kEdges[below(6)] : (std::uint64_t{random()} << 32) | random());
            break;
          }
          case 2: {
            const std::int64_t seconds =
                -2200000000LL + static_cast<std::int64_t>(random()) % 5400000000LL;
            out->Set(key, PersistentDate{seconds, 0});
            break;
          }
          case 3: {
            const PersistentDictionaryPtr flag = ReadPlistXmlDirectly(
                Store(below(2) == 0 ? "<key>b</key><true/>" : "<key>b</key><false/>"));
            out->Set(key, *flag->Find("b"));
            break;
          }
          default:
            out->Set(key, dictionary(depth + 1));
            break;
        }
      }
      return out;
    };
    const PersistentDictionaryPtr root = dictionary(0);
    const std::optional<std::string> written = WritePlistXmlDirectly(*root);
    const std::string xml = written ? *written : SerializePlistXmlThroughTree(*root);
    SCOPED_TRACE("seed " + std::to_string(seed));
    if (ReadPlistXmlDirectly(xml)) ++takenDirectly;
    ExpectReadAsThroughLibplist(xml);
  }
  EXPECT_GT(takenDirectly, 50);  // the plain shape is common enough to be tested here
}

}  // namespace
}  // namespace qor
