// Recording fakes of the services the game catalogue reaches
// (catalogue/catalogue_services.h). Each registers itself for its lifetime
// and appends what it is asked to a journal, one line per call, so a test can
// check calls and their order across fakes by sharing one journal.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_entry.h"
#include "catalogue/install_callbacks.h"
#include "core/cstring.h"
#include "core/timed_callback.h"
#include "delivery/auto_update_result.h"
#include "ipc/ipc_messages.h"
#include "net/web_service_request.h"
#include "xml/xml_helper.h"

namespace qor::test {

using Journal = std::vector<std::string>;

// The result is copied out before the temporary narrow string dies. The parameter type also lets
// callers pass plain wide pointers, as the path and URL arguments below are.
inline std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// Registers `fake` through `set` for the scope and restores the previous one.
template <class Service>
class ScopedRegistration {
 public:
  // Calling the setter both registers the fake and yields the service it displaced. With A
  // registered and then B, B remembers A; ending B brings A back, and ending A brings back what
  // stood before. Scopes must therefore end in reverse order.
  ScopedRegistration(Service* fake, Service* (*set)(Service*))
      : m_set(set), m_previous(set(fake)) {}
  ~ScopedRegistration() { m_set(m_previous); }
  // A copy would restore the same previous service a second time, possibly over a newer
  // registration.
  ScopedRegistration(const ScopedRegistration&) = delete;
  ScopedRegistration& operator=(const ScopedRegistration&) = delete;

 private:
  Service* (*m_set)(Service*);
  Service* m_previous;
};

class FakeCatalogueClient : public ICatalogueClientServices, public ITimedCallbackReceiver {
 public:
  // Only a reference is kept, here and in the other fakes, so the journal must outlive them.
  explicit FakeCatalogueClient(Journal& journal) : m_journal(journal) {}

  void SetFailCode(int failCode, const CStringW& wrapId) override {
    // The line is written before the hook runs, so whatever the hook causes to be journalled comes
    // after it.
    m_journal.push_back("SetFailCode " + std::to_string(failCode) + " " + Utf8(wrapId));
    if (onFailCode) onFailCode(failCode, wrapId);
  }
  void OnGameDBLoadComplete() override { m_journal.push_back("OnGameDBLoadComplete"); }
  // Leaves no line in the journal, so a test's expected lines do not depend on how often the
  // account is queried.
  bool IsLimitedAccessAccount() override { return limitedAccess; }
  // The client is its own receiver, so a timer set up with this pointer ends in OnTimerCallback
  // below and shows in the journal. The request for the pointer itself is not noted.
  ITimedCallbackReceiver* GetTimedCallbackReceiver() override { return this; }
  void BringWindowToFront() override { m_journal.push_back("BringWindowToFront"); }
  void DisableUI(short mode) override { m_journal.push_back("DisableUI " + std::to_string(mode)); }
  void EnableUI() override { m_journal.push_back("EnableUI"); }
  // "HandleMessage <context>" and what the message carries: the error code,
  // the game id, or the running game's and guide's ids.
  HRESULT HandleMessage(CIPCMessage* message) override {
    // A null message is recorded as the bare word, since dynamic_cast of a null pointer gives null
    // and each branch below is then passed over. A message of another type adds just its context.
    std::string line = "HandleMessage";
    if (message != nullptr) line += " " + Utf8(CStringW(message->GetMessageContext()));
    if (auto* error = dynamic_cast<CErrorMessage*>(message)) {
      // Starts at zero so that the line has a defined number even if the message does not fill it
      // in.
      IPCERROR code{};
      error->GetErrorCode(&code);
      line += " " + std::to_string(static_cast<int>(code));
    } else if (auto* ended = dynamic_cast<CLegacyGameEndedMessage*>(message)) {
      CStringW id;
      ended->GetGameId(id);
      line += " " + Utf8(id);
    } else if (auto* running = dynamic_cast<CRequestRunningGameIdResponse*>(message)) {
      CStringW game;
      CStringW guide;
      running->GetGameId(game);
      running->GetGuideId(guide);
      line += " game=" + Utf8(game) + " guide=" + Utf8(guide);
    }
    m_journal.push_back(line);
    // The hook gets the same pointer as the call, null included, and its outcome does not change
    // the S_OK returned.
    if (onMessage) onMessage(message);
    return S_OK;
  }
  void OnTimerCallback(int id) override {
    m_journal.push_back("OnTimerCallback " + std::to_string(id));
  }

