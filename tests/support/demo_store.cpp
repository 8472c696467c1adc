/*
 * Runs a Python script as a child process with its standard output on a pipe, and takes the first
 * line it prints as the base address for file URLs. The constructor blocks until that line or the
 * end of output arrives, so a finished constructor means the address is known or the start failed.
 * The child gets the log path as an argument, and RequestLog reads that file afresh on each call.
 */
#include "support/demo_store.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support/source_folder.h"
#include "support/test_python.h"

extern char** environ;

namespace qor::test {
namespace {

// Reads one line from a descriptor, byte by byte so nothing past it is taken.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

DemoStore::DemoStore(const std::filesystem::path& root) : m_log(root.string() + ".requests.log") {
  // A new store has heard nothing yet, also when an earlier test in this
  // process used the same folder.
  std::error_code error;
  // The error_code form keeps a log that cannot be removed from throwing.
  std::filesystem::remove(m_log, error);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

  const std::string script = (test::SourceDir() / "demo-store" / "store.py").string();
  std::vector<std::string> args = {test::PythonInterpreter(),
                                   script,
                                   "--port",
                                   "0",
                                   "--root",
                                   root.string(),
                                   "--log",
                                   m_log.string(),
                                   "--stop-with-parent"};
  // These pointers borrow the strings in args, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned =
      posix_spawnp(&m_pid, test::PythonInterpreter(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end still open, a child that died silently would leave ReadLine
  // waiting forever.
  close(pipeFds[1]);
  if (spawned != 0) {
    m_pid = -1;
    close(pipeFds[0]);
    return;
  }
  m_address = ReadLine(pipeFds[0]);
  close(pipeFds[0]);
}

DemoStore::~DemoStore() {
  // A pid of -1 passed to kill would signal every process the user may signal.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  waitpid(m_pid, &status, 0);
}

std::string DemoStore::FileUrl(const std::string& relativePath, const std::string& switches) const {
  // FileUrl("a.bin", "cut=100") gives the address followed by "/files/a.bin?cut=100"; nothing is
  // escaped here.
  return m_address + "/files/" + relativePath + (switches.empty() ? "" : "?" + switches);
}

std::vector<std::string> DemoStore::RequestLog() const {
  std::vector<std::string> lines;
  std::ifstream in(m_log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace qor::test
