/*
 * Queues installation and clean-up tasks for the worker and turns its messages back into callback
 * calls. RunInstaller and RunInstallerCleanup build a task, number it from one shared counter,
 * register this manager as its receiver and push it. The start and completion messages then reach
 * OnTaskStart and OnTaskComplete, which tell the two kinds apart by dynamic_cast and call the
 * callback the task carries. An installation's target folder is settled here before queuing, from
 * the game's database record or the preferences.
 */
#include "delivery/install_manager.h"

#include <memory>
#include <new>
#include <utility>

#include "catalogue/game_entry.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "delivery/install_task.h"
#include "net/game_db_services.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"

namespace qor {
namespace {

constexpr char kInstallWorkerName[] = "InstallManager";

// The bundle path of the game's record in the game database; empty when the
// database is not there, does not know the game, or the record has none.
CStringW RecordedBundlePath(const CStringW& wrapId) {
  IGameDBServices* gameDb = GetGameDBServices();
  // The cast of a null pointer is null, so the one test below covers a missing database, an
  // unknown game and a record of another type.
  auto* record = dynamic_cast<CGameEntry*>(gameDb != nullptr ? gameDb->FindGame(wrapId) : nullptr);
  CStringW path = record != nullptr ? record->GetExePath() : CStringW();
  path.TrimRight(L'/');  // "/x/Game.app/" names the bundle, not a folder in it
  return path;
}

// A handle of the game's stored record, released when it goes out of scope.
class GameRecordHandle {
 public:
  explicit GameRecordHandle(const CStringW& wrapId) {
    // An empty wrap id would address the game data's root.
    if (!wrapId.IsEmpty()) {
      m_handle = CPersistenceManager::GetInstance()->OpenDataHandle(ePersistentDataType_GameData,
                                                                    wrapId, false);
    }
  }
  ~GameRecordHandle() {
    if (m_handle) m_handle->Release();
  }
  // A copy would release the same stored record a second time.
  GameRecordHandle(const GameRecordHandle&) = delete;
  GameRecordHandle& operator=(const GameRecordHandle&) = delete;

  // Test this before using the arrow operator, which does not check the handle itself.
  explicit operator bool() const { return m_handle && m_handle->IsOpen(); }
  CPersistentDataHandle* operator->() const { return m_handle.get(); }

 private:
  PersistentDataHandlePtr m_handle;
};

}  // namespace

// A manager whose Init failed was never published, so the comparison keeps its end from
// withdrawing another one that was.
CInstallManager::~CInstallManager() {
  // The task manager's own destructor stops the worker.
  if (GetInstallManagerServices() == this) SetInstallManagerServices(nullptr);
}

HRESULT CInstallManager::Init() {
  if (FAILED(ISingletonPattern<CInstallManager>::Init())) return E_FAIL;
  // Both handlers are in place before the worker starts, and the manager is published only once
  // the worker runs.
  RegisterHandlerFunc(eThreadsafeMessageTaskStart, &CInstallManager::OnTaskStart);
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CInstallManager::OnTaskComplete);
  const HRESULT result = CTaskManager::Init(kInstallWorkerName);
  if (SUCCEEDED(result)) SetInstallManagerServices(this);
  return result;
}

HRESULT CInstallManager::Shutdown() {
  if (GetInstallManagerServices() == this) SetInstallManagerServices(nullptr);
  Lock();
  if (m_runningTask != nullptr) m_runningTask->Cancel();
  Unlock();
  return S_OK;
}