  bool limitedAccess = false;
  // What the client does with a failure number (the real one gives it to
  // the game's record).
  std::function<void(int, const CStringW&)> onFailCode;
  // Called after a handed message is recorded.
  std::function<void(CIPCMessage*)> onMessage;

 private:
  Journal& m_journal;
  // Declared last, so it is set up after the journal reference and the hooks and torn down before
  // them: the client is unregistered while its other members still exist. The other fakes keep the
  // same order.
  ScopedRegistration<ICatalogueClientServices> m_registration{this, &SetCatalogueClientServices};
};

class FakeDisplayManager : public IDisplayManagerServices {
 public:
  explicit FakeDisplayManager(Journal& journal) : m_journal(journal) {}
  void OnInvalidInstallDirectory(const CStringW& path) override {
    m_journal.push_back("OnInvalidInstallDirectory " + Utf8(path));
  }
  void OnUninstallFailed() override { m_journal.push_back("OnUninstallFailed"); }
  void ShowNetworkDisconnectedErrorOverlay() override {
    m_journal.push_back("ShowNetworkDisconnectedErrorOverlay");
  }
  // "OnGameStateChange <wrap id> <old> <new>".
  void OnGameStateChange(CGameEntry& game, GameState oldState) override {
    // The new state is read from the game itself, so the caller must have changed it already. A
    // game "w1" that went from 3 to 4 gives "OnGameStateChange w1 3 4".
    m_journal.push_back("OnGameStateChange " + Utf8(game.GetWrapId()) + " " +
                        std::to_string(static_cast<int>(oldState)) + " " +
                        std::to_string(static_cast<int>(game.GetGameState())));
    // Runs while the state change is still being reported, so a test can act on the game before
    // the caller continues.
    if (onStateChange) onStateChange(game);
  }
  // Called after each state change is recorded.
  std::function<void(CGameEntry&)> onStateChange;
  void OnInstallProgress(CGameEntry& game, unsigned int percent) override {
    m_journal.push_back("OnInstallProgress " + Utf8(game.GetWrapId()) + " " +
                        std::to_string(percent));
  }
  void OnDownloadGameStart(CGameEntry& game) override { Record("OnDownloadGameStart", game); }
  void OnDownloadProgress(CGameEntry& game, unsigned int percent, std::uint64_t done,
                          std::uint64_t total) override {
    // The three numbers become one details text: 50 percent, 512 of 1024 gives "OnDownloadProgress
    // w1 50 512 1024".
    Record("OnDownloadProgress", game,
           std::to_string(percent) + " " + std::to_string(done) + " " + std::to_string(total));
  }
  void OnDownloadGameFailed(CGameEntry& game, int code) override {
    Record("OnDownloadGameFailed", game, std::to_string(code));
  }
  void OnDownloadGameComplete(CGameEntry& game, int code) override {
    Record("OnDownloadGameComplete", game, std::to_string(code));
  }
  void OnInstallGameComplete(CGameEntry& game, int code) override {
    Record("OnInstallGameComplete", game, std::to_string(code));
  }
  void OnInstallError(CGameEntry& game) override { Record("OnInstallError", game); }
  void OnAddGame(CGameEntry& game, bool scroll) override {
    // Flags are written as 1 or 0, which keeps the lines easy to compare.
    Record("OnAddGame", game, scroll ? "1" : "0");
  }
  void OnRemoveGame(CGameEntry& game) override { Record("OnRemoveGame", game); }
  void UpdateGameData(CGameEntry& game) override { Record("UpdateGameData", game); }
  void RedrawGameRow(CGameEntry& game, bool scroll) override {
    Record("RedrawGameRow", game, scroll ? "1" : "0");
  }
  void SetHasToolbar(bool hasToolbar) override {
    m_journal.push_back(std::string("SetHasToolbar ") + (hasToolbar ? "1" : "0"));
  }

