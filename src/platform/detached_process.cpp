#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/unique_fd.h"

extern char** environ;

namespace qor::platform {
namespace {

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecDetached(const char* program, char* const argv[], int reportFd,
                               const sigset_t& emptyMask) {
  // The standard descriptors go to /dev/null, so a reader of the starter's
  // output is not kept waiting by the program; every other descriptor but the
  // report pipe (close-on-exec) is closed, so the program holds none of the
  // starter's files or sockets.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  if (reportFd > 3) ::close_range(3, static_cast<unsigned int>(reportFd) - 1, 0);
  ::close_range(static_cast<unsigned int>(reportFd) + 1, ~0U, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
  ::sigprocmask(SIG_SETMASK, &emptyMask, nullptr);
  ::execve(program, argv, environ);
  const int error = errno;
  ssize_t ignored = ::write(reportFd, &error, sizeof(error));
  (void)ignored;
  ::_exit(127);
}

// A starter whose standard descriptors are closed gets the pipe there, where
// the program's /dev/null would replace it: moved above them.
int AboveStandardDescriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

bool StartDetachedProcess(const std::string& program, int* error) {
  // Everything the children need is prepared before the fork.
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  UniqueFd reportRead(AboveStandardDescriptors(pipeFds[0]));
  UniqueFd reportWrite(AboveStandardDescriptors(pipeFds[1]));
  if (!reportRead || !reportWrite) {
    *error = EMFILE;
    return false;
  }

  const pid_t middle = ::fork();
  if (middle < 0) {
    *error = errno;
    return false;
  }
  if (middle == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ExecDetached(program.c_str(), argv, reportWrite.Get(), emptyMask);
    if (grandchild < 0) {
      const int forkError = errno;
      ssize_t ignored = ::write(reportWrite.Get(), &forkError, sizeof(forkError));
      (void)ignored;
    }
    ::_exit(0);
  }
  reportWrite.Reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when exec succeeded.
  int reported = 0;
  std::size_t got = 0;
  for (;;) {
    const ssize_t count =
        ::read(reportRead.Get(), reinterpret_cast<char*>(&reported) + got, sizeof(reported) - got);
    if (count > 0) {
      got += static_cast<std::size_t>(count);
      if (got == sizeof(reported)) break;
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  if (got == 0) return true;
  *error = got == sizeof(reported) ? reported : EIO;
  return false;
}

std::string FindProgramOnPath(const std::string& name, const std::string& searchPath) {
  std::string_view folders = searchPath;
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace qor::platform
