/*
 * Gathers what the page needs at start-up from the configuration, preferences, account, game
 * database and client, and pushes it as a series of JSON messages. Execute runs the steps in order
 * and ignores their outcome, so a step that returns early does not hold back the next. The setters
 * build a local JSON object, pass it to StartupSendToPage and then log a performance line; they
 * read their sources afresh on each run and keep nothing in the handler. The advertisements, lists
 * and promotions are implemented elsewhere and only started from here.
 */
#include "handlers/startup_handler.h"

#include <string_view>
#include <utility>

#include "app/client.h"
#include "app/client_links.h"
#include "catalogue/game_db.h"
#include "config/config.h"
#include "core/log.h"
#include "core/system_info.h"
#include "core/text_utils.h"
#include "ipc/client_services.h"
#include "platform/heap_trim.h"
#include "storage/account.h"
#include "storage/install_folder_checks.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"

namespace qor {
namespace {

std::string StartupUtf8(const CStringW& text) {
  std::string out;
  CStringWToString(text, out);
  return out;
}

void LogPerf(const char* name) {
  LogPerfEvent(name, {});
}

void LogStartupError(const wchar_t* text) {
  LogErrorEvent("ERROR_MESSAGE", {CStringW(text)});
}

// The decimal site number that names a site in the configuration and in the
// page messages.
std::string SiteNumber(eSiteID site) {
  return std::to_string(static_cast<int>(site));
}

// One address to look up for each site: its path in the configuration, its key in the page's
// message, and whether its absence ends LoadUrls or just leaves an empty string.
struct UrlItem {
  const wchar_t* item;
  const char* key;
  const wchar_t* missing;  // the error text
  bool required;
};

// Looked up in this order, so the first required item that is missing is the one reported; the
// optional item comes last and is reached only when the four required ones exist.
constexpr UrlItem kUrlItems[] = {
    {L"Urls/Store", "store", L"Cannot find the store URL", true},
    {L"Urls/Susi", "susi", L"Cannot find the susi URL", true},
    {L"Urls/WebSite", "site", L"Cannot find the website URL", true},
    {L"Urls/Streaming", "streaming", L"Cannot find the streaming URL", true},
    {L"Urls/ExtraUrls", "extraUrls", L"Cannot find the extraURLs", false},
};

// The installation id without one leading "{" and then one trailing "}".
std::string ClientGuid(const CStringW& clsid) {
  std::string text = StartupUtf8(clsid);
  // The braces are handled independently: "{12AB}" and "{12AB" both give "12AB". Emptiness is
  // tested again for the second one because a lone "{" is an empty string by then, and back() on
  // an empty string is undefined.
  if (!text.empty() && text.front() == '{') text.erase(0, 1);
  if (!text.empty() && text.back() == '}') text.pop_back();
  return text;
}

}  // namespace

StartupHandler::StartupHandler(DefaultController* controller) : Handler(controller) {}

StartupHandler::~StartupHandler() = default;

bool StartupHandler::Execute(nlohmann::json& /*params*/) {
  DefaultController* controller = GetController();
  if (controller != nullptr) controller->ShowStartOverlay();
  LogPerf("STARTUP_FROM_UI");
  LoadUrls();
  LoadEcommerceIds();
  // Comes before SetUserData and LoadGames, which both query the game database.
  CGameDB::GetInstance()->Populate(false);
  SetOptions();
  SetUserData();
  // Read only now: the page has the user's data and options that the
  // first-run wizard starts from. The wizard's finish marks the first run
  // complete and runs "startup" again; until then every start shows it, and
  // closing the window offers to leave the setup.
  if (!CPreferences::GetInstance()->GetPastFirstRun() && controller != nullptr) {
    controller->ShowWizardOverlay();
  }
  LoadAdManifest();
  LoadGames();
  if (IClientMessageServices* client = GetClientMessageServices()) {
    if (IClientUpdateManager* updates = client->GetUpdateManager()) updates->OnGameUIInitialized();
  }
  SendChainedHTTPWebServiceRequests();
  GetUpsells();
  if (controller != nullptr) controller->PostStartup();
  // Loading the library and building its message freed far more than the
  // running program will use again.
  platform::ReturnFreedHeapMemory();
  return true;
}

namespace {

// Takes params by value so that callers can move large objects in. Without a controller the
// message is dropped, yet the callers still log their "sent" line.
void StartupSendToPage(DefaultController* controller, const char* action, nlohmann::json params) {
  if (controller == nullptr) return;
  controller->NativeToJavaScript({{"action", action}, {"params", std::move(params)}});
}

}  // namespace

// Builds one object keyed by site number, such as {"3": {"store": "...", "susi": "..."}}, and
// sends it only once every site is complete. The early return therefore sends no "set_urls" and
// logs no URLS_SENT, while Execute carries on with the next step.
void StartupHandler::LoadUrls() {
  CConfig* config = CConfig::GetInstance();
  nlohmann::json sites = nlohmann::json::object();
  for (const eSiteID site : config->get_sites()) {
    const std::string number = SiteNumber(site);
    const CStringW siteText(number.c_str());
    nlohmann::json urls = nlohmann::json::object();
    for (const UrlItem& item : kUrlItems) {
      CStringW value;
      if (SUCCEEDED(
              config->GetConfigItemBySite(CStringW(item.item), value, siteText.GetString()))) {
        urls[item.key] = StartupUtf8(value);
        continue;
      }
      if (!item.required) {
        LogStartupError(item.missing);
        // The key stays in the message with an empty value, so every site that is sent has the
        // same five keys.
        urls[item.key] = "";
        continue;
      }
      // One missing address spoils the whole list.
      if (DefaultController* controller = GetController()) {
        controller->SetGlobalErrorCode(1);
        controller->ShowErrorOverlay(std::string());
      }
      LogStartupError(item.missing);
      return;
    }
    sites[number] = std::move(urls);
  }
  StartupSendToPage(GetController(), "set_urls", std::move(sites));
  LogPerf("URLS_SENT");
}

// Unlike LoadUrls, a failed lookup is not reported: its key is left out, and a site with neither
// identifier still gets an empty object.
void StartupHandler::LoadEcommerceIds() {
  CConfig* config = CConfig::GetInstance();
  nlohmann::json sites = nlohmann::json::object();
  for (const eSiteID site : config->get_sites()) {
    const std::string number = SiteNumber(site);
    const CStringW siteText(number.c_str());
    nlohmann::json ids = nlohmann::json::object();
    CStringW value;
    if (SUCCEEDED(config->GetConfigItemBySite(CStringW(L"Ecommerce/LanguageId"), value,
                                              siteText.GetString()))) {
      ids["languageId"] = StartupUtf8(value);
    }
    // Clears the language id so that the second lookup starts from an empty string.
    value.Empty();
    if (SUCCEEDED(config->GetConfigItemBySite(CStringW(L"Ecommerce/PlatformId"), value,
                                              siteText.GetString()))) {
      ids["platformId"] = StartupUtf8(value);
    }
    sites[number] = std::move(ids);
  }
  StartupSendToPage(GetController(), "set_ecommerce_ids", std::move(sites));
  LogPerf("ECOMMERCE_IDS_SENT");
}

void StartupHandler::SetOptions() {
  const CPreferences* preferences = CPreferences::GetInstance();
  nlohmann::json options = nlohmann::json::object();
  options["soundEnabled"] = preferences->GetSoundEnabled();
  options["quickExit"] = preferences->GetNoPostActivatedLaunch();
  options["showGameVideos"] = preferences->GetShowGameVideos();
  options["eventLoggingActive"] = preferences->GetEventLoggingActive();
  options["autoGameUpdates"] = preferences->GetAutoGameUpdates();
  nlohmann::json history = nlohmann::json::array();
  // The current path is the first entry even when it is empty, whereas empty entries of the stored
  // history are skipped: current "/A" with history "/B", "", "/C" gives ["/A", "/B", "/C"].
  history.push_back(StartupUtf8(preferences->GetGameInstallPath()));
  for (const CStringW& path : preferences->GetGameInstallPathHistory()) {
    if (!path.IsEmpty()) history.push_back(StartupUtf8(path));
  }
  options["gameInstallPathHistory"] = std::move(history);
  // The key exists only when there is an update, and its value is the text "yes", not a boolean
  // like the options above.
  if (IsNewerVersionAvailable()) options["qxUpdateAvailable"] = "yes";
  StartupSendToPage(GetController(), "set_options", std::move(options));
  LogPerf("OPTIONS_SENT");
}

void StartupHandler::SetUserData() {
  CPreferences* preferences = CPreferences::GetInstance();
  const CAccount* account = CAccount::GetInstance();
  nlohmann::json user = nlohmann::json::object();
  user["email"] = StartupUtf8(account->GetEmailUnescaped());
  user["access_token"] = StartupUtf8(account->GetAccessToken());
  user["access_token_expires_at"] = StartupUtf8(account->GetAccessExpires());
  user["refresh_token"] = StartupUtf8(account->GetRefreshToken());
  user["refresh_token_expires_at"] = StartupUtf8(account->GetRefreshExpires());
  user["isAdmin"] = UserHasPermissions();
  // Inverted: the database answers whether to hide the coupon, the page is told whether to show
  // it.
  user["isFTC"] = !CGameDB::GetInstance()->DoNotShowFirstTimeCoupon();
  user["isPennaset"] = preferences->GetIsPennasetMember();
  user["isLoggedIn"] = account->IsLoggedIn();
  IClientServices* client = GetClientServices();
  // A missing client service counts as offline.
  user["isOnline"] = client != nullptr && client->IsNetworkConnected();
  user["isRetail"] = CClient::IsFromCD();
  user["hasToolbar"] = CClient::IsToolbarInstalled();
  user["siteID"] = StartupUtf8(preferences->GetCurrentSiteId());
  std::string version = StartupUtf8(preferences->GetInstallVersion());
  if (!preferences->GetAssetVersion().IsEmpty()) {
    // Install version "4.1" with asset version "77" becomes "4.1 (77)"; without an asset version
    // it stays "4.1".
    version += " (" + StartupUtf8(preferences->GetAssetVersion()) + ")";
  }
  user["version"] = std::move(version);
  std::vector<nlohmann::json> billboards;
  preferences->GetBillboardsShown(billboards);
  user["billboardsShown"] = std::move(billboards);
  user["sort"] = preferences->GetSortOrder();
  // Read once for two uses: it is reported to the page, and when set it keeps GetOSInformation
  // from being called, so "platformDetails" is then absent from the message.
  const bool eventInfoFailed = preferences->GetEventInfoFailed();
  user["wmi_corrupted"] = eventInfoFailed;
  user["ui_logging_active"] = preferences->GetUILoggingActive();
  std::string requiredOS;
  CheckMinimumOSRequirement(requiredOS);
  user["required_os"] = std::move(requiredOS);
  user["userAgent"] = kStartupUserAgent;
  user["clientGUID"] = ClientGuid(preferences->GetCLSID());
  user["platform"] = kStartupPlatform;
  if (!eventInfoFailed) {
    CStringW type;
    CStringW name;
    CStringW osVersion;
    CStringW wordSize;
    GetOSInformation(type, name, osVersion, wordSize);
    // The JSON library turns a braced list into an object only if each element is a pair starting
    // with a string; an element of another shape would make this an array.
    user["platformDetails"] = {{"type", StartupUtf8(type)},
                               {"name", StartupUtf8(name)},
                               {"version", StartupUtf8(osVersion)},
                               {"processorWordSize", StartupUtf8(wordSize)}};
  }
  user["updateReason"] = kStartupUpdateReason;
  StartupSendToPage(GetController(), "update_user_data", std::move(user));
  LogPerf("USER_DATA_SENT");
}

// The database supplies the complete message, action included, so it goes out without
// StartupSendToPage's wrapping. If it has none to give, neither the message nor the log line is
// produced.
void StartupHandler::LoadGames() {
  nlohmann::json message;
  if (!CGameDB::GetInstance()->GetUpdateGameDataJSON(message)) return;
  if (DefaultController* controller = GetController()) controller->NativeToJavaScript(message);
  LogPerf("GAME_DATA_SENT");
}

void StartupHandler::CheckMinimumOSRequirement(std::string& requiredOS) {
  CPreferences* preferences = CPreferences::GetInstance();
  if (preferences->OSMeetsMinimumRequirement()) return;
  // Must precede the check below: otherwise an empty answer obtained while the event information
  // has failed could be recorded as a met requirement.
  if (preferences->GetEventInfoFailed()) return;
  DetermineRequiredOS(requiredOS);
  // An empty text means no other OS version is needed. Recording that in the preferences lets
  // later runs stop at the first test; a non-empty text is not recorded, so the check is repeated
  // on the next run.
  if (requiredOS.empty()) preferences->SetOSMeetsMinimumRequirement();
}

}  // namespace qor
