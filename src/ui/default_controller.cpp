/*
 * Carries JSON messages between the page and the native code, and holds back work that has to wait
 * for start-up. Actions from the page and from plug-ins meet in HandleJSONAction, which looks the
 * name up in m_handlers, the table the linked registrar fills during Init. In the other direction
 * the overlay, error and update methods build params and pass them through SendPageMessage to
 * NativeToJavaScript, where m_jsInvoker takes them. The registrar therefore has to be linked
 * before Init, and an invoker set before the first message that must reach the page. Parsed
 * parameters and actors wait in members until PostStartup drains them.
 */
#include "ui/default_controller.h"

#include <utility>

#include "core/log.h"
#include "ui/json_object_text.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;

CommandTableRegistrar g_commandTableRegistrar = nullptr;  // main thread only

// Compared with the GameState cast to int: a caller passes -1 to send an error code with no state
// beside it.
constexpr int kNoGameState = -1;
constexpr int kBadInstallFolderError = 912;

}  // namespace

CommandTableRegistrar SetCommandTableRegistrar(CommandTableRegistrar registrar) {
  return std::exchange(g_commandTableRegistrar, registrar);
}

DefaultController::~DefaultController() {
  // Another controller may have registered since, and its registration must stay. Only this
  // object's own pointer is withdrawn, which would otherwise dangle.
  if (GetControllerOverlayServices() == this) SetControllerOverlayServices(nullptr);
  m_messageHandler = nullptr;
  m_jsInvoker = nullptr;
}

// Bridge ---------------------------------------------------------------------------------

void DefaultController::Init() {
  m_taskManager.Init();
  RegisterHandlers();
  // Comes last, so that calls arriving through this pointer find the command table already filled.
  SetControllerOverlayServices(this);
}

void DefaultController::Shutdown() {
  m_taskManager.CancelAllTasks();
  m_taskManager.Shutdown();
}

bool DefaultController::JavaScriptToNative(json& message) {
  const auto action = message.is_object() ? message.find(kActionJSONKey) : message.end();
  if (!message.is_object() || action == message.end() || !action->is_string()) {
    LogQorErrorString(L"Failed to find action in JSON.");
    return false;
  }
  const std::string name = action->get<std::string>();
  dprintfaFunc("JavaScriptToNative %s\n", name.c_str());
  const auto params = message.find(kParamsJSONKey);
  if (params == message.end() || !params->is_object()) {
    LogQorErrorString(L"Failed to find params in JSON.");
    return false;
  }
  // Handlers may change their params, so they get a copy and the caller's message stays as it
  // came.
  json copy = *params;
  return HandleJSONAction(name, copy);
}

// False has three sources here: a name not in the table, a handler that returned false, and a
// handler that threw. The result does not tell them apart; only the exception leaves an error line
// in the log.
bool DefaultController::HandleJSONAction(const std::string& action, json& params) {
  dprintfaFunc("HandleJSONAction %s\n", action.c_str());
  const auto found = m_handlers.find(action);
  if (found == m_handlers.end()) return false;
  // A reference of its own keeps the handler alive until Execute returns, whatever happens to the
  // table entry meanwhile.
  const std::shared_ptr<Handler> handler = found->second;
  // A handler that reads a member of another type than it expects throws; that
  // ends this action, not the application. Only the name is logged: the
  // exception's text may quote the page's data.
  try {
    return handler->Execute(params);
  } catch (const std::exception&) {
    LogQorErrorString(L"HandleJSONAction %s: the handler failed with an exception",
                      CStringW(action.c_str()).GetString());
    return false;
  }
}

HRESULT DefaultController::NativeToJavaScript(const json& message) {
  if (message.is_object()) {
    const auto action = message.find(kActionJSONKey);
    if (action != message.end() && action->is_string()) {
      dprintfaFunc("NativeToJavaScript %s\n", action->get_ref<const std::string&>().c_str());
    }
  }
  // Messages without a readable action get here too, as the checks above only serve the log. A
  // message dropped for want of an invoker is not kept for later, and the S_OK does not reveal it.
  if (m_jsInvoker != nullptr) m_jsInvoker->InvokeJavaScript(message);
  return S_OK;
}

