// CWebServiceManager: runs web-service calls off the main thread.
//
// An XML-RPC request or a plain GET is wrapped in a task and queued on the
// manager's one worker thread ("WebServiceManager"), which runs the tasks one
// at a time in the order they were queued. The start and the end of each call
// reach the caller's IWebServiceCallback on the main thread, as thread-safe
// messages: OnWebServiceBegin(id), then OnWebServiceComplete(id, exitCode).
// Both kinds of task take their ids from one counter, starting at 1.
//
// Exit codes: an XML-RPC call gives its request's Execute result (S_OK also
// for a fault reply, E_FAIL for a transport or HTTP failure, E_ABORT when it
// was stopped); a plain GET always gives 0 and leaves its body, or nothing,
// in the callback's response buffer.
//
// Ownership: a request handed over with `ownsRequest` belongs to the manager
// from the call on, on every path: it is freed when the call could not be
// queued, or after OnWebServiceComplete. A request without that flag, a plain
// GET object and the callback stay with the caller, which keeps them alive
// until OnWebServiceComplete. Shutdown stops a running XML-RPC call (E_ABORT)
// and runs nothing more; calls still queued then never complete.
//
// Threads: Init, Shutdown, RunWebService and the handlers run on the main
// thread; the calls themselves on the worker. The application core owns the
// manager; everything else reaches it through GetInstance.
#pragma once

#include "core/singleton.h"
#include "core/task_manager.h"
#include "net/plain_http_web_service.h"
#include "net/web_service_callback.h"
#include "net/web_service_request.h"

namespace qor {

class CWebServiceManager : public CTaskManager, public ISingletonPattern<CWebServiceManager> {
 public:
  CWebServiceManager() = default;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL when one is registered already), routes
  // task start and completion to the handlers below and starts the worker;
  // the worker's start result.
  virtual HRESULT Init();
  HRESULT Shutdown() override;

  // Queues one XML-RPC call and writes its id to *id. E_INVALIDARG for a null
  // argument, E_OUTOFMEMORY when no task can be made; nothing is queued then.
  HRESULT RunWebService(int* id, CWebServiceRequest* request, IWebServiceCallback* callback,
                        bool ownsRequest);
  // Queues one plain GET. E_INVALIDARG for a null argument, E_OUTOFMEMORY
  // when no task can be made; nothing is queued then.
  HRESULT RunWebService(PlainHTTPWebService* service, IWebServiceCallback* callback);

  bool OnTaskStart(IThreadsafeMessagePayload* payload) override;
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;

 private:
  int m_taskCounter = 0;  // the last id handed out; main thread only
};

}  // namespace qor
