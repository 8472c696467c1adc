// MainUIDelegate: the main window, its web view and the page bridge.
//
// One delegate exists while the application runs (sharedInstance). It makes
// the window (MainUIWindow) and the view, loads the page, shows the window
// at the first finished load after a new page was committed, passes the
// page's messages to the controller and the controller's messages to the
// page, and turns a failed page load into the application's fatal alert.
//
// Messages are taken only as strings and only while the view shows the page
// it was asked to load. No frame may navigate outside the page's folder: a
// clicked link or a new window to an http or https address goes to the
// user's browser, everything else is refused and logged. Log lines name a
// message's action only, never its parameters (they carry tokens).
//
// The process gives the delegate what it needs of the application: the fatal
// alert, the shutdown request of the close button and a look at each page
// action. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "ui/main_window_services.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace qor {

class DefaultController;

// The application's window: a top-level GTK window that takes the focus.
class MainUIWindow {
 public:
  // A new top-level window, hidden; the caller owns it.
  static GtkWidget* Create();
};

class MainUIDelegate final : public IMainWindowServices {
 public:
  struct Hooks {
    // Shows the fatal alert and ends the application.
    std::function<void()> fatalError;
    // The close button: asks the application for an orderly end.
    std::function<void()> requestShutdown;
    // Sees each action name the page sends, before the controller.
    std::function<void(const std::string& action)> pageAction;
  };

  MainUIDelegate();
  ~MainUIDelegate();
  MainUIDelegate(const MainUIDelegate&) = delete;
  MainUIDelegate& operator=(const MainUIDelegate&) = delete;

  // The delegate that exists (null before and after).
  static MainUIDelegate* sharedInstance();

  // Makes the window and its view and registers as the main window (the
  // window's part of starting the application): false when it exists. With
  // `developer` the page offers its developer's panel.
  bool Create(const std::filesystem::path& webKitDataFolder, bool developer = false);
  void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
  void setController(DefaultController* controller) { m_controller = controller; }

  GtkWidget* mainWindow() const { return m_window; }
  WebKitWebView* webView() const { return m_view; }
  // IMainWindowServices.
  GtkWindow* GetMainWindow() override;

  // Whether a saved frame's origin lies in the usable part of a screen.
  bool validateWindowRect(int x, int y, unsigned int width, unsigned int height) const;
  void setWindowRect(int x, int y, unsigned int width, unsigned int height);
  void setWindowMinMaxSizes(unsigned int minWidth, unsigned int minHeight, unsigned int maxWidth,
                            unsigned int maxHeight);
  void bringWindowToFront();
  // Every other call restores the window (the first, third, ...).
  void restoreWindow();
  // Starts loading the page file: true when the load was started.
  bool loadHTMLDocument(const std::string& path);
  // A failed main-frame load: the fatal alert, unless the load was cancelled
  // or refused.
  void handleLoadError(const std::string& domain, int code);
  void javascriptToNative(const std::string& text);
  void nativeToJavaScript(const nlohmann::json& message);
  void disableUI() {}
  void enableUI() {}
  bool isShuttingDown() const { return m_shuttingDown; }
  // The window's frame as the window reports it (all zero without one).
  void windowFrame(int& x, int& y, unsigned int& width, unsigned int& height) const;
  // The close button.
  void windowShouldClose();

  // Saves what the view shows as a PNG file; `done` gets whether it worked.
  void SaveSnapshot(const std::filesystem::path& png, std::function<void(bool)> done);

  // What the view currently shows and the page it was asked to load.
  const std::string& PageUri() const { return m_pageUri; }

 private:
  struct Signals;
  friend struct Signals;

  // Whether a navigation (or new window) to `uri` may go ahead; opens web
  // addresses in the browser when `userAction` is set.
  bool DecideNavigation(const std::string& uri, bool newWindow, bool userAction);
  void OnCommitted();
  void OnFinished();

  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  DefaultController* m_controller = nullptr;  // not owned
  Hooks m_hooks;
  std::string m_pageUri;
  std::string m_pageFolderUri;
  bool m_frameCleared = false;
  bool m_shuttingDown = false;
  bool m_restoreToggle = false;
};

}  // namespace qor
