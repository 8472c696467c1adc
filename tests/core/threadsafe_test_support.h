// Helpers shared by the tests of thread-safe messages, task managers and
// timers: a task whose Execute the test controls, a receiver that records what
// reaches it, and a way to wait until the main-thread queue is empty.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/task_manager.h"
#include "core/threadsafe_message.h"
#include "platform/main_loop.h"
#include "support/main_thread_drain.h"

namespace qor::test {

inline constexpr std::chrono::seconds kGenerousWait{10};

// A flag that one thread raises and another waits for.
class Signal {
 public:
  void Raise() {
    std::lock_guard lock(m_mutex);
    m_raised = true;
    m_changed.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds wait = kGenerousWait) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return m_raised; });
  }
  bool IsRaised() {
    std::lock_guard lock(m_mutex);
    return m_raised;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

// What the tasks of one test did, in the order the worker did it.
struct TaskLog {
  std::mutex mutex;
  std::vector<int> executed;  // task ids, in the order Execute started
  std::atomic<int> destroyed{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> finished{0};  // Execute returned

  std::vector<int> Executed() {
    std::lock_guard lock(mutex);
    return executed;
  }
};

// A task that records itself in a log. When it has a gate, Execute waits
// until the gate is opened or the task is cancelled.
class TestTask : public ITask {
 public:
  TestTask(int id, int priority, TaskLog& log) : m_id(id), m_priority(priority), m_log(log) {}
  ~TestTask() override { ++m_log.destroyed; }

  // Execute raises `started` and then waits for `gate` (or Cancel).
  TestTask& HoldOn(Signal& started, Signal& gate) {
    m_started = &started;
    m_gate = &gate;
    return *this;
  }
  TestTask& ExitWith(HRESULT result) {
    m_exitCode = result;
    return *this;
  }
  TestTask& CancelAnswers(HRESULT result) {
    m_cancelResult = result;
    return *this;
  }

  int GetId() const override { return m_id; }
  int GetPriority() const override { return m_priority; }
  void* GetData() const override { return nullptr; }
  const wchar_t* get_type() const override { return L"TestTask"; }

  HRESULT Execute() override {
    {
      std::lock_guard lock(m_log.mutex);
      m_log.executed.push_back(m_id);
    }
    if (m_started) m_started->Raise();
    if (m_gate) m_gate->WaitFor();
    ++m_log.finished;
    return m_exitCode;
  }

  HRESULT Cancel() override {
    ++m_log.cancelled;
    if (m_gate) m_gate->Raise();
    return m_cancelResult;
  }

 private:
  int m_id;
  int m_priority;
  TaskLog& m_log;
  Signal* m_started = nullptr;
  Signal* m_gate = nullptr;
  HRESULT m_exitCode = S_OK;
  HRESULT m_cancelResult = S_OK;
};

}  // namespace qor::test
