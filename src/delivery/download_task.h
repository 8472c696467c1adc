// CDownloadTask: one file downloaded on the download manager's worker, and
// the MD5 check of a downloaded single file.
//
// The download manager makes and prepares the task on the main thread and
// queues it; Execute runs the transfer on the worker. When the transfer ends
// the task checks the file against the expected MD5 (when one is given) and
// posts a download-complete message {task id, result, path} to the manager.
// Cancel comes from any other thread and stops the transfer at its next
// progress report (also before it has started). The worker owns the task
// until its task-complete message frees it on the main thread.
#pragma once

#include "core/cstring.h"
#include "core/task_manager.h"
#include "delivery/download_progress_data.h"
#include "net/download.h"

namespace qor {

// The MD5 check of a downloaded file, with its performance events: S_OK when
// the file's digest is `expectedMd5`; E_FAIL and the error event
// "GAME_DOWNLOAD_ERROR" when it is not (empty text matches no file); the
// check's own failure when the file cannot be read.
HRESULT CheckDownloadedFileMD5(int taskId, const CStringW& path, const CStringW& expectedMd5);

class CDownloadTask : public ITask, public IDownloadCallback {
 public:
  CDownloadTask() = default;
  ~CDownloadTask() override = default;

  // E_INVALIDARG for a null url or path. Prepares the transfer from
  // `startOffset`; a null expected MD5 means no check. The transfer's Init
  // result.
  HRESULT Init(int id, const wchar_t* url, const wchar_t* localPath, int progressInterval,
               unsigned int expectedSize, DownloadTaskPriority priority, unsigned int startOffset,
               int curlDebugLevel, const wchar_t* expectedMd5);

  // Tests: the stall rule of the hooks (the other hooks concern set tasks).
  void SetTestHooks(const DownloadTestHooks* hooks);

  int GetId() const override { return m_id; }
  int GetPriority() const override { return m_priority; }
  void* GetData() const override { return &m_progressData; }
  const wchar_t* get_type() const override { return L"CDownloadTask"; }
  HRESULT Execute() override;
  HRESULT Cancel() override;

  HRESULT OnDownloadProgress(int taskId, unsigned long long done,
                             unsigned long long total) override;
  // The transfer's end, on the worker: the MD5 check, then the
  // download-complete message.
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* localPath) override;
  HRESULT OnTaskStart() override { return S_OK; }

 private:
  int m_id = 0;
  int m_progressInterval = 0;
  unsigned int m_expectedSize = 0;
  int m_priority = DOWNLOAD_PRIORITY_NORMAL;
  CDownload m_transfer;
  CStringW m_expectedMd5;
  HRESULT m_result = S_OK;  // what the download-complete message carried
  mutable CDownloadProgressData m_progressData;
};

}  // namespace qor