 private:
  // "<call> <wrap id>[ <details>]".
  void Record(const char* call, CGameEntry& game, const std::string& details = "") {
    // The blank before the details is added only when there are some, so a call without them ends
    // right after the wrap id.
    m_journal.push_back(std::string(call) + " " + Utf8(game.GetWrapId()) +
                        (details.empty() ? "" : " " + details));
  }

  Journal& m_journal;
  ScopedRegistration<IDisplayManagerServices> m_registration{this, &SetDisplayManagerServices};
};

class FakeControllerOverlays : public IControllerOverlayServices {
 public:
  explicit FakeControllerOverlays(Journal& journal) : m_journal(journal) {}
  void SetGlobalErrorCode(int code) override {
    m_journal.push_back("SetGlobalErrorCode " + std::to_string(code));
  }
  void ShowErrorOverlay(const CStringW& wrapId) override {
    m_journal.push_back("ShowErrorOverlay " + Utf8(wrapId));
  }
  void ShowFindingGamesOverlay() override { m_journal.push_back("ShowFindingGamesOverlay"); }
  void ShowFoundGamesOverlay(int gameCount) override {
    m_journal.push_back("ShowFoundGamesOverlay " + std::to_string(gameCount));
  }
  void CloseOverlay() override { m_journal.push_back("CloseOverlay"); }
  void SetGameErrorCode(const std::string& wrappingID, int errorCode, GameState state) override {
    m_journal.push_back("SetGameErrorCode " + wrappingID + " " + std::to_string(errorCode) + " " +
                        std::to_string(static_cast<int>(state)));
  }
  void SetGameErrorCodeWithReplace(const std::string& wrappingID, int errorCode,
                                   const std::string& replace, GameState state) override {
    // The replacement text stands between the two numbers as it is. An empty one leaves two blanks
    // in a row, which an expected line has to repeat.
    m_journal.push_back("SetGameErrorCodeWithReplace " + wrappingID + " " +
                        std::to_string(errorCode) + " " + replace + " " +
                        std::to_string(static_cast<int>(state)));
  }
  void ShowBadInstallPathErrorOverlay(const std::string& path) override {
    m_journal.push_back("ShowBadInstallPathErrorOverlay " + path);
  }
  void SetIsFTCUserData(const bool& value) override {
    m_journal.push_back(std::string("SetIsFTCUserData ") + (value ? "1" : "0"));
  }
  void ShowOptionsOverlay(const char* tab) override {
    // The tab name is appended as a C string and must not be null; the same goes for the value in
    // SetQXUpdateAvailable.
    m_journal.push_back(std::string("ShowOptionsOverlay ") + tab);
  }
  void SetQXUpdateError(int errorCode) override {
    m_journal.push_back("SetQXUpdateError " + std::to_string(errorCode));
  }
  void SetQXUpdateAvailable(const char* value) override {
    m_journal.push_back(std::string("SetQXUpdateAvailable ") + value);
  }
  void SetQXUpdateState(eAutoUpdateResult result) override {
    m_journal.push_back("SetQXUpdateState " + std::to_string(static_cast<int>(result)));
  }
  void ShowQXUpdateRequiredOverlay() override {
    m_journal.push_back("ShowQXUpdateRequiredOverlay");
  }
  // The array is kept whole in `gameUpdates` (the last one sent).
  void SetGameUpdates(const nlohmann::json& updates) override {
    // The copy lets a test examine single fields, while dump() without an indent puts the whole
    // array on one journal line. Each call overwrites the copy, but the earlier lines remain.
    gameUpdates = updates;
    m_journal.push_back("SetGameUpdates " + updates.dump());
  }
  void SetGameUpdateAvailable(int count) override {
    m_journal.push_back("SetGameUpdateAvailable " + std::to_string(count));
  }
  void SetGameUpdateError(int errorCode) override {
    m_journal.push_back("SetGameUpdateError " + std::to_string(errorCode));
  }

  nlohmann::json gameUpdates;
  bool HandleJSONAction(const std::string& action, nlohmann::json& params) override {
    // Each action is answered with true, and params, although passed by mutable reference, is left
    // as it came.
    m_journal.push_back("HandleJSONAction " + action + " " + params.dump());
    return true;
  }

