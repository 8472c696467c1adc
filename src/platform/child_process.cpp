/*
 * Starts programs with posix_spawn, reaps them and finds where they are installed. Both starters
 * go through Spawn, which builds argv and applies SpawnAttributes; they differ in the file actions
 * they pass, none or those of CloseOtherDescriptors. The id they return goes to WaitForProcess,
 * directly or through ReleaseProcess, which waits on a detached thread. Spawn does no PATH search,
 * so a bare name is first turned into a path by FindInstalledProgram.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/detached_process.h"
#include "platform/folders.h"

extern char** environ;

namespace qor::platform {
namespace {

// Spawn attributes that give the child a clean signal state: whatever this
// process blocks or ignores (a GUI program ignores SIGPIPE) is not the
// child's business.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&m_attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    sigset_t all;
    sigfillset(&all);
    // The disposition of these two signals cannot be changed, so they are left out of the set to
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&m_attributes, &all);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* Get() const { return &m_attributes; }

 private:
  posix_spawnattr_t m_attributes;
};

// The file actions that close every descriptor above 2 in the child.
class CloseOtherDescriptors {
 public:
  CloseOtherDescriptors() {
    posix_spawn_file_actions_init(&m_actions);
    posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
  }
  ~CloseOtherDescriptors() { posix_spawn_file_actions_destroy(&m_actions); }
  CloseOtherDescriptors(const CloseOtherDescriptors&) = delete;
  CloseOtherDescriptors& operator=(const CloseOtherDescriptors&) = delete;

  const posix_spawn_file_actions_t* Get() const { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
};

std::optional<pid_t> Spawn(const std::string& program, const std::vector<std::string>& arguments,
                           const posix_spawn_file_actions_t* actions, int* error) {
  std::vector<char*> argv;
  // Room for the program's name and the closing null besides the arguments: two arguments make
  // four entries. The entries point into the caller's strings, which must stay unchanged until
  // posix_spawn returns.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const SpawnAttributes attributes;
  pid_t child = 0;
  const int result =
      posix_spawn(&child, program.c_str(), actions, attributes.Get(), argv.data(), environ);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (result != 0) {
    if (error) *error = result;
    return std::nullopt;
  }
  return child;
}

}  // namespace

std::optional<pid_t> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments, int* error) {
  return Spawn(program, arguments, nullptr, error);
}

std::optional<pid_t> StartProcessWithStandardDescriptors(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         int* error) {
  const CloseOtherDescriptors actions;
  return Spawn(program, arguments, actions.Get(), error);
}

int WaitForProcess(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal handler that runs during the wait can interrupt it, and the wait starts again;
    // another error, such as ECHILD for a child already reaped, ends it.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

void ReleaseProcess(pid_t child) {
  std::thread([child] { WaitForProcess(child); }).detach();
}

std::string FindInstalledProgram(const std::string& name) {
  const auto runnable = [](const std::filesystem::path& path) {
    // X_OK alone would also accept a folder that may be entered.
    return ::access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path);
  };
  const std::filesystem::path self = ExecutablePath();
  if (!self.empty() && runnable(self.parent_path() / name)) return self.parent_path() / name;
  const char* path = ::getenv("PATH");
  // An unset PATH becomes an empty search text, for which FindProgramOnPath returns an empty
  // string.
  return FindProgramOnPath(name, path != nullptr ? path : "");
}

}  // namespace qor::platform
