// The start-up sequence's advertisements and its price and deal lists.
//
// The two lists come one after the other from the web-service worker: the
// price-list GET's callback queues the deal-list GET when its reply has been
// handled. A later start-up run replaces the handler's chain while one of the
// chain's GETs may still be queued or running: the worker still uses that
// GET and its callback, so each callback keeps itself, its GET and what
// follows it alive until its GET has ended. The handler's hold on a chain
// goes through a guard that retires the chain when the handler lets go of it
// (a later run, or the handler's end): a retired chain sends nothing to the
// page and queues no follow-up, it only lets its running GET end.
#include <memory>
#include <string>
#include <utility>

#include "handlers/price_list_handlers.h"
#include "handlers/startup_handler.h"
#include "net/plain_http_web_service.h"
#include "net/web_service_callback.h"
#include "net/web_service_manager.h"

namespace qor {

// Whether a start-up run's chain still speaks for the page. In a namespace of
// its own rather than an anonymous one: a member of the handler's nested class
// has this type, and a unity build compiles this file as an included one.
namespace startup_lists {

struct ChainState {
  bool retired = false;
};

}  // namespace startup_lists
using startup_lists::ChainState;

class StartupHandler::PlainHTTPWebServiceCallback
    : public IWebServiceCallback,
      public std::enable_shared_from_this<PlainHTTPWebServiceCallback> {
 public:
  PlainHTTPWebServiceCallback(DefaultController* controller, const char* actionName,
                              std::shared_ptr<ChainState> chain)
      : m_controller(controller), m_actionName(actionName), m_chain(std::move(chain)) {}

  // Replace the follow-up GET and its callback (the old ones are released).
  void ResetChainedWebService(std::shared_ptr<PlainHTTPWebService> service) {
    m_chainedService = std::move(service);
  }
  void ResetChainedWebServiceCallback(std::shared_ptr<PlainHTTPWebServiceCallback> callback) {
    m_chainedCallback = std::move(callback);
  }

  // Queues `service` with this callback; both stay alive until it has ended.
  void Run(std::shared_ptr<PlainHTTPWebService> service) {
    m_running = std::move(service);
    m_self = shared_from_this();
    if (FAILED(CWebServiceManager::GetInstance()->RunWebService(m_running.get(), this))) {
      m_running.reset();
      m_self.reset();
    }
  }

  int OnWebServiceBegin(int id) override {
    m_id = id;
    return 0;
  }

  int OnWebServiceComplete(int id, int /*result*/) override {
    if (id != m_id) return 0;
    // The GET has ended: this callback may go once the call returns.
    const std::shared_ptr<PlainHTTPWebServiceCallback> self = std::move(m_self);
    m_running.reset();
    if (m_chain->retired) return 0;
    switch (HandleListReply(m_controller, m_actionName, get_response(),
                            L"StartupHandler::PlainHTTPWebServiceCallback::OnWebServiceComplete")) {
      case ListReplyOutcome::kNotJson:
        return 0;
      case ListReplyOutcome::kWrongType:
        return static_cast<int>(E_FAIL);
      case ListReplyOutcome::kSent:
      case ListReplyOutcome::kError:
        break;
    }
    if (m_chainedService && m_chainedCallback) m_chainedCallback->Run(m_chainedService);
    return 0;
  }

 private:
  int m_id = 0;  // of the GET this callback waits for
  DefaultController* m_controller;
  const char* m_actionName;
  std::shared_ptr<ChainState> m_chain;
  std::shared_ptr<PlainHTTPWebService> m_chainedService;
  std::shared_ptr<PlainHTTPWebServiceCallback> m_chainedCallback;
  // Set while this callback's GET is queued or running.
  std::shared_ptr<PlainHTTPWebService> m_running;
  std::shared_ptr<PlainHTTPWebServiceCallback> m_self;
};

namespace {

// The handler's hold on a chain: its first callback, and the chain's
// retirement when the hold is let go.
class ChainHold {
 public:
  ChainHold(std::shared_ptr<ChainState> chain,
            std::shared_ptr<StartupHandler::PlainHTTPWebServiceCallback> first)
      : m_chain(std::move(chain)), m_first(std::move(first)) {}
  ~ChainHold() { m_chain->retired = true; }
  ChainHold(const ChainHold&) = delete;
  ChainHold& operator=(const ChainHold&) = delete;

 private:
  std::shared_ptr<ChainState> m_chain;
  std::shared_ptr<StartupHandler::PlainHTTPWebServiceCallback> m_first;
};

}  // namespace

void StartupHandler::LoadAdManifest() {
  SendAdManifest(GetController());
}

void StartupHandler::SendChainedHTTPWebServiceRequests() {
  // Without the web-service manager (a start-up that runs without the client
  // core) there is nothing to ask with.
  if (CWebServiceManager::FindInstance() == nullptr) return;
  const std::string priceUrl = ConfiguredListRequestUrl(kGetPriceListMethod);
  const std::string dealUrl = ConfiguredListRequestUrl(kGetDealListMethod);
  // Letting go of the previous run's chain retires it.
  m_priceListCallback.reset();
  m_priceListService = std::make_shared<PlainHTTPWebService>(priceUrl);

  auto chain = std::make_shared<ChainState>();
  auto first =
      std::make_shared<PlainHTTPWebServiceCallback>(GetController(), kSetPriceListAction, chain);
  first->ResetChainedWebService(std::make_shared<PlainHTTPWebService>(dealUrl));
  first->ResetChainedWebServiceCallback(
      std::make_shared<PlainHTTPWebServiceCallback>(GetController(), kSetDealListAction, chain));
  auto hold = std::make_shared<ChainHold>(chain, first);
  m_priceListCallback = std::shared_ptr<PlainHTTPWebServiceCallback>(hold, first.get());

  first->Run(m_priceListService);
}

}  // namespace qor
