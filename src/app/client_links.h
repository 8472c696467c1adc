// The links between the client core and what sits above it or comes later:
// the interface message handler, the application's own update and the game
// update manager reach the client, and the client reaches them, through these
// small interfaces. Main thread only; everything linked is borrowed.
#pragma once

#include <cstdint>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "delivery/update_links.h"

namespace qor {

class CIPCMessage;
class CShutdownMessage;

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
