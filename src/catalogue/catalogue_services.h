// What the game catalogue asks of the managers above it.
//
// The catalogue (the game records, the game database and the manifest and
// download-set classes a record holds) sits below the delivery managers, the
// client core, the display manager and the controller, yet it calls each of
// them. So it reaches them through the small interfaces below: each manager
// registers itself here while it initialises and removes itself (null) when
// it shuts down; tests register recording fakes (tests/support). A caller
// that finds nothing registered does nothing.
//
// The manifest receiver goes the other way: the manifest manager (delivery)
// hands a finished manifest request to the game database through it.
//
// Registering and reading a pointer is safe on any thread; the services
// themselves are called on the main thread. Registered objects are borrowed:
// each stays alive while it is registered.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

class CDownloadSet;
class CGameEntry;
enum GameState : std::int32_t;
enum eAutoUpdateResult : std::int32_t;
class IInstallCallback;
class IInstallCleanupCallback;
class CWebServiceRequest;
class CXMLHelper;
class ITimedCallbackReceiver;
class IDownloadCallback;
class CIPCMessage;

// Interfaces carry no state, are never deleted through a base pointer, and
// only their implementations copy them.
#define QOR_SERVICE_INTERFACE_BASICS(Name) \
 protected:                                \
  Name() = default;                        \
  ~Name() = default;                       \
  Name(const Name&) = default;             \
  Name& operator=(const Name&) = default

// The client core.
class ICatalogueClientServices {
 public:
  // Records a failure number reported by a server or a transfer: the game's
  // record keeps it (nothing when the catalogue has no such game) and so does
  // the client as its last failure number.
  virtual void SetFailCode(int failCode, const CStringW& wrapId) = 0;
  // The game database has loaded its records.
  virtual void OnGameDBLoadComplete() = 0;
  // True when the signed-in account may not download or update games.
  virtual bool IsLimitedAccessAccount() = 0;
  // The receiver of the client's own timers (the game-list reload, for
  // example); null before the client exists.
  virtual ITimedCallbackReceiver* GetTimedCallbackReceiver() = 0;
  // Brings the application's window to the front.
  virtual void BringWindowToFront() = 0;
  // Disables the interface around a long operation (mode 1: a game is being
  // started) and enables it again.
  virtual void DisableUI(short mode) = 0;
  virtual void EnableUI() = 0;
  // Hands a message of the client channel (an error or game notice for the
  // page) to the client core; 0 when it was handled.
  virtual HRESULT HandleMessage(CIPCMessage* message) = 0;

  QOR_SERVICE_INTERFACE_BASICS(ICatalogueClientServices);
};

// The display manager: page messages about game records.
class IDisplayManagerServices {
 public:
  // The install folder `path` cannot be used: the bad-install-path overlay.
  virtual void OnInvalidInstallDirectory(const CStringW& path) = 0;
  // A removal failed: the global error and the error overlay.
  virtual void OnUninstallFailed() = 0;
  // The store cannot be reached: the network error overlay.
  virtual void ShowNetworkDisconnectedErrorOverlay() = 0;
  // The record's state has changed from `oldState` to its current one.
  virtual void OnGameStateChange(CGameEntry& game, GameState oldState) = 0;
  // The installer of the record's game has reached `percent` (0 to 100).
  virtual void OnInstallProgress(CGameEntry& game, unsigned int percent) = 0;
  // The record's download has started.
  virtual void OnDownloadGameStart(CGameEntry& game) = 0;
  // `done` of `total` bytes are downloaded (`percent` is not shown).
  virtual void OnDownloadProgress(CGameEntry& game, unsigned int percent, std::uint64_t done,
                                  std::uint64_t total) = 0;
  // The game's manifest request failed with `code`.
  virtual void OnDownloadGameFailed(CGameEntry& game, int code) = 0;
  // The record's download has ended with `code` (0 on success).
  virtual void OnDownloadGameComplete(CGameEntry& game, int code) = 0;
  // The record's installation has ended with `code` (0 on success).
  virtual void OnInstallGameComplete(CGameEntry& game, int code) = 0;
  virtual void OnInstallError(CGameEntry& game) = 0;
  // A new row for the record; `scroll` moves the page to it.
  virtual void OnAddGame(CGameEntry& game, bool scroll) = 0;
  virtual void OnRemoveGame(CGameEntry& game) = 0;
  // Sends the record's row as it is now.
  virtual void UpdateGameData(CGameEntry& game) = 0;
  virtual void RedrawGameRow(CGameEntry& game, bool scroll) = 0;
  // A toolbar has been installed or removed.
  virtual void SetHasToolbar(bool hasToolbar) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IDisplayManagerServices);
};