 private:
  Journal& m_journal;
  ScopedRegistration<IControllerOverlayServices> m_registration{this,
                                                                &SetControllerOverlayServices};
};

class FakeDownloadManager : public IDownloadManagerServices {
 public:
  explicit FakeDownloadManager(Journal& journal) : m_journal(journal) {}
  HRESULT CancelDownload(int taskId) override {
    m_journal.push_back("CancelDownload " + std::to_string(taskId));
    // The answer is whatever the test put in cancelResult. Neither the task counter nor the kept
    // callback changes, so a test can still report progress or an end for the cancelled task.
    return cancelResult;
  }
  bool HasTaskReaching(const CGameEntry* record) override {
    (void)record;
    // The record is ignored, so taskReaches answers for any game alike.
    m_journal.push_back("HasTaskReaching");
    return taskReaches;
  }

  // "DownloadSet <task id> <progress interval> <multi-segment 0/1> <option>".
  HRESULT DownloadSet(CDownloadSet* set, int* taskId, IDownloadCallback* callback,
                      int progressInterval, bool multiSegment, int option) override {
    (void)set;
    // Kept even if the call is about to answer a failure. Sets and single files share this
    // pointer, so it is the callback of the latest request of either kind. It is not owned.
    lastCallback = callback;
    // A number is used up only on success and when the caller wants it. If the first call
    // succeeds, the second fails and the third succeeds, the ids given are 1 and 2, and the failed
    // call leaves the caller's variable alone.
    if (SUCCEEDED(setResult) && taskId != nullptr) *taskId = nextTaskId++;
    // Written after the id is assigned, so the line shows the new number. Without an id pointer it
    // shows 0; after a failure it shows what the caller's variable already held.
    m_journal.push_back("DownloadSet " + std::to_string(taskId ? *taskId : 0) + " " +
                        std::to_string(progressInterval) + " " + (multiSegment ? "1" : "0") + " " +
                        std::to_string(option));
    return setResult;
  }
  // "DownloadCachedFile <task id> <url> <local path>".
  HRESULT DownloadCachedFile(const wchar_t* url, const wchar_t* localPath, int* taskId,
                             IDownloadCallback* callback) override {
    lastCallback = callback;
    // The counter is shared with DownloadSet: a set followed by a cached file gets 1 and then 2.
    if (SUCCEEDED(fileResult) && taskId != nullptr) *taskId = nextTaskId++;
    m_journal.push_back("DownloadCachedFile " + std::to_string(taskId ? *taskId : 0) + " " +
                        Utf8(url) + " " + Utf8(localPath));
    return fileResult;
  }

  HRESULT cancelResult = S_OK;
  HRESULT setResult = S_OK;
  HRESULT fileResult = S_OK;
  int nextTaskId = 1;
  IDownloadCallback* lastCallback = nullptr;
  bool taskReaches = false;

 private:
  Journal& m_journal;
  ScopedRegistration<IDownloadManagerServices> m_registration{this, &SetDownloadManagerServices};
};

// Queues nothing: each task gets the next id from `nextTaskId` and the
// callback it was given is kept.
class FakeInstallManager : public IInstallManagerServices {
 public:
  explicit FakeInstallManager(Journal& journal) : m_journal(journal) {}
  HRESULT RunInstaller(int* taskId, const CStringW& wrapId, const wchar_t* installerPath,
                       const wchar_t* target, IInstallCallback* callback) override {
    m_journal.push_back("RunInstaller " + Utf8(wrapId) + " " + Utf8(installerPath) + " " +
                        Utf8(target));
    installCallback = callback;
    // The id is handed out even when runResult is a failure, unlike in FakeDownloadManager. It is
    // not part of the journal line, so a test reads it from the caller's side.
    if (taskId != nullptr) *taskId = nextTaskId++;
    return runResult;
  }
  HRESULT RunInstallerCleanup(int* taskId, const CStringW& wrapId, const wchar_t* path, bool flag,
                              IInstallCleanupCallback* callback) override {
    m_journal.push_back("RunInstallerCleanup " + Utf8(wrapId) + " " + Utf8(path) + " " +
                        (flag ? "true" : "false"));
    // Kept apart from the install callback, so a cleanup does not displace the installer's. The
    // counter and runResult are shared by both kinds of task.
    cleanupCallback = callback;
    if (taskId != nullptr) *taskId = nextTaskId++;
    return runResult;
  }
  HRESULT CancelTask(int taskId) override {
    // Cancelling is only noted: the stored callbacks stay, and none of them is called.
    m_journal.push_back("CancelTask " + std::to_string(taskId));
    return S_OK;
  }

