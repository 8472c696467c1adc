// Folders made with an exact mode, whatever the umask.
#include "platform/make_directories.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace qor::detail {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer of
    // its own.
    std::string pattern = (fs::temp_directory_path() / "make_directories_test.XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() { fs::remove_all(m_path); }
  // A copy would remove the same folder a second time.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Follows links, and the mask drops the file type but keeps the set-id and sticky bits along with
// the permissions.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(MakeDirectoriesTest, EveryMissingFolderGetsTheModeGiven) {
  const ScratchFolder home;
  // Under this umask a folder made with the usual 0777 comes out as 0755, so a parent that did not
  // get the given mode is noticed.
  const mode_t previous = ::umask(022);
  const fs::path deep = home.path() / "a" / "b" / "c";
  EXPECT_EQ(MakeDirectories(deep, 0700), 0);
  ::umask(previous);
  for (const fs::path& folder : {home.path() / "a", home.path() / "a" / "b", deep}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
  // Folders that exist are left as they are.
  ::chmod((home.path() / "a").c_str(), 0755);
  // Only d is missing now, so a must keep the 0755 it was just given.
  EXPECT_EQ(MakeDirectories(deep / "d", 0700), 0);
  EXPECT_EQ(ModeOf(home.path() / "a"), 0755u);
  EXPECT_EQ(ModeOf(deep / "d"), 0700u);
}

TEST(MakeDirectoriesTest, APartThatIsNoFolderFails) {
  const ScratchFolder home;
  std::ofstream(home.path() / "file") << "x";
  // Failures come back as the error number itself, with 0 for success. An existing file is refused
  // both as the last part and as a parent.
  EXPECT_EQ(MakeDirectories(home.path() / "file", 0700), ENOTDIR);
  EXPECT_EQ(MakeDirectories(home.path() / "file" / "below", 0700), ENOTDIR);
  EXPECT_EQ(MakeDirectories(fs::path(), 0700), EINVAL);
  // A link to a folder counts as the folder.
  fs::create_directory(home.path() / "real");
  fs::create_directory_symlink(home.path() / "real", home.path() / "link");
  EXPECT_EQ(MakeDirectories(home.path() / "link" / "inner", 0700), 0);
  EXPECT_TRUE(fs::is_directory(home.path() / "real" / "inner"));
}

}  // namespace
}  // namespace qor::detail
