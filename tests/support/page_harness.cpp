/*
 * Hosts a web view in a GTK window and drives its page from a test, with the calling thread
 * running the default main context. The page's script messages arrive through signal callbacks
 * that fill the sent and error lists; the other way, Evaluate runs an expression and brings its
 * result back as JSON text, and queries, messages to the page and clock steps are built on it.
 * Callbacks run only while the main context is iterated, so each asynchronous result is awaited
 * through WaitUntil. A page has to be loaded before the calls that use its scripts.
 */
#include "support/page_harness.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "ui/page_bridge.h"

namespace qor::test {
namespace {

// Reports everything that would be a script error in the page, and counts
// the keys the page has been given.
constexpr const char* kErrorScript = R"JS(
(function () {
  window.qxHarnessKeyups = 0;
  window.addEventListener('keyup', function () { window.qxHarnessKeyups++; }, true);
  var report = function (text) { window.webkit.messageHandlers.qxHarnessError.postMessage(String(text)); };
  window.addEventListener('error', function (e) {
    if (e instanceof ErrorEvent) report(e.message + ' at ' + e.filename + ':' + e.lineno);
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    report('unhandled rejection: ' + (e.reason && e.reason.stack ? e.reason.stack : String(e.reason)));
  });
  document.addEventListener('securitypolicyviolation', function (e) {
    report('content security policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
  var original = console.error;
  console.error = function () {
    report('console.error: ' + Array.prototype.join.call(arguments, ' '));
    return original.apply(console, arguments);
  };
})();
)JS";

// A clock that stands still until the harness moves it.
constexpr const char* kFakeClockScript = R"JS(
(function () {
  var now = 1000000;
  var timers = [];
  var next = 1;
  window.qxClock = {
    now: function () { return now; },
    setTimeout: function (f, ms) {
      var id = next++;
      timers.push({id: id, due: now + Math.max(0, ms || 0), f: f});
      return id;
    },
    clearTimeout: function (id) { timers = timers.filter(function (t) { return t.id !== id; }); },
    advance: function (ms) {
      var end = now + ms;
      for (;;) {
        timers.sort(function (a, b) { return a.due - b.due || a.id - b.id; });
        if (timers.length === 0 || timers[0].due > end) break;
        var t = timers.shift();
        now = t.due;
        t.f();
      }
      now = end;
      return now;
    }
  };
})();
)JS";

using Clock = std::chrono::steady_clock;

// Wakes the main context at least this often while a wait runs.
gboolean WakeUp(gpointer) {
  // Keeps the timer installed; a one-shot timer would stop waking waits after its first tick.
  return G_SOURCE_CONTINUE;
}

// A message that is not a string becomes an empty text, so it still takes its place in the list.
// The converted text belongs to the caller and is released with g_free.
std::string TextOf(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// done without a value means the script threw or gave something other than a string; done still
// false means no answer has come yet.
struct EvaluateState {
  bool done = false;
  std::optional<std::string> value;
};

// A script that throws yields a null value and an error. done is set on both paths, so a failed
// script ends the wait at once instead of using up the deadline.
void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<EvaluateState*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      state->value = text != nullptr ? text : "";
      g_free(text);
    }
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  state->done = true;
}

// The surface is owned by whoever takes the result: SaveScreenshot normally, or the completion
// callback when the wait has already given up.
struct SnapshotState {
  bool done = false;
  cairo_surface_t* surface = nullptr;
};

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<SnapshotState*>(data);
  GError* error = nullptr;
  state->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) g_error_free(error);
  state->done = true;
}

}  // namespace

// The window owns the view once the view is added to it, while content holds a reference of its
// own that the destructor releases. The pointers stay null when there is no display, and that is
// what the methods test.
struct PageHarness::Native {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  guint wakeSource = 0;
};

bool PageHarness::DisplayAvailable() {
  // GTK is initialised on the first call only, and its answer holds for the rest of the process.
  static const bool available = gtk_init_check(nullptr, nullptr);
  return available;
}

PageHarness::PageHarness() : PageHarness(Options{}) {}