bool DefaultController::PluginCallback(const std::string& pluginName, const std::string& action,
                                       const std::string& paramsText) {
  json params = ParseObjectWithoutExceptions(paramsText);
  if (params.is_discarded()) {
    LogQorErrorString(L"Failed to parse params in JSON.");
    return false;
  }
  // Set after parsing, so a name that the text itself supplies under this key is overwritten by
  // the one passed in.
  params[kPluginNameJSONKey] = pluginName;
  return HandleJSONAction(action, params);
}

void DefaultController::RegisterHandlers() {
  // With nothing linked the table gains no entries here, and HandleJSONAction returns false for
  // each name not added through RegisterHandler directly.
  if (g_commandTableRegistrar != nullptr) g_commandTableRegistrar(*this);
}

void DefaultController::RegisterHandler(const std::string& name, std::shared_ptr<Handler> handler) {
  m_handlers.emplace(name, std::move(handler));  // keeps an earlier entry
}

// Page messages --------------------------------------------------------------------------

void DefaultController::SendPageMessage(const char* action, json params) {
  // Each inner pair starts with a string, which makes nlohmann::json build an object and not an
  // array of arrays.
  NativeToJavaScript(json{{kActionJSONKey, action}, {kParamsJSONKey, std::move(params)}});
}

void DefaultController::ShowOverlay(const char* overlayID) {
  ShowOverlay(overlayID, json::object());
}

void DefaultController::ShowOverlay(const char* overlayID, json extra) {
  // Written after the extra members, so it wins over an overlay id among them. The extra value
  // must not be an array or a number, which a string key cannot index.
  extra[kOverlayIDJSONKey] = overlayID;
  SendPageMessage(kShowOverlayAction, std::move(extra));
}

void DefaultController::CloseOverlay() {
  SendPageMessage(kCloseOverlayAction, json::object());
}

void DefaultController::GetLoginWithErrorJSON(json& out, const json& command, int errorCode) {
  out = {{kActionJSONKey, kSetLoginErrorCodeAction},
         {kParamsJSONKey, {{kCallbackJSONKey, command}, {kErrorCodeJSONKey, errorCode}}}};
}

void DefaultController::GetLoginJSON(json& out, const json& command) {
  out = {{kActionJSONKey, kShowOverlayAction},
         {kParamsJSONKey, {{kCallbackJSONKey, command}, {kOverlayIDJSONKey, kOverlayIDLogin}}}};
}

void DefaultController::ShowFindingGamesOverlay() {
  ShowOverlay(kOverlayIDFindingGames);
}

void DefaultController::ShowFoundGamesOverlay(unsigned int count) {
  ShowOverlay(kOverlayIDFoundGames, {{kGameCountJSONKey, count}});
}

void DefaultController::ShowFoundGamesOverlay(int gameCount) {
  // A negative count becomes 0; cast as it is, -1 would reach the page as 4294967295. The cast
  // also selects the unsigned overload, where a plain int would call this method again without
  // end.
  ShowFoundGamesOverlay(static_cast<unsigned int>(gameCount < 0 ? 0 : gameCount));
}

void DefaultController::SetGameErrorCode(const std::string& wrappingID, int errorCode,
                                         GameState state) {
  json gameState = {{kErrorCodeJSONKey, errorCode}};
  if (static_cast<int>(state) != kNoGameState) gameState[kStateJSONKey] = state;
  SendPageMessage(kUpdateGameDataAction,
                  {{kGameStateJSONKey, std::move(gameState)}, {kWrappingIDJSONKey, wrappingID}});
}

void DefaultController::SetGameErrorCodeWithReplace(const std::string& wrappingID, int errorCode,
                                                    const std::string& replace, GameState state) {
  // The text goes out as a one-element array, the same shape ShowBadInstallPathErrorOverlay uses
  // for its path.
  json gameState = {{kErrorCodeJSONKey, errorCode}, {kReplaceJSONKey, json::array({replace})}};
  if (static_cast<int>(state) != kNoGameState) gameState[kStateJSONKey] = state;
  SendPageMessage(kUpdateGameDataAction,
                  {{kGameStateJSONKey, std::move(gameState)}, {kWrappingIDJSONKey, wrappingID}});
}

void DefaultController::ShowErrorOverlay(const std::string& wrappingID) {
  json extra = json::object();
  if (!wrappingID.empty()) extra[kWrappingIDJSONKey] = wrappingID;
  ShowOverlay(kOverlayIDError, std::move(extra));
}

void DefaultController::ShowErrorOverlay(const CStringW& wrapId) {
  // The explicit std::string picks the overload that leaves an empty id out of the message.
  ShowErrorOverlay(std::string(CStringA(wrapId).GetString()));
}

