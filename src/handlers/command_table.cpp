#include "handlers/command_table.h"

#include <map>
#include <string>

#include "handlers/app_data_handlers.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

// Rows without a maker wait for their handler class.
constexpr CommandTableRow kRows[] = {
    {kClientShutdownCancellation, nullptr, nullptr},
    {kClientShutdownConfirmation, nullptr, nullptr},
    {kDemoToFullUpgradeAction, nullptr, nullptr},
    {kAction_DisplayWait, nullptr, nullptr},
    {kAction_PrepareToStream, nullptr, nullptr},
    {kAction_Refresh, nullptr, nullptr},
    {kResumeAction, nullptr, nullptr},
    {kPurchaseCompleteAction, nullptr, nullptr},
    {kSurveyPluginsAction, nullptr, nullptr},
    {kLoadPluginAction, nullptr, nullptr},
    {kUnloadPluginAction, nullptr, nullptr},
    {kQorPluginExecute, nullptr, nullptr},
    {kLoginCompleteHandler, nullptr, nullptr},
    {kContentAction, nullptr, nullptr},
    {kDownloadNewGameAction, nullptr, nullptr},
    {kPersistenceQueryAction, nullptr, nullptr},
    {kQorCheckWebUpdateRequest, nullptr, nullptr},
    {kAppDataExecuteAction, &MakeExecuteAppDataHandler, nullptr},
    {kAppDataDownloadAction, &MakeDownloadAppDataHandler, nullptr},
    {kAction_LogMessage, nullptr, nullptr},
    {kQorLogAction, nullptr, nullptr},
    {kPlayGameAction, nullptr, nullptr},
    {kDownloadGameAction, nullptr, nullptr},
    {kPauseGameDownloadAction, nullptr, nullptr},
    {kInstallGameAction, nullptr, nullptr},
    {kUninstallGameAction, nullptr, nullptr},
    {kLogoutAction, nullptr, nullptr},
    {kPurchaseAction, nullptr, nullptr},
    {kTryUpsellAction, nullptr, nullptr},
    {kInstallUpdatesAction, nullptr, nullptr},
    {kSetOptionsFromJSAction, nullptr, nullptr},
    {kBrowseForGameInstallationPathAction, nullptr, nullptr},
    {kFindGamesAction, nullptr, nullptr},
    {kCheckForQXUpdatesAction, nullptr, nullptr},
    {kInstallQXUpdateAction, nullptr, nullptr},
    {kCancelQXUpdateAction, nullptr, nullptr},
    {kCheckForGameUpdatesAction, nullptr, nullptr},
    {kInstallToolbarAction, nullptr, nullptr},
    {kWizardFinishAction, nullptr, nullptr},
    {kWizardCancelAction, nullptr, nullptr},
    {kStartupAction, nullptr, nullptr},
    {kSetBillboardShownAction, nullptr, nullptr},
    {kGetPriceListAction, nullptr, nullptr},
    {kGetDealListAction, nullptr, nullptr},
    {kConfirmErrorAction, nullptr, nullptr},
    {kSaveUserDataAction, nullptr, nullptr},
    {kRemoveUpsellAction, nullptr, nullptr},
    {kIgnoreUpdateAction, nullptr, nullptr},
    {kOpenUrlAction, nullptr, nullptr},
    {kAction_ExternalLink, nullptr, kOpenUrlAction},
    {kPersistentDBHandlerAction, nullptr, nullptr},
    {kVersionedDBHandlerAction, nullptr, nullptr},
    {kAction_Event, nullptr, nullptr},
    {kAction_ErrorMessage, nullptr, nullptr},
    {kUpdateUserCompleteAction, nullptr, nullptr},
};
static_assert(std::size(kRows) == kCommandTableSize);

}  // namespace

std::span<const CommandTableRow> CommandTable() {
  return kRows;
}

void RegisterCommandTable(DefaultController& controller, std::span<const CommandTableRow> rows) {
  std::map<std::string, std::shared_ptr<Handler>> made;  // by action name
  for (const CommandTableRow& row : rows) {
    std::shared_ptr<Handler> handler;
    if (row.sharesWith != nullptr) {
      const auto found = made.find(row.sharesWith);
      if (found != made.end()) handler = found->second;
    } else if (row.make != nullptr) {
      handler = row.make(&controller);
    }
    if (!handler) continue;
    made.emplace(row.action, handler);
    controller.RegisterHandler(row.action, std::move(handler));
  }
}

void RegisterCommandTable(DefaultController& controller) {
  RegisterCommandTable(controller, CommandTable());
}

}  // namespace qor
