// CInstallManager: installs downloaded games and removes their installers'
// folders, one task at a time on a worker thread of its own
// ("InstallManager").
//
// The game database asks for an installation with RunInstaller and for the
// removal of an installer's folder with RunInstallerCleanup; each call queues
// one task (ids 1, 2, 3, ... for both kinds, in call order) and writes its id
// through the caller's pointer, which is how the record later recognises the
// reports of its own task. The manager reports each queued task's completion
// to the callback given with it, on the main thread, exactly once, and frees
// the task after it; a begin comes before it once, except for an
// installation whose archive failed its signature check (exit code 766),
// which ends without one. The game database removes a
// queued installation again with CancelTask.
//
// Ownership: the application core owns the manager for the life of the
// process and reaches it through GetInstance. The manager owns its tasks; the
// callbacks are borrowed and must outlive the tasks given them.
//
// Threads: Init, Shutdown, RunInstaller, RunInstallerCleanup and the task
// handlers run on the main thread; the tasks' Execute on the worker.
#pragma once

#include "catalogue/catalogue_services.h"
#include "catalogue/install_callbacks.h"
#include "core/cstring.h"
#include "core/singleton.h"
#include "core/task_manager.h"

namespace qor {

class CInstallManager : public CTaskManager,
                        public ISingletonPattern<CInstallManager>,
                        public IInstallManagerServices {
 public:
  CInstallManager() = default;
  ~CInstallManager() override;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL at once when one is registered), routes
  // task start and completion to OnTaskStart and OnTaskComplete, and starts
  // the worker; on success it is the catalogue's install manager
  // (catalogue_services.h) until Shutdown. The worker's start result.
  virtual HRESULT Init();
  // Asks the running task to stop (the install tasks cannot be interrupted,
  // so this does nothing to them); S_OK. The worker is stopped when the
  // manager is destroyed, after the running task has ended.
  HRESULT Shutdown() override;

  // Queues the installation of the game's archive. E_INVALIDARG for a null
  // pointer or text or callback; E_OUTOFMEMORY when no task can be made.
  // S_FALSE, and no task and no report, when the game's stored record cannot
  // be opened (the task id was written all the same). Otherwise the queue's
  // result. The bundle goes into the folder of the bundle path of the game's
  // record in the game database (game_db_services.h), else into the game
  // install folder of the preferences.
  HRESULT RunInstaller(int* taskId, const CStringW& wrapId, const wchar_t* installerPath,
                       const wchar_t* installerOptions, IInstallCallback* callback) override;
  // Queues the removal of the folder that holds `path`. E_INVALIDARG for a
  // null pointer, path or callback; E_OUTOFMEMORY when no task can be made;
  // otherwise the queue's result. The keep flag is stored, not consulted.
  HRESULT RunInstallerCleanup(int* taskId, const CStringW& wrapId, const wchar_t* path, bool keep,
                              IInstallCleanupCallback* callback) override;
  // A queued task is freed unrun, without reports, S_FALSE; the running one
  // is asked to stop (which does nothing to these tasks).
  HRESULT CancelTask(int taskId) override { return ITaskManager::CancelTask(taskId); }

  bool OnTaskStart(IThreadsafeMessagePayload* payload) override;
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;

 private:
  int m_taskCount = 0;  // the last id handed out; main thread only
};

}  // namespace qor
