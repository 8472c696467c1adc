// Runs the test peer program (ipc_peer.cpp) as a child process and reads the
// line it writes when it is ready. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_home.h"

extern char** environ;

namespace qor::test {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts the peer with `arguments` (run through `prefix`, a program and its
  // arguments, when given) and returns its first line, or "" when none came.
  std::string Start(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& prefix = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "";
    std::vector<std::string> words = prefix;
    words.push_back(BesideTestProgram("ipc_peer").string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int result = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_out = pipeFds[0];
    if (result != 0) {
      m_pid = -1;
      return "";
    }
    return ReadLine();
  }

  // Waits for the peer to end: its exit status (128 + the signal that ended
  // it), or -1 when it did not end in time.
  int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (m_pid <= 0) return -1;
    // The output closes when the process ends.
    char buffer[256];
    pollfd entry{m_out, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return -1;
      if (::read(m_out, buffer, sizeof(buffer)) <= 0) break;
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The next line the peer writes, or "" when none came within ten seconds.
  std::string NextLine() { return ReadLine(); }
  // The next line, or "" when none was complete within `timeout`; a part of
  // a line read meanwhile is kept for the next call.
  std::string NextLine(std::chrono::milliseconds timeout) {
    return ReadLine(static_cast<int>(timeout.count()));
  }

  void Signal(int number) {
    if (m_pid > 0) ::kill(m_pid, number);
  }

 private:
  std::string ReadLine(int timeoutMs = 10000) {
    pollfd entry{m_out, POLLIN, 0};
    char c = 0;
    while (::poll(&entry, 1, timeoutMs) > 0 && ::read(m_out, &c, 1) == 1) {
      if (c == '\n') {
        std::string line;
        line.swap(m_partial);
        return line;
      }
      m_partial += c;
    }
    return "";
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_partial;
};

}  // namespace qor::test
