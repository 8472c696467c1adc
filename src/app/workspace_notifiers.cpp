/*
 * Turns session and mount events into saves and reloads of the game database. Register builds a
 * watch whose hooks call the static notification functions, and Unregister destroys it. A session
 * becoming active asks the file's one ReloadWhenIdle object to reload, which retries on a timer
 * while the database is busy; a session resigning cancels that retry before saving. Mount and
 * unmount share one path that filters by volume and then arms a timer on the client's receiver.
 * The database, timer manager and persistence manager are looked up at each use, and a missing one
 * skips its step.
 */
#include "app/workspace_notifiers.h"

#include <memory>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "core/cstring.h"
#include "core/log.h"
#include "core/timed_callback.h"
#include "platform/main_loop.h"
#include "platform/mount_watch.h"
#include "platform/mounts.h"
#include "platform/session_watch.h"
#include "storage/persistence_manager.h"
#include "storage/scoped_data_handle.h"

namespace qor {
namespace {

// Serves both as the retry interval of a waiting reload and as the quiet period after a volume
// change. With mounts at 0 ms and 300 ms, the second arming moves the single rebuild to about 800
// ms.
constexpr unsigned int kReloadDelayMilliseconds = 500;
constexpr wchar_t kQATestOutputKey[] = L"QATestOutput";

// Drops the records for the reload after a user switch once nothing is in
// progress: a download, install or launch may hold a record that the drop
// would take away.
class ReloadWhenIdle final : public ITimedCallbackReceiver {
 public:
  // Also runs from the timer, so the busy check is repeated on every attempt. Without a timer
  // manager, a request made while the database is busy is dropped, not queued.
  void Request() {
    CGameDB* gameDB = CGameDB::FindInstance();
    if (gameDB == nullptr) return;
    if (gameDB->AnythingInProgress()) {
      if (CTimedCallbackManager* timers = CTimedCallbackManager::FindInstance()) {
        timers->SetCallbackTimer(kReloadGamesAfterUserSwitchTimer, kReloadDelayMilliseconds, *this);
      }
      return;
    }
    gameDB->ReloadGames(kReloadGamesAfterUserSwitchTimer);
  }
  void Cancel() {
    if (CTimedCallbackManager* timers = CTimedCallbackManager::FindInstance()) {
      timers->KillCallbackTimer(kReloadGamesAfterUserSwitchTimer, *this);
    }
  }
  // The timer number can be ignored because this object is the receiver of one timer only.
  void OnTimerCallback(int) override { Request(); }
};

ReloadWhenIdle gReloadWhenIdle;
std::unique_ptr<platform::SessionWatch> gSessionWatch;
std::unique_ptr<platform::MountWatch> gMountWatch;

CStringW Wide(const std::string& text) {
  return CStringW(text.c_str());
}

// The manager is checked before the handle is opened. A missing manager, handle or value gives
// false, so the volume log lines are off by default.
bool QATestOutput() {
  if (CPersistenceManager::FindInstance() == nullptr) return false;
  ScopedDataHandle data(ePersistentDataType_QATestData);
  bool enabled = false;
  if (data) data->GetBooleanValue(kQATestOutputKey, enabled, false);
  return enabled;
}

// logFormat must take exactly one wide string, the volume path. An irrelevant volume returns early
// and is neither logged nor allowed to postpone a pending rebuild.
void VolumeChanged(const std::string& mountPath, const wchar_t* logFormat) {
  QOR_ASSERT_MAIN_THREAD();
  CGameDB* gameDB = CGameDB::FindInstance();
  if (gameDB == nullptr) return;
  CStringW volume = Wide(mountPath);
  if (!gameDB->IsRelevantDrive(volume)) return;
  // Each arming replaces the pending timer: changes within 500 ms lead to
  // one rebuild.
  ICatalogueClientServices* client = GetCatalogueClientServices();
  CTimedCallbackManager* timers = CTimedCallbackManager::FindInstance();
  if (client != nullptr && timers != nullptr && client->GetTimedCallbackReceiver() != nullptr) {
    timers->SetCallbackTimer(kReloadGamesAfterVolumeChangeTimer, kReloadDelayMilliseconds,
                             *client->GetTimedCallbackReceiver());
  }
  if (QATestOutput()) LogQorErrorString(logFormat, volume.GetString());
}

}  // namespace

void WorkspaceChangeNotifier::workspaceWillPowerOff(const std::string& loginName) {
  LogQorErrorString(L"workspaceWillPowerOff %s", Wide(loginName).GetString());
}

void WorkspaceChangeNotifier::workspaceBecameActive(const std::string& loginName) {
  QOR_ASSERT_MAIN_THREAD();
  LogQorErrorString(L"workspaceBecameActive %s", Wide(loginName).GetString());
  gReloadWhenIdle.Request();
}

void WorkspaceChangeNotifier::workspaceResignActive(const std::string& loginName) {
  QOR_ASSERT_MAIN_THREAD();
  LogQorErrorString(L"workspaceResignActive %s", Wide(loginName).GetString());
  // A reload still waiting would drop what is being saved.
  gReloadWhenIdle.Cancel();
  // The records are saved before the sync, so that the store written out includes them.
  if (CGameDB* gameDB = CGameDB::FindInstance()) gameDB->SaveGameStates();
  if (CPersistenceManager* persistence = CPersistenceManager::FindInstance()) {
    persistence->SyncPrefs(ePersistentDataType_GameData);
  }
}

void WorkspaceChangeNotifier::Register() {
  QOR_ASSERT_MAIN_THREAD();
  platform::SessionWatchHooks hooks;
  // The user name is looked up at each event, not captured at registration.
  hooks.onActiveChanged = [](bool active) {
    if (active) {
      workspaceBecameActive(platform::CurrentUserName());
    } else {
      workspaceResignActive(platform::CurrentUserName());
    }
  };
  hooks.onPowerOff = [] { workspaceWillPowerOff(platform::CurrentUserName()); };
  hooks.onDebug = [](const std::string& text) { dprintfaFunc("%s", text.c_str()); };
  gSessionWatch = std::make_unique<platform::SessionWatch>(std::move(hooks));
}

void WorkspaceChangeNotifier::Unregister() {
  QOR_ASSERT_MAIN_THREAD();
  // The watch goes before the cancel, so a reload it requested up to this point is cancelled as
  // well.
  gSessionWatch.reset();
  gReloadWhenIdle.Cancel();
}

void VolumeNotifier::volumeDidMount(const std::string& mountPath) {
  VolumeChanged(mountPath, L"Volume Mounted %s");
}

void VolumeNotifier::volumeDidUnmount(const std::string& mountPath) {
  VolumeChanged(mountPath, L"Volume Unmounted %s");
}

void VolumeNotifier::Register() {
  QOR_ASSERT_MAIN_THREAD();
  // The hooks are filled by position, mount first. Both functions have the same signature, so
  // swapping them would still compile.
  gMountWatch = std::make_unique<platform::MountWatch>(
      platform::MountWatchHooks{&volumeDidMount, &volumeDidUnmount});
}

void VolumeNotifier::Unregister() {
  QOR_ASSERT_MAIN_THREAD();
  gMountWatch.reset();
}

}  // namespace qor
