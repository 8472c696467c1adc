/*
 * Turns events about game records into messages for the page. Most event handlers follow one path:
 * they send the full row built by BuildGameRow, then the error code if the event has one, then a
 * request to redraw the row. Plain messages pass through Send to the linked page controller, while
 * error codes and overlays use the catalogue's controller service. Both kinds are dropped while no
 * page controller is linked, so one must be set before events matter.
 */
#include "app/display_manager.h"

#include <memory>
#include <string>
#include <utility>

#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "catalogue/page_messages.h"
#include "core/cstring.h"
#include "core/time.h"
#include "storage/page_controller.h"

namespace qor {
namespace {

using nlohmann::json;

// Error codes that name the install drive in their text.
constexpr int kErrorDriveFull = 768;
constexpr int kErrorDriveMissing = 769;
constexpr int kErrorInstallDrive = 777;
constexpr int kErrorUninstallFailed = 334;
constexpr int kErrorNetworkUnavailable = 299;
// The state argument of the error-code messages that leaves the row's state.
constexpr GameState kNoState = static_cast<GameState>(-1);

std::string DisplayUtf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// Seconds since 1970 UTC of a record's time stamp, in 64 bits: the same
// values as ever before 2038, and right after it.
std::int64_t UnixSeconds(const CQORTimeStamp& stamp) {
  return CQORTime(stamp, false).GetAsUnixUTCTime();
}

// The id travels as decimal text. An id of 0 becomes "0", which UpdateDownloadProgress compares
// against to leave the field out.
std::string DownloadIdText(const CGameEntry& game) {
  CStringW text;
  text.Format(L"%lu", static_cast<unsigned long>(game.GetDownloadId()));
  return DisplayUtf8(text);
}

}  // namespace

// Takes a snapshot of the record: texts are converted for JSON, times become seconds since 1970,
// and the state is nested together with the record's own error code. Later changes to the record
// need a new row.
json BuildGameRow(CGameEntry& game) {
  json row = {
      {kWrappingIDJSONKey, DisplayUtf8(game.GetWrapId())},
      {"isCollectors", game.is_collectors_edition()},
      {"downloadID", DownloadIdText(game)},
      {"siteID", DisplayUtf8(game.GetSiteId())},
      {"langID", DisplayUtf8(game.GetLangId())},
      {"name", DisplayUtf8(game.GetName())},
      {"downloadSize", game.GetInstallerSize()},
      {"downloadProgress", game.GetProgressBytes()},
      {kGameStateJSONKey,
       {{kStateJSONKey, static_cast<int>(game.GetState())},
        {kErrorCodeJSONKey, game.GetErrorCode()}}},
      {"icon", DisplayUtf8(game.GetIconPath())},
      {"thumbnail", DisplayUtf8(game.GetThumbnailPath())},
      {"feature", DisplayUtf8(game.GetFeaturePath())},
      {"flashFeature", DisplayUtf8(game.GetFlashFeaturePath())},
      {"installTime", UnixSeconds(game.GetInstallTime())},
      {"lastActionTime", UnixSeconds(game.GetLastActionTime())},
      {"VGGame", game.IsVGGame()},
      {"IGPGame", game.IsIGPGame()},
      {"buildNumber", DisplayUtf8(game.GetBuildNumber())},
      {"SDKVersion", DisplayUtf8(game.GetSDKVersion())},
  };
  row["tracking"] = GameRowTracking(game);
  return row;
}

CDisplayManager::~CDisplayManager() {
  Withdraw();
}

HRESULT CDisplayManager::Init() {
  // The singleton is claimed first. An instance that is refused returns before it could displace
  // the display manager already registered with the catalogue.
  const HRESULT hr = ISingletonPattern<CDisplayManager>::Init();
  if (FAILED(hr)) return hr;
  SetDisplayManagerServices(this);
  return S_OK;
}

// The registration outlives this call; it ends with Withdraw or the destructor.
HRESULT CDisplayManager::Shutdown() {
  return S_OK;
}

void CDisplayManager::Withdraw() {
  // The comparison keeps a late call from removing another manager's registration, and makes a
  // second call harmless.
  if (GetDisplayManagerServices() == this) SetDisplayManagerServices(nullptr);
}

// Wraps the values in the envelope the page expects, an object with the action's name and its
// parameters. The parameters are taken by value and moved in, so a large row is not copied again.
void CDisplayManager::Send(const char* action, json params) {
  if (m_pController == nullptr) return;
  m_pController->NativeToJavaScript(
      json{{kActionJSONKey, action}, {kParamsJSONKey, std::move(params)}});
}

void CDisplayManager::UpdateGameData(CGameEntry& game) {
  // Send makes the same test, but checking here spares building the row, which includes a read of
  // the shared database.
  if (m_pController == nullptr) return;
  Send(kUpdateGameDataAction, BuildGameRow(game));
}

void CDisplayManager::RedrawGameRow(CGameEntry& game, bool scroll) {
  Send(kRedrawGameRowsAction,
       {{kWrappingIDJSONKey, DisplayUtf8(game.GetWrapId())}, {"scrollTo", scroll}});
}

void CDisplayManager::UpdateDownloadProgress(CGameEntry& game, std::uint64_t done,
                                             std::uint64_t total) {
  const std::string downloadId = DownloadIdText(game);
  json params = {{kWrappingIDJSONKey, DisplayUtf8(game.GetWrapId())},
                 {"downloadSize", total},
                 {"downloadProgress", done}};
  // The id is left out when it is 0, so the page gets no "0" in its place. With 50 of 200 bytes
  // done, the message carries a downloadProgress of 50 and a downloadSize of 200.
  if (downloadId != "0") params["downloadID"] = downloadId;
  Send(kUpdateDownloadProgressAction, std::move(params));
}

void CDisplayManager::UpdateInstallProgress(CGameEntry& game, unsigned int percent) {
  Send(kUpdateInstallProgressAction,
       {{kWrappingIDJSONKey, DisplayUtf8(game.GetWrapId())}, {"installProgress", percent}});
}

void CDisplayManager::RemoveGame(CGameEntry& game) {
  Send(kRemoveGameAction, {{kWrappingIDJSONKey, DisplayUtf8(game.GetWrapId())}});
}

// Puts the code on the game's row without changing the row's state, which kNoState stands for. It
// needs the controller service as well as the linked controller, and does nothing if either is
// null.
void CDisplayManager::SetGameError(CGameEntry& game, int code, bool withDrive) {
  IControllerOverlayServices* controller = GetControllerOverlayServices();
  if (m_pController == nullptr || controller == nullptr) return;
  const std::string wrapId = DisplayUtf8(game.GetWrapId());
  if (withDrive) {
    std::string drive;
    game.GetInstallDrive(drive);
    controller->SetGameErrorCodeWithReplace(wrapId, code, drive, kNoState);
  } else {
    controller->SetGameErrorCode(wrapId, code, kNoState);
  }
}

void CDisplayManager::ShowGlobalError(int code) {
  IControllerOverlayServices* controller = GetControllerOverlayServices();
  if (m_pController == nullptr || controller == nullptr) return;
  // The code is set before the overlay is opened, so it is already in place when the overlay
  // appears. The empty string says that no game is concerned.
  controller->SetGlobalErrorCode(code);
  controller->ShowErrorOverlay(CStringW());
}

void CDisplayManager::OnDownloadGameStart(CGameEntry& game) {
  UpdateGameData(game);
  // The page scrolls to the new row unless the download came from a purchase or an upsell.
  RedrawGameRow(game, !(game.IsFromPurchase() || game.IsFromUpsell()));
}

void CDisplayManager::OnDownloadProgress(CGameEntry& game, unsigned int /*percent*/,
                                         std::uint64_t done, std::uint64_t total) {
  UpdateDownloadProgress(game, done, total);
}

void CDisplayManager::OnDownloadGameFailed(CGameEntry& game, int code) {
  // A game removed a moment before (a nameless one whose manifest could not
  // be had) keeps its row off the page; only the error is told.
  const bool removed = game.GetState() == GAME_STATE_REMOVED;
  // The row goes first, the code second and the redraw last, so the redraw follows both changes.
  if (!removed) UpdateGameData(game);
  SetGameError(game, code, false);
  if (!removed) RedrawGameRow(game, false);
}

void CDisplayManager::OnDownloadGameComplete(CGameEntry& game, int code) {
  UpdateGameData(game);
  // The code is passed on whatever its value, 0 included. Codes 768 and 769 bring the install
  // drive along; 777 does so only after an installation.
  SetGameError(game, code, code == kErrorDriveFull || code == kErrorDriveMissing);
  RedrawGameRow(game, false);
}

void CDisplayManager::OnInstallProgress(CGameEntry& game, unsigned int percent) {
  UpdateInstallProgress(game, percent);
}

void CDisplayManager::OnInstallGameComplete(CGameEntry& game, int code) {
  IControllerOverlayServices* controller = GetControllerOverlayServices();
  if (m_pController != nullptr && controller != nullptr) {
    // The database is asked whether to hide the first-time coupon, so its answer is negated for
    // the page. The database must exist by the time an installation completes with a controller
    // linked.
    controller->SetIsFTCUserData(!CGameDB::GetInstance()->DoNotShowFirstTimeCoupon());
  }
  UpdateGameData(game);
  SetGameError(game, code,
               code == kErrorDriveFull || code == kErrorDriveMissing || code == kErrorInstallDrive);
  RedrawGameRow(game, false);
}

void CDisplayManager::OnInstallError(CGameEntry& game) {
  UpdateGameData(game);
  RedrawGameRow(game, false);
}

void CDisplayManager::OnAddGame(CGameEntry& game, bool scroll) {
  UpdateGameData(game);
  RedrawGameRow(game, scroll);
}

void CDisplayManager::OnRemoveGame(CGameEntry& game) {
  RemoveGame(game);
}

void CDisplayManager::OnGameStateChange(CGameEntry& game, GameState /*oldState*/) {
  // Sending the row now could bring a removed game back onto the page.
  if (game.GetState() == GAME_STATE_REMOVED) return;
  UpdateGameData(game);
  RedrawGameRow(game, false);
}

void CDisplayManager::OnInvalidInstallDirectory(const CStringW& path) {
  IControllerOverlayServices* controller = GetControllerOverlayServices();
  if (m_pController == nullptr || controller == nullptr) return;
  controller->ShowBadInstallPathErrorOverlay(DisplayUtf8(path));
}

void CDisplayManager::OnUninstallFailed() {
  ShowGlobalError(kErrorUninstallFailed);
}

void CDisplayManager::ShowNetworkDisconnectedErrorOverlay() {
  ShowGlobalError(kErrorNetworkUnavailable);
}

// Unlike ShowGlobalError, this goes through Send alone, so it needs the linked page controller but
// not the controller service. The overlay message has an empty parameter object and follows the
// code it is to show.
void CDisplayManager::ShowPurchaseError(int code, bool showOverlay) {
  Send(kSetGlobalErrorCodeAction, {{kErrorCodeJSONKey, code}});
  if (showOverlay) Send(kShowOverlayAction, json::object());
}

void CDisplayManager::SetHasToolbar(bool hasToolbar) {
  // The message carries this one value and no other user data.
  Send(kUpdateUserDataAction, {{"hasToolbar", hasToolbar}});
}

}  // namespace qor
