/*
 * Runs one blocking GET on a kept libcurl handle and turns the outcome into a result code and log
 * events. Execute logs the start and hands over to ExecuteCurl, which sets its options again on
 * each call, lets m_performer run the handle and collects the reply through OnWrite. Meanwhile
 * OnProgress reads the flag that Cancel sets. The caller's string is touched last, after both the
 * libcurl code and the HTTP status have passed.
 */
#include "net/plain_http_web_service.h"

#include <vector>

#include "core/cstring.h"
#include "core/log.h"
#include "net/transfer_stop.h"

namespace qor {
namespace {

constexpr char kPlainHttpProtocols[] = "http,https";

// libcurl calls its write callback with a void* for the data pointer.
size_t OnWrite(char* data, size_t size, size_t count, void* out) {
  return WriteWebServiceResponse(data, size, count, static_cast<std::string*>(out));
}

void RecordError(const CStringW& text) {
  LogErrorEvent("ERROR_MESSAGE", std::vector<CStringW>{text});
}

}  // namespace

size_t WriteWebServiceResponse(char* data, size_t size, size_t count, std::string* out) {
  // Taking fewer bytes than offered makes libcurl fail the transfer, so a null target does not
  // lose data silently.
  if (out == nullptr) return 0;
  const size_t bytes = size * count;
  out->append(data, bytes);
  return bytes;
}

PlainHTTPWebService::PlainHTTPWebService(const std::string& url)
    : m_url(url), m_handle(curl_easy_init()) {}

PlainHTTPWebService::~PlainHTTPWebService() = default;

HRESULT PlainHTTPWebService::Execute(std::string& body) {
  LogPerfEvent("PLAIN_HTTP_WEBSERVICE_BEGIN", {});
  return ExecuteCurl(body);
}

HRESULT PlainHTTPWebService::ExecuteCurl(std::string& body) {
  if (!m_handle) {
    RecordError(L"curl is not initialized.");
    return E_FAIL;
  }
  CURL* handle = m_handle.get();
  std::string received;
  curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kPlainHttpProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kPlainHttpProtocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(kWebServiceTimeoutSeconds));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnWrite);
  // The handle still holds this pointer to a local after the call returns; the next call replaces
  // it before performing.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &PlainHTTPWebService::OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  // Progress callbacks are off by default in libcurl; without this line OnProgress would not be
  // called.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = m_performer.Perform(handle);
  m_cancel = false;
  if (code != CURLE_OK) {
    CStringW text;
    text.Format(L"PlainHTTPWebService::ExecuteCurl - result code (%d)", static_cast<int>(code));
    RecordError(text);
    return E_FAIL;
  }

  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  CStringW statusText;
  statusText.Format(L"%ld", status);
  LogPerfEvent("PLAIN_HTTP_WEBSERVICE_END", std::vector<CStringW>{statusText});
  // To libcurl a 404 or an unfollowed 302 is a completed transfer, so it gets the end event and is
  // turned down only here.
  if (status != 200) return E_FAIL;
  body += received;
  return S_OK;
}

void PlainHTTPWebService::Cancel() {
  m_cancel = true;
}

int PlainHTTPWebService::OnProgress(void* service, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* self = static_cast<const PlainHTTPWebService*>(service);
  return self->m_cancel || TransfersStopped() ? 1 : 0;
}

}  // namespace qor
