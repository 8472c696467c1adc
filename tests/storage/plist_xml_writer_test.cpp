#include "storage/plist_xml_writer.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/plist_file.h"
#include "storage/plist_file_test_hooks.h"

namespace qor {
namespace {

using testing::SerializePlistXmlThroughTree;

// Seconds from 1970 to 2001, and the dates the direct writer takes: those
// libplist's date constructor takes.
constexpr std::int64_t kEpoch2001 = 978307200;
constexpr std::int64_t kFirstDirectDate = kEpoch2001 + INT32_MIN + 1;
constexpr std::int64_t kLastDirectDate = kEpoch2001 + INT32_MAX - 1;

ForeignValue Foreign(plist_t node) {
  return ForeignValue{
      std::shared_ptr<void>(node, [](void* n) { plist_free(static_cast<plist_t>(n)); }),
      std::nullopt};
}

// Texts that stress the escapes and the characters XML cannot carry.
const std::vector<std::string>& OddPieces() {
  static const std::vector<std::string> pieces = {"game",
                                                  "<",
                                                  ">",
                                                  "&",
                                                  "&amp;",
                                                  "]]>",
                                                  "\r",
                                                  "\r\n",
                                                  "\n",
                                                  "\t",
                                                  " ",
                                                  "\x01",
                                                  "\x1f",
                                                  "\x7f",
                                                  "\xff",
                                                  "\xc3\xa9",
                                                  "\xc3",
                                                  "\xed\xa0\x80",
                                                  "\xef\xbf\xbe",
                                                  "\xef\xbf\xbd",
                                                  "\xf0\x9f\x98\x80",
                                                  "\xf4\x90\x80\x80",
                                                  "&#13;",
                                                  "\"'"};
  return pieces;
}

class RandomStore {
 public:
  explicit RandomStore(unsigned seed) : m_random(seed) {}

  PersistentDictionaryPtr Dictionary(int depth) {
    auto dictionary = PersistentDictionary::Make();
    const int size = Below(depth == 0 ? 12 : 6);
    for (int i = 0; i < size; ++i) {
      // Keys the direct writer takes: plain, or already writable.
      std::string key =
          Below(4) == 0 ? "k\xc3\xa9y<&>" + std::to_string(i) : "key" + std::to_string(i);
      if (Below(6) == 0) key += "\r";
      dictionary->Set(key, Value(depth + 1));
    }
    return dictionary;
  }

 private:
  int Below(int bound) { return static_cast<int>(m_random() % static_cast<unsigned>(bound)); }

  std::string Text() {
    std::string text;
    const int pieces = Below(6);
    for (int i = 0; i < pieces; ++i)
      text += OddPieces()[Below(static_cast<int>(OddPieces().size()))];
    return text;
  }

  std::uint64_t Number() {
    static const std::uint64_t kEdges[] = {
        0, 1, 9, 10, INT64_MAX, std::uint64_t{INT64_MAX} + 1, UINT64_MAX, 4294967296};
    if (Below(2) == 0) return kEdges[Below(static_cast<int>(std::size(kEdges)))];
    return (std::uint64_t{m_random()} << 32) | m_random();
  }

  PersistentDate Date() {
    const std::int64_t span = kLastDirectDate - kFirstDirectDate;
    std::int64_t seconds = kFirstDirectDate + static_cast<std::int64_t>(m_random()) % span;
    if (Below(8) == 0) seconds = Below(2) == 0 ? kFirstDirectDate : kLastDirectDate;
    return PersistentDate{seconds, Below(2) == 0 ? 0 : 999999999};
  }

  PersistentData Data() {
    PersistentData data(static_cast<std::size_t>(Below(4) == 0 ? 0 : Below(200)));
    for (auto& byte : data) byte = static_cast<unsigned char>(m_random());
    return data;
  }

  PersistentValue Value(int depth) {
    switch (Below(depth < 12 ? 7 : 5)) {
      case 0:
        return Text();
      case 1:
        return Number();
      case 2:
        return Date();
      case 3:
        return Data();
      case 4:
        return Foreign(ForeignNode(depth));
      case 5:
        return Dictionary(depth);
      default:
        return Foreign(ForeignArray(depth));
    }
  }

  plist_t ForeignArray(int depth) {
    plist_t array = plist_new_array();
    const int size = Below(5);
    for (int i = 0; i < size; ++i) plist_array_append_item(array, ForeignNode(depth + 1));
    return array;
  }

