/*
 * Binds the page's action names to handler objects and hands them to the controller. The constant
 * rows hold a name and either a maker function or the name of an earlier row, so no handler exists
 * until registration walks them. That walk runs from top to bottom and remembers what it has made
 * by action name, which is how a later row can answer with an object made before it. The order of
 * the rows therefore matters wherever one row refers to another.
 */
#include "handlers/command_table.h"

#include <map>
#include <string>

#include "handlers/account_handlers.h"
#include "handlers/app_data_handlers.h"
#include "handlers/data_query_handlers.h"
#include "handlers/game_action_handlers.h"
#include "handlers/lifecycle_handlers.h"
#include "handlers/log_handlers.h"
#include "handlers/plugin_handlers.h"
#include "handlers/price_list_handlers.h"
#include "handlers/promotion_handlers.h"
#include "handlers/purchase_handler.h"
#include "handlers/relay_handlers.h"
#include "handlers/startup_handler.h"
#include "handlers/update_handlers.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

// Gives the handler constructors one common signature, so that a plain function pointer in a
// constant row can stand for making any of them. A class used here needs a constructor taking the
// controller pointer, and its pointer must convert to one to Handler.
template <class HandlerClass>
std::shared_ptr<Handler> Make(DefaultController* controller) {
  return std::make_shared<HandlerClass>(controller);
}

// Every action has its handler: each row makes its own, except "ExternalLink",
// which answers with the object made for "openUrl".
constexpr CommandTableRow kRows[] = {
    {kClientShutdownCancellation, &Make<ShutdownCancelHandler>, nullptr},
    {kClientShutdownConfirmation, &Make<ShutdownConfirmationHandler>, nullptr},
    {kDemoToFullUpgradeAction, &Make<DemoToFullUpgradeHandler>, nullptr},
    {kAction_DisplayWait, &Make<DisplayWaitHandler>, nullptr},
    {kAction_PrepareToStream, &Make<PrepareToStreamHandler>, nullptr},
    {kAction_Refresh, &Make<RefreshHandler>, nullptr},
    {kResumeAction, &Make<ResumeHandler>, nullptr},
    {kPurchaseCompleteAction, &Make<PurchaseCompleteHandler>, nullptr},
    {kSurveyPluginsAction, &Make<SurveyPluginsHandler>, nullptr},
    {kLoadPluginAction, &Make<LoadPluginHandler>, nullptr},
    {kUnloadPluginAction, &Make<UnloadPluginHandler>, nullptr},
    {kQorPluginExecute, &Make<ExecuteHandler>, nullptr},
    {kLoginCompleteHandler, &Make<LoginCompleteHandler>, nullptr},
    {kContentAction, &Make<ContentHandler>, nullptr},
    {kDownloadNewGameAction, &Make<DownloadNewGameHandler>, nullptr},
    {kPersistenceQueryAction, &Make<PersistenceHandler>, nullptr},
    {kQorCheckWebUpdateRequest, &Make<QorCheckWebUpdateHandler>, nullptr},
    {kAppDataExecuteAction, &Make<ExecuteAppDataHandler>, nullptr},
    {kAppDataDownloadAction, &Make<DownloadAppDataHandler>, nullptr},
    {kAction_LogMessage, &Make<PluginLogHandler>, nullptr},
    {kQorLogAction, &Make<QorLogHandler>, nullptr},
    {kPlayGameAction, &Make<PlayGameHandler>, nullptr},
    {kDownloadGameAction, &Make<DownloadGameHandler>, nullptr},
    {kPauseGameDownloadAction, &Make<PauseGameDownloadHandler>, nullptr},
    {kInstallGameAction, &Make<InstallGameHandler>, nullptr},
    {kUninstallGameAction, &Make<UninstallGameHandler>, nullptr},
    {kLogoutAction, &Make<LogoutHandler>, nullptr},
    {kPurchaseAction, &Make<PurchaseHandler>, nullptr},
    {kTryUpsellAction, &Make<TryUpsellHandler>, nullptr},
    {kInstallUpdatesAction, &Make<InstallUpdatesHandler>, nullptr},
    {kSetOptionsFromJSAction, &Make<SetOptionsHandler>, nullptr},
    {kBrowseForGameInstallationPathAction, &Make<BrowseForGameInstallationPathHandler>, nullptr},
    {kFindGamesAction, &Make<FindGamesHandler>, nullptr},
    {kCheckForQXUpdatesAction, &Make<CheckForQXUpdatesHandler>, nullptr},
    {kInstallQXUpdateAction, &Make<InstallQXUpdateHandler>, nullptr},
    {kCancelQXUpdateAction, &Make<CancelQXUpdateHandler>, nullptr},
    {kCheckForGameUpdatesAction, &Make<CheckForGameUpdatesHandler>, nullptr},
    {kInstallToolbarAction, &Make<InstallToolbarHandler>, nullptr},
    {kWizardFinishAction, &Make<WizardFinishHandler>, nullptr},
    {kWizardCancelAction, &Make<WizardCancelHandler>, nullptr},
    {kStartupAction, &Make<StartupHandler>, nullptr},
    {kSetBillboardShownAction, &Make<SetBillboardShownHandler>, nullptr},
    {kGetPriceListAction, &Make<GetPriceListHandler>, nullptr},
    {kGetDealListAction, &Make<GetDealListHandler>, nullptr},
    {kConfirmErrorAction, &Make<ConfirmErrorHandler>, nullptr},
    {kSaveUserDataAction, &Make<SaveUserDataHandler>, nullptr},
    {kRemoveUpsellAction, &Make<RemoveUpsellHandler>, nullptr},
    {kIgnoreUpdateAction, &Make<IgnoreUpdateHandler>, nullptr},
    {kOpenUrlAction, &Make<OpenUrlHandler>, nullptr},
    {kAction_ExternalLink, nullptr, kOpenUrlAction},
    {kPersistentDBHandlerAction, &Make<PersistentDataBaseHandler>, nullptr},
    {kVersionedDBHandlerAction, &Make<VersionedDataBaseHandler>, nullptr},
    {kAction_Event, &Make<PluginEventHandler>, nullptr},
    {kAction_ErrorMessage, &Make<ErrorMessageHandler>, nullptr},
    {kUpdateUserCompleteAction, &Make<UpdateUserCompleteHandler>, nullptr},
};
// Ties the number of rows to the declared table size, so adding or dropping a row without changing
// that constant stops the build. It counts rows and nothing more: a repeated action name or a
// wrong order would still compile.
static_assert(std::size(kRows) == kCommandTableSize);

}  // namespace

