#include "delivery/download_manager.h"

#include <algorithm>
#include <new>
#include <utility>

#include "catalogue/game_entry.h"
#include "core/log.h"
#include "core/win32_compat.h"
#include "delivery/download_set_task.h"
#include "delivery/download_task.h"
#include "storage/preferences.h"

namespace qor {
namespace {

constexpr char kWorkerName[] = "DownloadManager";
// While a set downloads, its position is saved at most this often between
// the saves at segment starts and ends.
constexpr std::uint32_t kPositionSaveMilliseconds = 2000;

}  // namespace

CDownloadManager::~CDownloadManager() {
  if (GetDownloadManagerServices() == this) SetDownloadManagerServices(nullptr);
  StopProgressTimer();
}

HRESULT CDownloadManager::Init() {
  dprintfwFunc(L"entered CDownloadManager::Init()\n");
  if (FAILED(ISingletonPattern<CDownloadManager>::Init())) return E_FAIL;
  RegisterHandlerFunc(eThreadsafeMessageTaskStart, &CDownloadManager::OnTaskStart);
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CDownloadManager::OnTaskComplete);
  RegisterHandlerFunc(eThreadsafeMessageDownloadComplete, &CDownloadManager::OnDownloadComplete);
  RegisterHandlerFunc(eThreadsafeMessageDownloadValidating,
                      &CDownloadManager::OnDownloadValidating);
  RegisterHandlerFunc(eThreadsafeMessageSegmentStart, &CDownloadManager::OnSegmentStart);
  RegisterHandlerFunc(eThreadsafeMessageSegmentEnd, &CDownloadManager::OnSegmentEnd);
  const HRESULT result = CTaskManager::Init(kWorkerName);
  if (SUCCEEDED(result)) SetDownloadManagerServices(this);
  dprintfwFunc(L"exited CDownloadManager::Init() - hr=0x%x\n", static_cast<unsigned int>(result));
  return result;
}

HRESULT CDownloadManager::Shutdown() {
  dprintfwFunc(L"entered CDownloadManager::Shutdown()\n");
  if (GetDownloadManagerServices() == this) SetDownloadManagerServices(nullptr);
  StopProgressTimer();
  CTaskManager::Shutdown();
  m_callbacks.clear();
  m_records.clear();
  m_saved.clear();
  dprintfwFunc(L"exited CDownloadManager::Shutdown()\n");
  return S_OK;
}

// Starting downloads ----------------------------------------------------------------

HRESULT CDownloadManager::DownloadSet(CDownloadSet* set, int* taskId, IDownloadCallback* callback,
                                      int progressInterval, bool multiSegment, int option) {
  if (set == nullptr || callback == nullptr || taskId == nullptr) return E_INVALIDARG;
  // The task takes the game's identity from its record; nothing else may
  // receive a set download.
  auto* record = dynamic_cast<CGameEntry*>(callback);
  if (record == nullptr) return E_INVALIDARG;
  const int id = ++m_taskCount;
  *taskId = id;

  const CPreferences& preferences = *CPreferences::GetInstance();
  std::unique_ptr<CDownloadSetTask> task(new (std::nothrow) CDownloadSetTask());
  if (!task) return E_OUTOFMEMORY;
  HRESULT result = task->Init(
      id, set, callback, progressInterval, record->GetWrapId(), record->GetDownloadId(), option,
      multiSegment, preferences.GetCurlDebugLevel(), preferences.GetDownloaderDebugLevel());
  if (FAILED(result)) return result;
  if (preferences.GetForceMD5Failure()) task->SetForceMD5Failure();
  if (preferences.GetNoCDNSegmentFallbackFlag()) task->SetNoCDNSegmentFallback();
  if (preferences.GetSkipMD5CheckFlag()) task->SetSkipMD5Check();
  if (const int tries = preferences.GetMaxDownloadTries(); tries != 0) {
    task->SetMaxRetryCount(static_cast<unsigned int>(tries));
  }
  task->SetTestHooks(m_hooks);

  m_callbacks[id] = callback;
  m_records[id] = record;
  task->RegisterReceiver(this);
  result = PushTask(std::move(task));
  if (FAILED(result)) {
    m_records.erase(id);
    return result;
  }
  *taskId = id;
  if (progressInterval > 0) StartProgressTimer();
  return result;
}

