/*
 * Forwards a worker's Execute and another thread's Cancel to the request or GET object the task
 * points to; the tasks keep no cancel state themselves.
 */
#include "net/web_service_tasks.h"

namespace qor {

HRESULT CWebServiceTask::Init(int id, CWebServiceRequest* request, IWebServiceCallback* callback,
                              bool ownsRequest) {
  if (request == nullptr || callback == nullptr) return E_INVALIDARG;
  m_id = id;
  m_request = request;
  m_callback = callback;
  // Calls go through m_request either way; m_ownedRequest only decides whether the request is
  // deleted with the task.
  if (ownsRequest) m_ownedRequest.reset(request);
  return S_OK;
}

HRESULT CWebServiceTask::Execute() {
  if (m_request == nullptr) return E_INVALIDARG;
  return m_request->Execute(&m_response, 0);
}

HRESULT CWebServiceTask::Cancel() {
  if (m_request != nullptr) m_request->Shutdown();
  return S_OK;
}

PlainHTTPWebServiceTask::PlainHTTPWebServiceTask(int id, PlainHTTPWebService* service,
                                                 IWebServiceCallback* callback)
    : m_id(id), m_service(service), m_callback(callback) {}

HRESULT PlainHTTPWebServiceTask::Cancel() {
  if (m_service != nullptr) m_service->Cancel();
  return S_OK;
}

HRESULT PlainHTTPWebServiceTask::Execute() {
  // The constructor accepts null pointers, so a null here skips the GET.
  if (m_service != nullptr && m_callback != nullptr) m_service->Execute(m_callback->get_response());
  return S_OK;
}

}  // namespace qor
