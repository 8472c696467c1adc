// CDownloadManager: the one place where files are downloaded in the
// background ("DownloadManager" worker thread).
//
// A game's segment set is downloaded as one CDownloadSetTask (DownloadSet);
// single files (self-update packages, page resources, app data, a game's
// cached pictures) as CDownloadTasks (DownloadFile, which may also run on
// the caller's thread). Tasks run one at a time, in priority order, and are
// numbered from 1 in one sequence. The manager keeps the receiver of every
// download it started, reports the running set's progress to it from a
// 500 ms timer (162), and delivers task start and completion to it on the
// main thread.
//
// While a set downloads, the game record saves its position at the start of
// every segment attempt, at the end of every successful one, and every few
// seconds of progress, so that a crash costs at most the last moments of one
// segment.
//
// Ownership and threads: the client core owns the manager; it registers as
// the singleton and as the catalogue's download manager from Init to
// Shutdown. Everything but the worker's own work runs on the main thread.
// Receivers are borrowed: each stays alive until its download's completion
// has been delivered or ForgetReceiver has dropped it (a game record until
// HasTaskReaching is false for it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "catalogue/catalogue_services.h"
#include "catalogue/download_set.h"
#include "core/singleton.h"
#include "core/task_manager.h"
#include "core/timed_callback.h"
#include "delivery/download_progress_data.h"
#include "net/download.h"

namespace qor {

class CGameEntry;

// The progress timer's number and interval.
inline constexpr int kDownloadProgressTimerId = 162;
inline constexpr unsigned int kDownloadProgressTimerMilliseconds = 500;

class CDownloadManager : public CTaskManager,
                         public ISingletonPattern<CDownloadManager>,
                         public ITimedCallbackReceiver,
                         public IDownloadManagerServices {
 public:
  CDownloadManager() = default;
  ~CDownloadManager() override;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL at once when one is registered), the
  // main-thread handlers and the catalogue's download manager, and starts
  // the worker; the worker's start result.
  virtual HRESULT Init();
  // Stops the progress timer, cancels the running task and waits for the
  // worker, and forgets every receiver. S_OK.
  HRESULT Shutdown() override;

  // Queues the download of the set for the game record `callback` (any
  // other receiver, or a null argument: E_INVALIDARG); E_OUTOFMEMORY when no
  // task can be made. The id goes to *taskId.
  HRESULT DownloadSet(CDownloadSet* set, int* taskId, IDownloadCallback* callback,
                      int progressInterval, bool multiSegment, int option) override;
  // One file: queued (async) or fetched now on the calling thread.
  // E_INVALIDARG for a null url or path; taskId may be null. A synchronous
  // download with an expected MD5 (empty text included) is checked.
  HRESULT DownloadFile(const wchar_t* url, const wchar_t* localPath, bool async, int* taskId,
                       IDownloadCallback* callback, int progressInterval, unsigned int expectedSize,
                       DownloadTaskPriority priority, unsigned int startOffset,
                       const wchar_t* expectedMd5);
  // An asynchronous single file at normal priority, without progress.
  HRESULT DownloadCachedFile(const wchar_t* url, const wchar_t* localPath, int* taskId,
                             IDownloadCallback* callback) override;
  // The running task with that id is cancelled, a queued one dropped unrun
  // (S_FALSE).
  HRESULT CancelDownload(int taskId) override;
  // The receiver of that download hears nothing more of it (its owner is
  // about to free it); the transfer itself goes on.
  void ForgetReceiver(int taskId) { m_callbacks.erase(taskId); }
  bool HasTaskReaching(const CGameEntry* record) override;

  void StartProgressTimer();
  void StopProgressTimer();
  bool IsProgressTimerRunning() const { return m_progressTimerRunning; }
  void OnTimerCallback(int id) override;
  // Reports the running set task's progress to its receiver.
  void UpdateDownloadUI();

  bool OnTaskStart(IThreadsafeMessagePayload* payload) override;
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;
  bool OnDownloadComplete(IThreadsafeMessagePayload* payload) override;
  bool OnDownloadValidating(IThreadsafeMessagePayload* payload) override;
  bool OnSegmentStart(IThreadsafeMessagePayload* payload) override;
  bool OnSegmentEnd(IThreadsafeMessagePayload* payload) override;

  // Tests: hooks handed to every task made from now on (a single file's
  // task takes only the stall rule).
  void SetTestHooks(std::shared_ptr<const DownloadTestHooks> hooks) { m_hooks = std::move(hooks); }

 private:
  // What the timer keeps of a running set for the periodic save.
  struct SavedPosition {
    std::uint64_t bytes = 0;
    std::uint32_t time = 0;
  };

  IDownloadCallback* ReceiverOf(int taskId) const;
  // The game record reached by a set task with that id, or null.
  CGameEntry* RecordOf(int taskId) const;
  void SavePosition(int taskId);

  std::map<int, IDownloadCallback*> m_callbacks;  // stay until Shutdown or forgotten
  std::map<int, CGameEntry*> m_records;           // set tasks not yet completed on the main thread
  std::map<int, SavedPosition> m_saved;
  int m_taskCount = 0;
  bool m_progressTimerRunning = false;
  std::shared_ptr<const DownloadTestHooks> m_hooks;
};

}  // namespace qor
