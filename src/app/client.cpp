/*
 * Runs the client's life: its ordered start and stop, its delayed actions and the hooks other
 * parts call. Init registers the client, publishes it as the service object and walks the kStart
 * table, counting each step that succeeds. Shutdown, or an Init that fails, hands that count to
 * StopManagers, which walks kStop and leaves out whatever was not reached. In between, timers
 * armed here come back through OnTimerCallback, which leads to reloads, to enabling the interface
 * again or to the termination handler. The resource paths are worked out on first use and kept in
 * the client, and the text table is loaded by a free function.
 */
#include "app/client.h"

#include <fstream>
#include <iterator>
#include <locale>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "app/client_user_interface.h"
#include "core/file.h"
#include "core/folder_layout.h"
#include "core/localized_strings.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "core/sound_manager.h"
#include "core/text_utils.h"
#include "core/time.h"
#include "delivery/staged_resources.h"
#include "events/quaxel_install_event.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "net/transfer_stop.h"
#include "net/web_service_request.h"
#include "platform/folders.h"
#include "storage/install_folder_checks.h"
#include "storage/scoped_data_handle.h"

namespace qor {

inline constexpr char kPerfEventClientInit[] = "CLIENT_INIT";
inline constexpr char kPerfEventClientShutdown[] = "CLIENT_SHUTDOWN";
inline constexpr char kInfoEventGeneric[] = "INFO_MESSAGE";
inline constexpr char kOptionsTabIDAbout[] = "about";
inline constexpr char kAppliedJSONValue[] = "applied";
// Read from the client data as the new installation's flag. The "previous" and "epoch" values
// below come from the persistence data instead.
inline constexpr wchar_t c_FromCD[] = L"InstallFromCD";
// Used on two stores by LogQuaxelInstallationEvent: in the client data it names the new version,
// in the persistence data the current one.
inline constexpr wchar_t c_InstallationVersion[] = L"InstallationVersion";
inline constexpr wchar_t c_PreviousInstallFromCD[] = L"PreviousInstallFromCD";
inline constexpr wchar_t c_EpochInstallFromCD[] = L"EpochInstallFromCD";
inline constexpr wchar_t c_EpochInstallVersion[] = L"EpochInstallVersion";
inline constexpr char kCampaignKey[] = "campaign";
inline constexpr char kWrappingIDKey[] = "wrappingID";

namespace {

// Error shown when the application is still older than the newest version
// after a self-update package ran.
constexpr int kErrorUpdateNotApplied = 911;

// Delays of the client's timers, in milliseconds.
constexpr unsigned int kEnableUIDelayPlaying = 10000;  // DisableUI mode 1
constexpr unsigned int kEnableUIDelayUpdating = 3000;  // mode 3
constexpr unsigned int kEnableUIDelayOther = 300;      // any other non-zero mode
// Also the interval at which the volume reload looks again while a download or an install is
// running.
constexpr unsigned int kReloadDelay = 500;             // timers 138 and 144
constexpr unsigned int kShutdownAnswerLimit = 60000;   // the page's shutdown dialog
// Used when the client is not initialized, so there is no dialog to wait for.
constexpr unsigned int kShutdownDelay = 1000;

// Arms nothing when there is no timer manager, so callers need no check of their own. The id comes
// back as the argument of the receiver's OnTimerCallback.
void ArmTimer(int id, unsigned int milliseconds, ITimedCallbackReceiver& receiver) {
  if (CTimedCallbackManager* timers = CTimedCallbackManager::GetInstance()) {
    timers->SetCallbackTimer(static_cast<unsigned int>(id), milliseconds, receiver);
  }
}

void KillTimer(int id, ITimedCallbackReceiver& receiver) {
  if (CTimedCallbackManager* timers = CTimedCallbackManager::GetInstance()) {
    timers->KillCallbackTimer(static_cast<unsigned int>(id), receiver);
  }
}

// A value that cannot be read comes back empty, even if the failed call left something in the
// buffer. The handle is used unchecked, so the caller must have tested it first.
CStringW ReadText(const ScopedDataHandle& data, const wchar_t* key) {
  CStringW value;
  if (!data->GetStringValue(CStringW(key), value, false)) value.Empty();
  return value;
}

// A missing or unreadable flag counts as false, and the handle must have been tested by the
// caller, as for ReadText.
bool ReadFlag(const ScopedDataHandle& data, const wchar_t* key) {
  bool value = false;
  if (!data->GetBooleanValue(CStringW(key), value, false)) return false;
  return value;
}

// Goes through a null-terminated pointer, so text after an embedded null character is dropped.
std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

std::int64_t NowSeconds() {
  return CQORTime().GetAsUnixUTCTime();
}

// The asset brand as a folder name: one plain name, else "default" (the
// brand comes from the store's server and must not lead anywhere else).
CStringW BrandFolderName(const CStringW& brand) {
  const std::wstring_view text = brand.View();
  // "." and ".." hold no slash and so need a test of their own. An embedded null would cut the
  // path short where GetBaseResourcePath formats it. Thus "blue" passes, while "", ".." and "a/b"
  // give "default".
  const bool plain = !text.empty() && text != L"." && text != L".." &&
                     text.find(L'/') == std::wstring_view::npos &&
                     text.find(L'\0') == std::wstring_view::npos;
  if (plain) return brand;
  LogQorErrorString(L"Asset brand %s is not a folder name.  Using default.", brand.GetString());
  return CStringW(L"default");
}

}  // namespace

// Whether the newest version the store offered is newer than the running
// one, as the self-update answers it (the debug flags first; an unreadable
// version is not newer).
bool IsNewerVersionAvailable() {
  CPreferences* preferences = CPreferences::GetInstance();
  if (preferences->GetForceAutoUpdate()) return true;
  if (preferences->GetIgnoreAutoUpdate()) return false;
  unsigned int latestHigh = 0;
  unsigned int latestLow = 0;
  if (FAILED(GetVersionFromString(preferences->GetLatestAvailableVersion().GetString(), &latestHigh,
                                  &latestLow))) {
    return false;
  }
  unsigned int ownHigh = 0;
  unsigned int ownLow = 0;
  if (!GetClientVersion(ownHigh, ownLow)) return false;
  // The high part decides, and the low part counts only when the high parts are equal. With 3 and
  // 9 as the running version's parts, an offered 4 and 0 is newer, 3 and 10 is newer, and 3 and 9
  // is not.
  return latestHigh > ownHigh || (latestHigh == ownHigh && latestLow > ownLow);
}

namespace {

// The language's share of a resource string's number: the language id times
// 1000, nothing for English, an id that is not a plain decimal number or one
// too long to be a language.
std::int64_t LanguageOffset(const CStringW& langId) {
  // The length limit keeps the sum inside 64 bits: nine digits give at most 999,999,999, or under
  // 10^12 once multiplied.
  if (langId == L"1" || langId.IsEmpty() || langId.GetLength() > 9) return 0;
  std::int64_t value = 0;
  for (const wchar_t c : langId.View()) {
    if (c < L'0' || c > L'9') return 0;
    // Builds the number digit by digit: "12" gives 1, then 1 * 10 + 2 = 12, and the offset is
    // 12000, so string 45 of that language has the key 12045.
    value = value * 10 + (c - L'0');
  }
  return value * 1000;
}

}  // namespace

// The start and stop sequences.
namespace {

// One row of the start or stop table. The function is a plain pointer that gets the client as its
// argument, so rows can be captureless lambdas and the tables can be compile-time constants. A
// stop row that leaves needsStarted at 0 runs whatever the start reached.
struct Step {
  const char* name;
  HRESULT (*run)(CClient& client);
  // Stop steps: the number of start steps that must have run (the step
  // that started what this one stops); whether it writes settings.
  std::size_t needsStarted = 0;
  bool writes = false;
};

}  // namespace

// Holds both tables and the step functions too long to write inside them. InitializeManagers and
// StopManagers are what run the rows; the order of the rows is the order of the calls.
struct ClientSteps {
  static HRESULT StartMessenger(CClient& c) {
    c.m_pIPCMessenger = CIPCFactory::CreateMessenger(IPCID_Client, &c);
    if (!c.m_pIPCMessenger) return E_FAIL;
    // If Run fails, the messenger object stays in the client but the step is not counted.
    // StopMessenger is then skipped, and the reset at the end of StopManagers destroys the object.
    return c.m_pIPCMessenger->Run();
  }
  static HRESULT StartDisplayManager(CClient& c) {
    const HRESULT hr = c.m_displayManager.Init();
    if (FAILED(hr)) return hr;
    // Without an interface the manager gets a null controller and the step still succeeds. This
    // step has no row in kStop: StopManagers and Withdraw undo it directly.
    IClientUserInterface* ui = GetClientUserInterface();
    c.m_displayManager.SetDefaultController(ui != nullptr ? ui->GetPageController(c.m_pController)
                                                          : nullptr);
    return S_OK;
  }
  static HRESULT StartAccount(CClient& c) {
    IClientUserInterface* ui = GetClientUserInterface();
    return c.m_account.Init(ui != nullptr ? ui->GetPageController(c.m_pController) : nullptr);
  }
  static HRESULT StartAutoUpdate(CClient& c) {
    const HRESULT hr = c.m_autoUpdate.Init(nullptr);
    // Handed to the client only after Init succeeded, so a failed start does not make the timer
    // callbacks use it. StartUpdateManager keeps the same order.
    if (SUCCEEDED(hr)) c.SetAutoUpdate(&c.m_autoUpdate);
    return hr;
  }
  static HRESULT StartUpdateManager(CClient& c) {
    const HRESULT hr = c.m_updateManager.Init(nullptr);
    if (SUCCEEDED(hr)) c.SetUpdateManager(&c.m_updateManager);
    return hr;
  }
  static HRESULT LinkMessageHandler(CClient& c) {
    if (IClientUserInterface* ui = GetClientUserInterface()) {
      ui->LinkMessageHandler(c.m_pController, &c.m_gameDB);
    }
    return S_OK;
  }

