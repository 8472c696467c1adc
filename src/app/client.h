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
#include <memory>
#include <string>
#include <vector>

#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "config/config.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "core/timed_callback.h"
#include "delivery/download_manifest_manager.h"
#include "delivery/install_manager.h"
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

class DefaultController;
class IPageController;

class CClient : public IIPCMessageHandler,
                public ISingletonPattern<CClient>,
                public ITimedCallbackReceiver,
                public IClientServices,
                public ICatalogueClientServices {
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
  // Stops every manager that runs; its result is 0.
  HRESULT Shutdown();

  // IIPCMessageHandler: messages of the client channel. Nothing handles them
  // here yet: E_FAIL.
  HRESULT HandleMessage(CIPCMessage* message) override;
  // ITimedCallbackReceiver: the client's timers. None is armed yet.
  void OnTimerCallback(int id) override;

  // IClientServices.
  IIPCMessenger* GetMessenger() override { return m_pIPCMessenger.get(); }
  bool IsNetworkConnected() override;
  // ICatalogueClientServices.
  void SetFailCode(int failCode, const CStringW& wrapId) override;
  void OnGameDBLoadComplete() override;
  bool IsLimitedAccessAccount() override { return m_limitedAccess; }
  ITimedCallbackReceiver* GetTimedCallbackReceiver() override { return this; }

  bool IsFromCD() const;
  bool IsToolbarInstalled();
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

  void RestoreWindow();
  void BringWindowToFront();

  bool IsInitialized() const { return m_initialized; }
  DefaultController* GetController() const { return m_pController; }
  std::int64_t GetUsageStartTime() const { return m_usageStartTime; }
  CGameDB& GetGameDB() { return m_gameDB; }
  CDisplayManager& GetDisplayManager() { return m_displayManager; }

  // The names of the start and stop steps, in their order.
  static std::vector<std::string> StartStepNames();
  static std::vector<std::string> StopStepNames();

 private:
  friend struct ClientSteps;

  // Stops, in the order of Shutdown, what the start sequence has started;
  // `failedStart` leaves out the steps that write settings.
  void StopManagers(bool failedStart);
  void Withdraw();

  CGameDB m_gameDB;
  CAccount m_account;
  CPreferences m_preferences;
  std::unique_ptr<IIPCMessenger> m_pIPCMessenger;
  // The update manager, the self-update and the download manager come here.
  CWebServiceManager m_webServiceManager;
  CDownloadManifestManager m_downloadManifestManager;
  CInstallManager m_installManager;
  CURLResolverManager m_urlResolverManager;
  CTimedCallbackManager m_timedCallbackManager;
  // The game-play manager and the drive search come here.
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
  // The page resource check's state (the manifest and the bundle downloader
  // come with it).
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
};

// Installs the application's localized string table (the resource
// "strings.json"): false when it cannot be read.
bool LoadLocalizedStrings();

}  // namespace qor