  // Every kind a file may bring that the store keeps as read.
  plist_t ForeignNode(int depth) {
    switch (Below(depth < 14 ? 11 : 9)) {
      case 0:
        return plist_new_bool(Below(2));
      case 1: {
        static const double kReals[] = {0.0, -0.0, 0.1, 3, -2.5, 1e300, 1e-300, 123456789.125};
        return plist_new_real(kReals[Below(static_cast<int>(std::size(kReals)))]);
      }
      case 2:
        return plist_new_string(Text().c_str());
      case 3:
        return plist_new_uint(Number());
      case 4:
        return plist_new_date(static_cast<std::int32_t>(m_random()), 0);
      case 5: {
        const PersistentData data = Data();
        return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
      }
      case 6:
        return plist_new_uid(Number() % 100000);
      case 7:
        return plist_new_array();
      case 8:
        return plist_new_dict();
      case 9:
        return ForeignArray(depth);
      default: {
        plist_t dictionary = plist_new_dict();
        const int size = Below(4);
        for (int i = 0; i < size; ++i) {
          plist_dict_set_item(dictionary, ("in" + Text() + std::to_string(i)).c_str(),
                              ForeignNode(depth + 1));
        }
        return dictionary;
      }
    }
  }

  std::mt19937 m_random;
};

TEST(PlistXmlWriterTest, ManyRandomStoresAreWrittenAsThroughLibplistsTree) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    RandomStore store(seed);
    const PersistentDictionaryPtr root = store.Dictionary(0);
    const std::optional<std::string> direct = WritePlistXmlDirectly(*root);
    ASSERT_TRUE(direct) << "seed " << seed;
    ASSERT_EQ(*direct, SerializePlistXmlThroughTree(*root)) << "seed " << seed;
  }
}

// Values whose spelling only libplist's tree settles: the direct writer
// declines them and the store's text is the tree's.
TEST(PlistXmlWriterTest, DeclinedValuesAreWrittenThroughTheTree) {
  struct Case {
    const char* name;
    std::string key;
    PersistentValue value;
  };
  const Case cases[] = {
      {"key that changes", "a\x01", std::string("x")},
      {"date before 1933", "d", PersistentDate{kFirstDirectDate - 1, 0}},
      {"date after 2069", "d", PersistentDate{kLastDirectDate + 1, 0}},
      {"date of year 1", "d", PersistentDate{-62135596800, 0}},
      {"date past year 9999", "d", PersistentDate{400000000000, 0}},
      {"date of year 999", "d", PersistentDate{-30610224000, 0}},
      {"foreign without a node", "f", ForeignValue{}},
  };
  for (const Case& c : cases) {
    auto root = PersistentDictionary::Make();
    root->Set("before", std::string("kept"));
    root->Set(c.key, c.value);
    EXPECT_FALSE(WritePlistXmlDirectly(*root)) << c.name;
    EXPECT_EQ(SerializePlistXml(*root), SerializePlistXmlThroughTree(*root)) << c.name;
  }
  // Two keys that meet once made writable: the tree keeps the later value in
  // the earlier place.
  auto root = PersistentDictionary::Make();
  root->Set("a\x01", std::string("first"));
  root->Set("a\x02", std::string("second"));
  EXPECT_EQ(SerializePlistXml(*root), SerializePlistXmlThroughTree(*root));
}

TEST(PlistXmlWriterTest, EmptyStoresAndDeepDataMatchTheTree) {
  auto empty = PersistentDictionary::Make();
  EXPECT_EQ(*WritePlistXmlDirectly(*empty), SerializePlistXmlThroughTree(*empty));

  // Data lines narrow with each tab up to eight, then keep their width.
  auto root = PersistentDictionary::Make();
  PersistentDictionary* level = root.get();
  PersistentData bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  for (int depth = 0; depth < 12; ++depth) {
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{57}, std::size_t{300}}) {
      level->Set("data" + std::to_string(length),
                 PersistentData(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    }
    level->Set("empty", PersistentDictionaryPtr());
    auto next = PersistentDictionary::Make();
    PersistentDictionary* nextLevel = next.get();
    level->Set("next", next);
    level = nextLevel;
  }
  EXPECT_EQ(*WritePlistXmlDirectly(*root), SerializePlistXmlThroughTree(*root));
}

}  // namespace
}  // namespace qor
