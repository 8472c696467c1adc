// Running a piece of a test as a user without root's rights, so a file of
// mode 000 really is unreadable to it.
//
// Tests run as root on the build machines, and root reads any file whatever
// its mode. When the process is root, the body runs in a forked child that
// gives the test's home to the user nobody and drops to that user; the home
// is given back once the child ends. Otherwise the body runs in the process
// itself. The body answers 0 for success; the child's answer is its exit
// status. Call from the test's main thread while no other thread of the test
// holds a lock the body needs (the child has only the calling thread).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "support/test_home.h"

namespace qor::test {

namespace as_other_user_detail {

inline void GiveTree(const std::filesystem::path& root, uid_t user, gid_t group) {
  std::error_code error;
  ::lchown(root.c_str(), user, group);
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    ::lchown(it->path().c_str(), user, group);
  }
}

}  // namespace as_other_user_detail

inline int RunAsOtherUser(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  const std::filesystem::path& home = TestHome();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    as_other_user_detail::GiveTree(home, kNobody, kNobody);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(125);
    }
    ::_exit(body());
  }
  int status = 0;
  const pid_t waited = ::waitpid(child, &status, 0);
  as_other_user_detail::GiveTree(home, ::geteuid(), ::getegid());
  if (waited != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qor::test
