// CMainUI: the core's way to the main window.
//
// It is the controller's page invoker (each native-to-page message goes to
// the main window delegate) and the user interface the client core starts
// (window frame, page load, plug-in manager, the controller's handlers). It
// reaches the delegate that exists, and does nothing without one. It owns the
// interface message handler, which the client links in at the end of its
// start and which stays linked for the life of the process. Main thread only.
#pragma once

#include <memory>

#include "app/client_user_interface.h"
#include "ui/javascript_invoker.h"
#include "ui/message_handler.h"

namespace qor {

class CMainUI final : public JavaScriptInvoker, public IClientUserInterface {
 public:
  CMainUI() = default;
  ~CMainUI() override = default;
  CMainUI(const CMainUI&) = delete;
  CMainUI& operator=(const CMainUI&) = delete;

  // JavaScriptInvoker.
  void InvokeJavaScript(const nlohmann::json& message) override;

  // IClientUserInterface.
  IPageController* GetPageController(DefaultController* controller) override;
  bool ValidateWindowRect(int x, int y, unsigned int width, unsigned int height) override;
  void SetWindowRect(int x, int y, unsigned int width, unsigned int height) override;
  void SetWindowMinMaxSizes(unsigned int minWidth, unsigned int minHeight, unsigned int maxWidth,
                            unsigned int maxHeight) override;
  bool LoadHTMLDocument(const std::wstring& path) override;
  void BringWindowToFront() override;
  void RestoreWindow() override;
  HRESULT InitPluginManager(DefaultController* controller) override;
  HRESULT ShutdownPluginManager() override;
  void LinkMessageHandler(DefaultController* controller, CGameDB* gameDB) override;
  void ShutdownHandlers(DefaultController* controller) override;

  // Null until the client has linked it.
  MessageHandler* messageHandler() { return m_messageHandler.get(); }

 private:
  // Made when the client links it, so it exists only alongside a client.
  std::unique_ptr<MessageHandler> m_messageHandler;
};

}  // namespace qor