void DefaultController::ShowBadInstallPathErrorOverlay(const std::string& path) {
  // The overlay message below holds only the path, so the code 912 goes ahead in a message of its
  // own.
  SetGlobalErrorCode(kBadInstallFolderError);
  ShowOverlay(kOverlayIDError, {{kReplaceJSONKey, json::array({path})}});
}

void DefaultController::SetGlobalErrorCode(int errorCode) {
  SendPageMessage(kSetGlobalErrorCodeAction, {{kErrorCodeJSONKey, errorCode}});
}

void DefaultController::SetGameUpdate(const std::string&, const json& update) {
  SendPageMessage(kSetGameUpdatesAction, update);
}

void DefaultController::SetGameUpdates(const json& updates) {
  SendPageMessage(kSetGameUpdatesAction, updates);
}

void DefaultController::SetGameUpdateAvailable(int count) {
  // Count and error always travel together: a count resets the error to 0, while
  // SetGameUpdateError puts a fixed error value where the count would stand. The QX pair below
  // works the same way.
  SendPageMessage(kSetOptionsFromNativeAction,
                  {{kGameUpdatesAvailableJSONKey, count}, {kGameUpdatesErrorJSONKey, 0}});
}

void DefaultController::SetGameUpdateError(int errorCode) {
  SendPageMessage(kSetOptionsFromNativeAction, {{kGameUpdatesAvailableJSONKey, kErrorJSONValue},
                                                {kGameUpdatesErrorJSONKey, errorCode}});
}

void DefaultController::SetQXUpdateAvailable(const char* value) {
  SendPageMessage(kSetOptionsFromNativeAction,
                  {{kQXUpdateAvailableJSONKey, value}, {kQXUpdateErrorJSONKey, 0}});
}

void DefaultController::SetQXUpdateError(int errorCode) {
  SendPageMessage(kSetOptionsFromNativeAction, {{kQXUpdateAvailableJSONKey, kErrorJSONValue},
                                                {kQXUpdateErrorJSONKey, errorCode}});
}

// Uses the outcome's number as an index into the table, so the rows must stay in the order of the
// enum's values. Result 11 sends kAppliedJSONValue with error 0, and result 3 has no value and
// sends error code 2.
void DefaultController::SetQXUpdateState(eAutoUpdateResult result) {
  // What the page shows for each outcome: a value of "qxUpdateAvailable", or
  // else the error code.
  struct PageUpdate {
    // When this is not null it decides alone, and the row's errorCode is not read.
    const char* available;
    int errorCode;
  };
  static constexpr PageUpdate kByResult[] = {
      {kNoJSONValue, 0},       // 0
      {nullptr, 299},          // 1
      {nullptr, 299},          // 2
      {nullptr, 2},            // 3
      {nullptr, 762},          // 4
      {nullptr, 768},          // 5
      {nullptr, 762},          // 6
      {nullptr, 911},          // 7
      {kYesJSONValue, 0},      // 8
      {kYesJSONValue, 0},      // 9
      {nullptr, 1},            // 10
      {kAppliedJSONValue, 0},  // 11
      {nullptr, 911},          // 12
  };
  const int number = static_cast<int>(result);
  // The table has 13 rows, so -1 or 13 is caught here before it can index outside them, and the
  // page is told error 2.
  if (number < 0 || number >= static_cast<int>(std::size(kByResult))) {
    LogQorErrorString(L"SetQXUpdateState:  Unknown AutoUpdateResult: %d", number);
    SetQXUpdateError(2);
    return;
  }
  const PageUpdate& update = kByResult[number];
  if (update.available != nullptr) {
    SetQXUpdateAvailable(update.available);
  } else {
    SetQXUpdateError(update.errorCode);
  }
}

void DefaultController::ShowBuyOverlay(const std::string& wrappingID) {
  ShowOverlay(kOverlayIDBuy, {{kWrappingIDJSONKey, wrappingID}});
}

void DefaultController::ShowQXUpdateRequiredOverlay() {
  ShowOverlay(kOverlayIDQXUpdateRequired);
}

void DefaultController::ShowExitOverlay() {
  ShowOverlay(kOverlayIDExit);
}

void DefaultController::InitiateUIShutdown() {
  SendPageMessage(kClientShutdownInitiation, json::object());
}

void DefaultController::InitiateUIMinimize() {}