HRESULT CDownloadManager::DownloadCachedFile(const wchar_t* url, const wchar_t* localPath,
                                             int* taskId, IDownloadCallback* callback) {
  return DownloadFile(url, localPath, true, taskId, callback, 0, 0, DOWNLOAD_PRIORITY_NORMAL, 0,
                      nullptr);
}

HRESULT CDownloadManager::DownloadFile(const wchar_t* url, const wchar_t* localPath, bool async,
                                       int* taskId, IDownloadCallback* callback,
                                       int progressInterval, unsigned int expectedSize,
                                       DownloadTaskPriority priority, unsigned int startOffset,
                                       const wchar_t* expectedMd5) {
  if (url == nullptr || localPath == nullptr) return E_INVALIDARG;
  const int id = ++m_taskCount;
  if (taskId != nullptr) *taskId = id;
  const int curlDebugLevel = CPreferences::GetInstance()->GetCurlDebugLevel();

  HRESULT result;
  if (async) {
    std::unique_ptr<CDownloadTask> task(new (std::nothrow) CDownloadTask());
    if (!task) return E_OUTOFMEMORY;
    result = task->Init(id, url, localPath, progressInterval, expectedSize, priority, startOffset,
                        curlDebugLevel, expectedMd5);
    if (FAILED(result)) return result;
    task->SetTestHooks(m_hooks.get());
    m_callbacks[id] = callback;
    task->RegisterReceiver(this);
    result = PushTask(std::move(task));
  } else {
    CDownload transfer;
    result = transfer.Init(url, localPath, 0);
    transfer.SetDebugOutputLevel(curlDebugLevel);
    if (SUCCEEDED(result)) {
      result = transfer.Execute(id, callback, progressInterval, expectedSize, false);
    }
    // Here even empty text is checked, and matches no file.
    if (SUCCEEDED(result) && expectedMd5 != nullptr) {
      result = CheckDownloadedFileMD5(id, CStringW(localPath), CStringW(expectedMd5));
    }
  }
  if (SUCCEEDED(result)) {
    if (taskId != nullptr) *taskId = id;
    if (progressInterval > 0) StartProgressTimer();
  }
  return result;
}

HRESULT CDownloadManager::CancelDownload(int taskId) {
  const HRESULT result = CancelTask(taskId);
  // S_FALSE: nothing of that id runs; a queued task has left unrun and will
  // never reach its record.
  if (result == S_FALSE) {
    m_records.erase(taskId);
    m_saved.erase(taskId);
  }
  return result;
}

bool CDownloadManager::HasTaskReaching(const CGameEntry* record) {
  return std::any_of(m_records.begin(), m_records.end(),
                     [record](const auto& entry) { return entry.second == record; });
}

// Progress ----------------------------------------------------------------------------

void CDownloadManager::StartProgressTimer() {
  if (m_progressTimerRunning) return;
  CTimedCallbackManager::GetInstance()->SetCallbackTimer(kDownloadProgressTimerId,
                                                         kDownloadProgressTimerMilliseconds, *this);
  m_progressTimerRunning = true;
}

void CDownloadManager::StopProgressTimer() {
  if (!m_progressTimerRunning) return;
  CTimedCallbackManager::GetInstance()->KillCallbackTimer(kDownloadProgressTimerId, *this);
  m_progressTimerRunning = false;
}

void CDownloadManager::OnTimerCallback(int id) {
  if (id != kDownloadProgressTimerId) return;
  Lock();
  const bool running = m_runningTask != nullptr;
  const bool queued = !m_queue.empty();
  Unlock();
  if (running) UpdateDownloadUI();
  if (running || queued) {
    // Between two tasks the chain goes on, or the next one would report
    // nothing.
    CTimedCallbackManager::GetInstance()->SetCallbackTimer(
        kDownloadProgressTimerId, kDownloadProgressTimerMilliseconds, *this);
  } else {
    StopProgressTimer();
  }
}

