// What the client core and the interface message handler use of the
// application's own update and of the game update manager. Both managers live
// here, below the client, and implement these; the client links them
// (CClient::SetAutoUpdate, SetUpdateManager). Main thread only; borrowed.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"
#include "delivery/auto_update_result.h"

namespace qor {

// What the client's timers and the interface message handler use of the
// application's own update.
class IClientAutoUpdate {
 public:
  virtual void OnLaunchCountdownTimer() = 0;
  virtual void OnLaunchVerifyTimer() = 0;
  // Starts a check whose result goes to `callback`; the immediate result (0:
  // the check was sent).
  virtual eAutoUpdateResult CheckForUpdate(IAutoUpdateCallback* callback, bool userRequested) = 0;
  // Downloads the newer application (`gameId` empty: no game asked for it);
  // 0 when the download or a check started, else its eAutoUpdateResult.
  virtual int DownloadUpdate(const CStringW& gameId, bool userRequested) = 0;

 protected:
  IClientAutoUpdate() = default;
  ~IClientAutoUpdate() = default;
  IClientAutoUpdate(const IClientAutoUpdate&) = default;
  IClientAutoUpdate& operator=(const IClientAutoUpdate&) = default;
};

// What they use of the game update manager.
class IClientUpdateManager {
 public:
  // The game database has loaded its records: the stored list comes back.
  virtual void OnGameDBInitialized() = 0;
  virtual void ReloadUpdateListFromPersist() = 0;
  virtual void SendUpdateNotification(bool success) = 0;
  // Takes back the selection of accepted updates.
  virtual void UndoOnUpdatesAccepted() = 0;
  // Whether an accepted update is for the running game or guide.
  virtual bool IsRunningGameSelected(const CStringW& gameId, const CStringW& guideId) = 0;
  virtual void SaveUpdateList() = 0;
  virtual void DownloadAcceptedUpdates() = 0;
  virtual void OnGameUninstalled(const CStringW& wrapId) = 0;
  // The page has drawn its game list (the page's start-up sequence).
  virtual HRESULT OnGameUIInitialized() = 0;

 protected:
  IClientUpdateManager() = default;
  ~IClientUpdateManager() = default;
  IClientUpdateManager(const IClientUpdateManager&) = default;
  IClientUpdateManager& operator=(const IClientUpdateManager&) = default;
};

}  // namespace qor
