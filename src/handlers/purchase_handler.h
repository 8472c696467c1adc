// The page's "purchase" action: the games of a purchase become downloads.
//
// When the user has bought games in the store page, the page sends the
// purchase's identifiers. The handler asks the purchased-games service
// ("actv.getGameList") which games the purchase holds, checks each against
// the game database and turns each into a record queued for download (a new
// record in the manifest-pending state), or hands an installed record the
// purchase's identifiers.
//
// Every purchase is one call with its own callback object, which owns
// everything that call needs: its request (handed to the web-service manager,
// which frees it after the completion), its ids, the kept page params and its
// game list. A second purchase sent before the first reply therefore neither
// clears the first call's request nor lets the first reply be read with the
// second purchase's ids.
//
// A reply changes nothing until every purchased game has been checked: a game
// that is running, unavailable or being installed stops the whole purchase
// before any other record is cancelled, removed or downloaded.
//
// The handler is made once by the command table and lives as long as the
// controller; everything here runs on the main thread. Finished calls are
// freed at the next action.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "net/web_service_callback.h"
#include "net/web_service_request.h"
#include "ui/handler.h"

namespace qor {

class CGameEntry;

// The page's text of a purchase id as the records keep it: the number its
// leading digits form, as atoi reads it ("12ab" is 12, "x1" is 0), and 0 for a
// number outside the range of an int.
std::uint32_t PurchaseIdFromText(const std::string& text);

class PurchaseHandler : public Handler {
 public:
  class PurchaseWebServiceCallback : public IWebServiceCallback {
   public:
    explicit PurchaseWebServiceCallback(PurchaseHandler* handler) : m_handler(handler) {}
    ~PurchaseWebServiceCallback() = default;
    PurchaseWebServiceCallback(const PurchaseWebServiceCallback&) = delete;
    PurchaseWebServiceCallback& operator=(const PurchaseWebServiceCallback&) = delete;

    int OnWebServiceBegin(int id) override;
    // 0 when the purchased games were handed on, else E_FAIL or the failing
    // code. Only the call this object queued is handled.
    int OnWebServiceComplete(int id, int result) override;
    // Turns the game list into records and downloads.
    HRESULT ProcessPurchaseGameList();

    void set_purchase_id(const std::string& id) { m_purchaseId = id; }
    void set_site_id(const std::string& id) { m_siteId = id; }
    void set_lang_id(const std::string& id) { m_langId = id; }
    void set_original_params(const nlohmann::json& params) { m_originalParams = params; }

    // Sets up the call's request and queues it; the queuing result. The
    // request belongs to the web-service manager from then on.
    HRESULT Queue(std::unique_ptr<CWebServiceRequest> request);
    // True once the call has ended or could not be queued.
    bool done() const { return m_done; }

   private:
    // The reply's fault, game array and ext data; S_OK when the games may be
    // checked.
    HRESULT ReadReply();
    // The pass without side effects: a purchased game that stops the
    // purchase gets its error code on its row; E_FAIL then.
    HRESULT CheckPurchasedGames();
    // Cancels and removes the records that the purchase starts afresh.
    void ClearPurchasedGames();
    // The game of one element of the game list, or null.
    static CGameEntry* FindPurchasedGame(const CStringW& element);

    PurchaseHandler* const m_handler;               // not owned; outlives the call
    const CWebServiceRequest* m_request = nullptr;  // the manager's until completion
    int m_callId = 0;
    bool m_done = false;
    std::string m_purchaseId;
    std::string m_siteId;
    std::string m_langId;
    CStringW m_extData;
    std::vector<CStringW> m_gameList;
    nlohmann::json m_originalParams;
  };

  explicit PurchaseHandler(DefaultController* controller) : Handler(controller) {}
  // Always true.
  bool Execute(nlohmann::json& params) override;

 private:
  friend class PurchaseWebServiceCallback;
  DefaultController* controller() const { return GetController(); }

  std::list<std::unique_ptr<PurchaseWebServiceCallback>> m_calls;
};

}  // namespace qor
