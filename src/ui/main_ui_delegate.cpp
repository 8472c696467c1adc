/*
 * Builds the GTK window around a WebKit view and carries messages both ways between the page and
 * the controller. Create must run before loadHTMLDocument, which records the page's address; the
 * navigation check and the message check both compare against that address. WebKit and GTK signals
 * arrive in the static functions of Signals, which turn the user data pointer back into the
 * delegate. A commit followed by a finished load shows the window, while a failed load ends in the
 * fatal error hook. Requests made without a window or view return early.
 */
#include "ui/main_ui_delegate.h"

#include <cairo.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/client.h"
#include "core/cstring.h"
#include "core/log.h"
#include "platform/open_uri.h"
#include "platform/screen.h"
#include "ui/default_controller.h"
#include "ui/page_bridge.h"

namespace qor {
namespace {

MainUIDelegate* g_sharedInstance = nullptr;

// The one code handleLoadError takes for a cancelled load; LoadFailed translates WebKit's own
// cancel error into it.
constexpr int kCancelledLoad = -999;
constexpr char kUserAgent[] = "QORBrowser_Mac";

CStringW Wide(const std::string& text) {
  return CStringW(text.c_str());
}

struct SnapshotRequest {
  std::filesystem::path png;
  std::function<void(bool)> done;
};

// Completes SaveSnapshot. The unique_ptr takes over the request, so it is freed on return
// whichever way the snapshot went.
void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  bool saved = false;
  // WebKit gives either a surface or an error. `saved` becomes true only when the PNG was written
  // as well, so a full disk or a bad path reports false to `done`.
  if (surface != nullptr) {
    saved = cairo_surface_write_to_png(surface, request->png.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  if (error != nullptr) g_error_free(error);
  if (request->done) request->done(saved);
}

}  // namespace

GtkWidget* MainUIWindow::Create() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_widget_set_can_focus(window, TRUE);
  return window;
}

// The GTK and WebKit signals, forwarded to the delegate.
struct MainUIDelegate::Signals {
  // Returning TRUE stops GTK's default handler, which would destroy the window while the delegate
  // still points to it. The close button therefore just asks for a shutdown.
  static gboolean DeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainUIDelegate*>(self)->windowShouldClose();
    return TRUE;  // the window stays
  }

  static void LoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* delegate = static_cast<MainUIDelegate*>(self);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        dprintfwFunc(L"webView didStartProvisionalLoadForFrame\n");
        break;
      case WEBKIT_LOAD_REDIRECTED:
        dprintfwFunc(L"webView didReceiveServerRedirectForProvisionalLoadForFrame\n");
        break;
      case WEBKIT_LOAD_COMMITTED:
        delegate->OnCommitted();
        break;
      case WEBKIT_LOAD_FINISHED:
        delegate->OnFinished();
        break;
    }
  }

  static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error,
                             gpointer self) {
    // A failure before the commit means that nothing of the new page was shown yet; the difference
    // matters for the log text only.
    const bool provisional = event != WEBKIT_LOAD_COMMITTED;
    LogQorErrorString(provisional ? L"webView:didFailProvisionalLoadWithError:forFrame:  %s"
                                  : L"webView:didFailLoadWithError:forFrame:  %s",
                      Wide(error != nullptr ? error->message : "").GetString());
    // A navigation that DecidePolicy ignored can come back as this policy error. It gets its own
    // domain so that refusing a link does not end the application.
    const bool refused = error != nullptr && error->domain == WEBKIT_POLICY_ERROR &&
                         error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    const bool cancelled = error != nullptr && error->domain == WEBKIT_NETWORK_ERROR &&
                           error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    // Three outcomes: a refused load passes "policy", a cancelled one kCancelledLoad, and the rest
    // WebKit's code, or 0 when no error came with the signal. The last kind is fatal.
    static_cast<MainUIDelegate*>(self)->handleLoadError(
        refused ? "policy" : "load", cancelled ? kCancelledLoad : (error ? error->code : 0));
    return TRUE;  // no error page
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer self) {
    // FALSE leaves responses to WebKit's default handling; the cast below would not fit a response
    // decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // Only a clicked link counts: a frame or an address set by a script
    // during a click is a user gesture too, and must not reach the browser.
    const bool userAction =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // A request without an address is ignored like a refused one. TRUE tells WebKit that the
    // decision has been made here, so use or ignore has to be called before returning.
    if (uri != nullptr &&
        static_cast<MainUIDelegate*>(self)->DecideNavigation(uri, newWindow, userAction)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // the view opens no window of its own
  }

  static void ScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                            gpointer self) {
    auto* delegate = static_cast<MainUIDelegate*>(self);
    const char* shown = webkit_web_view_get_uri(delegate->m_view);
    // The addresses must match exactly. DecideNavigation lets the view go to other files in the
    // page's folder, but messages sent from those are refused here. Before the first
    // loadHTMLDocument m_pageUri is empty and nothing is accepted.
    if (shown == nullptr || delegate->m_pageUri.empty() || delegate->m_pageUri != shown) {
      LogQorErrorString(
          L"[MainUIDelegate javascriptToNative]:  message from another page "
          L"refused.");
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      LogQorErrorString(
          L"[MainUIDelegate javascriptToNative]:  message that is not a text "
          L"refused.");
      return;
    }
    // jsc_value_to_string returns a new string that the caller frees; it is copied first, so the
    // GLib memory is gone before the controller runs.
    char* text = jsc_value_to_string(value);
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    delegate->javascriptToNative(message);
  }

  static gboolean Print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
    dprintfwFunc(L"webView printFrameView\n");
    // The dialog call blocks until the user answers and starts the printing itself when confirmed.
    // TRUE below keeps WebKit from showing a second dialog.
    if (webkit_print_operation_run_dialog(operation, nullptr) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      dprintfwFunc(L"printOperation did not print\n");
    }
    return TRUE;
  }
};

