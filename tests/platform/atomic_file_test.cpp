// Replacing a file's content: the new bytes with mode 0600 whatever the
// umask; a failure at any step keeps the old content and leaves no temporary
// file; a link in the file's place is replaced, not followed.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qor {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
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
  // Counts names directly in the folder, hidden ones included, so a temporary file left behind
  // shows up as one entry too many.
  std::size_t Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
  }

  fs::path m_folder;
};

TEST_F(AtomicFileTest, ReplacesTheContentWithAPrivateFile) {
  const fs::path path = m_folder / "store";
  // With the mask cleared, a file created with wider permissions would keep them, so the 0600
  // below must come from the function and not from the caller's umask.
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
  // The callback returns true at the chosen step to make that step fail. Each round must leave
  // "old" and a single entry, which is also the state the next round starts from.
  for (const AtomicWriteStep failing :
       {AtomicWriteStep::kWrite, AtomicWriteStep::kSync, AtomicWriteStep::kRename}) {
    EXPECT_FALSE(ReplaceFileContent(path, "new",
                                    [failing](AtomicWriteStep step) { return step == failing; }));
    EXPECT_EQ(Content(path), "old");
    EXPECT_EQ(Entries(), 1u) << "no temporary file is left";
  }
  // Here no step is forced to fail: the parent folder does not exist, and it must not be created
  // on the way.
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

// A writer in a process of its own, stopped at its write step: killed there
// (SIGKILL), or waiting until the test lets it go on.
class Writer {
 public:
  Writer(const fs::path& path, bool killed) {
    int toChild[2];
    int toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return;
    m_pid = ::fork();
    // The child leaves through _exit, so it neither runs on into the test program nor runs the
    // exit handlers it inherited.
    if (m_pid == 0) {
      ReplaceFileContent(path, "new", [&](AtomicWriteStep step) {
        if (step != AtomicWriteStep::kWrite) return false;
        // SIGKILL cannot be caught, so no clean-up code runs and the temporary file stays on disk.
        if (killed) ::kill(::getpid(), SIGKILL);
        char go = 0;
        (void)!::write(toParent[1], "w", 1);
        (void)!::read(toChild[0], &go, 1);
        return false;
      });
      ::_exit(0);
    }
    m_go = toChild[1];
    m_waiting = toParent[0];
    ::close(toChild[0]);
    ::close(toParent[1]);
  }
  ~Writer() {
    if (m_go >= 0) ::close(m_go);
    if (m_waiting >= 0) ::close(m_waiting);
    Reap();
  }
  // True once the writer has reached its write step.
  bool Waiting() {
    char got = 0;
    // The parent has closed its own copy of the write end, so a child that finishes without
    // reaching the step gives end of file, and this returns false.
    return ::read(m_waiting, &got, 1) == 1;
  }
  void GoOn() { (void)!::write(m_go, "g", 1); }
  int Reap() {
    int status = 0;
    if (m_pid > 0) ::waitpid(m_pid, &status, 0);
    // Forgetting the process makes a second call, such as the destructor's after an explicit Reap,
    // return 0 without waiting again.
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_go = -1;
  int m_waiting = -1;
};

// Stores are loaded (and their interrupted writes cleared) while other
// threads write them: no write may lose its temporary file on the way.
TEST_F(AtomicFileTest, ClearingInterruptedWritesNeverTakesALiveWritersFile) {
  const fs::path target = m_folder / "store.plist";
  std::atomic<bool> writing{true};
  std::thread clearer([&] {
    while (writing) RemoveInterruptedWrites(target);
  });
  int failed = 0;
  for (int i = 0; i < 2000; ++i) {
    if (!ReplaceFileContent(target, "round " + std::to_string(i))) ++failed;
  }
  // The flag must drop before the join, since the clearing thread loops until it sees false.
  writing = false;
  clearer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Content(target), "round 1999");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, AKilledWritersTemporaryFileIsRemovedALiveOnesIsKept) {
  const fs::path path = m_folder / "store";
  std::ofstream(path) << "old";
  // Neither decoy may be removed: this one has the store's prefix but a four-character ending, the
  // next has a six-character ending but another file's name.
  std::ofstream(m_folder / ".store.keep") << "not a temporary file of this store";
  std::ofstream(m_folder / ".other.ABCDEF") << "another file's";
  {
    Writer killed(path, true);
    // Reaping first makes sure the writer is dead before the entries are counted.
    EXPECT_TRUE(WIFSIGNALED(killed.Reap()));
  }
  // The four are the store, the two decoys and the dead writer's temporary file.
  EXPECT_EQ(Entries(), 4u) << "the killed write left its temporary file";

  Writer live(path, false);
  ASSERT_TRUE(live.Waiting());
  // The live writer has added a fifth entry by now; removing the dead one's file brings the count
  // back to four.
  EXPECT_EQ(RemoveInterruptedWrites(path), 1);
  EXPECT_EQ(Entries(), 4u) << "the live write's temporary file stays";
  live.GoOn();
  EXPECT_EQ(live.Reap(), 0);
  EXPECT_EQ(Content(path), "new");
  // The finished write renamed its temporary file onto the store, which leaves the store and the
  // two decoys.
  EXPECT_EQ(Entries(), 3u);
  EXPECT_EQ(RemoveInterruptedWrites(path), 0);
  EXPECT_EQ(RemoveInterruptedWrites(m_folder / "missing" / "store"), 0);
}

}  // namespace
}  // namespace qor
