// Runs libcurl transfers so that a stop is seen within about 100 ms.
//
// curl_easy_perform asks a transfer's progress callback only about once a
// second while the server sends nothing, so a cancel (or the program's stop
// of every transfer) would wait that long for a server that hangs. A
// CCurlPerformer runs each transfer on its own multi handle instead and looks
// at it at least every kPollMs, and every look runs the transfer's progress
// callback: a callback that answers "stop" ends the transfer with
// CURLE_ABORTED_BY_CALLBACK at once. Otherwise the result is what
// curl_easy_perform gives. Connections stay with the performer between
// transfers, so an easy handle kept with its performer reuses them as it
// would with curl_easy_perform.
//
// Threads: a performer runs one transfer at a time, on the caller's thread;
// it belongs to the object that owns the easy handles it runs.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace qor {

class CCurlPerformer {
 public:
  static constexpr int kPollMs = 100;

  CCurlPerformer();
  ~CCurlPerformer();
  CCurlPerformer(const CCurlPerformer&) = delete;
  CCurlPerformer& operator=(const CCurlPerformer&) = delete;

  // The transfer the easy handle is set up for, to its end.
  CURLcode Perform(CURL* handle);

 private:
  struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  std::unique_ptr<CURLM, MultiCleanup> m_multi;
};

}  // namespace qor
