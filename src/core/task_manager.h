// Tasks and task managers: background work cut into prioritised tasks.
//
// A task manager owns a queue of tasks and one worker thread. The worker takes
// the queued task of highest priority (first pushed first among equals),
// posts a task-start payload, runs Execute, and posts a task-complete payload
// that carries the task and Execute's result. Both payloads go through the
// task's own sender, so the caller registers the manager as the task's
// receiver before pushing it; the manager's handlers then run on the main
// thread, and the task-complete handler frees the task (ClearTask).
//
// Ownership: PushTask takes the task. The queue owns queued tasks; a task
// refused as a duplicate, removed by CancelTask / CancelAllTasks, or still
// queued when the manager is destroyed is freed by the manager. The worker owns
// the running task and gives it up with its completion payload.
//
// Threads: PushTask, CancelTask, CancelAllTasks, Init and Shutdown are called on
// the main thread; the worker loop runs on the manager's thread. The queue and
// the running-task reference are touched only under the manager's lock. A
// running task's Cancel is called from the main thread while its Execute runs
// on the worker, and must be safe for that.
//
// A derived manager registers its handlers (at least task complete) before it
// pushes its first task, and calls Shutdown before its own members go.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "core/result_codes.h"
#include "core/threads.h"
#include "core/threadsafe_message.h"

namespace qor {

class ITask : public CThreadsafeMessageSender {
 public:
  virtual int GetId() const = 0;
  // Larger runs earlier.
  virtual int GetPriority() const = 0;
  // What the task carries for its manager, e.g. the callback to notify.
  virtual void* GetData() const = 0;
  // The task class's name, e.g. L"CDownloadTask".
  virtual const wchar_t* get_type() const = 0;
  // The work; runs on the worker thread.
  virtual HRESULT Execute() = 0;
  // Asks a running Execute to return early; called from another thread.
  virtual HRESULT Cancel() = 0;
};

class ITaskManager {
 public:
  ITaskManager() = default;
  virtual ~ITaskManager() = default;
  ITaskManager(const ITaskManager&) = delete;
  ITaskManager& operator=(const ITaskManager&) = delete;

  virtual HRESULT Init(const char* name) = 0;
  virtual HRESULT Shutdown() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // E_INVALIDARG for null. A task whose id equals a queued task's is freed and
  // S_OK returned; otherwise it is queued before the first task of strictly
  // lower priority, S_OK. A running task of the same id does not block it.
  HRESULT PushTask(std::unique_ptr<ITask> task);
  // Moves the front task into *out; false when the queue is empty or out null.
  bool PopTask(std::unique_ptr<ITask>* out);
  // The running task with that id gets Cancel and its result is returned;
  // otherwise the first queued task with that id is freed unrun, and S_FALSE.
  HRESULT CancelTask(int id);
  // Cancel on the running task and every queued task freed unrun; the Cancel
  // result, S_FALSE when nothing was running.
  HRESULT CancelAllTasks();

 protected:
  std::deque<std::unique_ptr<ITask>> m_queue;  // front runs next
  ITask* m_runningTask = nullptr;              // owned by the worker while it runs
};

class CTaskManager : public ITaskManager, public CThreadsafeMessageReceiver {
 public:
  CTaskManager() = default;
  ~CTaskManager() override;

  // Publishes the receiver under `name` (its failure is logged, not returned)
  // and starts the worker. E_INVALIDARG for a null name, E_FAIL when the
  // worker thread cannot be created.
  HRESULT Init(const char* name) override;
  // Forgets the receiver's name, cancels the running task and waits until the
  // worker has ended (after that task's Execute returned). Queued tasks stay
  // queued and are not run. An idle worker is woken from its wait between two
  // looks at the queue, so a shutdown never waits out the poll interval.
  HRESULT Shutdown() override;
  void Lock() override { m_lock.Lock(); }
  void Unlock() override { m_lock.Unlock(); }

 private:
  static unsigned int WorkerLoop(void* self);
  // Takes the front task and records it as running in one step, so that a
  // CancelTask cannot fall between the two.
  std::unique_ptr<ITask> StartNextTask();
  void RunTask(std::unique_ptr<ITask> task);

  CCriticalSection m_lock;
  int m_pollInterval = 100;  // milliseconds between looks at an empty queue
  CThread m_thread;
  bool m_workerStarted = false;
  bool m_stopping = false;  // under the lock: Shutdown has begun, start no task
  // The idle worker's wait between looks at the queue, cut short by Shutdown.
  std::mutex m_idleLock;
  std::condition_variable m_idleWake;
  bool m_wakeToStop = false;  // under m_idleLock
};

}  // namespace qor
