// CClient: the central object of the application.
//
// There is one, a static object of the process, registered as the singleton
// by Init. It owns every manager of the core by value, starts them in a fixed
// order (Init, InitializeManagers) once the application has finished
// launching and stops them in a fixed order (Shutdown) when it terminates.
// Between the two it answers a few questions that many parts ask (network
// reachability, a limited account, resource strings) and computes the
// folders that hold the page's resources.
//
// Timers, shutdown requests and messages: the client is the receiver of its
// numbered one-shot timers (the interface's re-enable 126, the self-update's
// 127 and 134, the game-list reloads 137, 138 and 144, the delayed end 200),
// hands every message of the client channel to the interface message handler,
// and turns each request to end the application into the page's shutdown
// dialog or into termination.
//
// Start and stop are tables of named steps. A manager whose subsystem does not
// exist yet has a step that answers 0 in place, to be filled when it comes.
// A failed Init stops every manager it started, in the order of Shutdown, and
// writes nothing; the application then ends.
//
// The client registers as the lower layers' client (ipc/client_services.h)
// and as the catalogue's client while it starts, and withdraws at the end of
// Shutdown. The user interface above it is reached through
// IClientUserInterface. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/client_links.h"
#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_record_operations.h"
#include "config/config.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "core/timed_callback.h"
#include "delivery/asset_bundle.h"
#include "delivery/asset_manifest.h"
#include "delivery/auto_update.h"
#include "delivery/download_manager.h"
#include "delivery/download_manifest_manager.h"
#include "delivery/drive_search.h"
#include "delivery/game_play_manager.h"
#include "delivery/install_manager.h"
#include "delivery/update_manager.h"
#include "events/event_classes.h"
#include "events/event_log_manager.h"
#include "ipc/client_services.h"
#include "ipc/ipc_messenger.h"
#include "net/url_resolver_manager.h"
#include "net/web_service_manager.h"
#include "storage/account.h"
#include "storage/persistence_manager.h"
#include "storage/persistent_db.h"
#include "storage/preferences.h"
#include "storage/versioned_db.h"

