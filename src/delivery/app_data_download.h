// CAppDataDownload: one app-data package (an add-on or plug-in zip the page
// asks for) fetched in the background by the download manager.
//
// The object builds the package's address and local path, queues one
// asynchronous single-file download with itself as the receiver, keeps only
// the completion of its own download and hands the result on, once, to its
// requester under the page's app-data key. One object serves one download.
//
// Ownership and threads: the page's app-data handler owns the object and its
// requester outlives it. Everything runs on the main thread: Download is
// called from the handler, the completion is delivered by the download
// manager's main-thread handler. The manager borrows the object as the
// download's receiver; the destructor takes it back from the manager when
// its download still runs, so the object may go at any time.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"
#include "net/download.h"

namespace qor {

inline constexpr char kErrorEventGameDownload[] = "GAME_DOWNLOAD_ERROR";

class IAppDataDownloadCallback {
 public:
  // The download has ended: `result` is the download manager's code,
  // unchanged (0 or positive for success).
  virtual void OnAppDataDownloadComplete(const CStringA& appDataKey, HRESULT result) = 0;

 protected:
  ~IAppDataDownloadCallback() = default;
};

class CAppDataDownload : public IDownloadCallback {
 public:
  CAppDataDownload() = default;
  virtual ~CAppDataDownload();
  CAppDataDownload(const CAppDataDownload&) = delete;
  CAppDataDownload& operator=(const CAppDataDownload&) = delete;

  // Queues the download of baseUrl + fileName (the caller's text is extended
  // in place, reserved characters escaped and blanks written "%20") into
  // folder + "/" + fileName. E_FAIL offline, without a requester or without
  // a running download manager; the manager's result otherwise (logged when
  // negative). Only a non-negative result is followed by a completion.
  HRESULT Download(IAppDataDownloadCallback* requester, CStringW& baseUrl, const CStringW& folder,
                   const CStringW& fileName, const CStringA& appDataKey);

  HRESULT OnDownloadProgress(int taskId, unsigned long long done,
                             unsigned long long total) override;
  // Reports the completion of this object's running download to the
  // requester; any other id is ignored. 0.
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* localPath) override;
  HRESULT OnTaskStart() override;

  void Shutdown() {}
  HRESULT CleanupTempFiles() { return S_OK; }
  // A running app-data download cannot be cancelled: E_FAIL.
  HRESULT CancelDownload() { return E_FAIL; }

  // The running download's id; 0 when none runs.
  int GetDownloadId() const { return m_downloadId; }
  HRESULT GetResult() const { return m_result; }

 private:
  int m_downloadId = 0;
  HRESULT m_result = S_OK;
  CStringA m_appDataKey;
  IAppDataDownloadCallback* m_requester = nullptr;  // not owned
};

}  // namespace qor
