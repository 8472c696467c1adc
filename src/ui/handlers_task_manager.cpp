#include "ui/handlers_task_manager.h"

#include <utility>

#include "ui/handler_task.h"

namespace qor {

TaskManager::~TaskManager() {
  Shutdown();
}

HRESULT TaskManager::Init() {
  if (FAILED(ISingletonPattern<TaskManager>::Init())) return E_FAIL;
  RegisterHandlerFunc(eThreadsafeMessageTaskStart, &TaskManager::OnTaskStart);
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &TaskManager::OnTaskComplete);
  return CTaskManager::Init(kReceiverName);
}

HRESULT TaskManager::Shutdown() {
  // The base's stop is harmless to repeat: the name is forgotten, the lock
  // does nothing before Init, and an ended worker is not waited for again.
  return CTaskManager::Shutdown();
}

HRESULT TaskManager::RunTask(std::unique_ptr<ITask> task) {
  if (!task) return E_INVALIDARG;
  task->RegisterReceiver(this);
  // PushTask frees a task it refuses and drops a queued duplicate.
  return PushTask(std::move(task));
}

bool TaskManager::OnTaskStart(IThreadsafeMessagePayload*) {
  return true;
}

bool TaskManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  // A completion posted just before Shutdown still arrives afterwards; once
  // shut down (the receiver name is gone) no handler hears of its task, since
  // what a handler does next may reach stores that are closing.
  const bool shutDown = GetId().empty();
  // Only a task built to carry a handler says who to call back; the data of
  // any other task is never taken for one.
  if (const auto* task = dynamic_cast<const CHandlerTask*>(payload->GetTask());
      task != nullptr && !shutDown) {
    if (IHandlerTaskCallback* handler = task->GetHandler()) handler->OnCallback(task->GetId());
  }
  payload->ClearTask();
  return true;
}

}  // namespace qor
