/*
 * Resolves the wrap id sent by the page to a catalogue record, chooses an operation from the
 * record's state and passes the work to the record, CGameDB or the record services. Downloading
 * and installing a purchased game stop at the login overlay, which gets the same action and params
 * to replay. Play and upgrade report a refusal to the page as an error code, while the other
 * handlers just return. The search for games waits while the catalogue is busy, keeping its params
 * and re-entering Execute from a timer.
 */
#include "handlers/game_action_handlers.h"

#include <optional>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "core/cstring.h"
#include "core/log.h"
#include "core/sound_manager.h"
#include "storage/account.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;

// Set through SetGlobalErrorCode because there is no record to hold it; 900 and 901 are stored
// against one game.
constexpr int kUnknownGameGlobalError = 2;
constexpr int kGameNotInstalledError = 900;
constexpr int kGameVolumeAwayError = 901;
constexpr int kUpgradeUnknownGameError = 765;
constexpr wchar_t kFullDownloadType[] = L"Full";
constexpr wchar_t kDemoDownloadType[] = L"0";

// A member of another JSON type than the one asked for counts as missing.
const std::string* StringParam(const json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(key);
  // The pointer aims at the string inside params, so it is valid only while that member stays
  // unchanged.
  return found != params.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                     : nullptr;
}