PageHarness::PageHarness(Options options)
    : m_options(options), m_native(std::make_unique<Native>()) {
  // The web process's sandbox cannot start as root; tests in containers run
  // as root, so only there it is switched off.
  if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  // The last argument 0 keeps a value already set in the environment, unlike the sandbox switch
  // above. Both must be set before the web process starts, because it inherits them.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!DisplayAvailable()) return;

  m_native->content = webkit_user_content_manager_new();
  // Scripts run at document start, ahead of the page's own, and in the top frame only, so nested
  // frames get neither the bridge nor the error reports.
  auto addScript = [&](const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_native->content, script);
    webkit_user_script_unref(script);
  };
  // Scripts run in the order they are added: the error listeners are in place before the others,
  // and the extra script comes last so it can use the bridge and the fake clock.
  addScript(kErrorScript);
  addScript(qor::kPageBridgeScript);  // as the main window injects it
  if (m_options.fakeClock) addScript(kFakeClockScript);
  if (!m_options.extraScript.empty()) addScript(m_options.extraScript.c_str());
  // The signals are connected before the handler names are registered, so no message can arrive
  // while nobody listens.
  g_signal_connect(m_native->content, "script-message-received::quaxel",
                   G_CALLBACK(OnScriptMessage), this);
  g_signal_connect(m_native->content, "script-message-received::qxHarnessError",
                   G_CALLBACK(OnErrorMessage), this);
  webkit_user_content_manager_register_script_message_handler(m_native->content, "quaxel");
  webkit_user_content_manager_register_script_message_handler(m_native->content, "qxHarnessError");

  m_native->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_native->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(m_native->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(m_native->view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(m_native->view, "load-failed", G_CALLBACK(OnLoadFailed), this);

  m_native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(m_native->window), m_options.width, m_options.height);
  gtk_container_add(GTK_CONTAINER(m_native->window), GTK_WIDGET(m_native->view));
  gtk_widget_show_all(m_native->window);
  // Key events reach the page only through a focused view.
  gtk_widget_grab_focus(GTK_WIDGET(m_native->view));
  // WaitUntil blocks inside the main context; this tick makes it return about every 10 ms to look
  // at its condition and deadline again.
  m_native->wakeSource = g_timeout_add(10, WakeUp, nullptr);
}