  // A row's place, counted from 1, is its step number, and the constants after the table repeat
  // those numbers by hand. A row put in, taken out or moved means changing them too: a new row
  // before "timers" would turn kTimers from 13 to 14 and raise every later constant by one.
  // Otherwise StopManagers would skip or run the wrong steps.
  static constexpr Step kStart[] = {
      {"persistence", [](CClient& c) { return c.m_persistenceManager.Init(); }},
      {"preferences", [](CClient& c) { return c.m_preferences.Init(); }},
      {"versioned database", [](CClient& c) { return c.m_versionedDB.Init(); }},
      {"persistent database", [](CClient& c) { return c.m_persistentDB.Init(); }},
      {"plug-ins",
       [](CClient& c) {
         IClientUserInterface* ui = GetClientUserInterface();
         // A client with no interface passes this step as a success, so the start goes on.
         return ui != nullptr ? ui->InitPluginManager(c.m_pController) : S_OK;
       }},
      {"event log", [](CClient& c) { return c.m_eventLogManager.Init(); }},
      {"configuration", [](CClient& c) { return c.m_config.Init(); }},
      {"download manager", [](CClient& c) { return c.m_downloadManager.Init(); }},
      {"web services", [](CClient& c) { return c.m_webServiceManager.Init(); }},
      {"messenger", StartMessenger},
      {"self-update", StartAutoUpdate},
      {"game database",
       [](CClient& c) {
         // Set before the database starts and taken back only after it has shut down, so the game
         // records have their services for as long as the database is up.
         SetGameRecordServices(&c.m_recordOperations);
         return c.m_gameDB.Init(c.m_pController);
       }},
      {"timers", [](CClient& c) { return c.m_timedCallbackManager.Init(); }},
      {"update manager", StartUpdateManager},
      {"page",
       [](CClient& c) {
         // The recovery comes first because GetBaseResourcePath tests whether the page's folder
         // exists and keeps the answer. Asked in the middle of an unfinished swap, it could settle
         // on the shipped copy for the rest of the run.
         RecoverInterruptedSwap(c.GetResourceStagingAreaPath(), c.GetRootResourcePath());
         return LoadUI(std::wstring(c.GetBaseResourcePath().GetString())) ? S_OK : E_FAIL;
       }},
      {"display manager", StartDisplayManager},
      {"account", StartAccount},
      {"manifest manager", [](CClient& c) { return c.m_downloadManifestManager.Init(); }},
      {"install manager", [](CClient& c) { return c.m_installManager.Init(); }},
      {"URL resolver", [](CClient& c) { return c.m_urlResolverManager.Init(); }},
      {"drive search", [](CClient& c) { return c.m_driveSearchManager.Init(); }},
      // The interface message handler is linked by the next step, and the
      // game-play manager asks nothing of it.
      {"game-play manager",
       [](CClient& c) { return c.m_gamePlayManager.Init(static_cast<MessageHandler*>(nullptr)); }},
      {"message handler", LinkMessageHandler},
  };

