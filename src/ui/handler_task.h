// Work that a page command handler runs on the handlers' worker thread
// (TaskManager), and how the handler hears that it has ended.
//
// A handler that queues work derives its task from CHandlerTask, giving the
// task itself as the one to call back. When the task has ended, the task
// manager calls OnCallback(task id) on that handler, on the main thread, and
// then frees the task. A task that names no handler is freed without a call.
#pragma once

#include "core/task_manager.h"

namespace qor {

// Implemented by handlers that queue tasks. Main thread only.
class IHandlerTaskCallback {
 public:
  virtual void OnCallback(int taskId) = 0;

 protected:
  IHandlerTaskCallback() = default;
  ~IHandlerTaskCallback() = default;
  IHandlerTaskCallback(const IHandlerTaskCallback&) = default;
  IHandlerTaskCallback& operator=(const IHandlerTaskCallback&) = default;
};

class CHandlerTask : public ITask {
 public:
  // `handler` is borrowed: handlers live as long as the controller, whose
  // task manager ends before they go. Null for no callback.
  explicit CHandlerTask(IHandlerTaskCallback* handler) : m_handler(handler) {}

  IHandlerTaskCallback* GetHandler() const { return m_handler; }
  // The handler to call back.
  void* GetData() const override { return m_handler; }

 private:
  IHandlerTaskCallback* const m_handler;
};

}  // namespace qor