void DefaultController::ShowStartOverlay() {
  LogPerfEvent("STARTUP_OVERLAY_CALLED", {});
  ShowOverlay(kOverlayIDStart);
}

void DefaultController::ShowWizardOverlay() {
  ShowOverlay(kOverlayIDWizard);
}

void DefaultController::ShowWizardCancelOverlay() {
  ShowOverlay(kOverlayIDWizardCancel);
}

void DefaultController::ShowUninstallingOverlay() {
  ShowOverlay(kOverlayIDUninstalling);
}

void DefaultController::ShowPurchasingOverlay() {
  ShowOverlay(kOverlayIDPurchasing);
}

void DefaultController::ShowOptionsOverlay(const char* tab) {
  ShowOverlay(kOverlayIDOptions, {{kOverlayTabJSONKey, tab}});
}

void DefaultController::SetIsFTCUserData(const bool& value) {
  SendPageMessage(kUpdateUserDataAction, {{kIsFTCJSONKey, value}});
}

void DefaultController::SetRecentlyPlayedGame(const std::string& wrappingID) {
  SendPageMessage(kSetRecentlyPlayedGameAction, {{kWrappingIDJSONKey, wrappingID}});
}

const wchar_t* DefaultController::GetPathToCookieJar() {
  if (m_cookieJarPath.empty()) BuildPathToCookieJar();
  // Points into the member, so it holds only until the path is next changed. With no path set the
  // result is an empty string, not null.
  return m_cookieJarPath.c_str();
}

void DefaultController::SetPathToCookieJar(std::wstring& path) {
  m_cookieJarPath = path;
}

void DefaultController::BuildPathToCookieJar() {
  m_cookieJarPath.clear();  // nothing in the system chooses one
}

// Start-up deferral ----------------------------------------------------------------------

void DefaultController::SetPendingParsedParamsMessage(CClientParsedParams* message) {
  // Dropped before the null check, so passing null simply discards the kept message.
  m_pendingParsedParams.reset();
  if (message == nullptr) return;
  std::unique_ptr<CIPCMessage> copy = message->Copy();
  if (auto* parsed = dynamic_cast<CClientParsedParams*>(copy.get())) {
    // Ownership moves only once the cast has succeeded. Until then `copy` still owns the object
    // and frees it if it is of another type.
    copy.release();
    m_pendingParsedParams.reset(parsed);
  } else {
    // Copy builds from the wire text and may refuse it; the message is kept
    // all the same.
    m_pendingParsedParams = std::make_unique<CClientParsedParams>(*message);
  }
}

void DefaultController::AddActor(Actor* actor) {
  // The list takes ownership, so one pointer must not be added twice: each entry would delete it.
  // Adding runs nothing, even after start-up has finished; the actor waits for the next
  // PostStartup.
  if (actor != nullptr) m_actors.push_back(std::shared_ptr<Actor>(actor));
}

// The kept parameters are handled before any actor runs. The flag is set last, so it still reads
// false while the handler and the actors of a first start-up are at work.
void DefaultController::PostStartup() {
  ProcessPendingParsedParams();
  RunActors();
  m_startupFinished = true;
}

void DefaultController::ProcessPendingParsedParams() {
  if (!m_pendingParsedParams) return;
  if (m_messageHandler == nullptr) {
    LogQorErrorString(
        L"DefaultController::ProcessPendingParsedParams: no message handler; the stub "
        L"parameters stay kept");
    return;
  }
  // Taken out first: the handler may keep a new message or start up again.
  const std::unique_ptr<CClientParsedParams> message = std::move(m_pendingParsedParams);
  // The message is freed when this method returns, so the pointer is good only during the call.
  m_messageHandler->HandleParsedParams(message.get());
}

void DefaultController::RunActors() {
  // Each round takes the queue out first: an actor may add an actor (it runs
  // in the next round) or end start-up again, and neither may run an actor
  // twice or disturb the walk.
  while (!m_actors.empty()) {
    const std::list<std::shared_ptr<Actor>> actors = std::move(m_actors);
    // A moved-from list is valid but its content is unspecified; clearing it guarantees that the
    // next round sees only newly added actors.
    m_actors.clear();
    // With A and B queued and A adding C, this round runs A and B and the next runs C. If A ends
    // start-up again after adding C, the nested call runs C before B.
    for (const std::shared_ptr<Actor>& actor : actors) actor->Act();
  }
}

}  // namespace qor
