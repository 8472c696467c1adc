// Keeping a damaged file beside its place: whatever stands there moves as it
// is, with its companions; only the newest two copies stay.
#include "platform/set_aside.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/as_other_user.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

// Each test works in a new folder of its own, so Entries() shows exactly what the test and
// MoveFileAside left there, and a stray or missing copy fails the comparison.
class SetAsideTest : public ::testing::Test {
 protected:
  SetAsideTest() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string; the folder
    // name is copied out of it before the string goes away.
    std::string pattern = (test::TestHome() / "set_aside_test.XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
  }
  ~SetAsideTest() override { fs::remove_all(m_folder); }

  fs::path Path(const std::string& name) const { return m_folder / name; }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next call looks at it. An existing file is replaced, not appended to.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_folder;
};

TEST_F(SetAsideTest, WhateverStandsAtThePathMovesAsItIs) {
  const fs::path elsewhere = Path("elsewhere");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    fs::file_type type;
  } kCases[] = {
      {"file", [](const fs::path& p) { std::ofstream(p) << "bytes"; }, fs::file_type::regular},
      {"empty file", [](const fs::path& p) { std::ofstream{p}; }, fs::file_type::regular},
      {"folder",
       [](const fs::path& p) {
         fs::create_directories(p / "inner");
         std::ofstream(p / "inner" / "f") << "x";
       },
       fs::file_type::directory},
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); },
       fs::file_type::symlink},
  };
  Write("elsewhere", "not to be touched");
  for (const auto& test : kCases) {
    const fs::path path = Path(std::string("store ") + test.name);
    test.make(path);
    const fs::path aside = MoveFileAside(path);
    EXPECT_EQ(aside, Path(std::string("store ") + test.name + ".corrupt")) << test.name;
    // symlink_status looks at the entry itself, where a plain exists() would follow a link and
    // report on its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << test.name;
    EXPECT_EQ(fs::symlink_status(aside).type(), test.type) << test.name;
  }
  EXPECT_EQ(Read("elsewhere"), "not to be touched");
}

TEST_F(SetAsideTest, NothingAtThePathMovesNothing) {
  // An empty path is the answer for "nothing was moved", whether the file or its whole folder is
  // missing.
  EXPECT_EQ(MoveFileAside(Path("missing")), fs::path());
  EXPECT_EQ(MoveFileAside(Path("missing-folder/store")), fs::path());
  EXPECT_TRUE(Entries().empty());
}

TEST_F(SetAsideTest, OnlyTheNewestTwoCopiesStay) {
  const fs::path path = Path("store");
  // The newest copy always gets the plain name. "second" pushes "first" to store.corrupt-2;
  // "third" then pushes "second" there, and "first" is dropped.
  for (const char* text : {"first", "second", "third"}) {
    Write("store", text);
    EXPECT_EQ(MoveFileAside(path), Path("store.corrupt")) << text;
  }
  EXPECT_EQ(Read("store.corrupt"), "third");
  EXPECT_EQ(Read("store.corrupt-2"), "second");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"store.corrupt", "store.corrupt-2"}));

  // A folder moved aside earlier makes room as a file would.
  fs::create_directories(Path("store/inner"));
  // Now the folder is store.corrupt and "third" is store.corrupt-2. Moving "fifth" aside shifts
  // the folder to -2, contents included, and drops "third".
  EXPECT_EQ(MoveFileAside(path), Path("store.corrupt"));
  Write("store", "fifth");
  EXPECT_EQ(MoveFileAside(path), Path("store.corrupt"));
  EXPECT_EQ(Read("store.corrupt"), "fifth");
  EXPECT_TRUE(fs::is_directory(Path("store.corrupt-2/inner")));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"store.corrupt", "store.corrupt-2"}));
}

TEST_F(SetAsideTest, CompanionsTravelWithTheirFileAndNeverStayBehind) {
  const fs::path path = Path("db");
  Write("db", "one");
  Write("db-journal", "journal one");
  Write("db-wal", "wal one");
  // The suffix goes behind the new name, so db-journal becomes db.corrupt-journal. SQLite finds a
  // journal or write-ahead log by the database's name plus the suffix, so a copy can still be
  // opened with its own companions.
  EXPECT_EQ(MoveFileAside(path, kSqliteCompanions), Path("db.corrupt"));
  EXPECT_EQ(Read("db.corrupt-journal"), "journal one");
  EXPECT_EQ(Read("db.corrupt-wal"), "wal one");

  // The second copy has a journal only: the first copy's write-ahead log
  // goes with the first copy, never pairing with the second.
  Write("db", "two");
  Write("db-journal", "journal two");
  EXPECT_EQ(MoveFileAside(path, kSqliteCompanions), Path("db.corrupt"));
  // The full list matters here: it shows that no db.corrupt-wal is left, which a look at the
  // expected files alone would miss.
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"db.corrupt", "db.corrupt-2", "db.corrupt-2-journal",
                                      "db.corrupt-2-wal", "db.corrupt-journal"}));
  EXPECT_EQ(Read("db.corrupt-journal"), "journal two");
  EXPECT_EQ(Read("db.corrupt-2-wal"), "wal one");

  // A third drops the first copy with all of its companions.
  Write("db", "three");
  EXPECT_EQ(MoveFileAside(path, kSqliteCompanions), Path("db.corrupt"));
  // "three" came without companions, so the journal left belongs to "two", which moved to -2. The
  // log of "one" went with its database.
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"db.corrupt", "db.corrupt-2", "db.corrupt-2-journal"}));
  EXPECT_EQ(Read("db.corrupt-2-journal"), "journal two");
}

TEST_F(SetAsideTest, WhatCountsAsAnUnusableFile) {
  Write("file", "bytes");
  Write("denied", "bytes");
  fs::permissions(Path("denied"), fs::perms::none);
  fs::create_directory(Path("folder"));
  fs::create_symlink(Path("file"), Path("link"));
  // A missing file does not count as unusable, but a link does, even though its target is a
  // readable regular file.
  const struct {
    const char* name;
    bool unusable;
  } kCases[] = {
      {"missing", false}, {"file", false}, {"folder", true}, {"link", true}, {"denied", true},
  };
  // As a user that a file's mode can deny (see as_other_user.h).
  for (const auto& test : kCases) {
    const fs::path path = Path(test.name);
    // Mode 000 does not stop root from reading, so under root the "denied" case would come out as
    // usable.
    EXPECT_EQ(test::RunAsOtherUser([&] { return IsUnusableFileAt(path) ? 1 : 0; }),
              test.unusable ? 1 : 0)
        << test.name;
  }
}

}  // namespace
}  // namespace qor::platform
