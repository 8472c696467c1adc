// TaskManager: the worker thread of the page command handlers, published for
// thread-safe messages as "Handlers::TaskManager".
//
// Handlers run here the work that must not block the page (the start-up
// sequence's promotion requests, for example): RunTask queues a task, the
// worker runs queued tasks one after the other, and OnTaskComplete, on the
// main thread and in the order the worker posted, calls the queuing handler
// back (CHandlerTask) and frees the task.
//
// Ownership: the controller holds the one instance by value; it is also
// reachable as ISingletonPattern<TaskManager>::GetInstance() once Init has
// run. Tasks belong to the manager from RunTask on.
//
// Threads: Init, Shutdown, RunTask and the message handlers run on the main
// thread. Shutdown may be called any number of times, and must be called
// before the databases that tasks write are closed; the destructor calls it
// too.
#pragma once

#include <memory>

#include "core/singleton.h"
#include "core/task_manager.h"

namespace qor {

class TaskManager : public CTaskManager, public ISingletonPattern<TaskManager> {
 public:
  static constexpr char kReceiverName[] = "Handlers::TaskManager";

  TaskManager() = default;
  ~TaskManager() override;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL, and no worker, when one is registered),
  // routes task start and task complete here, and starts the worker; the
  // worker's start result.
  virtual HRESULT Init();
  // Cancels the running task and ends the worker; queued tasks stay queued
  // and are freed with the manager. From here on no handler is called back:
  // a completion still on its way frees its task unheard. Safe to repeat,
  // and before Init.
  HRESULT Shutdown() override;

  // Queues the task with this manager as its receiver. E_INVALIDARG for null;
  // a task refused by the queue is freed and its code returned; a task whose
  // id equals a queued task's is dropped and S_OK returned.
  HRESULT RunTask(std::unique_ptr<ITask> task);

  bool OnTaskStart(IThreadsafeMessagePayload* payload) override;
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;
};

}  // namespace qor
