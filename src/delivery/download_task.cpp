/*
 * Carries one file transfer from preparation to a single result. Init keeps the expected MD5 and
 * prepares the transfer, then Execute starts it with the task itself as the callback. That
 * callback records progress and, at the end, settles m_result. Execute returns this stored value,
 * so the completion callback must have run before the transfer's Execute returns.
 */
#include "delivery/download_task.h"

#include <memory>

#include "catalogue/file_md5.h"
#include "core/log.h"

namespace qor {

HRESULT CheckDownloadedFileMD5(int taskId, const CStringW& path, const CStringW& expectedMd5) {
  CStringW begin;
  begin.Format(L"Starting MD5 Sum for %d", taskId);
  LogPerfEvent("VALIDATE_MD5_BEGIN", {begin});
  bool match = false;
  const HRESULT checked = CheckFileMD5(path, expectedMd5, &match);
  CStringW end;
  end.Format(L"End MD5 Sum for %d", taskId);
  LogPerfEvent("VALIDATE_MD5_END", {end});
  // Tested before match, so that a file that could not be read gives its own code and not a logged
  // mismatch.
  if (FAILED(checked)) return checked;
  if (match) return S_OK;
  CStringW message;
  message.Format(L"MD5 signature for file %s does not match expected signature.", path.GetString());
  LogErrorEvent("GAME_DOWNLOAD_ERROR", {message});
  return E_FAIL;
}

HRESULT CDownloadTask::Init(int id, const wchar_t* url, const wchar_t* localPath,
                            int progressInterval, unsigned int expectedSize,
                            DownloadTaskPriority priority, unsigned int startOffset,
                            int curlDebugLevel, const wchar_t* expectedMd5) {
  if (url == nullptr || localPath == nullptr) return E_INVALIDARG;
  m_id = id;
  m_progressInterval = progressInterval;
  m_expectedSize = expectedSize;
  m_priority = priority;
  // Empty text switches the check off in OnDownloadComplete, so an empty argument acts like null.
  m_expectedMd5 = expectedMd5 != nullptr ? CStringW(expectedMd5) : CStringW();
  m_progressData.taskId = id;
  const HRESULT result = m_transfer.Init(url, localPath, startOffset);
  m_transfer.SetDebugOutputLevel(curlDebugLevel);
  return result;
}

void CDownloadTask::SetTestHooks(const DownloadTestHooks* hooks) {
  if (hooks != nullptr && hooks->stallSeconds > 0) {
    m_transfer.SetLowSpeedLimitForTesting(hooks->stallBytesPerSecond, hooks->stallSeconds);
  }
}

HRESULT CDownloadTask::Execute() {
  m_transfer.Execute(m_id, this, m_progressInterval, m_expectedSize, false);
  return m_result;
}

HRESULT CDownloadTask::Cancel() {
  m_transfer.Cancel();
  return S_OK;
}

HRESULT CDownloadTask::OnDownloadProgress(int taskId, unsigned long long done,
                                          unsigned long long total) {
  m_progressData.taskId = taskId;
  m_progressData.bytesDone = done;
  m_progressData.bytesTotal = total;
  return S_OK;
}

HRESULT CDownloadTask::OnDownloadComplete(int taskId, int result, const wchar_t* localPath) {
  const CStringW path = localPath != nullptr ? CStringW(localPath) : CStringW();
  // A failed transfer keeps its own code and its file is not checked. Otherwise the check's
  // outcome replaces result: a finished transfer with the wrong digest ends as E_FAIL in both
  // m_result and the message.
  if (SUCCEEDED(result) && !m_expectedMd5.IsEmpty()) {
    result = CheckDownloadedFileMD5(taskId, path, m_expectedMd5);
  }
  m_result = result;
  PostThreadsafeMessage(std::make_unique<CDownloadCompleteMessagePayload>(
      this, std::make_unique<CDownloadCompleteData>(taskId, result, path.GetString())));
  // S_OK even for a failed download: the failure travels in m_result and the message.
  return S_OK;
}

}  // namespace qor
