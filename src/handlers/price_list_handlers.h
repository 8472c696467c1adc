// The store's price, deal and advertisement lists for the page.
//
// The lists are JSON that the store serves to plain HTTP GETs; the page gets
// each reply unchanged as the params of its page message. A list is asked
// for with a JSON request written compactly (members in name order) and
// appended as it stands after "?json=" to the account service's address of
// the current site:
//
//   {"method":"ecm.getPriceList","params":{"siteIds":[1,2,...],"typeId":2}}
//
// A reply object with an "error" text is a failed list (logged, nothing
// sent); any other object goes to the page. A reply that is not JSON, or
// nests deeper than the page's printers can follow, is treated as no reply.
//
// The functions here run on the main thread; the GETs they run block it for
// at most the plain GET's time-out. The page actions "getPriceList" and
// "getDealList" fetch one list again; the start-up sequence fetches both and
// the advertisement manifest (startup_handler.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/site_table.h"
#include "core/cstring.h"
#include "ui/handler.h"

namespace qor {

inline constexpr char kGetPriceListMethod[] = "ecm.getPriceList";
inline constexpr char kGetDealListMethod[] = "ecm.getDealList";
inline constexpr char kSetPriceListAction[] = "set_price_list";
inline constexpr char kSetDealListAction[] = "set_deal_list";
inline constexpr char kSetAdsAction[] = "set_ads";

// The compact request text of the method for the sites.
std::string ListRequestText(const char* method, const std::vector<eSiteID>& sites);
// The request's address: `accountUrl` (UTF-8), "?json=" and the request text.
std::string ListRequestUrl(const std::string& accountUrl, const char* method,
                           const std::vector<eSiteID>& sites);
// The address of the method's list for the configuration's sites, from the
// current site's account service ("" when the configuration has none).
std::string ConfiguredListRequestUrl(const char* method);

// What became of one list reply.
enum class ListReplyOutcome {
  kNotJson,    // not JSON (an empty reply of a failed GET included), or too deep
  kSent,       // the object went to the page
  kError,      // the store said "error": logged
  kWrongType,  // not an object, or "error" not a text: logged
};

// Handles the response text of one list GET: logs the raw text when the
// transfer debug level is 2, then sends `actionName` with the reply object
// or logs "<logPrefix> - <error or mismatch>" as an error event.
ListReplyOutcome HandleListReply(DefaultController* controller, const char* actionName,
                                 const std::string& text, const wchar_t* logPrefix);

// One list fetched synchronously and handed to the page (or logged).
void ExecuteGetPriceOrDealList(DefaultController* controller, const char* actionName,
                               const char* method);

// Fetches the advertisement manifest of the current site synchronously and
// sends it as "set_ads" (then the performance line "ADS_SENT"); a reply that
// is not JSON is logged with its text.
void SendAdManifest(DefaultController* controller);

class GetPriceListHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

class GetDealListHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