void CDownloadManager::UpdateDownloadUI() {
  int id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // The worker names its running task until just after posting its
  // completion, and only the main thread frees it: read under the lock.
  Lock();
  const auto* task = dynamic_cast<const CDownloadSetTask*>(m_runningTask);
  if (task != nullptr) {
    id = task->GetId();
    done = task->GetProgressData().bytesDone;
    total = task->GetProgressData().bytesTotal;
  }
  Unlock();
  if (task == nullptr) return;

  const auto saved = m_saved.find(id);
  const std::uint32_t now = static_cast<std::uint32_t>(GetTickCount());
  // Only once the first segment has started: before, the worker may still be
  // selecting the segments.
  if (saved != m_saved.end() && done != saved->second.bytes &&
      now - saved->second.time >= kPositionSaveMilliseconds) {
    SavePosition(id);
  }
  if (IDownloadCallback* receiver = ReceiverOf(id)) receiver->OnDownloadProgress(id, done, total);
}

// Main-thread handlers --------------------------------------------------------------

bool CDownloadManager::OnTaskStart(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  const bool setTask = dynamic_cast<CDownloadSetTask*>(payload->GetTask()) != nullptr;
  // A set task's receiver hears of the start from the task itself, once the
  // segments are selected.
  if (setTask && dynamic_cast<CSegmentsSelectedMessagePayload*>(payload) == nullptr) return true;
  IDownloadCallback* receiver = ReceiverOf(payload->GetTaskId());
  if (receiver == nullptr) return true;
  // A game record's start is its segmented download's. The start of one of
  // its pictures or of its installer's signature would mark it downloading
  // early, and have it store its set while a queued set task selects it.
  if (!setTask && dynamic_cast<CGameEntry*>(receiver) != nullptr) return true;
  receiver->OnTaskStart();
  return true;
}

bool CDownloadManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  m_records.erase(payload->GetTaskId());
  m_saved.erase(payload->GetTaskId());
  payload->ClearTask();
  return true;
}

bool CDownloadManager::OnDownloadComplete(IThreadsafeMessagePayload* payload) {
  auto* complete = dynamic_cast<CDownloadCompleteMessagePayload*>(payload);
  if (complete == nullptr || complete->GetData() == nullptr) return true;
  const CDownloadCompleteData& data = *complete->GetData();
  Lock();
  const bool queueEmpty = m_queue.empty();
  Unlock();
  if (queueEmpty && data.m_taskId == m_taskCount) StopProgressTimer();

  IDownloadCallback* receiver = ReceiverOf(data.m_taskId);
  // The task is freed only by its task-complete message, which comes after
  // this one: its last progress is still there to report, wherever the
  // worker is by now.
  if (const auto* task = dynamic_cast<const CDownloadSetTask*>(payload->GetTask())) {
    if (receiver != nullptr && task->GetProgressInterval() > 0) {
      receiver->OnDownloadProgress(data.m_taskId, task->GetProgressData().bytesDone,
                                   task->GetProgressData().bytesTotal);
    }
  }
  // The set is the record's again.
  m_records.erase(data.m_taskId);
  m_saved.erase(data.m_taskId);
  if (receiver != nullptr) {
    receiver->OnDownloadComplete(data.m_taskId, data.m_result, data.m_path.GetString());
  }
  return true;
}

bool CDownloadManager::OnDownloadValidating(IThreadsafeMessagePayload*) {
  return true;
}

bool CDownloadManager::OnSegmentStart(IThreadsafeMessagePayload* payload) {
  if (payload != nullptr) SavePosition(payload->GetTaskId());
  return true;
}

bool CDownloadManager::OnSegmentEnd(IThreadsafeMessagePayload* payload) {
  auto* end = dynamic_cast<CSegmentEndMessagePayload*>(payload);
  if (end != nullptr && end->GetData() != nullptr && end->GetData()->m_outcome == 0) {
    SavePosition(payload->GetTaskId());
  }
  return true;
}

// Helpers ---------------------------------------------------------------------------

IDownloadCallback* CDownloadManager::ReceiverOf(int taskId) const {
  const auto found = m_callbacks.find(taskId);
  return found != m_callbacks.end() ? found->second : nullptr;
}

CGameEntry* CDownloadManager::RecordOf(int taskId) const {
  const auto found = m_records.find(taskId);
  return found != m_records.end() ? found->second : nullptr;
}

// The record saves the set's position, so a crash from here on resumes at
// least from this point.
void CDownloadManager::SavePosition(int taskId) {
  CGameEntry* record = RecordOf(taskId);
  if (record == nullptr) return;
  record->SaveDownloadProgress();
  m_saved[taskId] = {record->GetDownloadSet().GetProgressBytes(),
                     static_cast<std::uint32_t>(GetTickCount())};
}

}  // namespace qor