// The controller's overlays and global error.
class IControllerOverlayServices {
 public:
  virtual void SetGlobalErrorCode(int code) = 0;
  // The error overlay, for a game (its wrap id) or none (empty).
  virtual void ShowErrorOverlay(const CStringW& wrapId) = 0;
  virtual void ShowFindingGamesOverlay() = 0;
  virtual void ShowFoundGamesOverlay(int gameCount) = 0;
  virtual void CloseOverlay() = 0;
  // A game's error code on its row; state -1 leaves the row's state alone.
  virtual void SetGameErrorCode(const std::string& wrappingID, int errorCode, GameState state) = 0;
  // The same with `replace` for the page to put into the error's text.
  virtual void SetGameErrorCodeWithReplace(const std::string& wrappingID, int errorCode,
                                           const std::string& replace, GameState state) = 0;
  virtual void ShowBadInstallPathErrorOverlay(const std::string& path) = 0;
  // Whether the page may offer the first-time coupon.
  virtual void SetIsFTCUserData(const bool& value) = 0;
  // The options overlay opened on the tab named `tab`.
  virtual void ShowOptionsOverlay(const char* tab) = 0;
  // The application's own update: an error code, or the state text.
  virtual void SetQXUpdateError(int errorCode) = 0;
  virtual void SetQXUpdateAvailable(const char* value) = 0;
  // The outcome of the application's own update, as the page shows it.
  virtual void SetQXUpdateState(eAutoUpdateResult result) = 0;
  // The overlay that says the application must be updated first.
  virtual void ShowQXUpdateRequiredOverlay() = 0;
  // The game updates: the page objects of every offered update, the number
  // offered (after a check the user asked for), or the check's error code.
  virtual void SetGameUpdates(const nlohmann::json& updates) = 0;
  virtual void SetGameUpdateAvailable(int count) = 0;
  virtual void SetGameUpdateError(int errorCode) = 0;
  // Runs the page action `action` with `params` as if the page had sent it;
  // true when a handler took it.
  virtual bool HandleJSONAction(const std::string& action, nlohmann::json& params) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IControllerOverlayServices);
};

// The segmented download engine's manager.
class IDownloadManagerServices {
 public:
  // Cancels the download task with that id (the running one is asked to stop,
  // a queued one leaves the queue); its result.
  virtual HRESULT CancelDownload(int taskId) = 0;
  // True while a download task (queued, running, or finished but not yet
  // handled on the main thread) still reaches the record or its download
  // set: the record must not be deleted or its set changed until then.
  virtual bool HasTaskReaching(const CGameEntry* record) = 0;
  // Queues the download of a game record's segment set (`callback` is the
  // record); the task id goes to *taskId. `progressInterval` 0 reports no
  // progress; `multiSegment` picks the segments a bought game needs.
  virtual HRESULT DownloadSet(CDownloadSet* set, int* taskId, IDownloadCallback* callback,
                              int progressInterval, bool multiSegment, int option) = 0;
  // Queues the download of one small file into `localPath`, without progress
  // reports; the task id goes to *taskId.
  virtual HRESULT DownloadCachedFile(const wchar_t* url, const wchar_t* localPath, int* taskId,
                                     IDownloadCallback* callback) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IDownloadManagerServices);
};

// The install manager. Each Run queues a task that reports to `callback`
// on the main thread and fills in `taskId`; the result of the queueing.
class IInstallManagerServices {
 public:
  virtual HRESULT RunInstaller(int* taskId, const CStringW& wrapId, const wchar_t* installerPath,
                               const wchar_t* target, IInstallCallback* callback) = 0;
  virtual HRESULT RunInstallerCleanup(int* taskId, const CStringW& wrapId, const wchar_t* path,
                                      bool flag, IInstallCleanupCallback* callback) = 0;
  // Takes a queued task out of the queue (the running one is asked to stop).
  virtual HRESULT CancelTask(int taskId) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IInstallManagerServices);
};

// The download-manifest manager.
class IManifestManagerServices {
 public:
  // Queues the manifest request of one game. On S_OK the manager has taken
  // `request` (it is null afterwards); on a failure it is left with the
  // caller, who frees it. E_INVALIDARG for a null request.
  virtual HRESULT DownloadManifest(const CStringW& gameId,
                                   std::unique_ptr<CWebServiceRequest>& request) = 0;
  // Asks the running request to stop and frees every queued one unrun (no
  // result is delivered for them); the cancel's result, S_FALSE when nothing
  // ran.
  virtual HRESULT CancelAllTasks() = 0;

