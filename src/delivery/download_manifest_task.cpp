/*
 * Fetches one game's manifest and keeps the result, the parsed reply and a failure number to be
 * read once the task has ended. Init takes the request over; GetGameManifest executes it, checks
 * the reply and frees it, so a second run finds no request and gives E_INVALIDARG. Cancel shares
 * m_requestLock with that freeing, so it finds either a live request or none.
 */
#include "delivery/download_manifest_task.h"

#include "core/log.h"
#include "core/win32_compat.h"

namespace qor {
namespace {

// The failure number of a request that could not be made.
constexpr int kFailCodeRequestFailed = 98;

}  // namespace

HRESULT CDownloadManifestTask::Init(int id, const CStringW& gameId,
                                    std::unique_ptr<CWebServiceRequest>& request,
                                    int curlDebugLevel) {
  if (!request) return E_INVALIDARG;
  m_id = id;
  m_gameId = gameId;
  m_request = std::move(request);
  m_curlDebugLevel = curlDebugLevel;
  return S_OK;
}

HRESULT CDownloadManifestTask::Cancel() {
  // GetGameManifest doesn't hold this lock while it executes the request, so a cancel need not
  // wait for the transfer to end.
  const std::lock_guard lock(m_requestLock);
  if (m_request) m_request->Shutdown();
  return S_OK;
}

HRESULT CDownloadManifestTask::GetGameManifest() {
  if (!m_request) {
    LogQorErrorString(L"CDownloadManifestTask::GetGameManifest() - req is null %s",
                      m_gameId.GetString());
    m_result = E_INVALIDARG;
    return m_result;
  }
  m_result = S_OK;
  m_request->SetDebugOutputLevel(m_curlDebugLevel);
  CStringW response;
  m_result = m_request->Execute(&response, 0);
  int faultCode = 0;
  if (FAILED(m_result)) {
    LogQorErrorString(L"CDownloadManifestTask::GetGameManifest() - req execute failed %s %ld",
                      m_gameId.GetString(), static_cast<long>(m_result));
    // Provisional: an HTTP status found below replaces it, so a failed request with status "404"
    // reports 404, and one without a status 98.
    m_failCode = kFailCodeRequestFailed;
  } else if (m_request->IsFault()) {
    CStringW faultText;
    m_request->GetFaultData(&faultCode, faultText);
    LogQorErrorString(L"CDownloadManifestTask::GetGameManifest() - manifest request fault %d %s",
                      faultCode, faultText.GetString());
    m_result = E_FAIL;
  }
  dprintfwFunc(FAILED(m_result) ? L"Failed to download manifest %s\n" : L"Downloaded manifest %s\n",
               m_gameId.GetString());
  if (SUCCEEDED(m_result)) {
    if (const HRESULT loaded = m_reply.SetXML(response.GetString()); FAILED(loaded)) {
      LogQorErrorString(L"CGameDB::GetGameManifest() - set xml failed %s %ld", m_gameId.GetString(),
                        static_cast<long>(loaded));
      m_result = loaded;
    } else {
      // Parsing is not enough: a reply without a gameInfo id, or with an empty one, counts as
      // failed.
      CStringW id;
      if (FAILED(CWebServiceRequest::GetStringFromXMLHelper(m_reply, id, L"gameInfo", L"id")) ||
          id.IsEmpty()) {
        m_result = E_FAIL;
      }
    }
  }
  if (FAILED(m_result)) {
    // This request's own HTTP status: the process-wide one may already be
    // another worker's.
    const CStringW& httpError = m_request->GetLastHTTPErrorCode();
    // A fault code wins over the HTTP status: fault 12 with status "500" gives 12. With neither,
    // the number stays as it was.
    if (faultCode != 0) {
      m_failCode = faultCode;
    } else if (!httpError.IsEmpty()) {
      m_failCode = _wtoi(httpError.GetString());
    }
  }
  // Freed only after the HTTP status has been read from it.
  const std::lock_guard lock(m_requestLock);
  m_request.reset();
  return m_result;
}

}  // namespace qor
