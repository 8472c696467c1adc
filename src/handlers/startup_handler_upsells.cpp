// The start-up sequence's store promotions: sent from the database while they
// are fresh, else asked of the game service, stored and reloaded on the
// handlers' worker, then sent.
#include <cwchar>
#include <memory>
#include <utility>

#include "catalogue/catalogue_services.h"
#include "config/config.h"
#include "core/log.h"
#include "core/time.h"
#include "events/event_log_manager.h"
#include "handlers/startup_handler.h"
#include "handlers/upsells.h"
#include "ipc/client_services.h"
#include "net/web_service_manager.h"
#include "net/web_service_request.h"
#include "storage/account.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"

namespace qor {
namespace {

// Stored promotions stay fresh this long after they were stored.
constexpr std::int64_t kUpsellsFreshSeconds = 43200;

std::string UpsellSiteId() {
  return CStringA(CPreferences::GetInstance()->GetCurrentSiteId()).GetString();
}

int DecimalId(const CStringW& text) {
  return static_cast<int>(std::wcstol(text.GetString(), nullptr, 10));
}

bool UpsellsWanted() {
  IClientServices* client = GetClientServices();
  if (client == nullptr || !client->IsNetworkConnected()) return false;
  ICatalogueClientServices* account = GetCatalogueClientServices();
  if (account != nullptr && account->IsLimitedAccessAccount()) return false;
  return CPreferences::GetInstance()->GetShowUpsell();
}

bool StoredUpsellsAreFresh() {
  CQORTimeStamp stamp;
  if (!CPreferences::GetInstance()->GetUpsellTimeStamp(stamp)) return false;
  return CQORTimeUtils::GetDeltaInSecondsFromUTC(stamp) <= kUpsellsFreshSeconds;
}

}  // namespace

// One promotions call: it owns its request and keeps itself alive until the
// call has ended, so a later call neither frees nor reuses what this one's
// worker still reads.
class StartupHandler::StartupWebServiceCallback : public IWebServiceCallback {
 public:
  StartupWebServiceCallback(StartupHandler* handler, std::shared_ptr<CWebServiceRequest> request)
      : m_handler(handler), m_request(std::move(request)) {}
  ~StartupWebServiceCallback() = default;
  StartupWebServiceCallback(const StartupWebServiceCallback&) = delete;
  StartupWebServiceCallback& operator=(const StartupWebServiceCallback&) = delete;

  // Queues the call, holding on to itself until its completion; the
  // manager's result.
  HRESULT Queue(const std::shared_ptr<StartupWebServiceCallback>& self) {
    m_self = self;
    const HRESULT result =
        CWebServiceManager::GetInstance()->RunWebService(&m_id, m_request.get(), this, false);
    if (FAILED(result)) m_self.reset();
    return result;
  }

  int OnWebServiceBegin(int id) override {
    m_id = id;
    return 0;
  }

  int OnWebServiceComplete(int id, int result) override {
    // Freed when this returns, unless the handler still holds it.
    const std::shared_ptr<StartupWebServiceCallback> keep = std::move(m_self);
    LogPerfEvent("UPSELLS_WS_END", {});
    if (id != m_id) return E_FAIL;
    if (result < 0) {
      CStringW text;
      text.Format(
          L"StartupHandler::StartupWebServiceCallback::OnWebServiceComplete - web "
          L"service returned fail code %ld\n",
          static_cast<long>(result));
      LogErrorEvent(kErrorEventGeneric, {text});
      return result;
    }
    // The save task gets its own copy of the reply, read here on the main
    // thread once the worker is done with the request.
    CStringW reply;
    m_request->GetResponseXml(reply);
    CStringW shoppingCart;
    CConfig::GetInstance()->GetConfigItemBySite(
        L"Urls/ShoppingCart", shoppingCart,
        CPreferences::GetInstance()->GetCurrentSiteId().GetString());
    return m_handler->RunUpsellTask(std::make_unique<SaveUpsellsTask>(
        m_handler, std::move(reply), std::string(CStringA(shoppingCart).GetString())));
  }

