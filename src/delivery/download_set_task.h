// CDownloadSetTask: one game's segment set downloaded as one task.
//
// The task walks the set's segments in order from the set's current one.
// Each segment is fetched from its first address, resuming at the bytes
// already on disk; a failed attempt is retried on the same address (three
// attempts by default), then the next address is taken; a file whose MD5
// differs from the manifest's is discarded and counts as a failed attempt.
// The walk is a small state machine whose states are logged; each attempt is
// announced to the main thread by a segment-start and a segment-end message,
// and the end of the task by a download-complete message.
//
// Ownership and threads: the download manager makes the task on the main
// thread and queues it; Execute runs on the manager's worker, which owns
// the task until its task-complete message frees it on the main thread.
// Cancel comes from any other thread; a cancel is never forgotten, so the
// task ends with E_ABORT at its next state, however it was waiting. The set
// is borrowed: the caller keeps it alive and its list unchanged until the
// task's download-complete message has been handled. The task selects the
// segments when Execute starts, then announces its start (so the record
// reads the list only once it is final), and touches the set no more once
// it has posted its completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "catalogue/download_set.h"
#include "core/cstring.h"
#include "core/task_manager.h"
#include "delivery/download_progress_data.h"
#include "net/download.h"

namespace qor {

enum DownloadSetState : int {
  DOWNLOAD_STATE_START = 6,
  DOWNLOAD_STATE_DOWNLOADING = 7,
  DOWNLOAD_STATE_MD5_CHECK = 8,
  DOWNLOAD_STATE_ERROR = 9,
  DOWNLOAD_STATE_SUCCESS = 10,
  DOWNLOAD_STATE_RETRY = 11,
  DOWNLOAD_STATE_NEWSEGMENT = 12,
  DOWNLOAD_STATE_ABORTED = 13,
  DOWNLOAD_STATE_VALIDATING = 14,
};

// The set task's own task-start message, posted once its segments are
// selected: the receiver hears of the start only then, so the game record
// never reads the set's list while the worker changes it.
class CSegmentsSelectedMessagePayload : public CTaskStartMessagePayload {
 public:
  using CTaskStartMessagePayload::CTaskStartMessagePayload;
};

class CDownloadSetTask : public ITask, public IDownloadCallback {
 public:
  CDownloadSetTask() = default;
  ~CDownloadSetTask() override = default;

  // Stores everything; state 6, result 0. The segments are selected when
  // Execute starts. S_OK.
  HRESULT Init(int id, CDownloadSet* set, IDownloadCallback* callback, int progressInterval,
               CStringW wrapId, unsigned int downloadId, int option, bool multiSegment,
               int curlDebugLevel, int downloaderDebugLevel);
  void SetForceMD5Failure() { m_forceMD5Failure = true; }
  void SetNoCDNSegmentFallback() { m_noCDNSegmentFallback = true; }
  void SetSkipMD5Check() { m_skipMD5Check = true; }
  void SetMaxRetryCount(unsigned int count) { m_maxRetryCount = count; }
  void SetTestHooks(std::shared_ptr<const DownloadTestHooks> hooks);

  // ITask.
  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return &m_progressData; }
  const wchar_t* get_type() const override { return L"CDownloadSetTask"; }
  HRESULT Execute() override;
  HRESULT Cancel() override;

  // The transfer's reports, on the worker thread.
  HRESULT OnDownloadProgress(int taskId, unsigned long long done,
                             unsigned long long total) override;
  HRESULT OnDownloadComplete(int, int, const wchar_t*) override { return S_OK; }
  HRESULT OnTaskStart() override { return S_OK; }

  // The set's progress bytes become the sum of the progress of segments 0
  // through `index`.
  void ComputeCurrentPosition(unsigned int index);

  int GetProgressInterval() const { return m_progressInterval; }
  const CDownloadProgressData& GetProgressData() const { return m_progressData; }
  IDownloadCallback* GetCallback() const { return m_callback; }

  // Posts as every sender does; after a task-complete message it runs the
  // between-tasks hook, touching nothing of the task, which may be gone.
  void PostThreadsafeMessage(std::unique_ptr<IThreadsafeMessagePayload> payload) override;

 private:
  class StateLock;
  struct Walk;  // the counters of one Execute

  // Steps of Execute.
  void SelectSegments();
  void LogSegmentTable();
  int EnterState(Walk& walk);
  void Start(Walk& walk);
  void Download(Walk& walk);
  void Validate();
  void CheckMD5(Walk& walk);
  void Retry(Walk& walk);
  void Succeed(Walk& walk);
  void NewSegment(Walk& walk);
  void Abort(Walk& walk);
  void Fail(Walk& walk);
  // After a failed attempt: the next state, retrying the address, taking the
  // next address or failing the set. `failure` is the attempt's code; `md5`
  // tells an MD5 mismatch from a failed transfer.
  int AfterFailedAttempt(Walk& walk, int retryState, HRESULT failure, bool md5);
  CStringW CompletionPath();

  void SetState(int state);
  void PostSegmentStart(const Walk& walk, const CStringW& address);
  void PostSegmentEnd(const Walk& walk, unsigned int bytes, unsigned int code);
  unsigned int AttemptBytes() const;
  void UpdateProgressData();
  void LogState(const Walk& walk, const wchar_t* name, int segmentNumber);

  int m_id = 0;
  int m_progressInterval = 0;
  CDownload m_transfer;
  CDownloadSet* m_set = nullptr;
  int m_state = DOWNLOAD_STATE_START;  // under m_stateLock
  volatile int m_stateLock = 0;
  CDownloadSegmentEntry* m_segment = nullptr;
  unsigned int m_segmentIndex = 0;  // worker only: the index of m_segment
  IDownloadCallback* m_callback = nullptr;
  int m_curlDebugLevel = 0;
  unsigned int m_downloaderDebugLevel = 0;
  HRESULT m_result = S_OK;  // under m_stateLock
  std::atomic<bool> m_cancelled{false};
  std::uint64_t m_lastBytes = 0;
  std::uint32_t m_throughputTime = 0;
  std::uint64_t m_throughputBytes = 0;
  bool m_throughputNoted = false;
  bool m_forceMD5Failure = false;
  bool m_noCDNSegmentFallback = false;
  bool m_skipMD5Check = false;
  unsigned int m_maxRetryCount = 3;
  CStringW m_wrapId;
  unsigned int m_downloadId = 0;
  int m_option = 0;
  bool m_multiSegment = false;
  bool m_md5Failed = false;
  mutable CDownloadProgressData m_progressData;
  std::shared_ptr<const DownloadTestHooks> m_hooks;
};

}  // namespace qor
