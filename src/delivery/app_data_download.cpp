/*
 * Hands one package request to the download manager and relays its end to the requester.
 * Download() stores the key and requester, builds the local path and the escaped address, and
 * queues the task with this object as receiver. The task id it keeps is the link between the
 * parts: OnDownloadComplete() matches completions against it, and the destructor uses it to
 * withdraw the receiver. An id of 0 means that nothing is pending.
 */
#include "delivery/app_data_download.h"

#include "catalogue/catalogue_services.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "delivery/download_manager.h"
#include "events/event_log_manager.h"
#include "ipc/client_services.h"

namespace qor {
namespace {

bool IsNetworkConnected() {
  IClientServices* const client = GetClientServices();
  return client != nullptr && client->IsNetworkConnected();
}

// The download manager while it runs (it leaves the catalogue's seam when it
// shuts down), else null.
CDownloadManager* RunningDownloadManager() {
  // The cast gives null both when no services are registered and when the registered object is of
  // another type, so callers need just one null test.
  return dynamic_cast<CDownloadManager*>(GetDownloadManagerServices());
}

template <FormatArgument... Args>
void LogEvent(const char* name, const wchar_t* format, Args... args) {
  CStringW text;
  text.Format(format, args...);
  LogErrorEvent(name, {text});
}

}  // namespace

CAppDataDownload::~CAppDataDownload() {
  // The manager must never deliver to a receiver that is gone.
  if (m_downloadId == 0) return;
  if (CDownloadManager* manager = RunningDownloadManager()) manager->ForgetReceiver(m_downloadId);
}

HRESULT CAppDataDownload::Download(IAppDataDownloadCallback* requester, CStringW& baseUrl,
                                   const CStringW& folder, const CStringW& fileName,
                                   const CStringA& appDataKey) {
  if (!IsNetworkConnected()) return E_FAIL;
  m_appDataKey = appDataKey;
  m_requester = requester;
  if (requester == nullptr) return E_FAIL;

  CStringW localPath;
  localPath.Format(L"%s/%s", folder.GetString(), fileName.GetString());
  baseUrl += fileName;
  CStringW address;
  EscapeReservedURLCharacters(baseUrl.GetString(), address);
  address.Replace(L" ", L"%20");

  CDownloadManager* const manager = RunningDownloadManager();
  int id = 0;
  // A missing manager becomes E_FAIL and takes the same logged path as a refused download. In both
  // cases m_downloadId stays unset, so the destructor has nothing to withdraw.
  const HRESULT result =
      manager == nullptr
          ? E_FAIL
          : manager->DownloadFile(address.GetString(), localPath.GetString(), true, &id, this, 0, 0,
                                  DOWNLOAD_PRIORITY_NORMAL, 0, nullptr);
  if (FAILED(result)) {
    LogEvent(kErrorEventGeneric,
             L"CAppDataDownload::Download() get installer url error code %s %ld", L"",
             static_cast<long>(result));
    return result;
  }
  m_downloadId = id;
  return result;
}

HRESULT CAppDataDownload::OnDownloadProgress(int, unsigned long long, unsigned long long) {
  return S_OK;
}

HRESULT CAppDataDownload::OnDownloadComplete(int taskId, int result, const wchar_t* /*localPath*/) {
  // The test for 0 comes first so that a completion carrying task id 0 cannot match an idle
  // object.
  if (m_downloadId == 0 || taskId != m_downloadId) return S_OK;
  m_result = result;
  if (FAILED(result)) {
    LogEvent(kErrorEventGameDownload,
             L"CAppDataDownload::OnDownloadComplete() wrap id = %s error code %ld\n", L"",
             static_cast<long>(result));
    if (result == E_INVALIDARG) {
      LogEvent(kErrorEventGameDownload, L"Error Code 6 Caught for download game: %s", L"");
    }
    dprintfwFunc(L"Download %s!\n", result == E_ABORT ? L"canceled" : L"failed");
  }
  // Clearing the id before the call makes a repeated completion fall out at the top, and
  // GetDownloadId() already gives 0 inside the requester's callback.
  m_downloadId = 0;
  if (m_requester != nullptr) m_requester->OnAppDataDownloadComplete(m_appDataKey, result);
  return S_OK;
}

HRESULT CAppDataDownload::OnTaskStart() {
  return S_OK;
}

}  // namespace qor
