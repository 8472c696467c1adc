// DefaultController: the hub of the traffic between the page and the native
// code.
//
// Page to native: the window hands over each parsed message from the page
// (JavaScriptToNative); the controller checks its shape, {"action": string,
// "params": object}, and runs the handler registered for the action name in
// its command table (HandleJSONAction). Plug-ins (PluginCallback) and native
// callers run actions through the same table.
//
// Native to page: every page-bound message, whoever builds it, leaves through
// NativeToJavaScript, which hands it to the page invoker (the window), or
// drops it while there is none. The named operations below build the
// controller's own page messages: overlays, error codes, update states, user
// data.
//
// Start-up deferral: stub parameters that arrive before the page has started
// are kept, and actors are queued, until PostStartup ends the page's start-up
// sequence.
//
// There is one controller per process, a static object: its constructor
// touches nothing else, and everything happens from Init on. It owns its
// handlers and its handlers' task manager for its whole life; the message
// handler and the page invoker are borrowed. Main thread only.
//
// The handler classes live in the layer above. That layer fills the command
// table: the process links it by SetCommandTableRegistrar before Init, and
// RegisterHandlers runs the registrar.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_entry.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "ipc/ipc_messages.h"
#include "storage/page_controller.h"
#include "ui/actor.h"
#include "ui/auto_update_result.h"
#include "ui/handler.h"
#include "ui/handlers_task_manager.h"
#include "ui/javascript_invoker.h"
#include "ui/parsed_params_handler.h"

namespace qor {

class DefaultController;

// Fills a controller's command table (RegisterHandler for every action).
using CommandTableRegistrar = void (*)(DefaultController& controller);
// Links the registrar that RegisterHandlers runs (null unlinks); returns the
// one linked before. Main thread, before the controller's Init.
CommandTableRegistrar SetCommandTableRegistrar(CommandTableRegistrar registrar);

class DefaultController : public IPageController, public IControllerOverlayServices {
 public:
  DefaultController() = default;
  virtual ~DefaultController();
  DefaultController(const DefaultController&) = delete;
  DefaultController& operator=(const DefaultController&) = delete;

  // Starts the handlers' task manager (its result is not looked at), fills
  // the command table and registers as the catalogue's controller.
  virtual void Init();
  // Cancels every task of the handlers' worker and ends it. Safe to repeat;
  // the client core calls it before it closes the databases.
  void Shutdown();
  void set_message_handler(IParsedParamsHandler* handler) { m_messageHandler = handler; }
  void set_js_invoker(JavaScriptInvoker* invoker) { m_jsInvoker = invoker; }

  // One message from the page: false when "action" is not a string or
  // "params" not an object (with a log line), else HandleJSONAction.
  virtual bool JavaScriptToNative(nlohmann::json& message);
  // Runs the handler registered under exactly that name; false when there is
  // none, or when the handler failed by throwing (logged with the name).
  bool HandleJSONAction(const std::string& action, nlohmann::json& params);
  // Hands one envelope to the page; dropped while no invoker is set. Always
  // S_OK.
  HRESULT NativeToJavaScript(const nlohmann::json& message) override;
  // An action asked for by a plug-in, its params given as JSON text; the
  // params' "pluginName" is set to the plug-in's name.
  bool PluginCallback(const std::string& pluginName, const std::string& action,
                      const std::string& paramsText);

  // Keeps a copy of the stub parameters until PostStartup, replacing one kept
  // before.
  virtual void SetPendingParsedParamsMessage(CClientParsedParams* message);
  void CloseOverlay() override;
  // Builds {"action":"set_login_error_code","params":{"callback": command,
  // "errorCode": code}} into `out`; sends nothing.
  virtual void GetLoginWithErrorJSON(nlohmann::json& out, const nlohmann::json& command,
                                     int errorCode);
  void ShowFindingGamesOverlay() override;
  virtual void ShowFoundGamesOverlay(unsigned int count);
  // The state member is left out for -1.
  virtual void SetGameErrorCode(const std::string& wrappingID, int errorCode, GameState state);
  virtual void SetGameErrorCodeWithReplace(const std::string& wrappingID, int errorCode,
                                           const std::string& replace, GameState state);
  // "wrappingID" only when not empty.
  virtual void ShowErrorOverlay(const std::string& wrappingID);
  void ShowErrorOverlay(const char* wrappingID) { ShowErrorOverlay(std::string(wrappingID)); }
  virtual void ShowBadInstallPathErrorOverlay(const std::string& path);
  void SetGlobalErrorCode(int errorCode) override;
  virtual void SetGameUpdate(const std::string& wrappingID, const nlohmann::json& update);
  // The params are the array itself.
  virtual void SetGameUpdates(const nlohmann::json& updates);
  virtual void SetGameUpdateAvailable(int count);
  virtual void SetGameUpdateError(int errorCode);
  virtual void SetQXUpdateAvailable(const char* value);
  virtual void SetQXUpdateError(int errorCode);
  virtual void SetQXUpdateState(eAutoUpdateResult result);
  virtual void ShowBuyOverlay(const std::string& wrappingID);
  virtual void ShowQXUpdateRequiredOverlay();
  virtual void ShowExitOverlay();
  virtual void InitiateUIShutdown();
  virtual void InitiateUIMinimize();
  virtual void ShowStartOverlay();
  virtual void ShowWizardOverlay();
  virtual void ShowWizardCancelOverlay();
  virtual void ShowUninstallingOverlay();
  virtual void ShowPurchasingOverlay();
  virtual void ShowOptionsOverlay(const char* tab);
  // Ends the start-up deferral: the kept stub parameters are handled, the
  // queued actors run, and start-up counts as finished.
  virtual void PostStartup();
  // Takes the actor.
  virtual void AddActor(Actor* actor);
  virtual bool is_startup_finished() const { return m_startupFinished; }
  virtual void SetIsFTCUserData(const bool& value);
  virtual void SetRecentlyPlayedGame(const std::string& wrappingID);
  virtual const wchar_t* GetPathToCookieJar();
  virtual void SetPathToCookieJar(std::wstring& path);
  // Runs the linked command-table registrar.
  virtual void RegisterHandlers();

  // Adds one entry; a name already in the table keeps its first handler.
  void RegisterHandler(const std::string& name, std::shared_ptr<Handler> handler);
  // {"action":"show_overlay","params":{"callback": command,
  // "overlayID":"login"}} into `out`; sends nothing.
  void GetLoginJSON(nlohmann::json& out, const nlohmann::json& command);
  void ShowOverlay(const char* overlayID);

  // The catalogue's view of the overlays.
  void ShowErrorOverlay(const CStringW& wrapId) override;
  void ShowFoundGamesOverlay(int gameCount) override;

  TaskManager& GetTaskManager() { return m_taskManager; }

 private:
  void ProcessPendingParsedParams();
  void RunActors();
  void BuildPathToCookieJar();
  void ShowOverlay(const char* overlayID, nlohmann::json extra);
  void SendPageMessage(const char* action, nlohmann::json params);

  IParsedParamsHandler* m_messageHandler = nullptr;  // not owned
  JavaScriptInvoker* m_jsInvoker = nullptr;          // not owned
  std::map<std::string, std::shared_ptr<Handler>> m_handlers;
  std::wstring m_cookieJarPath;
  std::unique_ptr<CClientParsedParams> m_pendingParsedParams;
  std::list<std::shared_ptr<Actor>> m_actors;
  bool m_startupFinished = false;
  // Last, so that it is destroyed first: its worker ends before the handlers
  // that its tasks call back go.
  TaskManager m_taskManager;
};

}  // namespace qor
