// The links between the client core and what sits above it or comes later:
// the interface message handler, the application's own update and the game
// update manager reach the client, and the client reaches them, through these
// small interfaces. Main thread only; everything linked is borrowed.
#pragma once

#include <cstdint>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

class CIPCMessage;
class CShutdownMessage;
enum eAutoUpdateResult : std::int32_t;

// Receives the result of the application's own update check.
class IAutoUpdateCallback {
 public:
  virtual ~IAutoUpdateCallback() = default;
  virtual void OnCheckUpdateResults(eAutoUpdateResult result, bool userRequested) = 0;

 protected:
  IAutoUpdateCallback() = default;
  IAutoUpdateCallback(const IAutoUpdateCallback&) = default;
  IAutoUpdateCallback& operator=(const IAutoUpdateCallback&) = default;
};

// What the client's timers and the interface message handler use of the
// application's own update (the self-update registers it).
class IClientAutoUpdate {
 public:
  virtual void OnLaunchCountdownTimer() = 0;
  virtual void OnLaunchVerifyTimer() = 0;
  // Starts a check whose result goes to `callback`; the immediate result (0:
  // the check was sent).
  virtual eAutoUpdateResult CheckForUpdate(IAutoUpdateCallback* callback, bool userRequested) = 0;
  // Downloads the newer application (`gameId` empty: no game asked for it).
  virtual void DownloadUpdate(const CStringW& gameId, bool flag) = 0;

 protected:
  IClientAutoUpdate() = default;
  ~IClientAutoUpdate() = default;
  IClientAutoUpdate(const IClientAutoUpdate&) = default;
  IClientAutoUpdate& operator=(const IClientAutoUpdate&) = default;
};

// What they use of the game update manager (the update manager registers it).
class IClientUpdateManager {
 public:
  virtual void ReloadUpdateListFromPersist() = 0;
  virtual void SendUpdateNotification(bool flag) = 0;
  // Takes back the selection of accepted updates.
  virtual void UndoOnUpdatesAccepted() = 0;
  // Whether an accepted update is for the running game or guide.
  virtual bool IsRunningGameSelected(const CStringW& gameId, const CStringW& guideId) = 0;
  virtual void SaveUpdateList() = 0;
  virtual void DownloadAcceptedUpdates() = 0;
  virtual void OnGameUninstalled(const CStringW& wrapId) = 0;

 protected:
  IClientUpdateManager() = default;
  ~IClientUpdateManager() = default;
  IClientUpdateManager(const IClientUpdateManager&) = default;
  IClientUpdateManager& operator=(const IClientUpdateManager&) = default;
};

// What the client asks of the interface message handler above it: to handle
// a message of the client channel, and the page's two shutdown dialogs.
class IClientMessageHandler {
 public:
  // True when the message was handled.
  virtual bool Handle(CIPCMessage* message) = 0;
  // The overlay "wizard_cancel".
  virtual void ShowWizardCancelOverlay() = 0;
  // The page message "clientShutdownInitiation".
  virtual void InitiateUIShutdown() = 0;

 protected:
  IClientMessageHandler() = default;
  ~IClientMessageHandler() = default;
  IClientMessageHandler(const IClientMessageHandler&) = default;
  IClientMessageHandler& operator=(const IClientMessageHandler&) = default;
};

// What the interface message handler asks of the client core.
class IClientMessageServices {
 public:
  virtual void RestoreWindow() = 0;
  virtual void BringWindowToFront() = 0;
  // True when the user may not write the applications folder.
  virtual bool IsLimitedAccessAccount() = 0;
  virtual void DisableUI(short mode) = 0;
  virtual HRESULT HandleShutdownMessage(CShutdownMessage* message) = 0;
  // Null while none is linked.
  virtual IClientAutoUpdate* GetAutoUpdate() = 0;
  virtual IClientUpdateManager* GetUpdateManager() = 0;
  // Links the handler (null removes); the one linked before.
  virtual IClientMessageHandler* SetMessageHandler(IClientMessageHandler* handler) = 0;

 protected:
  IClientMessageServices() = default;
  ~IClientMessageServices() = default;
  IClientMessageServices(const IClientMessageServices&) = default;
  IClientMessageServices& operator=(const IClientMessageServices&) = default;
};

// The client core once it is registered; null before.
IClientMessageServices* GetClientMessageServices();

}  // namespace qor
