// Runs a test program as a child process with its output captured, every wait
// bounded by a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace qor::test {

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts `words` (a program and its arguments) with this process's
  // environment changed by `environment`; false when it could not start.
  bool Start(const std::vector<std::string>& words,
             const std::map<std::string, std::string>& environment = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (environment.count(text.substr(0, text.find('='))) == 0) variables.push_back(text);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int result = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_out = pipeFds[0];
    if (result != 0) m_pid = -1;
    return result == 0;
  }

  // Reads output until a line is complete; "" when none came in time.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_output.find('\n') == std::string::npos) {
      if (!ReadSome(deadline)) return "";
    }
    const std::size_t end = m_output.find('\n');
    std::string line = m_output.substr(0, end);
    m_output.erase(0, end + 1);
    return line;
  }

  // Waits for the program to end and returns all it wrote (after any lines
  // already read); *status gets its exit status, 128 + the signal that ended
  // it, or -1 when it did not end in time (it is killed then).
  std::string Finish(int* status, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(deadline)) {
    }
    *status = -1;
    if (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      ::waitpid(m_pid, &raw, 0);
      m_pid = -1;
      *status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
    }
    return std::exchange(m_output, std::string());
  }

 private:
  // False at the end of the output or at the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{m_out, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t count = ::read(m_out, buffer, sizeof(buffer));
    if (count <= 0) return false;
    m_output.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
};

}  // namespace qor::test