MainUIDelegate::MainUIDelegate() {
  // The first delegate made stays the shared one; a second one does not replace it, and its
  // destructor leaves the pointer alone.
  if (g_sharedInstance == nullptr) g_sharedInstance = this;
}

// Takes the window out of reach before destroying it: first the registration, so that others stop
// asking for it, then the signals, because destroying widgets can emit signals that would call
// into a half-destroyed delegate. The view is a child of the window and goes with it.
MainUIDelegate::~MainUIDelegate() {
  if (GetMainWindowServices() == this) SetMainWindowServices(nullptr);
  if (m_view != nullptr) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    g_signal_handlers_disconnect_by_data(content, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
  }
  if (m_window != nullptr) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    gtk_widget_destroy(m_window);
  }
  if (g_sharedInstance == this) g_sharedInstance = nullptr;
}

MainUIDelegate* MainUIDelegate::sharedInstance() {
  return g_sharedInstance;
}

bool MainUIDelegate::Create(const std::filesystem::path& webKitDataFolder, bool developer) {
  // A second call changes nothing, since the existing window and its signal connections would
  // otherwise be lost.
  if (m_window != nullptr) return false;
  // The cookies and the web storage live in a folder of the user's only.
  std::error_code error;
  std::filesystem::create_directories(webKitDataFolder, error);
  g_chmod(webKitDataFolder.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webKitDataFolder.c_str(), "base-cache-directory",
      (webKitDataFolder / "Cache").c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (webKitDataFolder / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the bridge is in place before the page's own scripts run, and
  // in the top frame only, so that frames inside the page do not get it.
  WebKitUserScript* bridge =
      webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  if (developer) {
    WebKitUserScript* panel =
        webkit_user_script_new(kPageDeveloperScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, panel);
    webkit_user_script_unref(panel);
  }
  // Connected before the handler name is registered, so that no message can arrive without a
  // listener.
  g_signal_connect(content, "script-message-received::quaxel", G_CALLBACK(Signals::ScriptMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kPageBridgeHandlerName);

  // The context and the content manager can be given only at construction. The view takes
  // references of its own, which is why those held here are dropped next.
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_user_agent(settings, kUserAgent);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(Signals::LoadChanged), this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(Signals::LoadFailed), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(Signals::DecidePolicy), this);
  g_signal_connect(m_view, "create", G_CALLBACK(Signals::Create), this);
  g_signal_connect(m_view, "print", G_CALLBACK(Signals::Print), this);

  m_window = MainUIWindow::Create();
  // The container takes ownership of the view, so m_view is valid just as long as the window is.
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  g_signal_connect(m_window, "delete-event", G_CALLBACK(Signals::DeleteEvent), this);
  // Comes last, when m_window is set, so that GetMainWindow gives a real window to those who find
  // the registration.
  SetMainWindowServices(this);
  return true;
}

GtkWindow* MainUIDelegate::GetMainWindow() {
  return m_window != nullptr ? GTK_WINDOW(m_window) : nullptr;
}

bool MainUIDelegate::validateWindowRect(int x, int y, unsigned int width,
                                        unsigned int height) const {
  if (width == 0 || height == 0) return false;
  for (const platform::ScreenFrame& screen : platform::CurrentScreenInfo().ScreenFrames()) {
    // The right tenth and the bottom twentieth of a screen do not count.
    const double usableWidth = std::floor(0.9 * screen.width);
    const double usableHeight = std::floor(0.95 * screen.height);
    if (x >= screen.x && y >= screen.y && x < screen.x + usableWidth &&
        y < screen.y + usableHeight) {
      return true;
    }
  }
  return false;
}

void MainUIDelegate::setWindowRect(int x, int y, unsigned int width, unsigned int height) {
  if (m_window == nullptr) return;
  gtk_window_move(GTK_WINDOW(m_window), x, y);
  // GTK accepts positive sizes only, so a zero width or height becomes 1.
  gtk_window_resize(GTK_WINDOW(m_window), static_cast<int>(std::max(width, 1u)),
                    static_cast<int>(std::max(height, 1u)));
}

void MainUIDelegate::setWindowMinMaxSizes(unsigned int minWidth, unsigned int minHeight,
                                          unsigned int maxWidth, unsigned int maxHeight) {
  if (m_window == nullptr) return;
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(minWidth);
  hints.min_height = static_cast<int>(minHeight);
  int mask = GDK_HINT_MIN_SIZE;
  // The maximum applies only when both sides are given; with 800 by 0 the window has no upper
  // limit, because the mask leaves GDK_HINT_MAX_SIZE out.
  if (maxWidth != 0 && maxHeight != 0) {
    hints.max_width = static_cast<int>(maxWidth);
    hints.max_height = static_cast<int>(maxHeight);
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints,
                                static_cast<GdkWindowHints>(mask));
}

void MainUIDelegate::bringWindowToFront() {
  if (m_window == nullptr) return;
  gtk_widget_show_all(m_window);
  gtk_window_present(GTK_WINDOW(m_window));
}

void MainUIDelegate::restoreWindow() {
  if (m_restoreToggle) {
    m_restoreToggle = false;
    return;
  }
  if (m_window != nullptr) {
    gtk_window_deiconify(GTK_WINDOW(m_window));
    bringWindowToFront();
  }
  // Set even without a window, so the next call is still the one that does nothing.
  m_restoreToggle = true;
}

bool MainUIDelegate::loadHTMLDocument(const std::string& path) {
  if (path.empty() || m_view == nullptr) return false;
  GError* error = nullptr;
  // Needs an absolute path; a relative one gives null and an error, and the page address recorded
  // earlier stays as it was.
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  // Recorded before the load starts, because the load itself passes through DecideNavigation and
  // is let through by matching this address.
  m_pageUri = uri;
  m_pageFolderUri = PageFolderUri(m_pageUri);
  g_free(uri);
  webkit_web_view_load_uri(m_view, m_pageUri.c_str());
  return true;
}

void MainUIDelegate::handleLoadError(const std::string& domain, int code) {
  // A cancelled load, or one this window refused, is no failure.
  if (code == kCancelledLoad || domain == "policy") return;
  // An unset hook is skipped, since calling an empty std::function throws.
  if (m_hooks.fatalError) m_hooks.fatalError();
}

void MainUIDelegate::javascriptToNative(const std::string& text) {
  if (m_controller == nullptr) return;
  // Parsed without exceptions: one thrown here would unwind through WebKit's C signal code. A
  // valid array or number is refused as well, as the controller is handed an object.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    LogQorErrorString(
        L"[MainUIDelegate javascriptToNative]:  Failed to parse JSON string of %u bytes",
        static_cast<unsigned int>(text.size()));
    return;
  }
  const std::string action = ActionNameOf(message);
  dprintfwFunc(L"[MainUIDelegate javascriptToNative]:  %s\n", Wide(action).GetString());
  // The hook runs before the controller, so it sees the action even when handling it changes the
  // application's state.
  if (m_hooks.pageAction) m_hooks.pageAction(action);
  m_controller->JavaScriptToNative(message);
}

