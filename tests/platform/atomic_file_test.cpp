// Replacing a file's content: the new bytes with mode 0600 whatever the
// umask; a failure at any step keeps the old content and leaves no temporary
// file; a link in the file's place is replaced, not followed.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qor {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    std::string pattern = (fs::temp_directory_path() / "atomic_file_test.XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
  }
  ~AtomicFileTest() override { fs::remove_all(m_folder); }

  static std::string Content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
  }

  fs::path m_folder;
};

TEST_F(AtomicFileTest, ReplacesTheContentWithAPrivateFile) {
  const fs::path path = m_folder / "store";
  const mode_t previous = ::umask(0);
  EXPECT_TRUE(ReplaceFileContent(path, "first"));
  EXPECT_TRUE(ReplaceFileContent(path, std::string(200000, 'x')));
  ::umask(previous);
  EXPECT_EQ(Content(path), std::string(200000, 'x'));
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, AFailureAtAnyStepKeepsTheOldContent) {
  const fs::path path = m_folder / "store";
  ASSERT_TRUE(ReplaceFileContent(path, "old"));
  for (const AtomicWriteStep failing :
       {AtomicWriteStep::kWrite, AtomicWriteStep::kSync, AtomicWriteStep::kRename}) {
    EXPECT_FALSE(ReplaceFileContent(path, "new",
                                    [failing](AtomicWriteStep step) { return step == failing; }));
    EXPECT_EQ(Content(path), "old");
    EXPECT_EQ(Entries(), 1u) << "no temporary file is left";
  }
  EXPECT_FALSE(ReplaceFileContent(m_folder / "missing" / "store", "new"));
}

TEST_F(AtomicFileTest, ALinkInThePlaceIsReplacedNotFollowed) {
  const fs::path elsewhere = m_folder / "elsewhere";
  std::ofstream(elsewhere) << "untouched";
  const fs::path path = m_folder / "store";
  fs::create_symlink(elsewhere, path);
  EXPECT_TRUE(ReplaceFileContent(path, "new"));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Content(path), "new");
  EXPECT_EQ(Content(elsewhere), "untouched");
}

}  // namespace
}  // namespace qor
