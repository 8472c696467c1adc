/*
 * Carries out the page's update actions by looking up the manager or service at the moment of the
 * action and passing the work on. Some failures become an error code on the controller, while the
 * web update check answers through SendReply. Params are checked by hand, so a missing or wrongly
 * typed id ends in an empty list or a logged error. Nothing is remembered here between actions;
 * the selection of accepted updates stays with the update manager.
 */
#include "handlers/update_handlers.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "delivery/asset_manifest.h"
#include "delivery/asset_manifest_download.h"
#include "delivery/auto_update.h"
#include "delivery/game_play_manager.h"
#include "delivery/update_manager.h"
#include "events/event_log_manager.h"
#include "ipc/client_services.h"
#include "ipc/ipc_messages.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"

namespace qor {
namespace {

using nlohmann::json;

constexpr char kWrappingIDsJSONKey[] = "wrappingIDs";
constexpr char kWebUpdateResponse[] = "checkWebUpdateResponse";
constexpr char kCurrentJSONKey[] = "current";
constexpr char kAvailableJSONKey[] = "available";
constexpr wchar_t kAssetManifestItem[] = L"Urls/AssetManifest";
constexpr wchar_t kCrossPlatformBundle[] = L"cross_platform";

// Codes the web update check hands to SendReply. 1500 is also its starting value, so it goes out
// when the check is skipped and when ReadWebUpdate finds no match.
constexpr int kWebUpdateNothingKnown = 1500;
constexpr int kWebUpdateNoAddress = 1;
constexpr int kWebUpdateDownloadFailed = 1511;

constexpr int kErrorNotDone = 299;
constexpr int kErrorNotAVersion = 2;
constexpr int kErrorOffline = 1;

// The strings of the params' "wrappingIDs"; empty when it is missing or not
// an array of strings.
std::vector<std::string> WrappingIDs(const json& params) {
  std::vector<std::string> ids;
  if (!params.is_object()) return ids;
  const auto found = params.find(kWrappingIDsJSONKey);
  if (found == params.end() || !found->is_array()) return ids;
  for (const json& id : *found) {
    // One element of another type discards the whole list: ["a", 5] gives no ids, not just "a", so
    // the caller queues nothing.
    if (!id.is_string()) return {};
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// Hands a running-game query to the game-play manager.
HRESULT AskForRunningGame() {
  // Without a manager the question counts as failed, which makes the caller take its selection
  // back.
  CGamePlayManager* player = CGamePlayManager::FindInstance();
  if (player == nullptr) return E_FAIL;
  CRequestRunningGameIdMessage request;
  HRESULT result = request.Init();
  if (FAILED(result)) return result;
  return player->HandleMessage(&request);
}

std::string UpdatesUtf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// The reply's members for the manifest's answer: the error code, and the
// installed and offered versions when the brand, locale and bundle exist.
int ReadWebUpdate(const json& answer, json& reply) {
  // Logged before the status is judged, so failed requests are recorded too, a missing code as 0.
  // A status of 304, for example, then ends in 1500 with the reply untouched.
  LogPerfEvent("ASSET_MANIFEST_DOWNLOAD",
               {CStringW(std::to_string(answer.value(kAssetManifestHttpCodeKey, 0L)).c_str())});
  if (answer.value(kAssetManifestHttpCodeKey, 0L) != 200) return kWebUpdateNothingKnown;
  CAssetManifest manifest;
  if (!manifest.SetJsonObject(answer)) {
    LogQorErrorString(L"The asset manifest is not of the expected shape.");
    return kWebUpdateNothingKnown;
  }
  CPreferences* preferences = CPreferences::GetInstance();
  // Held in a local because find and end must belong to the same map, and the iterator is good
  // only while that map lives.
  const auto brands = manifest.GetBrandInfos();
  const auto brand = brands.find(preferences->GetAssetBrand().GetString());
  if (brand == brands.end()) return kWebUpdateNothingKnown;
  CStringW localeName;
  preferences->GetCurrentLocale(localeName);
  const auto locales = brand->second.GetLocaleInfos();
  const auto locale = locales.find(localeName.GetString());
  if (locale == locales.end()) return kWebUpdateNothingKnown;
  const auto bundles = locale->second.GetDownloadInfos();
  // Only the presence of the bundle counts; the offered version is the locale's. Both members are
  // written after the last lookup, so an error code leaves the reply empty.
  if (bundles.find(kCrossPlatformBundle) == bundles.end()) return kWebUpdateNothingKnown;
  reply[kCurrentJSONKey] = UpdatesUtf8(preferences->GetAssetVersion());
  reply[kAvailableJSONKey] = UpdatesUtf8(locale->second.GetVersion());
  return 0;
}

}  // namespace

bool InstallUpdatesHandler::Execute(json& params) {
  const std::vector<std::string> ids = WrappingIDs(params);
  CUpdateManager* updates = CUpdateManager::FindInstance();
  if (ids.empty() || updates == nullptr) return true;
  // The selection must be in place before the question is asked, since the answer decides what
  // becomes of it. If asking fails, the undo below keeps the updates from staying selected.
  updates->QueueUpdatesForDownload(ids);
  const HRESULT result = AskForRunningGame();
  if (FAILED(result)) {
    CStringW text;
    text.Format(L"InstallUpdatesHandler::Execute() CRequestRunningGameIdMessage failed %ld",
                static_cast<long>(result));
    LogErrorEvent(kErrorEventGeneric, {text});
    updates->UndoOnUpdatesAccepted();
  }
  return true;
}

bool IgnoreUpdateHandler::Execute(json& params) {
  // Points into params instead of copying, so params must stay unchanged while id is in use.
  const json* id = nullptr;
  if (params.is_object()) {
    const auto found = params.find(kWrappingIDJSONKey);
    if (found != params.end()) id = &*found;
  }
  // A missing key and a wrong type share one path and differ only in the logged text: a wrappingID
  // of 7 logs "type must be string, but is number".
  if (id == nullptr || !id->is_string()) {
    // The JSON reader's own wording of the mismatch.
    const std::string reason = id == nullptr
                                   ? std::string("key 'wrappingID' not found")
                                   : std::string("type must be string, but is ") + id->type_name();
    CStringW text;
    text.Format(L"IgnoreUpdateHandler::Execute - %s", CStringW(reason.c_str()).GetString());
    LogErrorEvent(kErrorEventGeneric, {text});
    if (DefaultController* controller = GetController()) {
      controller->SetGlobalErrorCode(2);
      controller->ShowErrorOverlay(std::string());
    }
    return true;
  }
  if (CUpdateManager* updates = CUpdateManager::FindInstance()) {
    updates->DeleteUpdate(id->get<std::string>());
  }
  return true;
}

bool CheckForGameUpdatesHandler::Execute(json& /*params*/) {
  IClientServices* client = GetClientServices();
  CUpdateManager* updates = CUpdateManager::FindInstance();
  // Missing client services count as offline. The server is asked only when online with a manager
  // at hand, and each way of failing ends in the same code 299.
  const bool online = client != nullptr && client->IsNetworkConnected();
  if (online && updates != nullptr &&
      SUCCEEDED(updates->GetUpdateListFromServer(/*force=*/true, /*userInitiated=*/true))) {
    return true;
  }
  if (DefaultController* controller = GetController())
    controller->SetGameUpdateError(kErrorNotDone);
  return true;
}

bool CheckForQXUpdatesHandler::Execute(json& /*params*/) {
  CAutoUpdate* update = CAutoUpdate::FindInstance();
  if (update == nullptr) return true;
  const eAutoUpdateResult result = update->CheckForUpdate(nullptr, /*userRequested=*/true);
  // Results not listed below keep 0, and then no overlay appears.
  int code = 0;
  if (result == eAutoUpdateNoNetwork || result == eAutoUpdateCheckFailed) {
    code = kErrorNotDone;
  } else if (result == eAutoUpdateInvalidVersion) {
    code = kErrorNotAVersion;
  } else if (result == eAutoUpdateNotSetUp) {
    code = kErrorOffline;
  }
  DefaultController* controller = GetController();
  if (code != 0 && controller != nullptr) {
    controller->SetGlobalErrorCode(code);
    controller->ShowErrorOverlay(std::string());
  }
  return true;
}

bool InstallQXUpdateHandler::Execute(json& /*params*/) {
  if (CAutoUpdate* update = CAutoUpdate::FindInstance()) {
    update->DownloadUpdate(CStringW(), /*userRequested=*/true);
  }
  return true;
}

bool CancelQXUpdateHandler::Execute(json& /*params*/) {
  if (CAutoUpdate* update = CAutoUpdate::FindInstance()) update->CancelUpdate();
  return true;
}

bool QorCheckWebUpdateHandler::Execute(json& params) {
  json reply = json::object();
  int errorCode = kWebUpdateNothingKnown;
  CPreferences* preferences = CPreferences::GetInstance();
  if (!preferences->GetSkipAssetCheck()) {
    CStringW url;
    CConfig* config = CConfig::FindInstance();
    // The url starts empty, so one test afterwards covers both a missing config and an item that
    // yielded no address.
    if (config != nullptr) config->GetConfigItemByLang(kAssetManifestItem, url, nullptr);
    if (url.IsEmpty()) {
      LogErrorEvent(kErrorEventGeneric, {CStringW(L"Cannot find URL for AssetManifest")});
      errorCode = kWebUpdateNoAddress;
    } else {
      CAssetManifestDownload download;
      const json answer = download.Download(UpdatesUtf8(url), preferences->GetAssetLastModified());
      if (answer.empty()) {
        LogErrorEvent(kErrorEventGeneric, {CStringW(L"Asset manifest download failed.")});
        errorCode = kWebUpdateDownloadFailed;
      } else {
        errorCode = ReadWebUpdate(answer, reply);
      }
    }
  }
  // The skipped, failed and successful checks all meet here, so the page gets one reply in each
  // case; reply is moved from and must not be used afterwards.
  SendReply(params, kWebUpdateResponse, std::move(reply), errorCode);
  return true;
}

}  // namespace qor