void MainUIDelegate::nativeToJavaScript(const nlohmann::json& message) {
  if (m_view == nullptr) return;
  dprintfwFunc(L"[MainUIDelegate nativeToJavaScript]:  %s\n",
               Wide(ActionNameOf(message)).GetString());
  const std::string script = PageCallScript(message);
  // Runs asynchronously with no completion callback: the script's result and its errors are not
  // reported back to the caller.
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainUIDelegate::windowFrame(int& x, int& y, unsigned int& width, unsigned int& height) const {
  // Cleared first, so the early return leaves zeros and not the caller's old values.
  x = y = 0;
  width = height = 0;
  if (m_window == nullptr) return;
  int w = 0;
  int h = 0;
  gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
  width = static_cast<unsigned int>(std::max(w, 0));
  height = static_cast<unsigned int>(std::max(h, 0));
}

void MainUIDelegate::windowShouldClose() {
  // Not reset later: once the close button was used, isShuttingDown stays true.
  m_shuttingDown = true;
  if (m_hooks.requestShutdown) m_hooks.requestShutdown();
}

// Reports through `done`: at once with false when there is no view, otherwise later from the main
// loop once WebKit has drawn the picture.
void MainUIDelegate::SaveSnapshot(const std::filesystem::path& png,
                                  std::function<void(bool)> done) {
  if (m_view == nullptr) {
    if (done) done(false);
    return;
  }
  auto* request = new SnapshotRequest{png, std::move(done)};  // owned by OnSnapshot
  webkit_web_view_get_snapshot(m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, OnSnapshot, request);
}

// Returns true for no new window: one aimed at a web address goes to the browser, others are
// refused. For the view itself, the page and files in its folder pass; a web address opens in the
// browser after a clicked link, and without a click it is refused.
bool MainUIDelegate::DecideNavigation(const std::string& uri, bool newWindow, bool userAction) {
  if (!newWindow && (uri == m_pageUri || IsInsidePageFolder(uri, m_pageFolderUri))) return true;
  // An empty frame holds nothing from outside.
  if (uri == "about:blank" && !newWindow) return true;
  if (IsWebUri(uri) && (newWindow || userAction)) {
    dprintfwFunc(L"[MainUIDelegate] opening a link in the browser\n");
    platform::OpenUri(uri);
    return false;
  }
  // Logs the scheme, not the address: "mailto:someone" gives "mailto". Text without a colon counts
  // as scheme as a whole, so it is cut to 16 characters.
  const std::string scheme = uri.substr(0, uri.find(':'));
  LogQorErrorString(L"[MainUIDelegate] navigation refused (scheme %s).",
                    Wide(scheme.size() < 16 ? scheme : scheme.substr(0, 16)).GetString());
  return false;
}

void MainUIDelegate::OnCommitted() {
  dprintfwFunc(L"webView didCommitLoadForFrame\n");
  m_frameCleared = true;
}

void MainUIDelegate::OnFinished() {
  dprintfwFunc(L"webView didFinishLoadForFrame\n");
  // WebKit reports a finished load after a failed one too. Without the flag, a load that failed
  // before its commit would bring up a window with no page in it.
  if (!m_frameCleared || m_window == nullptr) return;
  CStringW title;
  if (CClient* client = CClient::FindInstance()) client->GetResourceString(311, title);
  gtk_window_set_title(GTK_WINDOW(m_window), CStringA(title.GetString()).GetString());
  gtk_widget_show_all(m_window);
  gtk_window_present(GTK_WINDOW(m_window));
  // Later finished signals do not raise the window again until another page is committed.
  m_frameCleared = false;
}

}  // namespace qor
