#include "storage/plist_file.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "storage/plist_file_test_hooks.h"
#include "storage_test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::Entries;
using test::ModeOf;
using test::ReadText;
using test::WriteText;
using testing::PlistWriteStep;

class PlistFileTest : public ::testing::Test {
 protected:
  fs::path Path(const char* name) const { return m_folders.Root() / name; }

  test::ScopedStoreFolders m_folders;
};

void ExpectSameScalar(const PersistentValue& actual, const PersistentValue& expected) {
  ASSERT_EQ(actual.Get().index(), expected.Get().index());
  if (expected.AsText()) {
    EXPECT_EQ(*actual.AsText(), *expected.AsText());
  }
  if (expected.AsNumber()) {
    EXPECT_EQ(actual.AsNumber(), expected.AsNumber());
  }
  if (expected.AsDate()) {
    EXPECT_EQ(*actual.AsDate(), *expected.AsDate());
  }
  if (expected.AsData()) {
    EXPECT_EQ(*actual.AsData(), *expected.AsData());
  }
}

// Writes the dictionary and reads it back from the file.
PersistentDictionaryPtr RoundTrip(const fs::path& path, const PersistentDictionary& root) {
  EXPECT_TRUE(WritePlistFile(path, root));
  PlistReadResult result = ReadPlistFile(path);
  EXPECT_EQ(result.status, PlistReadStatus::kDictionary);
  return result.dictionary;
}

TEST_F(PlistFileTest, EveryValueKindSurvivesTheFile) {
  PersistentDictionary root;
  root.Set("text", std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 a&b <c> \x01\t\r\n"));
  root.Set("", std::string("empty key"));
  root.Set("zero", std::uint64_t{0});
  root.Set("max", UINT64_MAX);
  root.Set("above signed", std::uint64_t{9223372036854775808ull});
  root.Set("date", PersistentDate{1714564800, 0});         // 2024-05-01 12:00:00
  root.Set("zero stamp", PersistentDate{-2209075200, 0});  // 1899-12-31, an empty time stamp
  root.Set("far date", PersistentDate{7258118400, 0});     // 2200-01-01
  root.Set("before 1970", PersistentDate{-86400, 0});
  root.Set("bytes", PersistentData{0, 1, 2, 255});
  root.Set("no bytes", PersistentData{});
  auto nested = PersistentDictionary::Make();
  nested->Set("inner", std::string("value"));
  root.Set("nested", nested);

  const PersistentDictionaryPtr back = RoundTrip(Path("values.plist"), root);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Size(), root.Size());
  for (const auto& [key, value] : root.Entries()) {
    SCOPED_TRACE(key);
    const PersistentValue* read = back->Find(key);
    ASSERT_NE(read, nullptr);
    if (value.IsDictionary()) {
      ASSERT_TRUE(read->IsDictionary());
      EXPECT_EQ(*read->AsDictionary()->Find("inner")->AsText(), "value");
    } else {
      ExpectSameScalar(*read, value);
    }
  }
}

TEST_F(PlistFileTest, LargeNumbersAreWrittenUnsigned) {
  PersistentDictionary root;
  root.Set("minus one as 64 bits", UINT64_MAX);
  ASSERT_TRUE(WritePlistFile(Path("numbers.plist"), root));
  EXPECT_NE(ReadText(Path("numbers.plist")).find("<integer>18446744073709551615</integer>"),
            std::string::npos);
}

TEST_F(PlistFileTest, DatesKeepWholeSecondsInTheFile) {
  PersistentDictionary root;
  root.Set("after", PersistentDate{1714564800, 999999999});
  root.Set("before", PersistentDate{946684799, 500000000});  // 1999-12-31 23:59:59.5
  const PersistentDictionaryPtr back = RoundTrip(Path("dates.plist"), root);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->Find("after")->AsDate(), (PersistentDate{1714564800, 0}));
  EXPECT_EQ(*back->Find("before")->AsDate(), (PersistentDate{946684799, 0}));
}

TEST_F(PlistFileTest, DictionariesKeepTheirOrderAndAReplacedValueItsPlace) {
  PersistentDictionary root;
  for (const char* key : {"zeta", "alpha", "mid", "beta"}) root.Set(key, std::string(key));
  root.Set("alpha", std::string("replaced"));
  ASSERT_TRUE(root.Remove("mid"));
  root.Set("last", std::string("added"));

  const PersistentDictionaryPtr back = RoundTrip(Path("order.plist"), root);
  ASSERT_TRUE(back);
  std::vector<std::string> keys;
  for (const auto& entry : back->Entries()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "beta", "last"}));
  EXPECT_EQ(*back->Find("alpha")->AsText(), "replaced");
  EXPECT_EQ(back->Find("mid"), nullptr);
}

