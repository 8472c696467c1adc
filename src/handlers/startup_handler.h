// The page's "startup" action: everything the page needs to draw itself.
//
// The page sends "startup" once its script has loaded; the end of the first-run
// wizard sends it again. Each run pushes to the page, in a fixed order, the
// start overlay, the store addresses of every configured site, the e-commerce
// identifiers, the options, the user's data, the advertisements and the game
// list; then it starts the background fetches of the price list, the deal list
// and the store promotions, and ends the controller's start-up
// (DefaultController::PostStartup). While the first run is not complete the
// page is also asked for the first-run wizard, right after the user's data;
// the wizard's finish completes the first run. No step depends on an earlier one: a step
// that fails reports its failure and the next one runs. Every run repeats
// every step and sends every message again.
//
// The user's data carries the account's tokens and e-mail: nothing here
// writes them to a log (the performance lines carry no parameters).
//
// The handler is made once by the command table and lives as long as the
// controller. Main thread only; the background fetches come back to it there.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "handlers/upsells.h"
#include "ui/handler.h"
#include "ui/handler_task.h"

namespace qor {

class CWebServiceRequest;
class PlainHTTPWebService;

inline constexpr char kStartupUserAgent[] = "QORBrowser_Mac_TLS";
inline constexpr char kStartupPlatform[] = "mac";
inline constexpr char kStartupUpdateReason[] = "startup";

class StartupHandler : public Handler, public IHandlerTaskCallback {
 public:
  // The web-service callback of the promotions call.
  class StartupWebServiceCallback;
  // The callback of one plain GET of the price and deal lists; it owns the
  // next GET of the chain and that GET's callback.
  class PlainHTTPWebServiceCallback;

  explicit StartupHandler(DefaultController* controller);
  ~StartupHandler() override;

  // Runs the whole sequence; the parameters are not used. Always true.
  bool Execute(nlohmann::json& params) override;

  // The synchronous steps of the sequence.
  void LoadUrls();
  void LoadEcommerceIds();
  void SetOptions();
  void SetUserData();
  void LoadGames();
  // The text of "required_os": the OS version the system needs when the
  // running one is too old (left empty on this system).
  void CheckMinimumOSRequirement(std::string& requiredOS);

  // The advertisements: "set_ads".
  void LoadAdManifest();
  // Queues the price-list GET, then the deal-list GET; returns at once.
  void SendChainedHTTPWebServiceRequests();
  // The store promotions: "set_upsells", now or when the call ends.
  void GetUpsells();

  // Prepares and queues the promotions call: 0, or the configuration's
  // failure code when the request cannot be set up.
  HRESULT CallUpsellWebService();
  // Fills the promotion list from the database: 0, or E_FAIL (the list
  // untouched) when no promotion row exists.
  HRESULT ReloadUpsellsFromPersist();
  // Sends "set_upsells" and empties the list.
  void SetUpsells();

  // IHandlerTaskCallback: the end of a promotions task.
  void OnCallback(int taskId) override;

 private:
  // The promotions request. Each promotions call may make its own; a call in
  // flight keeps its request alive through its own reference.
  std::shared_ptr<CWebServiceRequest> m_upsellsRequest;
  // Filled before "set_upsells" is sent, emptied after it.
  std::vector<nlohmann::json> m_upsells;
  std::shared_ptr<StartupWebServiceCallback> m_upsellsCallback;
  // The lists the reload tasks hand over, one per completed reload.
  UpsellListMailbox m_reloadedUpsells;
  // Queues a promotions task on the handlers' worker; its result.
  HRESULT RunUpsellTask(std::unique_ptr<ITask> task);
  // The price-list GET of the latest run and its callback. A later run
  // replaces them while an earlier GET may still be queued or running: that
  // GET keeps its own references until it ends, so nothing here frees them.
  std::shared_ptr<PlainHTTPWebService> m_priceListService;
  std::shared_ptr<PlainHTTPWebServiceCallback> m_priceListCallback;
};

}  // namespace qor