  QOR_SERVICE_INTERFACE_BASICS(IManifestManagerServices);
};

// Drive search: finding game bundles already on disk.
class IDriveSearchServices {
 public:
  // Searches the install folders now, on the calling thread, and writes every
  // game bundle found into the game data; the search's result.
  virtual HRESULT SearchDrivesNow() = 0;

  QOR_SERVICE_INTERFACE_BASICS(IDriveSearchServices);
};

// The game-play manager: starts games and knows which one runs.
class IGamePlayServices {
 public:
  // Queues the launch of a game (a launch message) or answers a running-game
  // request; the result of queueing or answering.
  virtual HRESULT HandleMessage(CIPCMessage* message) = 0;
  // The wrap ids of the running game and the running strategy guide (empty
  // when none).
  virtual void GetRunningGameIds(CStringW& gameId, CStringW& guideId) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IGamePlayServices);
};

// Who receives finished manifest requests: the game database.
class IManifestReceiverServices {
 public:
  // `result` is the request's outcome (negative on failure); `reply` holds
  // the reply document (empty unless the request succeeded). Any failure
  // number of the request has been recorded through the client before this
  // call. The receiver's result.
  virtual HRESULT DownloadManifestComplete(int result, const CStringW& gameId,
                                           const CXMLHelper& reply) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IManifestReceiverServices);
};

// The record operations of installation from disc, removal, update cancel
// and play, carried out by the install and play halves of the record. The
// page's game actions reach them through here; with nothing registered each
// fails (E_FAIL), counts the game as not running, or does nothing.
class IGameRecordServices {
 public:
  // Installs a disc game's record (state 6) from its disc archive.
  virtual HRESULT InstallFromCD(CGameEntry& game) = 0;
  // Moves the game's bundle to the Trash; S_OK when it went, else a failure.
  // `result` is the removal's own number.
  virtual HRESULT Uninstall(CGameEntry& game, unsigned long& result) = 0;
  // Abandons the game's update or full-version download.
  virtual void CancelGameUpdate(CGameEntry& game) = 0;
  // True while the game's program runs.
  virtual bool IsGameRunning(CGameEntry& game) = 0;
  // Starts the game; `bypassScreens` skips its start screens.
  virtual HRESULT Play(CGameEntry& game, bool bypassScreens) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IGameRecordServices);
};

// What a record tells the game update manager: an installation or update of
// the game ended well with `installedBuild`, or the game's update was
// abandoned. With nothing registered nothing happens.
class IGameUpdateServices {
 public:
  virtual void OnGameInstalled(const CStringW& wrapId, std::uint32_t installedBuild) = 0;
  virtual void OnUpdateCancelled(const CStringW& wrapId) = 0;

  QOR_SERVICE_INTERFACE_BASICS(IGameUpdateServices);
};

#undef QOR_SERVICE_INTERFACE_BASICS

// Registration: each Set registers (null removes) and returns the one
// registered before; each Get returns the registered one or null.
ICatalogueClientServices* SetCatalogueClientServices(ICatalogueClientServices* client);
ICatalogueClientServices* GetCatalogueClientServices();
IDisplayManagerServices* SetDisplayManagerServices(IDisplayManagerServices* displayManager);
IDisplayManagerServices* GetDisplayManagerServices();
IControllerOverlayServices* SetControllerOverlayServices(IControllerOverlayServices* controller);
IControllerOverlayServices* GetControllerOverlayServices();
IDownloadManagerServices* SetDownloadManagerServices(IDownloadManagerServices* downloads);
IDownloadManagerServices* GetDownloadManagerServices();
IInstallManagerServices* SetInstallManagerServices(IInstallManagerServices* installs);
IInstallManagerServices* GetInstallManagerServices();
IManifestManagerServices* SetManifestManagerServices(IManifestManagerServices* manifests);
IManifestManagerServices* GetManifestManagerServices();
IDriveSearchServices* SetDriveSearchServices(IDriveSearchServices* driveSearch);
IDriveSearchServices* GetDriveSearchServices();
IManifestReceiverServices* SetManifestReceiverServices(IManifestReceiverServices* receiver);
IManifestReceiverServices* GetManifestReceiverServices();
IGameRecordServices* SetGameRecordServices(IGameRecordServices* records);
IGameRecordServices* GetGameRecordServices();
IGameUpdateServices* SetGameUpdateServices(IGameUpdateServices* updates);
IGameUpdateServices* GetGameUpdateServices();
IGamePlayServices* SetGamePlayServices(IGamePlayServices* gamePlay);
IGamePlayServices* GetGamePlayServices();

}  // namespace qor
