// The page under load, through the real bridge, against a bare WebKitGTK
// view receiving the same messages, in one run on one display.
//   ours: the main window (MainUIDelegate: its web context, bridge script and
//         handler) showing the application's page; every message goes
//         through nativeToJavaScript, as the controller sends it;
//   bare: a plain web view in a plain window showing a one-line page whose
//         event_to_js only parses the text; every message is one
//         event_to_js call evaluated in the view.
// Each side gets the list of 1,000 games, then 10,000 download-progress
// messages, all sent at once as the native side would; the time runs from
// the first message until the page has drawn the frame after the last one
// (two animation frames later it posts to a handler of this program). The
// sides alternate, 7 runs each; prints the medians and their ratio.
// Run it on a display: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/page_load_bench
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "page_messages.h"
#include "ui/main_ui_delegate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kGames = 1000;
constexpr int kProgressMessages = 10000;
constexpr int kRuns = 7;
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr char kDoneHandler[] = "benchdone";
// Posts once the frame after everything sent before it has been drawn.
constexpr char kDoneScript[] =
    "requestAnimationFrame(function () { requestAnimationFrame(function () {"
    " window.webkit.messageHandlers.benchdone.postMessage('drawn'); }); });";

// Runs the main loop until `done` holds or `seconds` have passed.
bool RunUntil(const std::function<bool()>& done, double seconds) {
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// What a side tells the measurement: its view, and how it sends one message.
struct Side {
  WebKitWebView* view = nullptr;
  std::function<void(const nlohmann::json&)> send;
};

struct Watch {
  bool loaded = false;
  bool drawn = false;
};

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Watch*>(data)->loaded = true;
}

void OnDone(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  static_cast<Watch*>(data)->drawn = true;
}

void Evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct Times {
  double drawn = -1;  // seconds from the first message until drawn; negative: failed
  double sent = 0;    // of which the native side's sending
};

// Loads the side's page (asked for by `load`), sends the messages and
// returns the times.
Times Measure(const Side& side, const std::function<void()>& load,
              const std::vector<nlohmann::json>& messages) {
  Watch watch;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(side.view);
  g_signal_connect(side.view, "load-changed", G_CALLBACK(OnLoadChanged), &watch);
  g_signal_connect(content, "script-message-received::benchdone", G_CALLBACK(OnDone), &watch);
  webkit_user_content_manager_register_script_message_handler(content, kDoneHandler);
  load();
  Times times;
  // A quiet moment after the load: the page has started and drawn itself.
  if (RunUntil([&] { return watch.loaded; }, 30)) {
    Evaluate(side.view, kDoneScript);
    if (RunUntil([&] { return watch.drawn; }, 30)) {
      watch.drawn = false;
      const Clock::time_point start = Clock::now();
      for (const nlohmann::json& message : messages) side.send(message);
      times.sent = std::chrono::duration<double>(Clock::now() - start).count();
      Evaluate(side.view, kDoneScript);
      if (RunUntil([&] { return watch.drawn; }, 300)) {
        times.drawn = std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
  }
  webkit_user_content_manager_unregister_script_message_handler(content, kDoneHandler);
  g_signal_handlers_disconnect_by_data(content, &watch);
  g_signal_handlers_disconnect_by_data(side.view, &watch);
  return times;
}

Times MeasureOurs(const fs::path& page, const fs::path& dataFolder,
                  const std::vector<nlohmann::json>& messages) {
  qor::MainUIDelegate window;
  if (!window.Create(dataFolder)) return {};
  window.setWindowRect(0, 0, kWidth, kHeight);
  Side side{window.webView(),
            [&window](const nlohmann::json& message) { window.nativeToJavaScript(message); }};
  return Measure(
      side, [&] { window.loadHTMLDocument(page.string()); }, messages);
}

Times MeasureBare(const fs::path& page, const std::vector<nlohmann::json>& messages) {
  GtkWidget* view = webkit_web_view_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  Side side{WEBKIT_WEB_VIEW(view), [view](const nlohmann::json& message) {
              Evaluate(WEBKIT_WEB_VIEW(view),
                       "event_to_js(" + nlohmann::json(message.dump(-1, ' ', true)).dump() + ");");
            }};
  const std::string uri = "file://" + page.string();
  const Times times = Measure(
      side, [&] { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str()); }, messages);
  gtk_widget_destroy(window);
  return times;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  std::vector<nlohmann::json> messages{bench::GameListMessage(kGames)};
  for (int i = 0; i < kProgressMessages; ++i) messages.push_back(bench::ProgressMessage(i, kGames));

  char folderTemplate[] = "/tmp/page_load_bench.XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) return 1;
  const fs::path work = folderTemplate;
  std::vector<double> ours, bare, oursSent, bareSent;
  bool failed = false;
  for (int run = 0; run < kRuns && !failed; ++run) {
    // Alternating which side goes first.
    for (int turn = 0; turn < 2 && !failed; ++turn) {
      const bool oursNow = (run + turn) % 2 == 0;
      const Times times = oursNow ? MeasureOurs(QUAXEL_PAGE_INDEX,
                                                work / ("webkit-" + std::to_string(run)), messages)
                                  : MeasureBare(QUAXEL_BARE_RECEIVE_PAGE, messages);
      if (times.drawn < 0) {
        std::fprintf(stderr, "%s: the messages were not drawn in time\n",
                     oursNow ? "page" : "bare page");
        failed = true;
      }
      (oursNow ? ours : bare).push_back(times.drawn);
      (oursNow ? oursSent : bareSent).push_back(times.sent);
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  if (failed) return 1;
  const double o = Median(ours);
  const double b = Median(bare);
  std::printf("%d games, then %d progress messages, until drawn (%d runs each, medians):\n", kGames,
              kProgressMessages, kRuns);
  std::printf("  page through the bridge  %8.1f ms  (native sending %.1f ms)\n", o * 1000,
              Median(oursSent) * 1000);
  std::printf("  bare WebKitGTK view      %8.1f ms  (native sending %.1f ms)\n", b * 1000,
              Median(bareSent) * 1000);
  std::printf("  ratio page / bare: %.2f\n", o / b);
  return 0;
}
