// The two kinds of task the web-service manager runs on its worker thread.
//
// CWebServiceTask runs one XML-RPC request; its exit code is the request's
// Execute result. When it owns the request it deletes it with itself, which
// happens when the manager has delivered its completion (or drops it unrun).
//
// PlainHTTPWebServiceTask runs one plain GET into its callback's response
// buffer; the GET object and the callback stay with the caller. Its exit code
// is always 0: the caller judges the GET by the buffer.
//
// Both carry their callback as GetData, for the manager's main-thread
// handlers. Execute runs on the worker; Cancel may come from the main thread
// while Execute runs.
#pragma once

#include <memory>

#include "core/cstring.h"
#include "core/task_manager.h"
#include "net/plain_http_web_service.h"
#include "net/web_service_callback.h"
#include "net/web_service_request.h"

namespace qor {

class CWebServiceTask : public ITask {
 public:
  CWebServiceTask() = default;

  // E_INVALIDARG for a null request or callback (nothing is stored, and the
  // request stays with the caller); else stores all four, taking the request
  // over when `ownsRequest` is set, S_OK.
  HRESULT Init(int id, CWebServiceRequest* request, IWebServiceCallback* callback,
               bool ownsRequest);

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return m_callback; }
  const wchar_t* get_type() const override { return L"CWebServiceTask"; }
  // The request's Execute with the default time-out.
  HRESULT Execute() override;
  // Stops the running request (its Execute returns E_ABORT); S_OK.
  HRESULT Cancel() override;

  CWebServiceRequest* GetRequest() const { return m_request; }
  const CStringW& GetResponse() const { return m_response; }

 private:
  int m_id = 0;
  CWebServiceRequest* m_request = nullptr;
  std::unique_ptr<CWebServiceRequest> m_ownedRequest;  // m_request when the task owns it
  IWebServiceCallback* m_callback = nullptr;
  CStringW m_response;
};

class PlainHTTPWebServiceTask : public ITask {
 public:
  PlainHTTPWebServiceTask(int id, PlainHTTPWebService* service, IWebServiceCallback* callback);

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return m_callback; }
  const wchar_t* get_type() const override { return L"PlainHTTPWebServiceTask"; }
  // The GET into the callback's response buffer; S_OK whatever it gave.
  HRESULT Execute() override;
  // Stops the running GET (the buffer keeps what it held); S_OK.
  HRESULT Cancel() override;

 private:
  int m_id;
  PlainHTTPWebService* m_service;  // not owned
  IWebServiceCallback* m_callback;
};

}  // namespace qor
