// What a caller of the web-service manager implements to hear about its call.
//
// Both operations run on the main thread: OnWebServiceBegin when the worker
// starts the call, OnWebServiceComplete when it has ended. Their return values
// are not used. The response buffer collects the body of a plain GET: the
// GET's task appends to it on the worker thread, so the caller leaves it alone
// until OnWebServiceComplete. An empty buffer after a plain GET means the GET
// failed (its exit code is always 0).
//
// The manager only borrows a callback; its owner keeps it alive until
// OnWebServiceComplete. It is never deleted through this interface.
#pragma once

#include <string>

namespace qor {

class IWebServiceCallback {
 public:
  virtual int OnWebServiceBegin(int id) = 0;
  // `exitCode` is the result of the call (see web_service_manager.h).
  virtual int OnWebServiceComplete(int id, int exitCode) = 0;

  std::string& get_response() { return m_response; }

 protected:
  IWebServiceCallback() = default;
  ~IWebServiceCallback() = default;
  IWebServiceCallback(const IWebServiceCallback&) = default;
  IWebServiceCallback& operator=(const IWebServiceCallback&) = default;

 private:
  std::string m_response;  // narrow bytes, exactly as received
};

}  // namespace qor