  HRESULT runResult = S_OK;
  int nextTaskId = 1;
  // Null until the first call of its kind, then the latest one given. The fake never calls it; a
  // test does so to play the end of the installation, while the receiver still exists.
  IInstallCallback* installCallback = nullptr;
  IInstallCleanupCallback* cleanupCallback = nullptr;

 private:
  Journal& m_journal;
  ScopedRegistration<IInstallManagerServices> m_registration{this, &SetInstallManagerServices};
};

// Keeps every request it is handed, so a test can look at it.
class FakeManifestManager : public IManifestManagerServices {
 public:
  explicit FakeManifestManager(Journal& journal) : m_journal(journal) {}
  HRESULT DownloadManifest(const CStringW& gameId,
                           std::unique_ptr<CWebServiceRequest>& request) override {
    m_journal.push_back("DownloadManifest " + Utf8(gameId));
    // The call is already in the journal at this point, so a request that is refused for being
    // null still leaves a line.
    if (!request) return E_INVALIDARG;
    // On a set failure the request is not moved from, so it stays with the caller. After success
    // the caller's pointer is null and the fake owns the request.
    if (FAILED(queueResult)) return queueResult;
    requests.push_back(std::move(request));
    return S_OK;
  }
  HRESULT CancelAllTasks() override {
    m_journal.push_back("CancelAllTasks");
    // This destroys the kept requests, so a pointer or reference a test took into one of them must
    // not be used afterwards.
    requests.clear();
    // S_FALSE counts as success for SUCCEEDED but differs from S_OK, so a caller comparing with
    // S_OK takes another path than one using the macro.
    return S_FALSE;
  }

  HRESULT queueResult = S_OK;
  std::vector<std::unique_ptr<CWebServiceRequest>> requests;

 private:
  Journal& m_journal;
  ScopedRegistration<IManifestManagerServices> m_registration{this, &SetManifestManagerServices};
};

// The game-play manager: records launches and answers running-game ids.
class FakeGamePlay : public IGamePlayServices {
 public:
  explicit FakeGamePlay(Journal& journal) : m_journal(journal) {}
  // "GamePlay <context> <game id>"; answers `result`.
  HRESULT HandleMessage(CIPCMessage* message) override {
    // The word differs from the client's "HandleMessage", so in a shared journal it is clear which
    // of the two got a message. The game id is added for launch messages alone.
    std::string line = "GamePlay";
    if (message != nullptr) line += " " + Utf8(CStringW(message->GetMessageContext()));
    if (auto* launch = dynamic_cast<CLaunchGameMessage*>(message)) {
      CStringW id;
      launch->GetGameId(id);
      line += " " + Utf8(id);
    }
    m_journal.push_back(line);
    return result;
  }
  void GetRunningGameIds(CStringW& gameId, CStringW& guideId) override {
    // Answers what the test stored, with two empty ids by default, and adds no journal line.
    gameId = runningGame;
    guideId = runningGuide;
  }

  HRESULT result = S_OK;
  CStringW runningGame;
  CStringW runningGuide;

 private:
  Journal& m_journal;
  ScopedRegistration<IGamePlayServices> m_registration{this, &SetGamePlayServices};
};

class FakeGameUpdates : public IGameUpdateServices {
 public:
  explicit FakeGameUpdates(Journal& journal) : m_journal(journal) {}
  // "GameInstalled <wrap id> <build>", "UpdateCancelled <wrap id>".
  void OnGameInstalled(const CStringW& wrapId, std::uint32_t installedBuild) override {
    // The build is written in decimal after the wrap id, so build 12 of "w1" reads "GameInstalled
    // w1 12".
    m_journal.push_back("GameInstalled " + Utf8(wrapId) + " " + std::to_string(installedBuild));
  }
  void OnUpdateCancelled(const CStringW& wrapId) override {
    m_journal.push_back("UpdateCancelled " + Utf8(wrapId));
  }

