// "installToolbar" asks the client whether the maker's toolbar is there; it
// lives apart from the other game actions because the client's header brings
// the display manager's page words with it.
#include "app/client.h"
#include "catalogue/game_db.h"
#include "handlers/game_action_handlers.h"

namespace qor {

bool InstallToolbarHandler::Execute(nlohmann::json& params) {
  (void)params;
  CGameDB* db = CGameDB::GetInstance();
  if (CClient::GetInstance()->IsToolbarInstalled()) {
    db->UninstallQORToolbar();
  } else {
    db->InstallQORToolbar(CStringW(L"qxtboptions"));
  }
  return true;
}

}  // namespace qor