namespace qor {

class CShutdownMessage;
class DefaultController;
class IPageController;

// Timer numbers of the client.
inline constexpr int kTimerEnableUI = 126;
inline constexpr int kTimerAutoUpdateCountdown = 127;
inline constexpr int kTimerAutoUpdateVerify = 134;
inline constexpr int kTimerReloadAfterUserSwitch = 137;
inline constexpr int kTimerReloadAfterVolumeChange = 138;
inline constexpr int kTimerForcedReload = 144;
inline constexpr int kTimerShutdown = 200;

// The window takes input throughout on this system: disabling and enabling
// the interface around long operations changes nothing in it.
void DisableUI();
void EnableUI();

// Whether the newest version the store offered is newer than the running
// one (the debug flags first; an unreadable version is not newer).
bool IsNewerVersionAvailable();

class CClient : public IIPCMessageHandler,
                public ISingletonPattern<CClient>,
                public ITimedCallbackReceiver,
                public IClientServices,
                public ICatalogueClientServices,
                public IClientMessageServices {
 public:
  CClient();
  // Only destroys the members; Shutdown has stopped the managers.
  ~CClient() override;
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;

  // Starts the client: 0 or the failure code of the step that failed
  // (E_FAIL for a second client, which changes nothing). The command line is
  // accepted and not used.
  HRESULT Init(const wchar_t* commandLine, DefaultController* controller);
  // The manager start sequence of Init; the first failing step's code.
  HRESULT InitializeManagers();
  // Stops every manager that runs; its result is 0. It first asks the store
  // for newer page resources and applies a bundle it downloaded.
  HRESULT Shutdown();

  // The page resource check of the shutdown: reads the store's manifest and
  // downloads a newer bundle for the brand and locale into the download
  // folder, synchronously. 0 when there is nothing to do or a download was
  // made (its result is kept), 1 when the check failed.
  int CheckAssetManifestAndStartDownloadIfNecessary();
  // Builds the new resources from the backup and the zip in the staging
  // area and swaps them in for the root; only a zip signed by an approved
  // signer ("<zip>.sig") is applied. 0 or the failure's code.
  HRESULT ExtractAssetBundleAndUpdateResources(const CStringW& zip, std::uint64_t unpackedSize);

  // IIPCMessageHandler: messages of the client channel, handed to the
  // interface message handler: 0 when it handled the message, else E_FAIL.
  HRESULT HandleMessage(CIPCMessage* message) override;
  // ITimedCallbackReceiver: the client's timers; other numbers are ignored.
  void OnTimerCallback(int id) override;

  // Disables the interface around a long operation (mode 1: playing a game,
  // 3: installing updates) and arms its re-enable (none for mode 0).
  void DisableUI(short mode) override;
  void EnableUI() override;
  // A request to end the application: the wizard-cancel overlay before the
  // first run is complete, else the page's shutdown dialog with a 60 s
  // limit, or (not initialised) the end one second later. The flag is not
  // used.
  void ShutdownApp(const bool& flag = false);
  // Ends the application through its termination path.
  void ShutdownWithoutChecking();
  // Another process asks the application to end: sounds off, ShutdownApp.
  HRESULT HandleShutdownMessage(CShutdownMessage* message) override;
  // Records the installation of the application itself as an event row.
  void LogQuaxelInstallationEvent();

  // The links to the layers above and the later managers; each returns the
  // one set before (null removes). Borrowed: each stays alive while set.
  IClientMessageHandler* SetMessageHandler(IClientMessageHandler* handler) override;
  IClientAutoUpdate* SetAutoUpdate(IClientAutoUpdate* autoUpdate);
  IClientUpdateManager* SetUpdateManager(IClientUpdateManager* updates);
  IClientAutoUpdate* GetAutoUpdate() override { return m_pAutoUpdate; }
  IClientUpdateManager* GetUpdateManager() override { return m_pUpdateManager; }
  // What ShutdownWithoutChecking runs: the application's termination.
  void SetTerminationHandler(std::function<void()> terminate);

  // IClientServices.
  IIPCMessenger* GetMessenger() override { return m_pIPCMessenger.get(); }
  bool IsNetworkConnected() override;
  // ICatalogueClientServices.
  void SetFailCode(int failCode, const CStringW& wrapId) override;
  void OnGameDBLoadComplete() override;
  bool IsLimitedAccessAccount() override { return m_limitedAccess; }
  ITimedCallbackReceiver* GetTimedCallbackReceiver() override { return this; }

  // Neither reads the client's own state.
  static bool IsFromCD();
  static bool IsToolbarInstalled();
  // Reads a decimal number: E_FAIL (value unchanged) when it does not read.
  static HRESULT CStringWToFloat(const CStringW& text, float& value);
  // The localized string `id` of the current language into `text` ("" when
  // there is none); its characters.
  const wchar_t* GetResourceString(int id, CStringW& text);
  // The last failure number reported through SetFailCode.
  int GetLastFailCode() const { return m_lastFailCode; }

  // Folders of the page's resources; each is cached once it is not empty.
  CStringW& GetRootResourcePath();
  CStringW& GetBaseResourcePath();
  CStringW& GetResourceBackupPath();
  CStringW& GetResourceStagingAreaPath();
  CStringW& GetAssetBundleDownloadPath();
  CStringW& GetLocalAppDataPath(bool flag);

  void RestoreWindow() override;
  void BringWindowToFront() override;

  bool IsInitialized() const { return m_initialized; }
  DefaultController* GetController() const { return m_pController; }
  std::int64_t GetUsageStartTime() const { return m_usageStartTime; }
  CGameDB& GetGameDB() { return m_gameDB; }
  CDisplayManager& GetDisplayManager() { return m_displayManager; }
  CGamePlayManager& GetGamePlayManager() { return m_gamePlayManager; }

  // The names of the start and stop steps, in their order.
  static std::vector<std::string> StartStepNames();
  static std::vector<std::string> StopStepNames();

 private:
  friend struct ClientSteps;

  // Stops, in the order of Shutdown, what the start sequence has started;
  // `failedStart` leaves out the steps that write settings.
  void StopManagers(bool failedStart);
  void Withdraw();
  // The apply step of the shutdown: the bundle the check downloaded, if any.
  void ApplyDownloadedAssetBundle();

  CGameDB m_gameDB;
  CGameRecordOperations m_recordOperations;
  CAccount m_account;
  CPreferences m_preferences;
  std::unique_ptr<IIPCMessenger> m_pIPCMessenger;
  CDownloadManager m_downloadManager;
  // Both outlive the web-service manager's worker, which may still hold one
  // of their requests.
  CUpdateManager m_updateManager;
  CAutoUpdate m_autoUpdate;
  CWebServiceManager m_webServiceManager;
  CDownloadManifestManager m_downloadManifestManager;
  CInstallManager m_installManager;
  CURLResolverManager m_urlResolverManager;
  CTimedCallbackManager m_timedCallbackManager;
  CGamePlayManager m_gamePlayManager;
  CDriveSearchManager m_driveSearchManager;
  CConfig m_config;
  CDisplayManager m_displayManager;
  CPersistenceManager m_persistenceManager;
  CEventLogManager m_eventLogManager;
  bool m_limitedAccess = false;
  bool m_initialized = false;
  CStringW m_rootResourcePath;
  CStringW m_baseResourcePath;
  CStringW m_localAppDataPath;
  CStringW m_resourceBackupPath;
  CStringW m_resourceStagingPath;
  CStringW m_assetDownloadPath;
  VersionedDB m_versionedDB;
  PersistentDB m_persistentDB;
  // The page resource check's state, read by the apply step of the same
  // shutdown.
  CAssetManifest m_assetManifest;
  CAssetBundleDownload m_assetBundleDownload;
  bool m_assetCheckPending = true;
  std::uint64_t m_pendingAssetLastModified = 0;
  CStringW m_pendingAssetVersion;
  CStringW m_pendingAssetBrand{L"default"};
  DefaultController* m_pController = nullptr;  // not owned
  CQXUsageEvent m_usageEvent;
  std::int64_t m_usageStartTime = 0;
  int m_lastFailCode = 0;
  // How many steps of the start sequence have run successfully.
  std::size_t m_startedSteps = 0;
  IClientMessageHandler* m_pMessageHandler = nullptr;  // not owned
  IClientAutoUpdate* m_pAutoUpdate = nullptr;          // not owned
  IClientUpdateManager* m_pUpdateManager = nullptr;    // not owned
  std::function<void()> m_terminate;
};

// Installs the application's localized string table (the resource
// "strings.json"): false when it cannot be read.
bool LoadLocalizedStrings();

}  // namespace qor