 private:
  StartupHandler* const m_handler;  // not owned; lives as long as the controller
  const std::shared_ptr<CWebServiceRequest> m_request;
  std::shared_ptr<StartupWebServiceCallback> m_self;
  int m_id = 0;
};

void StartupHandler::GetUpsells() {
  if (!UpsellsWanted()) return;
  const bool fresh = StoredUpsellsAreFresh();
  if (!fresh || FAILED(ReloadUpsellsFromPersist())) {
    LogPerfEvent("UPSELLS_WS_BEGIN", {});
    CallUpsellWebService();
    return;
  }
  SetUpsells();
}

HRESULT StartupHandler::CallUpsellWebService() {
  auto request = std::make_shared<CWebServiceRequest>();
  request->ClearParameters();
  CPreferences* preferences = CPreferences::GetInstance();
  const HRESULT setup = CConfig::GetInstance()->InitWebserviceRequest(
      L"Webservices/GameService", L"qxs.getUpsellList", *request,
      preferences->GetCurrentSiteId().GetString());
  if (FAILED(setup)) return setup;
  const CStringW& lastPlayed = preferences->GetLastPlayed();
  request->AddUnnamedStringParameter(lastPlayed.IsEmpty() ? CStringW(L"NULL") : lastPlayed);
  request->AddUnnamedIntParameter(DecimalId(preferences->GetCurrentSiteId()));
  request->AddUnnamedIntParameter(DecimalId(preferences->GetCurrentLangId()));
  request->AddUnnamedIntParameter(2);
  // The builders escape what they insert, so the e-mail goes in as it is.
  request->AddUnnamedStringParameter(CAccount::GetInstance()->GetEmailUnescaped());

  auto callback = std::make_shared<StartupWebServiceCallback>(this, request);
  m_upsellsRequest = request;
  m_upsellsCallback = callback;
  if (FAILED(callback->Queue(callback))) {
    LogErrorEvent(kErrorEventGeneric, {CStringW(L"StartupHandler::CallUpsellWebService failed")});
  }
  return 0;
}

HRESULT StartupHandler::ReloadUpsellsFromPersist() {
  UpsellList list;
  const HRESULT result = LoadUpsells(UpsellSiteId(), list);
  if (FAILED(result)) return result;
  DropEverInstalledGames(list);
  m_upsells = std::move(list);
  return 0;
}

void StartupHandler::SetUpsells() {
  nlohmann::json upsells = nlohmann::json::array();
  for (nlohmann::json& object : m_upsells) upsells.push_back(std::move(object));
  m_upsells.clear();
  if (DefaultController* controller = GetController()) {
    controller->NativeToJavaScript(
        {{"action", "set_upsells"}, {"params", {{"upsells", std::move(upsells)}}}});
  }
  LogPerfEvent("UPSELLS_SENT", {});
}

HRESULT StartupHandler::RunUpsellTask(std::unique_ptr<ITask> task) {
  DefaultController* controller = GetController();
  if (controller == nullptr) return E_FAIL;
  return controller->GetTaskManager().RunTask(std::move(task));
}

void StartupHandler::OnCallback(int taskId) {
  switch (taskId) {
    case kSaveUpsellsTaskId:
      // Also after a failed save: whatever the database holds is sent.
      RunUpsellTask(
          std::make_unique<LoadAndSetUpsellsTask>(this, m_reloadedUpsells, UpsellSiteId()));
      break;
    case kLoadAndSetUpsellsTaskId:
      // The game database is the main thread's: ever-installed games are
      // left out here, after the worker's sort.
      m_upsells = m_reloadedUpsells.Take();
      DropEverInstalledGames(m_upsells);
      SetUpsells();
      break;
    default:
      break;
  }
}

}  // namespace qor
