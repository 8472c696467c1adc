/*
 * Checks process lookup both ways, from pid to name and from name to pid, against live processes
 * whose identity the test can establish by itself: its own, read from /proc/self/comm, and a
 * forked child that renames itself. The list and name calls return 0 or EINVAL and deliver through
 * an out-pointer, while the pid lookup returns the pid itself, with 0 for no match.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace {

std::string OwnCommandName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ProcessListTest, ListHoldsThisProcess) {
  std::vector<qor::platform::ProcessRecord> list;
  ASSERT_EQ(GetBSDProcessList(&list), 0);
  bool found = false;
  for (const auto& record : list) found = found || record.pid == getpid();
  EXPECT_TRUE(found);
  EXPECT_EQ(GetBSDProcessList(nullptr), EINVAL);
}

// A child process under a name no other process has, for as long as the
// object lives.
class NamedChild {
 public:
  explicit NamedChild(const char* name) {
    // The child gets 0 and stays in the loop below, so it never returns into the test runner; a
    // failed fork leaves -1, which the destructor skips.
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_NAME, name);
      for (;;) pause();
    }
  }
  ~NamedChild() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay in the process table as a zombie.
      waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid;
};

TEST(ProcessListTest, NameOfOwnPidAndPidOfAName) {
  std::optional<std::string> found;
  EXPECT_EQ(GetProcessNameForPid(getpid(), &found), 0);
  EXPECT_EQ(found, OwnCommandName());

  // Linux keeps 15 characters of a command name: the prefix takes 7, which leaves 8 for the pid.
  const std::string name = "qxtest-" + std::to_string(getpid());
  NamedChild child(name.c_str());
  ASSERT_GT(child.pid(), 0);
  // The child renames itself after fork: wait until the kernel shows the name.
  int pid = 0;
  // Gives up after 500 tries of 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && pid == 0; ++i) {
    pid = GetPidForProcessName(name.c_str());
    if (pid == 0) usleep(10000);
  }
  EXPECT_EQ(pid, child.pid());
  std::optional<std::string> childName;
  ASSERT_EQ(GetProcessNameForPid(child.pid(), &childName), 0);
  EXPECT_EQ(childName, name);
}

TEST(ProcessListTest, UnknownNamesAndPids) {
  EXPECT_EQ(GetPidForProcessName("no-such-process-name"), 0);
  EXPECT_EQ(GetPidForProcessName(""), 0);
  EXPECT_EQ(GetPidForProcessName(nullptr), 0);
  // Prefixes of a real name do not match: names compare exactly.
  const std::string name = OwnCommandName();
  EXPECT_EQ(GetPidForProcessName(name.substr(0, name.size() - 1).c_str()), 0);

  std::optional<std::string> name_of_unused = "untouched";
  // Linux pids stay far below this number, so it is valid but unused: the call succeeds and clears
  // the output.
  EXPECT_EQ(GetProcessNameForPid(0x7ffffff0, &name_of_unused), 0);
  EXPECT_EQ(name_of_unused, std::nullopt);
}

TEST(ProcessListTest, InvalidArgumentsLeaveTheOutputUntouched) {
  std::optional<std::string> name = "untouched";
  EXPECT_EQ(GetProcessNameForPid(0, &name), EINVAL);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(GetProcessNameForPid(getpid(), nullptr), EINVAL);
}

}  // namespace
