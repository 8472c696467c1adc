#include "net/curl_performer.h"

namespace qor {

CCurlPerformer::CCurlPerformer() : m_multi(curl_multi_init()) {}

CCurlPerformer::~CCurlPerformer() = default;

CURLcode CCurlPerformer::Perform(CURL* handle) {
  if (handle == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  // Without a multi handle of its own the transfer still runs, looked at
  // only as often as libcurl's own loop does.
  if (!m_multi) return curl_easy_perform(handle);
  CURLM* multi = m_multi.get();
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (int running = 1; running != 0;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

}  // namespace qor
