/*
 * Wraps an XML-RPC request or a plain GET in a task, queues it, and turns the task's start and
 * completion messages into calls on the caller's callback. Both RunWebService forms register this
 * manager as receiver before PushTask takes the task away. The handlers find the callback through
 * the task's data pointer, so no table of running calls is kept.
 */
#include "net/web_service_manager.h"

#include <memory>
#include <new>
#include <utility>

#include "core/log.h"
#include "net/web_service_tasks.h"
#include "storage/preferences.h"

namespace qor {
namespace {

constexpr char kWebServiceWorkerName[] = "WebServiceManager";

// A new object, or null when memory runs out, so that the caller can answer
// E_OUTOFMEMORY instead of unwinding.
template <class T, class... Args>
std::unique_ptr<T> MakeTask(Args&&... args) {
  return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// The cast back from void* is valid only when GetData gave exactly an IWebServiceCallback pointer,
// so a task queued here must return that type or null.
IWebServiceCallback* CallbackOf(const ITask& task) {
  return static_cast<IWebServiceCallback*>(task.GetData());
}

}  // namespace

HRESULT CWebServiceManager::Init() {
  if (FAILED(ISingletonPattern<CWebServiceManager>::Init())) return E_FAIL;
  RegisterHandlerFunc(eThreadsafeMessageTaskStart, &CWebServiceManager::OnTaskStart);
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CWebServiceManager::OnTaskComplete);
  return CTaskManager::Init(kWebServiceWorkerName);
}

HRESULT CWebServiceManager::Shutdown() {
  dprintfwFunc(L"entered CWebServiceManager::Shutdown()\n");
  const HRESULT result = CTaskManager::Shutdown();
  dprintfwFunc(L"exited CWebServiceManager::Shutdown() hr = %ld\n", static_cast<long>(result));
  return result;
}

HRESULT CWebServiceManager::RunWebService(int* id, CWebServiceRequest* request,
                                          IWebServiceCallback* callback, bool ownsRequest) {
  // An owned request is freed on every path that does not hand it to a task.
  std::unique_ptr<CWebServiceRequest> owned(ownsRequest ? request : nullptr);
  // Tested after `owned` is set up, so a call refused for its id or callback still frees the
  // request.
  if (id == nullptr || request == nullptr || callback == nullptr) return E_INVALIDARG;
  std::unique_ptr<CWebServiceTask> task = MakeTask<CWebServiceTask>();
  if (!task) return E_OUTOFMEMORY;

  *id = ++m_taskCounter;
  HRESULT result = task->Init(*id, request, callback, ownsRequest);
  if (SUCCEEDED(result)) owned.release();  // the task owns it now
  // Set before PushTask, because afterwards the worker may already be running the request. The
  // pointer is still good if Init failed, as `owned` then holds it until the return.
  request->SetDebugOutputLevel(CPreferences::GetInstance()->GetCurlDebugLevel());
  if (SUCCEEDED(result)) {
    task->RegisterReceiver(this);
    result = PushTask(std::move(task));
  }
  return result;
}

HRESULT CWebServiceManager::RunWebService(PlainHTTPWebService* service,
                                          IWebServiceCallback* callback) {
  if (service == nullptr || callback == nullptr) return E_INVALIDARG;
  const int id = ++m_taskCounter;
  std::unique_ptr<PlainHTTPWebServiceTask> task =
      MakeTask<PlainHTTPWebServiceTask>(id, service, callback);
  if (!task) return E_OUTOFMEMORY;
  task->RegisterReceiver(this);
  const HRESULT result = PushTask(std::move(task));
  // Success codes of the queue are folded into S_OK.
  return FAILED(result) ? result : S_OK;
}

bool CWebServiceManager::OnTaskStart(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr || payload->GetTask() == nullptr) return true;
  ITask& task = *payload->GetTask();
  // The task is left in the payload: it has yet to run, and OnTaskComplete is what frees it.
  if (IWebServiceCallback* callback = CallbackOf(task)) callback->OnWebServiceBegin(task.GetId());
  return true;
}

bool CWebServiceManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr || payload->GetTask() == nullptr) return true;
  // A payload of another class has no exit code to report; the callback is skipped then, but the
  // task is still freed below.
  const auto* complete = dynamic_cast<CTaskCompleteMessagePayload*>(payload);
  if (IWebServiceCallback* callback = CallbackOf(*payload->GetTask()); callback && complete) {
    callback->OnWebServiceComplete(payload->GetTaskId(), complete->GetExitCode());
  }
  // Frees the task and, with it, a request it owns.
  payload->ClearTask();
  return true;
}

}  // namespace qor
