// CDownloadManifestManager: runs manifest requests on a worker thread of its
// own ("DownloadManifestManager").
//
// The game database prepares a game's manifest request and hands it over
// with DownloadManifest; the manager queues a CDownloadManifestTask (ids 1,
// 2, 3, ... in call order; one at a time, in queue order). When a task has
// ended, OnTaskComplete on the main thread first records the failure number
// the task left for the game through the client (catalogue_services.h), then
// gives the result, the wrap id and the reply to the manifest receiver (the
// game database), and frees the task.
//
// Ownership: a queued task owns its request. CancelAllTasks and Shutdown
// drop queued tasks unrun, without a result, and their requests with them.
//
// Threads: Init, Shutdown, DownloadManifest, CancelAllTasks and
// OnTaskComplete run on the main thread. The application core owns the
// manager; it registers itself as the catalogue's manifest manager from Init
// to Shutdown, and is reachable through GetInstance.
#pragma once

#include <memory>

#include "catalogue/catalogue_services.h"
#include "core/cstring.h"
#include "core/singleton.h"
#include "core/task_manager.h"

namespace qor {

class CDownloadManifestManager : public CTaskManager,
                                 public ISingletonPattern<CDownloadManifestManager>,
                                 public IManifestManagerServices {
 public:
  CDownloadManifestManager() = default;
  ~CDownloadManifestManager() override;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL at once when one is registered), routes
  // task completion to OnTaskComplete and starts the worker; the worker's
  // start result.
  virtual HRESULT Init();
  HRESULT Shutdown() override;

  // E_INVALIDARG for a null request; E_OUTOFMEMORY when no task can be made;
  // otherwise the task's Init or the queue's failure, or S_OK when queued.
  // The request is taken only on S_OK.
  HRESULT DownloadManifest(const CStringW& gameId,
                           std::unique_ptr<CWebServiceRequest>& request) override;
  HRESULT CancelAllTasks() override { return ITaskManager::CancelAllTasks(); }

  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;

 private:
  int m_taskCount = 0;  // the last id handed out; main thread only
};

}  // namespace qor
