// "uninstallGame": the steps run in a fixed order, and the first that applies
// ends the action: a running game is refused, an update under way is
// cancelled, a game whose bundle has gone only leaves the catalogue, a game
// whose download, installation or manifest request is under way is left
// alone, and anything else has its bundle moved to the Trash.
//
// The catalogue's removal deletes the record, so the wrap id is copied before
// and only the copies are used afterwards.
#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "core/file.h"
#include "handlers/game_action_handlers.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;

constexpr int kGameRunningError = 346;
constexpr int kUninstallFailedError = 909;
constexpr GameState kUninstallNoState = static_cast<GameState>(-1);

HRESULT UninstallRecord(CGameEntry& record) {
  IGameRecordServices* records = GetGameRecordServices();
  unsigned long result = 0;
  return records != nullptr ? records->Uninstall(record, result) : E_FAIL;
}

bool IsWorkUnderWay(GameState state) {
  return state == GAME_STATE_DOWNLOADING || state == GAME_STATE_INSTALLING ||
         state == GAME_STATE_MANIFEST_PENDING;
}

}  // namespace

void UninstallGameHandler::RemoveGame(const std::string& wrappingId) {
  GetController()->NativeToJavaScript(json{{kActionJSONKey, kRemoveGameAction},
                                           {kParamsJSONKey, {{kWrappingIDJSONKey, wrappingId}}}});
}

bool UninstallGameHandler::Execute(json& params) {
  CGameEntry* record = GetGameEntry(params);
  if (record == nullptr) return false;
  DefaultController& controller = *GetController();
  CGameDB* db = CGameDB::GetInstance();
  IGameRecordServices* records = GetGameRecordServices();
  const std::string id = record->get_wrapping_id();
  const CStringW wrapId = record->GetWrapId();

  if (records != nullptr && records->IsGameRunning(*record)) {
    controller.SetGameErrorCode(id, kGameRunningError, kUninstallNoState);
    controller.ShowErrorOverlay(id);
    return true;
  }
  if (record->IsUpdating()) {
    if (records != nullptr) records->CancelGameUpdate(*record);
    if (IDisplayManagerServices* display = GetDisplayManagerServices()) {
      display->UpdateGameData(*record);
    }
    return true;
  }
  const CStringW bundle = record->GetExePath();
  if (bundle.IsEmpty() || !CQORFile::QorFileExists(bundle)) {
    UninstallRecord(*record);
    db->RemoveGame(*record);
    RemoveGame(id);
    return true;
  }

  const bool overlayShown = !record->IsLegacyGame();
  if (overlayShown) controller.ShowUninstallingOverlay();
  const GameState state = record->GetState();
  if (!record->GameNotAvailable() && IsWorkUnderWay(state)) {
    // Nothing more happens: the overlay must not stay up.
    if (overlayShown) controller.CloseOverlay();
    return true;
  }
  if (state == GAME_STATE_INSTALL_QUEUED) db->RemoveQueuedInstall(record->GetInstallManagerLogID());
  if (FAILED(UninstallRecord(*record))) {
    db->RemoveGame(*record);
    controller.SetGameErrorCode(id, kUninstallFailedError, kUninstallNoState);
    controller.ShowErrorOverlay(id);
    RemoveGame(id);
    return true;
  }
  // Closed first, so that the overlay of a bundle still there stays up.
  if (overlayShown) controller.CloseOverlay();
  db->OnClientGameUninstalled(wrapId, 0);
  return true;
}

}  // namespace qor