  // The start step numbers (1-based) that the stop steps depend on.
  static constexpr std::size_t kPersistence = 1, kPreferences = 2, kVersionedDB = 3,
                               kPersistentDB = 4, kPlugins = 5, kEventLog = 6, kDownloads = 8,
                               kWebServices = 9, kMessenger = 10, kGameDB = 12, kTimers = 13,
                               kUpdates = 14, kManifests = 18, kInstalls = 19, kURLResolver = 20,
                               kDriveSearch = 21, kGamePlay = 22;

  static HRESULT StopMessenger(CClient& c) {
    if (c.m_pIPCMessenger) {
      // Ends the messenger but keeps the object, which StopManagers destroys only after the last
      // stop step.
      c.m_pIPCMessenger->Stop();
      dprintfwFunc(L"after m_pIPCMessenger->Stop()\n");
    }
    return S_OK;
  }

  // Runs from top to bottom and is not the start order reversed. The third value ties a row to the
  // start step it undoes, and the fourth marks rows that write settings, which a failed start
  // leaves out. The self-update, configuration, page and account steps have no row here.
  static constexpr Step kStop[] = {
      // First: its channel takes no more requests and a running search ends
      // while the preferences and the stores are still open.
      {"drive search", [](CClient& c) { return c.m_driveSearchManager.Shutdown(); }, kDriveSearch},
      {"timers", [](CClient& c) { return c.m_timedCallbackManager.Shutdown(); }, kTimers},
      {"preferences", [](CClient& c) { return c.m_preferences.Shutdown(); }, kPreferences, true},
      {"download manager", [](CClient& c) { return c.m_downloadManager.Shutdown(); }, kDownloads},
      {"web services", [](CClient& c) { return c.m_webServiceManager.Shutdown(); }, kWebServices},
      {"handlers",
       [](CClient& c) {
         IClientUserInterface* ui = GetClientUserInterface();
         // Has no start number, so it is tried after any failed start as well; the two null checks
         // stand in for the count.
         if (ui != nullptr && c.m_pController != nullptr) ui->ShutdownHandlers(c.m_pController);
         return S_OK;
       }},
      {"plug-ins",
       [](CClient& /*c*/) {
         IClientUserInterface* ui = GetClientUserInterface();
         return ui != nullptr ? ui->ShutdownPluginManager() : S_OK;
       },
       kPlugins},
      {"messenger", StopMessenger, kMessenger},
      {"game-play manager",
       [](CClient& c) {
         c.m_gamePlayManager.Shutdown();
         // Its worker ends here, as the other managers' do; a started game
         // runs on, and its end is no longer reported.
         return c.m_gamePlayManager.CTaskManager::Shutdown();
       },
       kGamePlay},
      {"manifest manager", [](CClient& c) { return c.m_downloadManifestManager.Shutdown(); },
       kManifests},
      {"install manager",
       [](CClient& c) {
         c.m_installManager.Shutdown();
         // Its worker ends here, once a running install has ended, not while
         // the manager is being destroyed with the process.
         return c.m_installManager.CTaskManager::Shutdown();
       },
       kInstalls},
      {"URL resolver", [](CClient& c) { return c.m_urlResolverManager.Shutdown(); }, kURLResolver},
      {"update manager", [](CClient& c) { return c.m_updateManager.Shutdown(); }, kUpdates, true},
      {"game database",
       [](CClient& c) {
         // The result is kept so that the record services can be cleared before it is returned.
         const HRESULT hr = c.m_gameDB.Shutdown();
         SetGameRecordServices(nullptr);
         return hr;
       },
       kGameDB},
      {"event log", [](CClient& c) { return c.m_eventLogManager.Shutdown(); }, kEventLog, true},
      {"versioned database", [](CClient& c) { return c.m_versionedDB.Shutdown(); }, kVersionedDB},
      {"persistent database", [](CClient& c) { return c.m_persistentDB.Shutdown(); },
       kPersistentDB},
      {"persistence", [](CClient& c) { return c.m_persistenceManager.Shutdown(); }, kPersistence},
  };
};

CClient::CClient() = default;

// Takes back the published pointers so none is left to a destroyed client. It runs no stop steps;
// those belong to Shutdown and to a failed Init.
CClient::~CClient() {
  Withdraw();
}

std::vector<std::string> CClient::StartStepNames() {
  std::vector<std::string> names;
  for (const auto& step : ClientSteps::kStart) names.emplace_back(step.name);
  return names;
}

std::vector<std::string> CClient::StopStepNames() {
  std::vector<std::string> names;
  for (const auto& step : ClientSteps::kStop) names.emplace_back(step.name);
  return names;
}

// Returns a failure without side effects on a running client, or after undoing its own partial
// start. The controller is kept as a plain pointer and must stay valid until Shutdown, since the
// steps and the handlers use it.
HRESULT CClient::Init(const wchar_t* /*commandLine*/, DefaultController* controller) {
  const std::wstring banner = L"\n\n" + std::wstring(80, L'=') + L"\n";
  LogQorErrorString(L"%s", banner.c_str());
  CStringW version(L"unknown");
  GetClientVersion(version);
  dprintfwFunc(L"entered CClient::Init()\n");
  LogPerfEvent(kPerfEventClientInit, {version});

  // A second client changes nothing of the running one.
  if (FAILED(ISingletonPattern<CClient>::Init())) return E_FAIL;
  m_pController = controller;
  m_usageStartTime = NowSeconds();
  m_usageEvent.SetStartTime(static_cast<int>(m_usageStartTime));

  CStringW upgrade;
  GetPath_GetUpgradeDirectory(upgrade, false);
  // The check for an empty path keeps the recursive delete from being called without a folder.
  // Whatever an earlier self-update left there is gone before the managers start.
  if (!upgrade.IsEmpty()) CQORFile::RecursiveDeleteDirectory(upgrade.GetString());
  m_limitedAccess = !UserHasPermissions();

  // Published before the first step, so code run by the steps can already find the client.
  // Withdraw takes both back if the start fails.
  SetClientServices(this);
  SetCatalogueClientServices(this);
  const HRESULT hr = InitializeManagers();
  if (FAILED(hr)) {
    StopManagers(true);
    Withdraw();
    dprintfwFunc(L"exited CClient::Init() - hr=0x%x\n", static_cast<unsigned int>(hr));
    return hr;
  }
  BringWindowToFront();
  CPreferences* preferences = CPreferences::GetInstance();
  if (preferences->QXInstallationHasOccurred()) {
    LogQuaxelInstallationEvent();
    // Cleared once the event is logged, so the next start does not log the same installation
    // again.
    preferences->ClearQXInstallationFlag();
  }
  m_initialized = true;
  dprintfwFunc(L"exited CClient::Init() - hr=0x%x\n", static_cast<unsigned int>(hr));
  return hr;
}

// Stops at the first failure and returns its code. The failed step is not counted: if "game
// database", step 12, fails, m_startedSteps is 11, so the messenger (10) gets stopped and the game
// database does not.
HRESULT CClient::InitializeManagers() {
  for (const auto& step : ClientSteps::kStart) {
    dprintfwFunc(L"CClient start: %s\n", CStringW(step.name).GetString());
    const HRESULT hr = step.run(*this);
    if (FAILED(hr)) {
      dprintfwFunc(L"CClient step %s failed - hr=0x%x\n", CStringW(step.name).GetString(),
                   static_cast<unsigned int>(hr));
      return hr;
    }
    ++m_startedSteps;
  }
  return S_OK;
}

// Undoes as much as the count says was started. The steps' results are ignored, so one that fails
// does not keep the later ones from running.
void CClient::StopManagers(bool failedStart) {
  for (const auto& step : ClientSteps::kStop) {
    if (m_startedSteps < step.needsStarted) continue;
    // The preferences, the update manager and the event log are passed over after a failed start,
    // so a half-started client does not save its state through their shutdown.
    if (failedStart && step.writes) continue;
    dprintfwFunc(L"CClient stop: %s\n", CStringW(step.name).GetString());
    step.run(*this);
  }
  dprintfwFunc(L"deleting m_pIPCMessenger\n");
  m_pIPCMessenger.reset();
  m_displayManager.Withdraw();
  // With the count at zero, a second call skips every row that depends on a start step.
  m_startedSteps = 0;
}

void CClient::Withdraw() {
  // Cleared only while it still points here: a second client that was refused by Init also comes
  // through this method when destroyed, and must not cut off the running one. Calling it more than
  // once does no harm to these pointers.
  if (GetClientServices() == this) SetClientServices(nullptr);
  if (GetCatalogueClientServices() == this) SetCatalogueClientServices(nullptr);
  m_displayManager.Withdraw();
}

// The order matters: the page resources and the usage event come first, while the managers they
// need are still running, then the transfers are ended, and only then are the managers stopped.
HRESULT CClient::Shutdown() {
  dprintfwFunc(L"entered CClient::Shutdown()\n");
  // Nothing of the page resource step stops the shutdown.
  CheckAssetManifestAndStartDownloadIfNecessary();
  ApplyDownloadedAssetBundle();
  m_usageEvent.SetEndTime(static_cast<int>(NowSeconds()));
  // After a failed or missing start the event log manager may not be there, so the usage event is
  // neither saved nor sent.
  if (m_initialized) {
    CEventLogManager::GetInstance()->SaveEvent(m_usageEvent);
    CEventLogManager::GetInstance()->SendEventsToServer();
  }
  // From here on nothing waits for a server: every transfer still in flight
  // ends at its next progress report (within about a second), so a request
  // or a download that hangs cannot hold the exit up until its own time-out.
  // A download stopped so keeps its bytes and resumes at the next start.
  StopAllTransfers();
  StopManagers(false);
  // Lifted once the managers are down; left in force, it would also hold back the transfers of a
  // client started later in the same process.
  AllowTransfers();
  m_initialized = false;
  m_pController = nullptr;
  Withdraw();
  LogPerfEvent(kPerfEventClientShutdown, {});
  return S_OK;
}

HRESULT CClient::HandleMessage(CIPCMessage* message) {
  if (m_pMessageHandler == nullptr) return E_FAIL;
  return m_pMessageHandler->Handle(message) ? S_OK : E_FAIL;
}

// The receiving end of ArmTimer: each known id leads to one delayed action, and an unknown id is
// ignored.
void CClient::OnTimerCallback(int id) {
  switch (id) {
    case kTimerEnableUI:
      EnableUI();
      return;
    case kTimerAutoUpdateCountdown:
      if (m_pAutoUpdate != nullptr) m_pAutoUpdate->OnLaunchCountdownTimer();
      return;
    case kTimerAutoUpdateVerify:
      if (m_pAutoUpdate != nullptr) m_pAutoUpdate->OnLaunchVerifyTimer();
      return;
    case kTimerReloadAfterUserSwitch:
      // The records went and the overlay closed when the timer was armed.
      if (CPersistenceManager* persistence = CPersistenceManager::GetInstance()) {
        // The preferences are read again before the games and the updates are rebuilt, so both are
        // built from the new user's values.
        persistence->ReloadPreferences();
      }
      m_gameDB.Populate(false);
      if (m_pUpdateManager != nullptr) {
        m_pUpdateManager->ReloadUpdateListFromPersist();
        m_pUpdateManager->SendUpdateNotification(true);
      }
      return;
    case kTimerReloadAfterVolumeChange:
      // Nothing is rebuilt while a download or an install is under way.
      if (m_gameDB.AnythingInProgress()) {
        // Looks again every 500 ms until the work is done. If an install ends 1.2 seconds after
        // the first callback, the third repeat, at about 1.5 seconds, is the one that reloads.
        ArmTimer(kTimerReloadAfterVolumeChange, kReloadDelay, *this);
        return;
      }
      // A second, forced population follows about 500 ms after this unforced one, through
      // kTimerForcedReload.
      ArmTimer(kTimerForcedReload, kReloadDelay, *this);
      m_gameDB.ReloadGames(kTimerReloadAfterVolumeChange);
      if (IControllerOverlayServices* controller = GetControllerOverlayServices()) {
        controller->ShowFindingGamesOverlay();
      }
      m_gameDB.Populate(false);
      return;
    case kTimerForcedReload:
      m_gameDB.Populate(true);
      return;
    case kTimerShutdown:
      ShutdownWithoutChecking();
      return;
    default:
      return;
  }
}

IClientMessageServices* GetClientMessageServices() {
  // Null while no client is registered as the singleton.
  return CClient::FindInstance();
}

void DisableUI() {}

void EnableUI() {}

// The old timer is killed first, or one armed by an earlier call could enable the interface too
// soon. Mode 0 arms none, so the interface stays disabled until EnableUI is called; mode 1 waits
// 10 seconds, mode 3 waits 3 seconds and any other mode 300 ms.
void CClient::DisableUI(short mode) {
  KillTimer(kTimerEnableUI, *this);
  qor::DisableUI();
  if (mode == 0) return;
  const unsigned int delay = mode == 1   ? kEnableUIDelayPlaying
                             : mode == 3 ? kEnableUIDelayUpdating
                                         : kEnableUIDelayOther;
  ArmTimer(kTimerEnableUI, delay, *this);
}

void CClient::EnableUI() {
  KillTimer(kTimerEnableUI, *this);
  // The qualifier is needed: a plain EnableUI() would find this method and call itself without
  // end.
  qor::EnableUI();
}

// Asks for an orderly exit and returns at once; the end itself comes through
// ShutdownWithoutChecking. Before the first run is completed no timer is armed. An initialized
// client gives the page 60 seconds to answer and then ends anyway, and one that is not initialized
// ends after one second.
void CClient::ShutdownApp(const bool& /*flag*/) {
  if (!CPreferences::GetInstance()->GetPastFirstRun()) {
    // The page's answer to the overlay decides.
    if (m_pMessageHandler != nullptr) m_pMessageHandler->ShowWizardCancelOverlay();
    return;
  }
  if (m_initialized) {
    ArmTimer(kTimerShutdown, kShutdownAnswerLimit, *this);
    if (m_pMessageHandler != nullptr) m_pMessageHandler->InitiateUIShutdown();
    return;
  }
  ArmTimer(kTimerShutdown, kShutdownDelay, *this);
}

// Leaves the shutdown to the handler given to SetTerminationHandler. Without one it logs the fact
// and the program keeps running.
void CClient::ShutdownWithoutChecking() {
  if (!m_terminate) {
    LogQorErrorString(L"CClient::ShutdownWithoutChecking - no termination path.");
    return;
  }
  // A copy: the termination may replace the handler while it runs.
  const std::function<void()> terminate = m_terminate;
  terminate();
}

HRESULT CClient::HandleShutdownMessage(CShutdownMessage* /*message*/) {
  CSoundManager::EnableSound(false);
  ShutdownApp(false);
  return S_OK;
}

// Gathers the new installation from the client data and the current and first ones from the
// persistence data, and saves them as one event. Nothing is saved unless both stores can be
// opened.
void CClient::LogQuaxelInstallationEvent() {
  ScopedDataHandle client(ePersistentDataType_ClientData);
  ScopedDataHandle installEvent(ePersistentDataType_PersistenceData);
  if (!client || !installEvent) return;
  const bool newFromCD = ReadFlag(client, c_FromCD);
  const CStringW newVersion = ReadText(client, c_InstallationVersion);
  // Each handle is released as soon as its values are copied, so neither is held while the event
  // is built and saved.
  client.Release();
  const bool currentFromCD = ReadFlag(installEvent, c_PreviousInstallFromCD);
  const bool epochFromCD = ReadFlag(installEvent, c_EpochInstallFromCD);
  const CStringW epochVersion = ReadText(installEvent, c_EpochInstallVersion);
  const CStringW epochCDCode =
      ReadText(installEvent, CStringW(CQuaxelInstallEvent::c_EpochCDCode).GetString());
  const CStringW epochCDWrapId =
      ReadText(installEvent, CStringW(CQuaxelInstallEvent::c_EpochCDWrapId).GetString());
  const CStringW currentVersion = ReadText(installEvent, c_InstallationVersion);
  installEvent.Release();

  // Written by the JSON writer: stored values may hold quotes or any text.
  const nlohmann::json marketing = {{kWrappingIDKey, Utf8(epochCDWrapId)},
                                    {kCampaignKey, Utf8(epochCDCode)}};
  const std::string marketingText =
      marketing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  CQuaxelInstallEvent event;
  event.SetTimestamp(static_cast<long>(NowSeconds()));
  event.SetSystemInfo();
  event.SetEpochInstallVersion(epochVersion);
  event.SetEpochCDCode(epochCDCode);
  event.SetEpochCDWrapId(epochCDWrapId);
  event.SetCurrentInstallVersion(currentVersion);
  event.SetNewInstallVersion(newVersion);
  event.SetEpochInstallFromCD(epochFromCD);
  event.SetCurrentInstallFromCD(currentFromCD);
  event.SetNewInstallFromCD(newFromCD);
  event.SetMarketingCode(CStringW(marketingText.c_str()));
  event.SetQXInfo(CStringW(L"{}"));
  if (VersionedDB* database = VersionedDB::GetInstance()) database->Save(event);
}

// Hands back the previous handler, so a caller can put it back later. The pointer is not owned and
// must stay valid while it is set; null switches the calls off. The two setters below work alike.
IClientMessageHandler* CClient::SetMessageHandler(IClientMessageHandler* handler) {
  IClientMessageHandler* previous = m_pMessageHandler;
  m_pMessageHandler = handler;
  return previous;
}

IClientAutoUpdate* CClient::SetAutoUpdate(IClientAutoUpdate* autoUpdate) {
  IClientAutoUpdate* previous = m_pAutoUpdate;
  m_pAutoUpdate = autoUpdate;
  return previous;
}

IClientUpdateManager* CClient::SetUpdateManager(IClientUpdateManager* updates) {
  IClientUpdateManager* previous = m_pUpdateManager;
  m_pUpdateManager = updates;
  return previous;
}

void CClient::SetTerminationHandler(std::function<void()> terminate) {
  m_terminate = std::move(terminate);
}

bool CClient::IsNetworkConnected() {
  if (CPreferences::GetInstance()->GetSkipConnectionCheck()) return true;
  return CWebServiceRequest::CheckConnection(true);
}

// The code is remembered as the last one even when no game has this id.
void CClient::SetFailCode(int failCode, const CStringW& wrapId) {
  m_lastFailCode = failCode;
  if (CGameEntry* record = m_gameDB.FindGame(wrapId)) record->SetFailCode(failCode);
}

// Shows the outcome of a self-update once the games are loaded. The restart flag is cleared before
// anything is shown, so the notice comes once per update. If the store's version is still newer
// than the running one, the error is shown; otherwise the page is told "applied".
void CClient::OnGameDBLoadComplete() {
  if (m_pUpdateManager != nullptr) m_pUpdateManager->OnGameDBInitialized();
  CPreferences* preferences = CPreferences::GetInstance();
  if (!preferences->GetAutoupdateRestart()) return;
  LogInfoEvent(kInfoEventGeneric, {CStringW(L"detected autoupdate restart")});
  preferences->SetAutoupdateRestart(false);
  IControllerOverlayServices* controller = GetControllerOverlayServices();
  if (controller == nullptr) return;
  controller->ShowOptionsOverlay(kOptionsTabIDAbout);
  if (IsNewerVersionAvailable()) {
    controller->SetQXUpdateError(kErrorUpdateNotApplied);
  } else {
    controller->SetQXUpdateAvailable(kAppliedJSONValue);
  }
}

bool CClient::IsFromCD() {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  if (!data) return false;
  bool fromCD = false;
  if (!data->GetBooleanValue(CStringW(c_FromCD), fromCD, false)) return false;
  return fromCD;
}

bool CClient::IsToolbarInstalled() {
  CPreferences* preferences = CPreferences::GetInstance();
  return !preferences->GetToolbarLanguageEnabled(preferences->GetCurrentLangId());
}

// Reads the number at the start of the text and ignores what follows, so "7.5 beta" gives 7.5.
// With no number there, or one out of range, it returns E_FAIL and leaves the caller's value as it
// was.
HRESULT CClient::CStringWToFloat(const CStringW& text, float& value) {
  std::wistringstream stream(std::wstring(text.GetString()));
  // The window toolkit sets the process's locale; a version is read with
  // the decimal point whatever it is.
  stream.imbue(std::locale::classic());
  float read = 0;
  stream >> read;
  if (stream.fail()) return E_FAIL;
  value = read;
  return S_OK;
}

// Looks up the id moved by the language's offset, with no fallback to English. A missing string
// gives an empty text; the returned pointer belongs to the caller's text and lasts only while that
// is unchanged.
const wchar_t* CClient::GetResourceString(int id, CStringW& text) {
  const std::int64_t key = static_cast<std::int64_t>(id) +
                           LanguageOffset(CPreferences::GetInstance()->GetCurrentLangId());
  const std::optional<std::string> found = FindLocalizedString(std::to_string(key));
  text = found ? CStringW(found->c_str()) : CStringW();
  return text.GetString();
}

// An empty result is not kept, so a later call tries again. The reference is to the client's own
// member, as with the other path getters, so a caller that changes it changes what later calls
// return.
CStringW& CClient::GetRootResourcePath() {
  if (!m_rootResourcePath.IsEmpty()) return m_rootResourcePath;
  const CStringW& folder = GetPath_CommonAppDataDirectory();
  if (folder.IsEmpty()) {
    LogQorErrorString(
        L"GetRootResourcePath - Failed to get path to main bundle Resources directory.");
    return m_rootResourcePath;
  }
  m_rootResourcePath.Format(L"%s/resources", folder.GetString());
  return m_rootResourcePath;
}

// Chooses the page's folder as root/brand/locale, such as ".../resources/default/en_US", and falls
// back to the same brand and locale in the application's bundle. It needs the preferences to be
// running. Once a path is found, later calls return it without reading the brand or locale again.
CStringW& CClient::GetBaseResourcePath() {
  if (!m_baseResourcePath.IsEmpty()) return m_baseResourcePath;
  const CStringW root = GetRootResourcePath();
  CStringW locale;
  CPreferences::GetInstance()->GetCurrentLocale(locale);
  if (root.IsEmpty() || locale.IsEmpty()) return m_baseResourcePath;
  const CStringW brand = BrandFolderName(CPreferences::GetInstance()->GetAssetBrand());
  CStringW path;
  path.Format(L"%s/%s/%s", root.GetString(), brand.GetString(), locale.GetString());
  // A damaged root goes aside, and the page comes from the shipped copy.
  SetAsideDamagedResourceRoot(root, path);
  // Tested only after a damaged root has been set aside, since that can take this very folder
  // away.
  if (!CQORFile::QorFileExists(path)) {
    LogQorErrorString(L"Base resource path at %s does not exist.  Falling back to QXResources.",
                      path.GetString());
    const CStringW& resources = GetPath_AppBundleResourcesDirectory();
    path.Empty();
    if (!resources.IsEmpty()) {
      path.Format(L"%s/QXResources/%s/%s", resources.GetString(), brand.GetString(),
                  locale.GetString());
    }
  }
  m_baseResourcePath = path;
  return m_baseResourcePath;
}

CStringW& CClient::GetResourceBackupPath() {
  if (m_resourceBackupPath.IsEmpty()) {
    const CStringW& resources = GetPath_AppBundleResourcesDirectory();
    if (!resources.IsEmpty()) m_resourceBackupPath.Format(L"%s/QXResources", resources.GetString());
  }
  return m_resourceBackupPath;
}

CStringW& CClient::GetResourceStagingAreaPath() {
  if (m_resourceStagingPath.IsEmpty()) {
    const CStringW& folder = GetPath_CommonAppDataDirectory();
    if (!folder.IsEmpty())
      m_resourceStagingPath.Format(L"%s/QXResourceStaging", folder.GetString());
  }
  return m_resourceStagingPath;
}

CStringW& CClient::GetAssetBundleDownloadPath() {
  if (m_assetDownloadPath.IsEmpty()) {
    CStringW base;
    GetPath_BaseCacheDirectory(base);
    if (!base.IsEmpty()) m_assetDownloadPath.Format(L"%s%sAssetDownloads", base.GetString(), L"/");
  }
  return m_assetDownloadPath;
}

CStringW& CClient::GetLocalAppDataPath(bool /*flag*/) {
  if (m_localAppDataPath.IsEmpty()) m_localAppDataPath = GetPath_CommonAppDataDirectory();
  return m_localAppDataPath;
}

void CClient::RestoreWindow() {
  if (IClientUserInterface* ui = GetClientUserInterface()) ui->RestoreWindow();
}

void CClient::BringWindowToFront() {
  if (IClientUserInterface* ui = GetClientUserInterface()) ui->BringWindowToFront();
}

// Replaces the table that GetResourceString reads, whose keys are the decimal numbers worked out
// there. On any failure it returns false before touching the table, so strings loaded earlier stay
// in use.
bool LoadLocalizedStrings() {
  const std::filesystem::path file = platform::FindBundleResource("strings", "json");
  if (file.empty()) return false;
  std::ifstream in(file);
  // Parsing with exceptions off turns bad JSON, or a file that could not be opened, into a
  // discarded value, which the next test catches.
  const nlohmann::json table = nlohmann::json::parse(in, nullptr, false);
  if (table.is_discarded() || !table.is_object()) {
    LogQorErrorString(L"LoadLocalizedStrings - strings.json does not parse.");
    return false;
  }
  LocalizedStringTable strings;
  for (const auto& [key, value] : table.items()) {
    // Entries that are not text are passed over; converting one to a string would throw.
    if (value.is_string()) strings[key] = value.get<std::string>();
  }
  SetLocalizedStrings(std::move(strings));
  return true;
}

}  // namespace qor
