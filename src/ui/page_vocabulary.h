// The words of the page bridge: the action names of the command table, the
// overlay ids, and the member names and values the messages carry (the
// messages the native side sends to the page, and the members lower layers
// write too, are named once in catalogue/page_messages.h, included here).
//
// The page (page/script.js) matches every one of these texts exactly, so
// they are kept here once and shared by the controller and the handlers.
#pragma once

#include <cstddef>
#include <iterator>

#include "catalogue/page_messages.h"

namespace qor {

// The members of a handler's reply.
inline constexpr char kCallbackIdJSONKey[] = "callback_id";
// Three reply members share the word callback: "callback_id", "js_callback" and "callback". JSON
// lookup compares the whole key, so swapping two of these constants still compiles but reaches a
// different member.
inline constexpr char kEvalCallbackJSONKey[] = "js_callback";
inline constexpr char kCallbackJSONKey[] = "callback";
inline constexpr char kPluginNameJSONKey[] = "pluginName";

// The "errorCode" values every handler shares; each handler adds its own.
inline constexpr int kHandlerErrorNone = 0;
// The shared codes are plain ints, so a handler's own code that repeats 0, 1500 or 1502 still
// compiles, and the reader of "errorCode" could not tell the two meanings apart.
inline constexpr int kHandlerErrorGeneric = 1500;
inline constexpr int kHandlerErrorMissingParameter = 1502;

// Actions of the command table, in the order they are registered.
inline constexpr char kClientShutdownCancellation[] = "clientShutdownCancellation";
// ActionNameOf finds such a name in a message's "action" member. When that member is missing or is
// not a string it returns an empty text, which equals none of the names here.
inline constexpr char kClientShutdownConfirmation[] = "clientShutdownConfirmation";
inline constexpr char kDemoToFullUpgradeAction[] = "demoToFullUpgrade";
// Case is part of the name: "DisplayWait" starts with a capital while "resume" does not, and an
// exact match treats "displayWait" as a different action.
inline constexpr char kAction_DisplayWait[] = "DisplayWait";
inline constexpr char kAction_PrepareToStream[] = "PrepareToStream";
inline constexpr char kAction_Refresh[] = "Refresh";
inline constexpr char kResumeAction[] = "resume";
inline constexpr char kPurchaseCompleteAction[] = "purchaseComplete";
inline constexpr char kSurveyPluginsAction[] = "surveyPlugins";
inline constexpr char kLoadPluginAction[] = "loadPlugin";
inline constexpr char kUnloadPluginAction[] = "unloadPlugin";
// The text does not follow from the constant's name: here "Qor" is left out of "pluginExecute",
// while kQorLogAction keeps it in "qorLog". Copy the literal, not the identifier, when changing
// the page's side.
inline constexpr char kQorPluginExecute[] = "pluginExecute";
inline constexpr char kLoginCompleteHandler[] = "loginComplete";
inline constexpr char kContentAction[] = "Content";
inline constexpr char kDownloadNewGameAction[] = "downloadNewGame";
inline constexpr char kPersistenceQueryAction[] = "persistenceQuery";
inline constexpr char kQorCheckWebUpdateRequest[] = "checkWebUpdateRequest";
inline constexpr char kAppDataExecuteAction[] = "appDataExecute";
inline constexpr char kAppDataDownloadAction[] = "appDataDownload";
// "LogMessage" and "qorLog" are separate entries of the table, so each name needs its own
// registration.
inline constexpr char kAction_LogMessage[] = "LogMessage";
inline constexpr char kQorLogAction[] = "qorLog";
inline constexpr char kPlayGameAction[] = "playGame";
inline constexpr char kDownloadGameAction[] = "downloadGame";
inline constexpr char kPauseGameDownloadAction[] = "pauseGameDownload";
inline constexpr char kInstallGameAction[] = "installGame";
inline constexpr char kUninstallGameAction[] = "uninstallGame";
inline constexpr char kLogoutAction[] = "logout";
inline constexpr char kPurchaseAction[] = "purchase";
inline constexpr char kTryUpsellAction[] = "tryUpsell";
inline constexpr char kInstallUpdatesAction[] = "installUpdates";
// The page's word is just "setOptions"; the "FromJS" of the constant is not part of it.
inline constexpr char kSetOptionsFromJSAction[] = "setOptions";
inline constexpr char kBrowseForGameInstallationPathAction[] = "browseForGameInstallationPath";
inline constexpr char kFindGamesAction[] = "findGames";
inline constexpr char kCheckForQXUpdatesAction[] = "checkForQXUpdates";
inline constexpr char kInstallQXUpdateAction[] = "installQXUpdate";
inline constexpr char kCancelQXUpdateAction[] = "cancelQXUpdate";
inline constexpr char kCheckForGameUpdatesAction[] = "checkForGameUpdates";
inline constexpr char kInstallToolbarAction[] = "installToolbar";
inline constexpr char kWizardFinishAction[] = "wizardFinish";
inline constexpr char kWizardCancelAction[] = "wizardCancel";
inline constexpr char kStartupAction[] = "startup";
inline constexpr char kSetBillboardShownAction[] = "setBillboardShown";
inline constexpr char kGetPriceListAction[] = "getPriceList";
inline constexpr char kGetDealListAction[] = "getDealList";
inline constexpr char kConfirmErrorAction[] = "confirmError";
inline constexpr char kSaveUserDataAction[] = "saveUserData";
inline constexpr char kRemoveUpsellAction[] = "removeUpsell";
inline constexpr char kIgnoreUpdateAction[] = "ignoreUpdate";
inline constexpr char kOpenUrlAction[] = "openUrl";
inline constexpr char kAction_ExternalLink[] = "ExternalLink";
// The two database actions are written with underscores, unlike the other action names, and are
// distinct from "persistenceQuery" above.
inline constexpr char kPersistentDBHandlerAction[] = "persistent_db";
inline constexpr char kVersionedDBHandlerAction[] = "versioned_db";
inline constexpr char kAction_Event[] = "Event";
inline constexpr char kAction_ErrorMessage[] = "ErrorMessage";
// The text is "updateUserData", without the "Complete" that "purchaseComplete" and "loginComplete"
// carry. It is also one word away from "saveUserData", which is another action.
inline constexpr char kUpdateUserCompleteAction[] = "updateUserData";

// Every action name of the command table, in registration order.
inline constexpr const char* kCommandTableActions[] = {
    kClientShutdownCancellation,
    kClientShutdownConfirmation,
    kDemoToFullUpgradeAction,
    kAction_DisplayWait,
    kAction_PrepareToStream,
    kAction_Refresh,
    kResumeAction,
    kPurchaseCompleteAction,
    kSurveyPluginsAction,
    kLoadPluginAction,
    kUnloadPluginAction,
    kQorPluginExecute,
    kLoginCompleteHandler,
    kContentAction,
    kDownloadNewGameAction,
    kPersistenceQueryAction,
    kQorCheckWebUpdateRequest,
    kAppDataExecuteAction,
    kAppDataDownloadAction,
    kAction_LogMessage,
    kQorLogAction,
    kPlayGameAction,
    kDownloadGameAction,
    kPauseGameDownloadAction,
    kInstallGameAction,
    kUninstallGameAction,
    kLogoutAction,
    kPurchaseAction,
    kTryUpsellAction,
    kInstallUpdatesAction,
    kSetOptionsFromJSAction,
    kBrowseForGameInstallationPathAction,
    kFindGamesAction,
    kCheckForQXUpdatesAction,
    kInstallQXUpdateAction,
    kCancelQXUpdateAction,
    kCheckForGameUpdatesAction,
    kInstallToolbarAction,
    kWizardFinishAction,
    kWizardCancelAction,
    kStartupAction,
    kSetBillboardShownAction,
    kGetPriceListAction,
    kGetDealListAction,
    kConfirmErrorAction,
    kSaveUserDataAction,
    kRemoveUpsellAction,
    kIgnoreUpdateAction,
    kOpenUrlAction,
    kAction_ExternalLink,
    kPersistentDBHandlerAction,
    kVersionedDBHandlerAction,
    kAction_Event,
    kAction_ErrorMessage,
    kUpdateUserCompleteAction,
};
// Computed from the array at compile time, so it follows the table when an entry is added or
// removed; it is 55 now. A constant defined above but left out of the array is not counted, and
// nothing here reports the omission.
inline constexpr std::size_t kCommandTableSize = std::size(kCommandTableActions);

// Overlay ids: the "overlayID" of "show_overlay".
inline constexpr char kOverlayIDFindingGames[] = "finding_games";
inline constexpr char kOverlayIDFoundGames[] = "found_games";
// The same text as kErrorJSONValue, but used as an "overlayID". Keep the two constants apart so
// that either can change alone.
inline constexpr char kOverlayIDError[] = "error";
inline constexpr char kOverlayIDBuy[] = "buy";
inline constexpr char kOverlayIDQXUpdateRequired[] = "qx_update_required";
// The "qx_" prefix belongs to the id although the constant's name does not show it; the same holds
// for "qx_start".
inline constexpr char kOverlayIDExit[] = "qx_exit";
inline constexpr char kOverlayIDStart[] = "qx_start";
inline constexpr char kOverlayIDWizard[] = "wizard";
// "wizard" is also the beginning of this id, so ids must be compared whole, not by prefix. The
// action "wizardCancel" is spelled differently and does not match it.
inline constexpr char kOverlayIDWizardCancel[] = "wizard_cancel";
inline constexpr char kOverlayIDUninstalling[] = "uninstalling";
inline constexpr char kOverlayIDPurchasing[] = "purchasing";
inline constexpr char kOverlayIDOptions[] = "options";
inline constexpr char kOverlayIDLogin[] = "login";

// Member names of the controller's page messages.
inline constexpr char kOverlayIDJSONKey[] = "overlayID";
inline constexpr char kGameCountJSONKey[] = "gameCount";
inline constexpr char kReplaceJSONKey[] = "replace";
// Takes one of the kOptionsTabID texts at the end of this file.
inline constexpr char kOverlayTabJSONKey[] = "overlayTab";
inline constexpr char kGameUpdatesAvailableJSONKey[] = "gameUpdatesAvailable";
// A separate member from "gameUpdatesAvailable", just as "qxUpdateError" is separate from
// "qxUpdateAvailable".
inline constexpr char kGameUpdatesErrorJSONKey[] = "gameUpdatesError";
inline constexpr char kQXUpdateAvailableJSONKey[] = "qxUpdateAvailable";
inline constexpr char kQXUpdateErrorJSONKey[] = "qxUpdateError";
inline constexpr char kIsFTCJSONKey[] = "isFTC";

// Values of those members.
inline constexpr char kYesJSONValue[] = "yes";
// These are strings, not JSON booleans. In JavaScript a non-empty string such as "no" counts as
// true, so the page has to compare the text instead of testing the member directly.
inline constexpr char kNoJSONValue[] = "no";
// A further state beside "yes" and "no", which is why code that reads these values cannot reduce
// them to a boolean without losing it.
inline constexpr char kAppliedJSONValue[] = "applied";
inline constexpr char kErrorJSONValue[] = "error";

// Tabs of the options overlay ("overlayTab").
inline constexpr char kOptionsTabIDGeneral[] = "gen";
// Most tab ids are short forms ("gen", "dl", "adv", "ext") while "about" is written in full, so an
// id cannot be derived from the tab's constant by one rule.
inline constexpr char kOptionsTabIDDownloads[] = "dl";
inline constexpr char kOptionsTabIDAdvanced[] = "adv";
inline constexpr char kOptionsTabIDExtras[] = "ext";
inline constexpr char kOptionsTabIDAbout[] = "about";

}  // namespace qor
