// What the client core asks of the user interface above it.
//
// The main window, the plug-in manager, the interface message handler and the
// page controller's handlers sit in the layers above the application core,
// so the client reaches them through this one interface, which the main
// window's layer implements and registers before the client starts. With
// nothing registered the page cannot be loaded (the client fails to start);
// the other operations then do nothing.
//
// The controller is the process's page controller, handed through as the
// client received it. Main thread only.
#pragma once

#include <string>

#include "core/result_codes.h"

namespace qor {

class CGameDB;
class DefaultController;
class IPageController;

class IClientUserInterface {
 public:
  // The controller's page-message side.
  virtual IPageController* GetPageController(DefaultController* controller) = 0;

  // The main window.
  // Whether the saved frame fits the screens.
  virtual bool ValidateWindowRect(int x, int y, unsigned int width, unsigned int height) = 0;
  virtual void SetWindowRect(int x, int y, unsigned int width, unsigned int height) = 0;
  virtual void SetWindowMinMaxSizes(unsigned int minWidth, unsigned int minHeight,
                                    unsigned int maxWidth, unsigned int maxHeight) = 0;
  // Starts loading the page file `path`: true when the load was started.
  virtual bool LoadHTMLDocument(const std::wstring& path) = 0;
  virtual void BringWindowToFront() = 0;
  virtual void RestoreWindow() = 0;

  // The plug-in manager.
  virtual HRESULT InitPluginManager(DefaultController* controller) = 0;
  virtual HRESULT ShutdownPluginManager() = 0;

  // Links the interface message handler with the controller and the game
  // database, and the controller with the message handler.
  virtual void LinkMessageHandler(DefaultController* controller, CGameDB* gameDB) = 0;
  // Ends the controller's handlers' worker (its tasks are cancelled).
  virtual void ShutdownHandlers(DefaultController* controller) = 0;

 protected:
  IClientUserInterface() = default;
  ~IClientUserInterface() = default;
  IClientUserInterface(const IClientUserInterface&) = default;
  IClientUserInterface& operator=(const IClientUserInterface&) = default;
};

// Registers the user interface (null removes it) and returns the one
// registered before. Borrowed: it stays alive while registered.
IClientUserInterface* SetClientUserInterface(IClientUserInterface* ui);
IClientUserInterface* GetClientUserInterface();

// Prepares the main window and starts loading the page "index.html" of
// `resourceFolder`: true when the load was started. An empty folder, a
// missing page or no user interface: false.
bool LoadUI(const std::wstring& resourceFolder);

}  // namespace qor