 private:
  Journal& m_journal;
  ScopedRegistration<IGameUpdateServices> m_registration{this, &SetGameUpdateServices};
};

class FakeDriveSearch : public IDriveSearchServices {
 public:
  explicit FakeDriveSearch(Journal& journal) : m_journal(journal) {}
  HRESULT SearchDrivesNow() override {
    m_journal.push_back("SearchDrivesNow");
    // The hook runs inside the call, after the line is written: what it finds is in place when the
    // caller gets S_OK, and lines it causes follow "SearchDrivesNow".
    if (onSearch) onSearch();
    return S_OK;
  }

  // What the search finds: a test writes bundle records into the game data
  // here, as the real search does.
  std::function<void()> onSearch;

 private:
  Journal& m_journal;
  ScopedRegistration<IDriveSearchServices> m_registration{this, &SetDriveSearchServices};
};

// Records each completion with its result and the reply's text.
class FakeManifestReceiver : public IManifestReceiverServices {
 public:
  explicit FakeManifestReceiver(Journal& journal) : m_journal(journal) {}
  HRESULT DownloadManifestComplete(int result, const CStringW& gameId,
                                   const CXMLHelper& reply) override {
    // The result is written as a signed decimal number, so E_FAIL appears as -2147467259 and not
    // in hexadecimal.
    m_journal.push_back("DownloadManifestComplete " + std::to_string(result) + " " + Utf8(gameId));
    CStringW text;
    // The reply is turned into text at once, since the reference need not outlive the call. A
    // reply that cannot give its XML adds an empty string, which keeps replies in step with the
    // completions: the first entry belongs to the first one.
    replies.push_back(SUCCEEDED(reply.GetXML(text)) ? Utf8(text) : std::string());
    return S_OK;
  }

  std::vector<std::string> replies;

 private:
  Journal& m_journal;
  ScopedRegistration<IManifestReceiverServices> m_registration{this, &SetManifestReceiverServices};
};

// The record's disc install, removal, update cancel and play: each call but
// the running check is noted "<call> <wrap id>[ <details>]". The hooks do
// what the real operations do (a test moves a bundle to the Trash in
// `onUninstall`, for example).
class FakeGameRecords : public IGameRecordServices {
 public:
  explicit FakeGameRecords(Journal& journal) : m_journal(journal) {}
  HRESULT InstallFromCD(CGameEntry& game) override {
    Record("InstallFromCD", game);
    return installFromCDResult;
  }
  HRESULT Uninstall(CGameEntry& game, unsigned long& result) override {
    Record("Uninstall", game);
    // Set to zero whatever the outcome, because the hook does not receive this parameter. A
    // failure shows in the returned HRESULT alone.
    result = 0;
    // A hook, when set, decides the answer and uninstallResult is then ignored.
    return onUninstall ? onUninstall(game) : uninstallResult;
  }
  void CancelGameUpdate(CGameEntry& game) override {
    Record("CancelGameUpdate", game);
    if (onCancelGameUpdate) onCancelGameUpdate(game);
  }
  bool IsGameRunning(CGameEntry& game) override {
    // The set is searched with the converted wrap id, so a test must enter the narrow text exactly
    // as it appears in the journal lines.
    return running.count(Utf8(game.GetWrapId())) > 0;
  }
  HRESULT Play(CGameEntry& game, bool bypassScreens) override {
    // The flag follows the id, so playing "w1" with the screens bypassed gives "Play w1 1". The
    // line is written even when playResult is a failure.
    Record("Play", game, bypassScreens ? "1" : "0");
    return playResult;
  }

  HRESULT installFromCDResult = S_OK;
  HRESULT uninstallResult = S_OK;
  HRESULT playResult = S_OK;
  std::function<HRESULT(CGameEntry&)> onUninstall;
  std::function<void(CGameEntry&)> onCancelGameUpdate;
  std::set<std::string> running;  // wrap ids

 private:
  // Builds lines of the same form as the display manager's helper, so both kinds can be compared
  // in one shared journal.
  void Record(const char* call, CGameEntry& game, const std::string& details = "") {
    m_journal.push_back(std::string(call) + " " + Utf8(game.GetWrapId()) +
                        (details.empty() ? "" : " " + details));
  }

  Journal& m_journal;
  ScopedRegistration<IGameRecordServices> m_registration{this, &SetGameRecordServices};
};

}  // namespace qor::test
