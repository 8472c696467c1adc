#include "storage/plist_file.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/plist_file_test_hooks.h"
#include "storage_test_support.h"
#include "support/test_python.h"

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
  root.Set("text", std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 a&b <c> \t\r\n"));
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

// What Python's plistlib reads from the file: one line per string value, as
// its Unicode code points in hexadecimal, or "refused" when it cannot load it.
std::string ReadWithPlistlib(const fs::path& path) {
  const std::string command =
      std::string("'") + test::PythonInterpreter() +
      "' -c 'import plistlib,sys\n"
      "try:\n d = plistlib.load(open(sys.argv[1], \"rb\"))\n"
      "except Exception as e:\n print(\"refused\"); sys.exit(0)\n"
      "for k in sorted(d): print(k, \" \".join(\"%x\" % ord(c) for c in str(d[k])))' '" +
      path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "no python";
  std::string out;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, count);
  ::pclose(pipe);
  return out;
}

TEST_F(PlistFileTest, AStandardReaderLoadsEveryStoreWritten) {
  // Characters XML cannot carry become U+FFFD, a carriage return stays one,
  // and a date before the year 1000 keeps a four-digit year.
  PersistentDictionary root;
  root.Set("a control", std::string("x\x01y"));
  root.Set("b escape", std::string("\x1B[0m"));
  root.Set("c not a character", std::string("\xEF\xBF\xBE"));  // U+FFFE
  root.Set("d not utf-8", std::string("\xC3("));
  root.Set("e carriage return", std::string("1\r\n2\r"));
  root.Set("f key \x02", std::string("k"));
  root.Set("g first year", PersistentDate{-62135596800, 0});  // 0001-01-01
  root.Set("h year 999", PersistentDate{-30631392000, 0});    // 0999-05-01
  ASSERT_TRUE(WritePlistFile(Path("odd.plist"), root));

  const std::string read = ReadWithPlistlib(Path("odd.plist"));
  EXPECT_EQ(read.find("refused"), std::string::npos) << read;
  EXPECT_NE(read.find("a control 78 fffd 79\n"), std::string::npos) << read;
  EXPECT_NE(read.find("b escape fffd 5b 30 6d\n"), std::string::npos) << read;
  EXPECT_NE(read.find("c not a character fffd\n"), std::string::npos) << read;
  EXPECT_NE(read.find("d not utf-8 fffd 28\n"), std::string::npos) << read;
  EXPECT_NE(read.find("e carriage return 31 d a 32 d\n"), std::string::npos) << read;
  EXPECT_NE(read.find("f key \xEF\xBF\xBD 6b\n"), std::string::npos) << read;

  const PlistReadResult back = ReadPlistFile(Path("odd.plist"));
  ASSERT_EQ(back.status, PlistReadStatus::kDictionary);
  EXPECT_EQ(*back.dictionary->Find("e carriage return")->AsText(), "1\r\n2\r");
  EXPECT_EQ(*back.dictionary->Find("g first year")->AsDate(), (PersistentDate{-62135596800, 0}));
  EXPECT_EQ(*back.dictionary->Find("h year 999")->AsDate(), (PersistentDate{-30631392000, 0}));
}

// Writes the file with Python's plistlib in the binary form, from the
// Python expression of a dictionary: true when it did.
bool WriteWithPlistlib(const fs::path& path, const std::string& dictionary) {
  const std::string command =
      std::string("'") + test::PythonInterpreter() +
      "' -c 'import plistlib,sys\n"
      "plistlib.dump(" +
      dictionary + ", open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_BINARY)' '" + path.string() + "'";
  return std::system(command.c_str()) == 0;
}

