#include "handlers/command_table.h"

#include <map>
#include <string>

#include "handlers/app_data_handlers.h"
#include "handlers/data_query_handlers.h"
#include "handlers/log_handlers.h"
#include "handlers/plugin_handlers.h"
#include "handlers/relay_handlers.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

template <class HandlerClass>
std::shared_ptr<Handler> Make(DefaultController* controller) {
  return std::make_shared<HandlerClass>(controller);
}

// Rows without a maker wait for their handler class.
constexpr CommandTableRow kRows[] = {
    {kClientShutdownCancellation, nullptr, nullptr},
    {kClientShutdownConfirmation, nullptr, nullptr},
    {kDemoToFullUpgradeAction, nullptr, nullptr},
    {kAction_DisplayWait, &Make<DisplayWaitHandler>, nullptr},
    {kAction_PrepareToStream, &Make<PrepareToStreamHandler>, nullptr},
    {kAction_Refresh, &Make<RefreshHandler>, nullptr},
    {kResumeAction, &Make<ResumeHandler>, nullptr},
    {kPurchaseCompleteAction, &Make<PurchaseCompleteHandler>, nullptr},
    {kSurveyPluginsAction, &Make<SurveyPluginsHandler>, nullptr},
    {kLoadPluginAction, &Make<LoadPluginHandler>, nullptr},
    {kUnloadPluginAction, &Make<UnloadPluginHandler>, nullptr},
    {kQorPluginExecute, &Make<ExecuteHandler>, nullptr},
    {kLoginCompleteHandler, nullptr, nullptr},
    {kContentAction, &Make<ContentHandler>, nullptr},
    {kDownloadNewGameAction, nullptr, nullptr},
    {kPersistenceQueryAction, &Make<PersistenceHandler>, nullptr},
    {kQorCheckWebUpdateRequest, nullptr, nullptr},
    {kAppDataExecuteAction, &Make<ExecuteAppDataHandler>, nullptr},
    {kAppDataDownloadAction, &Make<DownloadAppDataHandler>, nullptr},
    {kAction_LogMessage, &Make<PluginLogHandler>, nullptr},
    {kQorLogAction, &Make<QorLogHandler>, nullptr},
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
    {kPersistentDBHandlerAction, &Make<PersistentDataBaseHandler>, nullptr},
    {kVersionedDBHandlerAction, &Make<VersionedDataBaseHandler>, nullptr},
    {kAction_Event, &Make<PluginEventHandler>, nullptr},
    {kAction_ErrorMessage, &Make<ErrorMessageHandler>, nullptr},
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
