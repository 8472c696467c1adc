/*
 * Forwards the client core's window and page requests to the main window delegate that exists at
 * the moment of the call. The delegate is looked up anew for a call and not kept, so a request
 * made before it exists or after it is gone has no effect, and the bool ones then answer false.
 * Plug-in calls go straight to the plug-in manager. The message handler is made at the first link
 * and reused by later ones.
 */
#include "ui/main_ui.h"

#include <nlohmann/json.hpp>

#include "core/cstring.h"
#include "ui/default_controller.h"
#include "ui/main_ui_delegate.h"
#include "ui/qx_plugin_manager.h"

namespace qor {

void CMainUI::InvokeJavaScript(const nlohmann::json& message) {
  if (MainUIDelegate* delegate = MainUIDelegate::sharedInstance()) {
    delegate->nativeToJavaScript(message);
  }
}

IPageController* CMainUI::GetPageController(DefaultController* controller) {
  // The controller itself is the page controller: the pointer changes type, not owner.
  return controller;
}

bool CMainUI::ValidateWindowRect(int x, int y, unsigned int width, unsigned int height) {
  MainUIDelegate* delegate = MainUIDelegate::sharedInstance();
  return delegate != nullptr && delegate->validateWindowRect(x, y, width, height);
}

void CMainUI::SetWindowRect(int x, int y, unsigned int width, unsigned int height) {
  if (MainUIDelegate* delegate = MainUIDelegate::sharedInstance()) {
    delegate->setWindowRect(x, y, width, height);
  }
}

void CMainUI::SetWindowMinMaxSizes(unsigned int minWidth, unsigned int minHeight,
                                   unsigned int maxWidth, unsigned int maxHeight) {
  if (MainUIDelegate* delegate = MainUIDelegate::sharedInstance()) {
    delegate->setWindowMinMaxSizes(minWidth, minHeight, maxWidth, maxHeight);
  }
}

bool CMainUI::LoadHTMLDocument(const std::wstring& path) {
  MainUIDelegate* delegate = MainUIDelegate::sharedInstance();
  // The temporary strings live until the whole expression ends, so the narrow pointer stays valid
  // during the call.
  return delegate != nullptr &&
         delegate->loadHTMLDocument(CStringA(CStringW(path.c_str()).GetString()).GetString());
}

void CMainUI::BringWindowToFront() {
  if (MainUIDelegate* delegate = MainUIDelegate::sharedInstance()) delegate->bringWindowToFront();
}

void CMainUI::RestoreWindow() {
  if (MainUIDelegate* delegate = MainUIDelegate::sharedInstance()) delegate->restoreWindow();
}

HRESULT CMainUI::InitPluginManager(DefaultController* controller) {
  return QXPluginManager::Init(controller);
}

HRESULT CMainUI::ShutdownPluginManager() {
  return QXPluginManager::Shutdown();
}

void CMainUI::LinkMessageHandler(DefaultController* controller, CGameDB* gameDB) {
  if (!m_messageHandler) m_messageHandler = std::make_unique<MessageHandler>();
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  qor::LinkMessageHandler(*m_messageHandler, controller, gameDB);
}

void CMainUI::ShutdownHandlers(DefaultController* controller) {
  if (controller != nullptr) controller->Shutdown();
}

}  // namespace qor
