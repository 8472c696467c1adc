// The yardstick of the window benchmarks: the least a WebKitGTK program does
// to show a local page. It opens a 1024x768 window with one web view, loads
// the page given on the command line and, each time the page posts a text to
// the "bare" message handler, appends that text and a newline to the signal
// file (so a driver sees the moment the page's script ran). It runs until
// SIGTERM or SIGINT.
//   bare_webkit <page.html> <signal file>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

struct State {
  int signalFd = -1;
};

void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string line = text != nullptr ? text : "";
  g_free(text);
  line += '\n';
  if (write(state->signalFd, line.data(), line.size()) < 0) std::perror("bare_webkit: signal");
}

gboolean OnSignal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_webkit <page.html> <signal file>\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webkit: no display\n");
    return 1;
  }
  State state;
  state.signalFd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (state.signalFd < 0) {
    std::perror("bare_webkit: signal file");
    return 1;
  }
  char* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (uri == nullptr) {
    std::fprintf(stderr, "bare_webkit: not a file path: %s\n", argv[1]);
    return 1;
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(OnMessage), &state);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);

  const guint term = g_unix_signal_add(SIGTERM, OnSignal, nullptr);
  const guint interrupt = g_unix_signal_add(SIGINT, OnSignal, nullptr);
  gtk_main();
  g_source_remove(term);
  g_source_remove(interrupt);
  close(state.signalFd);
  return 0;
}
