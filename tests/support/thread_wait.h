// Whether a thread of the test process waits in the kernel on a lock (a futex
// wait), read from /proc/self/task/<id>/syscall. A test that must show that a
// call waits for a lock another thread holds watches the calling thread until
// it waits there, with a deadline, instead of holding the lock for a guessed
// time. Any thread may ask about any thread of the process.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace qor::test {

// True while `thread` (a kernel thread id, gettid()) is inside a futex call:
// the way a contended mutex waits. The file says "running" otherwise.
inline bool IsWaitingOnFutex(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return static_cast<bool>(file >> number) && number == SYS_futex;
}

// Watches `thread` until it waits on a futex; false when it has not by the
// deadline.
inline bool WaitUntilWaitingOnFutex(pid_t thread, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!IsWaitingOnFutex(thread)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // between two looks
  }
  return true;
}

}  // namespace qor::test
