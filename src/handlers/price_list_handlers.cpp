/*
 * Fetches the store's lists with blocking GETs and passes each JSON object on to the page as the
 * params of a message. A list request grows from site ids to JSON text to an address, and the body
 * that comes back goes through HandleListReply, which sorts it into one outcome. SendAdManifest
 * follows its own path: its address comes straight from the configuration, and an "error" member
 * is not looked for there. On both paths a failed GET ends the work before anything is parsed or
 * sent.
 */
#include "handlers/price_list_handlers.h"

#include "config/config.h"
#include "config/config_items.h"
#include "core/log.h"
#include "net/plain_http_web_service.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"
#include "ui/json_object_text.h"

namespace qor {

using nlohmann::json;

namespace {

constexpr char kErrorEvent[] = "ERROR_MESSAGE";
constexpr char kErrorKey[] = "error";
// The list requests' type: the store's lists for this platform.
constexpr int kListTypeId = 2;

void LogErrorLine(const wchar_t* prefix, const std::string& detail) {
  CStringW text;
  text.Format(L"%s - %s", prefix, CStringW(detail.c_str()).GetString());
  // The text goes in as an argument, not as the format, so a percent sign in the store's error
  // stays literal.
  LogErrorEvent(kErrorEvent, {text});
}

void LogRawReplyWhenDebugging(const std::string& text) {
  if (CPreferences::GetInstance()->GetCurlDebugLevel() == 2) {
    LogQorErrorString(L"%s", CStringW(text.c_str()).GetString());
  }
}

// An array where an object is wanted gives "type must be object, but is array".
std::string TypeMismatch(const char* wanted, const json& value) {
  return std::string("type must be ") + wanted + ", but is " + value.type_name();
}

// The configuration item of the current site as UTF-8; "" when missing.
std::string ConfigItem(const wchar_t* item) {
  CStringW value;
  // A failed look-up becomes "", which ConfiguredListRequestUrl tests for.
  if (FAILED(CConfig::GetInstance()->GetConfigItemBySite(item, value, nullptr))) return {};
  return static_cast<const char*>(value);
}

}  // namespace

std::string ListRequestText(const char* method, const std::vector<eSiteID>& sites) {
  // Starting from an explicit array keeps an empty site list as [] in the request; a default json
  // value would be written as null.
  json siteIds = json::array();
  for (const eSiteID site : sites) siteIds.push_back(static_cast<int>(site));
  const json request = {{"method", method},
                        {"params", {{"siteIds", std::move(siteIds)}, {"typeId", kListTypeId}}}};
  return request.dump();
}

std::string ListRequestUrl(const std::string& accountUrl, const char* method,
                           const std::vector<eSiteID>& sites) {
  return accountUrl + "?json=" + ListRequestText(method, sites);
}

std::string ConfiguredListRequestUrl(const char* method) {
  const std::string accountUrl = ConfigItem(kConfigAccountService);
  // Without this test the result would be a bare "?json=..." with no host in front.
  if (accountUrl.empty()) return {};
  return ListRequestUrl(accountUrl, method, CConfig::GetInstance()->get_sites());
}

ListReplyOutcome HandleListReply(DefaultController* controller, const char* actionName,
                                 const std::string& text, const wchar_t* logPrefix) {
  json reply = ParseJsonWithinDepth(text);
  if (reply.is_discarded()) return ListReplyOutcome::kNotJson;
  LogRawReplyWhenDebugging(text);
  if (!reply.is_object()) {
    LogErrorLine(logPrefix, TypeMismatch("object", reply));
    return ListReplyOutcome::kWrongType;
  }
  const auto error = reply.find(kErrorKey);
  // The error test comes before the send, so a failed list does not reach the page. {"error":"x"}
  // gives kError, while {"error":5} gives kWrongType and logs "type must be string, but is
  // number".
  if (error != reply.end()) {
    if (!error->is_string()) {
      LogErrorLine(logPrefix, TypeMismatch("string", *error));
      return ListReplyOutcome::kWrongType;
    }
    LogErrorLine(logPrefix, error->get<std::string>());
    return ListReplyOutcome::kError;
  }
  if (controller != nullptr) {
    // The reply is moved into the message, so it must not be read after this.
    controller->NativeToJavaScript({{"action", actionName}, {"params", std::move(reply)}});
  }
  return ListReplyOutcome::kSent;
}

void ExecuteGetPriceOrDealList(DefaultController* controller, const char* actionName,
                               const char* method) {
  PlainHTTPWebService service(ConfiguredListRequestUrl(method));
  std::string body;
  if (FAILED(service.Execute(body))) return;
  HandleListReply(controller, actionName, body, L"ExecuteGetPriceOrDealList");
}

void SendAdManifest(DefaultController* controller) {
  PlainHTTPWebService service(ConfigItem(kAdManifestUrlConfigItem));
  std::string body;
  if (FAILED(service.Execute(body))) return;  // the GET logs its failure
  json reply = ParseJsonWithinDepth(body);
  if (reply.is_discarded()) {
    CStringW text;
    text.Format(L"StartupHandler::LoadAdManifest - failed to read json string %s",
                CStringW(body.c_str()).GetString());
    LogErrorEvent(kErrorEvent, {text});
    return;
  }
  if (!reply.is_object()) {
    LogErrorLine(L"StartupHandler::LoadAdManifest", TypeMismatch("object", reply));
    return;
  }
  if (controller != nullptr) {
    controller->NativeToJavaScript({{"action", kSetAdsAction}, {"params", std::move(reply)}});
  }
  // Both early returns for a bad reply skip this line, so it stands only for a manifest that
  // parsed as an object.
  LogPerfEvent("ADS_SENT", {});
}

bool GetPriceListHandler::Execute(json& /*params*/) {
  ExecuteGetPriceOrDealList(GetController(), kSetPriceListAction, kGetPriceListMethod);
  return true;
}

bool GetDealListHandler::Execute(json& /*params*/) {
  ExecuteGetPriceOrDealList(GetController(), kSetDealListAction, kGetDealListMethod);
  return true;
}

}  // namespace qor
