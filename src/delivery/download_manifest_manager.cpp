/*
 * Queues each manifest request as a task for a worker thread and reports the ended task on the
 * main thread. DownloadManifest wraps the request and pushes it; the completion message brings the
 * same task back to OnTaskComplete, which reads the outcome from it and then frees it. The
 * catalogue sees the manager only once its worker has started, and no longer once shutdown begins.
 */
#include "delivery/download_manifest_manager.h"

#include <new>

#include "delivery/download_manifest_task.h"
#include "storage/preferences.h"

namespace qor {
namespace {

constexpr char kManifestWorkerName[] = "DownloadManifestManager";

}  // namespace

CDownloadManifestManager::~CDownloadManifestManager() {
  // The task manager's own destructor stops the worker.
  if (GetManifestManagerServices() == this) SetManifestManagerServices(nullptr);
}

HRESULT CDownloadManifestManager::Init() {
  if (FAILED(ISingletonPattern<CDownloadManifestManager>::Init())) return E_FAIL;
  // The handler is in place before the worker that will post to it exists.
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CDownloadManifestManager::OnTaskComplete);
  const HRESULT result = CTaskManager::Init(kManifestWorkerName);
  if (SUCCEEDED(result)) SetManifestManagerServices(this);
  return result;
}

HRESULT CDownloadManifestManager::Shutdown() {
  // Withdrawn before the worker stops, so the catalogue no longer finds a manager that is shutting
  // down; another manager's registration is left alone.
  if (GetManifestManagerServices() == this) SetManifestManagerServices(nullptr);
  return CTaskManager::Shutdown();
}

HRESULT CDownloadManifestManager::DownloadManifest(const CStringW& gameId,
                                                   std::unique_ptr<CWebServiceRequest>& request) {
  if (!request) return E_INVALIDARG;
  // Null when memory runs out, so the caller gets E_OUTOFMEMORY instead of an
  // unwinding.
  std::unique_ptr<CDownloadManifestTask> task(new (std::nothrow) CDownloadManifestTask());
  if (!task) return E_OUTOFMEMORY;
  const int curlDebugLevel = CPreferences::GetInstance()->GetCurlDebugLevel();
  if (const HRESULT result = task->Init(++m_taskCount, gameId, request, curlDebugLevel);
      FAILED(result)) {
    return result;
  }
  // Has to precede the push, which gives the task away.
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

bool CDownloadManifestManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  auto* task = dynamic_cast<CDownloadManifestTask*>(payload->GetTask());
  if (task == nullptr) {
    payload->ClearTask();  // a task of another kind is still ours to free
    return true;
  }
  // Holds nothing after a success; some failures leave no number either, and then only the result
  // tells of them.
  if (const std::optional<int> failCode = task->GetFailCode()) {
    if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
      client->SetFailCode(*failCode, task->GetGameId());
    }
  }
  if (IManifestReceiverServices* receiver = GetManifestReceiverServices()) {
    receiver->DownloadManifestComplete(task->GetResult(), task->GetGameId(), task->GetXMLHelper());
  }
  // Last, because the result, id and reply above are read from the task.
  payload->ClearTask();
  return true;
}

}  // namespace qor
