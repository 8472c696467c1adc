// A helper program beside the test program, run as a child process whose
// standard output the test reads line by line. The child is killed and
// reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_home.h"

extern char** environ;

namespace qor::test {

class ChildWithOutput {
 public:
  ChildWithOutput(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    m_output = fds[0];
    std::vector<std::string> words = {BesideTestProgram(program).string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~ChildWithOutput() {
    if (m_pid > 0) {
      Kill();
      Wait();
    }
    if (m_output >= 0) ::close(m_output);
  }
  ChildWithOutput(const ChildWithOutput&) = delete;
  ChildWithOutput& operator=(const ChildWithOutput&) = delete;

  bool started() const { return m_pid > 0; }
  // The next line of output without its end; empty at the end of output.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(m_output, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Every remaining line.
  std::vector<std::string> ReadAll() {
    std::vector<std::string> lines;
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) lines.push_back(line);
    return lines;
  }
  // Sends SIGKILL; Wait reaps the child.
  void Kill() {
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
  }
  // The wait status.
  int Wait() {
    int status = -1;
    if (m_pid > 0) ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_output = -1;
};

}  // namespace qor::test
