/*
 * Runs queued tasks one at a time on a worker thread and hands each back by message. PushTask
 * keeps the queue in running order, StartNextTask moves the front task into the running slot, and
 * RunTask executes it and gives it away with its completion. One lock guards the queue, the
 * running task and the stop flag; a second guards just the wake flag of the idle wait, and the two
 * are taken in turn, not nested. Init has to come first, because it prepares the lock that the
 * other operations take.
 */
#include "core/task_manager.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/log.h"
#include "core/win32_compat.h"

namespace qor {
namespace {

// Holds a task manager's lock for the life of a scope.
class HeldTaskLock {
 public:
  explicit HeldTaskLock(ITaskManager& manager) : m_manager(manager) { m_manager.Lock(); }
  ~HeldTaskLock() { m_manager.Unlock(); }
  HeldTaskLock(const HeldTaskLock&) = delete;
  HeldTaskLock& operator=(const HeldTaskLock&) = delete;

 private:
  ITaskManager& m_manager;
};

}  // namespace

// ITaskManager --------------------------------------------------------------------------

HRESULT ITaskManager::PushTask(std::unique_ptr<ITask> task) {
  if (!task) return E_INVALIDARG;
  std::unique_ptr<ITask> refused;  // freed after the lock is released
  const HeldTaskLock lock(*this);
  const int id = task->GetId();
  const bool duplicate = std::any_of(m_queue.begin(), m_queue.end(),
                                     [id](const auto& queued) { return queued->GetId() == id; });
  if (duplicate) {
    refused = std::move(task);
  } else {
    const int priority = task->GetPriority();
    // Stopping at strictly lower priority keeps equals in push order: with 5, 3, 1 queued, a new 3
    // goes between 3 and 1. When nothing is lower, the search ends at the end and the task is
    // appended.
    const auto before =
        std::find_if(m_queue.begin(), m_queue.end(),
                     [priority](const auto& queued) { return queued->GetPriority() < priority; });
    m_queue.insert(before, std::move(task));
  }
  return S_OK;
}

bool ITaskManager::PopTask(std::unique_ptr<ITask>* out) {
  if (out == nullptr) return false;
  const HeldTaskLock lock(*this);
  if (m_queue.empty()) return false;
  *out = std::move(m_queue.front());
  // The move left a null pointer at the front; it must go before the lock is released, since the
  // searches dereference every entry.
  m_queue.pop_front();
  return true;
}

HRESULT ITaskManager::CancelTask(int id) {
  std::unique_ptr<ITask> removed;  // freed after the lock is released
  const HeldTaskLock lock(*this);
  // Cancel is called under the lock, so the worker cannot clear the slot and give the task away
  // meanwhile. A running task takes precedence over a queued one with the same id.
  if (m_runningTask != nullptr && m_runningTask->GetId() == id) return m_runningTask->Cancel();
  const auto found = std::find_if(m_queue.begin(), m_queue.end(),
                                  [id](const auto& queued) { return queued->GetId() == id; });
  if (found != m_queue.end()) {
    removed = std::move(*found);
    m_queue.erase(found);
  }
  return S_FALSE;
}

HRESULT ITaskManager::CancelAllTasks() {
  std::deque<std::unique_ptr<ITask>> removed;  // freed after the lock is released
  const HeldTaskLock lock(*this);
  // Cancelling and emptying the queue share one hold of the lock, so the worker cannot start a
  // queued task in between.
  const HRESULT result = m_runningTask != nullptr ? m_runningTask->Cancel() : S_FALSE;
  removed.swap(m_queue);
  return result;
}

// CTaskManager ------------------------------------------------------------------------------

CTaskManager::~CTaskManager() {
  // Skipped after an explicit Shutdown, which clears the flag.
  if (m_workerStarted) Shutdown();
}

HRESULT CTaskManager::Init(const char* name) {
  dprintfwFunc(L"entered CTaskManager::Init()\n");
  if (name == nullptr) return E_INVALIDARG;
  // The lock and both stop flags must be ready before the thread starts, because the worker reads
  // them at once.
  m_lock.Initialize();
  m_stopping = false;
  {
    const std::lock_guard idle(m_idleLock);
    m_wakeToStop = false;
  }
  CThreadsafeMessageReceiver::Init(name);
  m_workerStarted = m_thread.Run(&CTaskManager::WorkerLoop, this);
  const HRESULT result = m_workerStarted ? S_OK : E_FAIL;
  dprintfwFunc(L"exited CTaskManager::Init() - hr=0x%x\n", result);
  return result;
}

HRESULT CTaskManager::Shutdown() {
  CThreadsafeMessageReceiver::Shutdown();
  {
    const HeldTaskLock lock(*this);
    // Raised before the cancel, so a worker freed early by it starts nothing
    // more from the queue.
    m_stopping = true;
    if (m_runningTask != nullptr) m_runningTask->Cancel();
  }
  {
    const std::lock_guard idle(m_idleLock);
    // Set under the lock that the waiting worker uses, so the notification cannot fall between its
    // test of the flag and its sleep.
    m_wakeToStop = true;
  }
  m_idleWake.notify_all();
  m_thread.Stop();
  m_workerStarted = false;
  return S_OK;
}

unsigned int CTaskManager::WorkerLoop(void* self) {
  auto* manager = static_cast<CTaskManager*>(self);
  while (!manager->m_thread.TimeToStop()) {
    if (std::unique_ptr<ITask> task = manager->StartNextTask()) {
      manager->RunTask(std::move(task));
    } else {
      std::unique_lock idle(manager->m_idleLock);
      // Ends on the timeout or on the wake flag; PushTask does not notify, so a task pushed
      // meanwhile waits for the next look.
      manager->m_idleWake.wait_for(idle, std::chrono::milliseconds(manager->m_pollInterval),
                                   [manager] { return manager->m_wakeToStop; });
    }
  }
  return 0;
}

std::unique_ptr<ITask> CTaskManager::StartNextTask() {
  std::unique_ptr<ITask> task;
  const HeldTaskLock lock(*this);
  // PopTask takes the lock a second time on this thread, so the lock must allow re-entry by its
  // holder. An empty queue or a begun shutdown returns null.
  if (!m_stopping && PopTask(&task)) m_runningTask = task.get();
  return task;
}

void CTaskManager::RunTask(std::unique_ptr<ITask> task) {
  task->PostThreadsafeMessage(std::make_unique<CTaskStartMessagePayload>(task.get()));
  const HRESULT result = task->Execute();
  // No CancelTask may reach the task once its completion is on its way: the
  // receiver frees it.
  {
    const HeldTaskLock lock(*this);
    m_runningTask = nullptr;
  }
  // Taken before release() empties `task`. Once the message is posted the receiver may free the
  // task, so nothing here touches it afterwards.
  ITask& sender = *task;
  sender.PostThreadsafeMessage(
      std::make_unique<CTaskCompleteMessagePayload>(task.release(), result));
}

}  // namespace qor