// Another program may write a string with a NUL inside. The store is read,
// not refused whole: each such string as the text before its NUL (what a
// reader of the text sees), in every encoding and length of the binary form;
// the rest as written. What is read is written again and loads in a
// standard reader.
TEST_F(PlistFileTest, ABinaryStringWithANulIsReadUpToIt) {
  ASSERT_TRUE(WriteWithPlistlib(
      Path("nul.plist"),
      "{\"short\": \"a\\0c\", \"long\": \"x\" * 20 + \"\\0tail\", "
      "\"wide\": \"\\u00e9\\0z\", \"wide long\": \"\\u00e9\" * 20 + \"\\0\\u00e9\", "
      "\"first\": \"\\0abc\", \"plain\": \"keep\", \"number\": 7, "
      "\"key\\0cut\": \"k\"}"));
  const PlistReadResult read = ReadPlistFile(Path("nul.plist"));
  ASSERT_EQ(read.status, PlistReadStatus::kDictionary);
  const struct {
    const char* key;
    std::string text;
  } cases[] = {
      {"short", "a"},
      {"long", std::string(20, 'x')},
      {"wide", "\xC3\xA9"},
      {"wide long",
       [] {
         std::string text;
         for (int i = 0; i < 20; ++i) text += "\xC3\xA9";
         return text;
       }()},
      {"first", ""},
      {"plain", "keep"},
      {"key", "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const PersistentValue* value = read.dictionary->Find(c.key);
    ASSERT_NE(value, nullptr);
    ASSERT_NE(value->AsText(), nullptr);
    EXPECT_EQ(*value->AsText(), c.text);
  }
  EXPECT_EQ(read.dictionary->Find("number")->AsNumber(), 7u);

  ASSERT_TRUE(WritePlistFile(Path("again.plist"), *read.dictionary));
  const std::string again = ReadWithPlistlib(Path("again.plist"));
  EXPECT_EQ(again.find("refused"), std::string::npos) << again;
  EXPECT_NE(again.find("short 61\n"), std::string::npos) << again;
  EXPECT_NE(again.find("plain 6b 65 65 70\n"), std::string::npos) << again;
}

// A binary property list of `depth` dictionaries, each the only value of the
// one above: object 0 is the key "k", objects 1 to depth the dictionaries.
std::string DeepBinaryPlist(std::uint32_t depth) {
  auto bigEndian = [](std::string& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
      out += static_cast<char>(value >> shift);
  };
  std::string file = "bplist00";
  std::vector<std::uint32_t> offsets;
  offsets.push_back(static_cast<std::uint32_t>(file.size()));
  file += "\x51k";
  for (std::uint32_t i = 1; i <= depth; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(file.size()));
    if (i == depth) {
      file += '\xD0';
      continue;
    }
    file += '\xD1';
    bigEndian(file, 0, 4);
    bigEndian(file, i + 1, 4);
  }
  const std::uint64_t table = file.size();
  for (const std::uint32_t offset : offsets) bigEndian(file, offset, 4);
  file += std::string(6, '\0');
  file += '\x04';  // offset width
  file += '\x04';  // reference width
  bigEndian(file, offsets.size(), 8);
  bigEndian(file, 1, 8);  // the top object
  bigEndian(file, table, 8);
  return file;
}

std::string DeepXmlPlist(int depth) {
  std::string file = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) file += "<dict><key>k</key>";
  file += "<string>x</string>";
  for (int i = 0; i < depth; ++i) file += "</dict>";
  return file + "</plist>";
}

TEST_F(PlistFileTest, AStoreNestedTooDeeplyIsUnparsable) {
  const struct {
    const char* name;
    std::string bytes;
    PlistReadStatus status;
  } cases[] = {
      {"xml 100000", DeepXmlPlist(100000), PlistReadStatus::kUnparsable},
      {"binary 100000", DeepBinaryPlist(100000), PlistReadStatus::kUnparsable},
      {"xml 300", DeepXmlPlist(300), PlistReadStatus::kUnparsable},
      {"binary 300", DeepBinaryPlist(300), PlistReadStatus::kUnparsable},
      {"xml 100", DeepXmlPlist(100), PlistReadStatus::kDictionary},
      {"binary 100", DeepBinaryPlist(100), PlistReadStatus::kDictionary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Path("deep.plist"), c.bytes);
    EXPECT_EQ(ReadPlistFile(Path("deep.plist")).status, c.status);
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

}  // namespace
}  // namespace qor