TEST_F(PlistFileTest, ForeignKindsAreKeptAndBooleansAndRealsReadAsNumbers) {
  WriteText(Path("foreign.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>flag</key><true/><key>ratio</key><real>3.75</real>"
            "<key>list</key><array><string>a</string><integer>2</integer></array>"
            "</dict></plist>");
  PlistReadResult first = ReadPlistFile(Path("foreign.plist"));
  ASSERT_EQ(first.status, PlistReadStatus::kDictionary);
  EXPECT_EQ(first.dictionary->Find("flag")->AsNumber(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(first.dictionary->Find("ratio")->AsNumber(), std::optional<std::uint64_t>(3));
  EXPECT_FALSE(first.dictionary->Find("list")->AsNumber());

  ASSERT_TRUE(WritePlistFile(Path("rewritten.plist"), *first.dictionary));
  const std::string text = ReadText(Path("rewritten.plist"));
  EXPECT_NE(text.find("<true/>"), std::string::npos);
  EXPECT_NE(text.find("<real>3.75"), std::string::npos);
  EXPECT_NE(text.find("<string>a</string>"), std::string::npos);
}

TEST_F(PlistFileTest, BinaryPropertyListsAreRead) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "name", plist_new_string("binary"));
  plist_dict_set_item(root, "count", plist_new_uint(42));
  plist_dict_set_item(root, "when", plist_new_date(100, 0));
  plist_dict_set_item(root, "blob", plist_new_data("\x01\x02", 2));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  WriteText(Path("binary.plist"), std::string(bytes, length));
  plist_to_bin_free(bytes);

  const PlistReadResult result = ReadPlistFile(Path("binary.plist"));
  ASSERT_EQ(result.status, PlistReadStatus::kDictionary);
  EXPECT_EQ(*result.dictionary->Find("name")->AsText(), "binary");
  EXPECT_EQ(result.dictionary->Find("count")->AsNumber(), std::optional<std::uint64_t>(42));
  EXPECT_EQ(*result.dictionary->Find("when")->AsDate(), (PersistentDate{978307300, 0}));
  EXPECT_EQ(*result.dictionary->Find("blob")->AsData(), (PersistentData{1, 2}));
}

TEST_F(PlistFileTest, ReadingTellsWhyNoDictionaryCameOut) {
  fs::create_directories(Path("a folder"));
  WriteText(Path("garbage"), "this is not a property list");
  WriteText(Path("empty"), "");
  WriteText(Path("cut short"), "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</str");
  WriteText(Path("array root"), "<plist version=\"1.0\"><array><string>x</string></array></plist>");
  WriteText(Path("target"), "<plist version=\"1.0\"><dict/></plist>");
  fs::create_symlink(Path("target"), Path("link"));
  const struct {
    const char* name;
    PlistReadStatus status;
  } cases[] = {
      {"missing", PlistReadStatus::kMissing},
      {"missing/below", PlistReadStatus::kMissing},
      {"a folder", PlistReadStatus::kUnreadable},
      {"link", PlistReadStatus::kUnreadable},  // never read through a symbolic link
      {"garbage", PlistReadStatus::kUnparsable},
      {"empty", PlistReadStatus::kUnparsable},
      {"cut short", PlistReadStatus::kUnparsable},
      {"array root", PlistReadStatus::kNotDictionary},
      {"target", PlistReadStatus::kDictionary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistReadResult result = ReadPlistFile(Path(c.name));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.dictionary != nullptr, c.status == PlistReadStatus::kDictionary);
  }
}

TEST_F(PlistFileTest, FilesAre0600InNew0700FoldersWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const fs::path top = Path(mask == 0 ? "open" : "strict");
    const fs::path path = top / "deeper/store.plist";
    const mode_t old = ::umask(mask);
    const bool written = WriteFileAtomically(path, "bytes");
    ::umask(old);
    ASSERT_TRUE(written);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path.parent_path()), 0700u);
    EXPECT_EQ(ModeOf(top), 0700u);
  }
}

TEST_F(PlistFileTest, AWriteReplacesASymbolicLinkInsteadOfFollowingIt) {
  WriteText(Path("elsewhere"), "keep me");
  fs::create_symlink(Path("elsewhere"), Path("store.plist"));
  ASSERT_TRUE(WriteFileAtomically(Path("store.plist"), "new"));
  EXPECT_FALSE(fs::is_symlink(Path("store.plist")));
  EXPECT_EQ(ReadText(Path("store.plist")), "new");
  EXPECT_EQ(ReadText(Path("elsewhere")), "keep me");
}

PlistWriteStep g_failingStep;
bool FailAtStep(const fs::path&, PlistWriteStep step) {
  return step == g_failingStep;
}

// A write that fails at any step leaves the old file whole and no temporary
// file behind.
TEST_F(PlistFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path path = Path("store.plist");
  ASSERT_TRUE(WriteFileAtomically(path, "old contents"));
  for (const PlistWriteStep step :
       {PlistWriteStep::kWrite, PlistWriteStep::kSync, PlistWriteStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    g_failingStep = step;
    const auto previous = testing::SetPlistWriteHookForTesting(FailAtStep);
    const bool written = WriteFileAtomically(path, "new contents that never land");
    testing::SetPlistWriteHookForTesting(previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadText(path), "old contents");
    EXPECT_EQ(Entries(m_folders.Root()), (std::vector<std::string>{"store.plist"}));
  }
}

TEST_F(PlistFileTest, AWriteFailsWhenItsFolderCannotBeMade) {
  WriteText(Path("file"), "in the way");
  EXPECT_FALSE(WriteFileAtomically(Path("file/store.plist"), "bytes"));
}

TEST_F(PlistFileTest, MovingAsideNeverReplacesAnEarlierCopy) {
  const fs::path path = Path("store.plist");
  WriteText(path, "first");
  EXPECT_EQ(MovePlistAside(path), Path("store.plist.corrupt"));
  WriteText(path, "second");
  EXPECT_EQ(MovePlistAside(path), Path("store.plist.corrupt-2"));
  EXPECT_EQ(ReadText(Path("store.plist.corrupt")), "first");
  EXPECT_EQ(ReadText(Path("store.plist.corrupt-2")), "second");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(MovePlistAside(path), fs::path());
}

}  // namespace
}  // namespace qor