PageHarness::~PageHarness() {
  if (m_native->wakeSource != 0) g_source_remove(m_native->wakeSource);
  if (m_native->window != nullptr) {
    // The handlers carry this object as their data, so they are disconnected before the window is
    // destroyed; teardown could otherwise call into a half-destroyed harness.
    g_signal_handlers_disconnect_by_data(m_native->view, this);
    g_signal_handlers_disconnect_by_data(m_native->content, this);
    gtk_widget_destroy(m_native->window);
  }
  if (m_native->content != nullptr) g_object_unref(m_native->content);
  // Let the view's teardown run before the next harness starts.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

void PageHarness::OnScriptMessage(void*, void* result, void* self) {
  static_cast<PageHarness*>(self)->m_sent.push_back(
      TextOf(static_cast<WebKitJavascriptResult*>(result)));
}

void PageHarness::OnErrorMessage(void*, void* result, void* self) {
  static_cast<PageHarness*>(self)->m_errors.push_back(
      TextOf(static_cast<WebKitJavascriptResult*>(result)));
}

void PageHarness::OnLoadChanged(void*, int event, void* self) {
  // WebKit reports a finished load after a failed one too, so Load can wait for this flag alone
  // and then look at the failure flag.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<PageHarness*>(self)->m_loadFinished = true;
}

int PageHarness::OnLoadFailed(void*, int, char*, void*, void* self) {
  static_cast<PageHarness*>(self)->m_loadFailed = true;
  // FALSE leaves the failure to WebKit's default handling as well.
  return FALSE;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// deadline of zero. A condition may itself wait, as those using Query do; that inner wait has its
// own deadline, so the whole can take about twice as long.
bool PageHarness::WaitUntil(const std::function<bool()>& condition, Deadline deadline) {
  const auto end = Clock::now() + deadline;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Dispatches what is ready now, at most 100 rounds, and stops at the first idle one. It does not
// wait for an answer still on its way from the page.
void PageHarness::Settle() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool PageHarness::Load(const std::filesystem::path& page, Deadline deadline) {
  if (m_native->view == nullptr) return false;
  // The lists start empty for each page, and the flags must be reset before the load begins: a
  // finished flag left from the previous page would end the wait immediately.
  m_sent.clear();
  m_errors.clear();
  m_loadFinished = false;
  m_loadFailed = false;
  GError* error = nullptr;
  // The conversion to a URI accepts absolute paths only.
  char* uri = g_filename_to_uri(std::filesystem::absolute(page).c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  webkit_web_view_load_uri(m_native->view, uri);
  g_free(uri);
  return WaitUntil([&] { return m_loadFinished; }, deadline) && !m_loadFailed;
}

std::optional<std::string> PageHarness::Evaluate(const std::string& expression, Deadline deadline) {
  if (m_native->view == nullptr) return std::nullopt;
  // JSON.stringify(undefined) is not a string and would look like a failure, so undefined is sent
  // as 'null'. The expression 1 + 1 comes back as the text 2, and 'a' comes back with its double
  // quotes. Being wrapped in parentheses, it must be an expression, not a statement.
  const std::string script = "(function () { var v = (" + expression +
                             "); return v === undefined ? 'null' : JSON.stringify(v); })()";
  auto state = std::make_shared<EvaluateState>();
  // The state outlives a wait that gave up: the callback may still come.
  auto* holder = new std::shared_ptr<EvaluateState>(state);
  webkit_web_view_evaluate_javascript(
      m_native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* held = static_cast<std::shared_ptr<EvaluateState>*>(data);
        OnEvaluated(source, result, held->get());
        // Drops only the callback's share; a caller still waiting keeps the state alive through
        // its own.
        delete held;
      },
      holder);
  // An empty result stands for a timeout as well as for a script that threw.
  if (!WaitUntil([&] { return state->done; }, deadline)) return std::nullopt;
  return state->value;
}

// A failed evaluation gives a discarded value, which differs from the JSON null that stands for
// null or undefined in the page. Parsing does not throw either.
nlohmann::json PageHarness::Query(const std::string& expression, Deadline deadline) {
  const auto text = Evaluate(expression, deadline);
  if (!text) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(*text, nullptr, false);
}

bool PageHarness::SendToPage(const std::string& text, Deadline deadline) {
  // A JSON string is a JavaScript string literal; with ASCII output it also
  // carries U+2028 and U+2029 safely.
  const std::string literal =
      nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // True means event_to_js ran without throwing; its return value is ignored. Invalid UTF-8 in the
  // text is replaced rather than raising an exception.
  return Evaluate("event_to_js(" + literal + ")", deadline).has_value();
}

// The page receives a string, not an object: {"a":1} is dumped to text here, and the other
// overload then quotes that text as a literal.
bool PageHarness::SendToPage(const nlohmann::json& message, Deadline deadline) {
  return SendToPage(message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace),
                    deadline);
}

// A text that is not valid JSON stays in the list as a discarded value, so positions match the
// order of sending.
std::vector<nlohmann::json> PageHarness::SentMessages() const {
  std::vector<nlohmann::json> out;
  out.reserve(m_sent.size());
  for (const std::string& text : m_sent) out.push_back(nlohmann::json::parse(text, nullptr, false));
  return out;
}

bool PageHarness::SetDarkAppearance(bool dark, Deadline deadline) {
  // This setting is shared by the whole process, so it also carries over to harnesses made later.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
  const std::string query = std::string("matchMedia('(prefers-color-scheme: dark)').matches === ") +
                            (dark ? "true" : "false");
  // The change reaches the page asynchronously, so its media query is polled until it agrees. A
  // failed query compares unequal to true and is simply tried again.
  return WaitUntil([&] { return Query(query) == true; }, deadline);
}

bool PageHarness::PressKey(unsigned keyval, unsigned modifiers, Deadline deadline) {
  if (m_native->view == nullptr) return false;
  GtkWidget* widget = GTK_WIDGET(m_native->view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  guint8 group = 0;
  // When the keymap has no entry for the key, code and group stay 0 and the event still carries
  // the key value.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
    group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
  // Gives -1 when the page has no counter or does not answer, and PressKey then stops before
  // sending anything.
  const auto counted = [&]() -> long long {
    const nlohmann::json value = Query("window.qxHarnessKeyups", deadline);
    return value.is_number_integer() ? value.get<long long>() : -1;
  };
  // The counter runs for the life of the page, so only growth counts: with 3 key releases before,
  // the wait ends at 4.
  const long long before = counted();
  if (before < 0) return false;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Freeing the event also drops its window reference, so each event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = code;
    event->key.group = group;
    gdk_event_set_device(event, keyboard);
    // The event goes straight to GTK's dispatch, not through the display server.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // The view hands key events to the page one at a time; the release has
  // come through once the page has counted it.
  return WaitUntil([&] { return counted() > before; }, deadline);
}

bool PageHarness::AdvanceClock(std::chrono::milliseconds step, Deadline deadline) {
  // Without the fakeClock option there is no qxClock, the script throws and the result is false.
  // From 1000000, with timers due after 30 and 100 ms, a step of 50 runs the first at 1000030 and
  // ends at 1000050; timers set by a callback run too if due by then.
  return Evaluate("window.qxClock.advance(" + std::to_string(step.count()) + ")", deadline)
      .has_value();
}

bool PageHarness::SaveScreenshot(const std::filesystem::path& png, Deadline deadline) {
  if (m_native->view == nullptr) return false;
  auto state = std::make_shared<SnapshotState>();
  auto* holder = new std::shared_ptr<SnapshotState>(state);
  webkit_web_view_get_snapshot(
      m_native->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* held = static_cast<std::shared_ptr<SnapshotState>*>(data);
        OnSnapshot(source, result, held->get());
        // A count of 1 means SaveScreenshot timed out and let go of its share, so nobody else will
        // free the surface. While it still waits the count is 2, and the surface is left for it.
        if (held->use_count() == 1 && (*held)->surface != nullptr) {
          cairo_surface_destroy((*held)->surface);
          (*held)->surface = nullptr;
        }
        delete held;
      },
      holder);
  if (!WaitUntil([&] { return state->done; }, deadline) || state->surface == nullptr) return false;
  std::filesystem::create_directories(png.parent_path());
  const bool written =
      cairo_surface_write_to_png(state->surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  // The surface is released whether or not the file could be written.
  cairo_surface_destroy(state->surface);
  state->surface = nullptr;
  return written;
}

}  // namespace qor::test
