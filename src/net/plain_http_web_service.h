// One plain HTTP GET of a fixed address, for the store's JSON services.
//
// A PlainHTTPWebService keeps its address and one libcurl handle for its whole
// life, so repeated GETs of the same object reuse the connection. Execute
// blocks its thread for the transfer, at most kWebServiceTimeoutSeconds plus
// name resolution, and appends the body of a reply with status 200 to the
// caller's string; any other outcome gives E_FAIL and leaves the string as it
// was. The outcome is recorded as events: "PLAIN_HTTP_WEBSERVICE_BEGIN" and
// "PLAIN_HTTP_WEBSERVICE_END" (with the HTTP status) as performance events,
// and "ERROR_MESSAGE" when libcurl itself fails.
//
// Only http and https addresses are fetched, redirects are not followed, and
// https verifies the server's certificate and host name.
//
// Cancel stops the running GET at its next progress report (E_FAIL, the
// string as it was); a Cancel that comes before the GET stops that GET. Each
// GET ends by clearing it. The program-wide stop (net/transfer_stop.h) stops
// it the same way.
//
// Threads: one object is used by one thread at a time, any thread; the
// handle never raises signals, so worker threads may use it. Cancel may come
// from any other thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/result_codes.h"
#include "net/curl_performer.h"

namespace qor {

// The limit of a whole plain GET, and of the event log's server-time request.
inline constexpr int kWebServiceTimeoutSeconds = 5;

// libcurl write callback: appends exactly size * count bytes to `out` and
// returns that count; a null `out` takes nothing and returns 0.
size_t WriteWebServiceResponse(char* data, size_t size, size_t count, std::string* out);

class PlainHTTPWebService {
 public:
  // Keeps the address (UTF-8) and creates the transfer handle.
  explicit PlainHTTPWebService(const std::string& url);
  virtual ~PlainHTTPWebService();
  PlainHTTPWebService(const PlainHTTPWebService&) = delete;
  PlainHTTPWebService& operator=(const PlainHTTPWebService&) = delete;

  // Records the begin event, then runs ExecuteCurl.
  HRESULT Execute(std::string& body);
  // The GET: S_OK with the body appended to `body` on status 200, otherwise
  // E_FAIL with `body` unchanged.
  HRESULT ExecuteCurl(std::string& body);
  void Cancel();

 private:
  struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };

  static int OnProgress(void* service, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::string m_url;
  // Declared before the handle it runs, so it outlives it.
  CCurlPerformer m_performer;
  std::unique_ptr<CURL, CurlCleanup> m_handle;  // null when libcurl could not make one
  std::atomic<bool> m_cancel{false};
};

}  // namespace qor