HRESULT CInstallManager::RunInstaller(int* taskId, const CStringW& wrapId,
                                      const wchar_t* installerPath, const wchar_t* installerOptions,
                                      IInstallCallback* callback) {
  // Refused before the counter moves, so a bad call uses up no id and leaves the caller's id as it
  // was.
  if (taskId == nullptr || installerPath == nullptr || installerOptions == nullptr ||
      callback == nullptr) {
    return E_INVALIDARG;
  }
  std::unique_ptr<CInstallTask> task(new (std::nothrow) CInstallTask());
  if (!task) return E_OUTOFMEMORY;
  *taskId = ++m_taskCount;
  if (const HRESULT result = task->Init(*taskId, wrapId, installerPath, installerOptions, callback);
      FAILED(result)) {
    return result;
  }

  {
    // The block releases the stored record before the task is queued.
    GameRecordHandle record(wrapId);
    if (!record) {
      LogQorErrorString(L"CInstallTask::Execute could not create game data pref %s",
                        wrapId.GetString());
      // S_FALSE passes SUCCEEDED, so a caller waiting for reports must compare against it. The id
      // stays used: if this call took 3, the next task gets 4.
      return S_FALSE;
    }
    record->SetStringValue(CStringW(c_GameDBWrapID), wrapId);
    CStringW version;
    // The version is optional: without it the installation still goes ahead.
    if (SUCCEEDED(GetClientVersion(version))) {
      record->SetStringValue(CStringW(L"InstallerVersion"), version);
    }
  }

  CStringW target;
  const CStringW installed = RecordedBundlePath(wrapId);
  if (!installed.IsEmpty()) {
    // A recorded "/x/Game.app/" arrives here as "/x/Game.app", which makes the target "/x".
    CQORFile::QorPathRemoveFileSpec(installed, target);
    LogQorErrorString(L"Existing game installation found at %s %s", target.GetString(),
                      wrapId.GetString());
    // Lets the task accept this bundle as the game's own by path, even when the bundle names no
    // wrap id.
    task->SetRecordedBundlePath(installed);
  } else {
    // With no recorded path, a bundle of the same name found there is replaced only if it names
    // this wrap id.
    target = CPreferences::GetInstance()->GetGameInstallPath();
    LogQorErrorString(L"Existing game installation not found %s", wrapId.GetString());
  }
  task->SetTargetPath(target.GetString());
  // Registered before the push, because the worker may take up the task at once and its messages
  // need a receiver.
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

HRESULT CInstallManager::RunInstallerCleanup(int* taskId, const CStringW& wrapId,
                                             const wchar_t* path, bool keep,
                                             IInstallCleanupCallback* callback) {
  if (taskId == nullptr || path == nullptr || callback == nullptr) return E_INVALIDARG;
  std::unique_ptr<CInstallCleanupTask> task(new (std::nothrow) CInstallCleanupTask());
  if (!task) return E_OUTOFMEMORY;
  *taskId = ++m_taskCount;
  if (const HRESULT result = task->Init(*taskId, wrapId, path, keep, callback); FAILED(result)) {
    return result;
  }
  // Whether the folder may be removed is decided by the task on the worker, so a refused path
  // shows as E_FAIL in the completion, not in this call's result.
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

bool CInstallManager::OnTaskStart(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  ITask* task = payload->GetTask();
  if (auto* install = dynamic_cast<CInstallTask*>(task)) {
    // Only the task's own begin, posted once its archive checked out.
    if (dynamic_cast<CInstallBeginMessagePayload*>(payload) != nullptr) {
      install->GetCallback()->OnInstallBegin(install->GetId(), install->GetGameId().GetString());
    }
  } else if (auto* cleanup = dynamic_cast<CInstallCleanupTask*>(task)) {
    // A clean-up posts no begin of its own; the task manager's start message serves as one.
    cleanup->GetCallback()->OnInstallCleanupBegin(cleanup->GetId(),
                                                  cleanup->GetGameId().GetString());
  }
  return true;
}

bool CInstallManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  // The unchecked cast relies on Init routing only completion messages here.
  const int result = static_cast<CTaskCompleteMessagePayload*>(payload)->GetExitCode();
  ITask* task = payload->GetTask();
  if (auto* install = dynamic_cast<CInstallTask*>(task)) {
    // The result says only whether it failed, the exit code why: a bad signature gives 1 and 766.
    install->GetCallback()->OnInstallComplete(
        install->GetId(), result, static_cast<unsigned int>(install->GetExitCode()),
        install->GetGameId().GetString(), install->GetGameBundlePath().GetString());
  } else if (auto* cleanup = dynamic_cast<CInstallCleanupTask*>(task)) {
    cleanup->GetCallback()->OnInstallCleanupComplete(cleanup->GetId(), result,
                                                     cleanup->GetGameId().GetString());
  }
  // Comes last because the callbacks above are handed texts that belong to the task.
  payload->ClearTask();
  return true;
}

}  // namespace qor