// The span views the constant array, which lasts as long as the program, so callers may keep it
// without copying the rows.
std::span<const CommandTableRow> CommandTable() {
  return kRows;
}

void RegisterCommandTable(DefaultController& controller, std::span<const CommandTableRow> rows) {
  // Keyed by std::string so that lookups compare the text of the names and not the addresses of
  // the literals. The map lives for this one pass, so sharing cannot reach back to handlers
  // registered by an earlier call.
  std::map<std::string, std::shared_ptr<Handler>> made;  // by action name
  for (const CommandTableRow& row : rows) {
    std::shared_ptr<Handler> handler;
    // Sharing takes precedence over making: a row with both fields set never uses its maker, even
    // when the name it refers to is not found.
    if (row.sharesWith != nullptr) {
      const auto found = made.find(row.sharesWith);
      // Finds rows above this one only. "ExternalLink" works because the "openUrl" row comes
      // first; if they were swapped, the lookup would fail and "ExternalLink" would be left
      // unregistered.
      if (found != made.end()) handler = found->second;
    } else if (row.make != nullptr) {
      handler = row.make(&controller);
    }
    // Reached without a handler when the row has neither field, when its shared name was not met
    // earlier, or when the maker returned null. Such a row is skipped and the rest still register.
    if (!handler) continue;
    // Must come before the move below, which empties the local pointer. A sharing row is recorded
    // too, so a later row may refer to it in turn. If a name repeats, emplace keeps the first
    // object for sharing, although the later one is still passed to the controller.
    made.emplace(row.action, handler);
    controller.RegisterHandler(row.action, std::move(handler));
  }
}

void RegisterCommandTable(DefaultController& controller) {
  RegisterCommandTable(controller, CommandTable());
}

}  // namespace qor
