#include "platform/process_list.h"

#include <gtest/gtest.h>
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

TEST(ProcessListTest, NameOfOwnPidAndPidOfOwnName) {
  const std::string name = OwnCommandName();
  ASSERT_FALSE(name.empty());

  std::optional<std::string> found;
  EXPECT_EQ(GetProcessNameForPid(getpid(), &found), 0);
  EXPECT_EQ(found, name);

  // Another process may share the test's name (ctest runs tests side by side),
  // so the answer is some process of that name.
  const int pid = GetPidForProcessName(name.c_str());
  ASSERT_NE(pid, 0);
  std::optional<std::string> nameOfFound;
  ASSERT_EQ(GetProcessNameForPid(pid, &nameOfFound), 0);
  EXPECT_EQ(nameOfFound, name);
}

TEST(ProcessListTest, UnknownNamesAndPids) {
  EXPECT_EQ(GetPidForProcessName("no-such-process-name"), 0);
  EXPECT_EQ(GetPidForProcessName(""), 0);
  EXPECT_EQ(GetPidForProcessName(nullptr), 0);
  // Prefixes of a real name do not match: names compare exactly.
  const std::string name = OwnCommandName();
  EXPECT_EQ(GetPidForProcessName(name.substr(0, name.size() - 1).c_str()), 0);

  std::optional<std::string> name_of_unused = "untouched";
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