// Empty rather than false when missing, so the caller picks the default: downloadFullVersion falls
// back to false, bypassScreens to true.
std::optional<bool> BoolParam(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  const auto found = params.find(key);
  if (found == params.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The params' wrap id when it may reach the catalogue, else null.
const std::string* UsableWrappingId(const json& params) {
  const std::string* id = StringParam(params, Handler::kWrappingIDJSONKey);
  if (id == nullptr || !IsWrapIdUsableInPath(CStringW(id->c_str()))) return nullptr;
  return id;
}

// A missing member and an empty text both give an empty string; a caller that must tell them apart
// checks StringParam first.
CStringW ExtData(const json& params) {
  const std::string* ext = StringParam(params, kExtDataJSONKey);
  return ext != nullptr ? CStringW(ext->c_str()) : CStringW();
}

// The login overlay, whose callback replays {"action", the received params}
// once the user has logged in.
void ShowLoginReplaying(DefaultController& controller, const char* action, const json& params) {
  json out;
  controller.GetLoginJSON(out, json{{kActionJSONKey, action}, {kParamsJSONKey, params}});
  controller.NativeToJavaScript(out);
}

bool NeedsLogin(const CGameEntry& record) {
  return record.IsFromPurchase() && !CAccount::GetInstance()->IsLoggedIn();
}

// The code is stored first because the overlay call carries the game's id and no code.
void ShowGameError(DefaultController& controller, const std::string& id, int code,
                   GameState state) {
  controller.SetGameErrorCode(id, code, state);
  controller.ShowErrorOverlay(id);
}

}  // namespace

// An unusable id is stopped before FindGame, so null does not tell it from an unknown game;
// DownloadGameHandler calls UsableWrappingId again to separate the two.
CGameEntry* GetGameEntry(const json& params) {
  const std::string* id = UsableWrappingId(params);
  return id != nullptr ? CGameDB::GetInstance()->FindGame(*id) : nullptr;
}

bool DownloadNewGameHandler::Execute(json& params) {
  const std::string* id = UsableWrappingId(params);
  if (id == nullptr) return true;
  const CPreferences* preferences = CPreferences::GetInstance();
  // The flag true passes "Full" below; false, a missing flag or the text "true" passes "0".
  const bool full = BoolParam(params, kDownloadFullVersionJSONKey).value_or(false);
  CGameDB::GetInstance()->ProcessDownloadGame(
      CStringW(id->c_str()), preferences->GetCurrentSiteId(), preferences->GetCurrentLangId(),
      ExtData(params), CStringW(full ? kFullDownloadType : kDemoDownloadType), false, L"");
  return true;
}

bool DownloadGameHandler::Execute(json& params) {
  CGameDB* db = CGameDB::GetInstance();
  CGameEntry* record = GetGameEntry(params);
  if (record == nullptr) {
    const std::string* id = UsableWrappingId(params);
    if (id == nullptr) return true;
    // Only carries the request's values: the manifest's reply makes the
    // game's one record and starts its download.
    CGameEntry request(GAME_STATE_TRANSIENT);
    if (StringParam(params, kExtDataJSONKey) != nullptr) request.SetExtData(ExtData(params));
    request.SetGameId(CStringW(id->c_str()));
    const CPreferences* preferences = CPreferences::GetInstance();
    request.SetSiteId(preferences->GetCurrentSiteId());
    request.SetLangId(preferences->GetCurrentLangId());
    db->DownloadManifest(request.GetWrapId(), request.GetLangId(), request.GetSiteId(),
                         request.GetExtData());
    return true;
  }
  // Tested before both download calls, so a purchased game starts no transfer until the user is
  // logged in.
  if (NeedsLogin(*record)) {
    ShowLoginReplaying(*GetController(), kDownloadGameAction, params);
    return true;
  }
  // One received byte is enough to continue the download; with 0 bytes there is nothing to resume
  // and the database processes the game afresh.
  if (record->GetProgressBytes() != 0) {
    record->Download();
  } else {
    db->ReprocessDownloadGame(*record);
  }
  return true;
}

bool PauseGameDownloadHandler::Execute(json& params) {
  CGameEntry* record = GetGameEntry(params);
  if (record == nullptr) return false;
  record->CancelDownload();
  return true;
}

bool InstallGameHandler::Execute(json& params) {
  CGameEntry* record = GetGameEntry(params);
  if (record == nullptr) return false;
  // The CD case comes before the login test, so a purchased game installed from CD does not ask
  // for a login.
  if (record->IsInstallingFromCD()) {
    record->SetState(GAME_STATE_INSTALL_QUEUED);
    if (IGameRecordServices* records = GetGameRecordServices()) records->InstallFromCD(*record);
    return true;
  }
  if (NeedsLogin(*record)) {
    ShowLoginReplaying(*GetController(), kInstallGameAction, params);
    return true;
  }
  record->Install();
  return true;
}

bool PlayGameHandler::Execute(json& params) {
  DefaultController& controller = *GetController();
  CGameEntry* record = GetGameEntry(params);
  if (record == nullptr) {
    LogErrorEvent("ERROR_MESSAGE", {CStringW(L"PlayGameHandler::Execute - couldn't find game")});
    controller.SetGlobalErrorCode(kUnknownGameGlobalError);
    controller.ShowErrorOverlay(std::string());
    return true;
  }
  const std::string id = record->get_wrapping_id();
  const GameState stored = record->GetGameState();
  // Either condition alone gives 900: an installed record without a valid exe path, or a valid
  // path in another state. This test precedes the volume test, so 901 is reported only for a game
  // that passes it.
  if (!record->HasValidExePath() || stored != GAME_STATE_INSTALLED) {
    ShowGameError(controller, id, kGameNotInstalledError, stored);
    return true;
  }
  if (record->GameNotAvailable()) {
    ShowGameError(controller, id, kGameVolumeAwayError, stored);
    return true;
  }
  // Reached after every refusal above, so a game that is not started does not trigger the play
  // sound.
  if (CSoundManager::IsSoundEnabled()) CSoundManager::OnPlayGame();
  const bool bypass = BoolParam(params, kBypassScreensJSONKey).value_or(true);
  if (IGameRecordServices* records = GetGameRecordServices()) records->Play(*record, bypass);
  return true;
}

bool DemoToFullUpgradeHandler::Execute(json& params) {
  int code = kHandlerErrorGeneric;
  const CStringW ext = ExtData(params);
  // Tests for a text only, not for a usable id: a wrappingID of 12 gives the missing-parameter
  // code, while the text "../x" passes here and ends as an unknown game, 765.
  if (StringParam(params, kWrappingIDJSONKey) == nullptr) {
    code = kHandlerErrorMissingParameter;
  } else if (CGameEntry* record = GetGameEntry(params); record == nullptr) {
    code = kUpgradeUnknownGameError;
  } else {
    // Stored before the manifest call below, which reads the extra data back from the record.
    record->SetExtData(ext);
    record->SetState(GAME_STATE_MANIFEST_PENDING);
    record->SetNeedManifest(true);
    // From here on NeedsLogin applies to this record, so a later download or non-CD install asks a
    // logged-out user to log in.
    record->SetFromPurchase(true);
    const CStringW wrapId = record->GetWrapId();
    CGameDB::GetInstance()->DownloadManifest(wrapId, record->GetLangId(), record->GetSiteId(),
                                             record->GetExtData());
    code = kHandlerErrorNone;
  }
  GetController()->NativeToJavaScript(json{{kActionJSONKey, kDemoToFullUpgradeResponse},
                                           {kParamsJSONKey, {{kErrorCodeJSONKey, code}}}});
  return true;
}

FindGamesHandler::~FindGamesHandler() {
  // The timer manager was given a reference to this handler, so a pending timer must not outlive
  // it.
  if (m_retryArmed) CTimedCallbackManager::GetInstance()->KillCallbackTimer(kRetryTimer, *this);
}

bool FindGamesHandler::Execute(json& params) {
  CGameDB* db = CGameDB::GetInstance();
  if (db->AnythingInProgress()) {
    m_retryParams = params;
    m_retryArmed = true;
    CTimedCallbackManager::GetInstance()->SetCallbackTimer(kRetryTimer, kRetryMilliseconds, *this);
    return true;
  }
  // The message and the game count below are read from the repopulated catalogue, so this comes
  // first; on failure nothing is sent.
  if (FAILED(db->Populate(true))) return false;
  DefaultController& controller = *GetController();
  json message;
  if (db->GetUpdateGameDataJSON(message)) controller.NativeToJavaScript(message);
  controller.SetIsFTCUserData(!db->DoNotShowFirstTimeCoupon());
  controller.ShowFoundGamesOverlay(db->GetGameCount());
  return true;
}

void FindGamesHandler::OnTimerCallback(int id) {
  (void)id;
  // Cleared before Execute, which sets it again if the catalogue is still busy. Clearing it
  // afterwards would lose that, and the destructor would leave the new timer running.
  m_retryArmed = false;
  // A copy, because Execute takes a mutable reference and may assign m_retryParams from it.
  json params = m_retryParams;
  Execute(params);
}

}  // namespace qor
