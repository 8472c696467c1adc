// Process entry of the Quaxel application and its application delegate.
//
// main takes out the program's own options, installs the string table, opens
// the display and runs the application: QuaxelAppDelegate makes sure only one
// instance runs, makes the main window, starts the page controller and the
// client core, and ends them in order when the application terminates (the
// close button through the client, SIGTERM, SIGINT, a failed page load
// through the fatal alert).
#include <curl/curl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/client.h"
#include "app/workspace_notifiers.h"
#include "core/cstring.h"
#include "core/localized_strings.h"
#include "core/log.h"
#include "handlers/command_table.h"
#include "platform/folders.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"
#include "platform/secret_store.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"
#include "ui/main_ui.h"
#include "ui/main_ui_delegate.h"
#include "version.h"

namespace {

namespace platform = qor::platform;

// The channel a second start calls to bring the running instance forward.
constexpr char kActivateChannel[] = "quaxel-activate";

// The process-wide objects, made before main.
qor::CClient gClient;
qor::DefaultController gController;
qor::CMainUI gMainUI;

void PrintVersion() {
  std::printf("Quaxel %s (%s)\n", qor::build::kVersion, qor::build::kBundleId);
  const struct {
    const char* label;
    std::filesystem::path path;
  } folders[] = {
      {"shared data", platform::SharedRoot() / "KeldrinGamesCache"},
      {"preferences", platform::UserPreferencesFile()},
      {"tokens", platform::SecretFilePath()},
      {"resources", platform::ResourcesDir()},
      {"written resources", platform::WritableResourcesDir()},
      {"channels", platform::SocketDir()},
      {"games", platform::DefaultInstallDir()},
  };
  for (const auto& folder : folders) {
    std::printf("  %-18s %s\n", folder.label, folder.path.c_str());
  }
}

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "Usage: quaxel [--version | --help] [--screenshot FILE] [--developer] [ARGUMENT...]\n"
      "  --version          print the version and the folders Quaxel uses\n"
      "  --help             print this text\n"
      "  --screenshot FILE  save the window as a PNG file once the page has started\n"
      "  --developer        show the developer's panel (Options, Extras) on the page\n");
}

std::string LocalizedString(const char* key) {
  return qor::FindLocalizedString(key).value_or(key);
}

class QuaxelAppDelegate final : public platform::IpcCallHandler {
 public:
  QuaxelAppDelegate(std::vector<std::string> arguments, std::filesystem::path screenshot,
                    bool developer)
      : m_arguments(std::move(arguments)),
        m_screenshot(std::move(screenshot)),
        m_developer(developer) {}

  // Single-instance check and start-up; false when the application must end
  // at once (`exitCode` then says how).
  bool applicationDidFinishLaunching(int& exitCode);
  // Ends the client in order, once; then the main loop ends.
  void applicationShouldTerminate();
  // The fatal alert, then the end with status 1.
  void fatalError();
  // Asks for the end (from a signal, the client's shutdown path, the alert).
  void terminate();

  bool terminateNow() const { return m_terminateNow; }
  int exitCode() const { return m_exitCode; }

  // IpcCallHandler: a second instance asks this one to come forward.
  std::int32_t OnIpcCall(std::string_view) override {
    gMainUI.BringWindowToFront();
    return 0;
  }

 private:
  void OnPageAction(const std::string& action);

  std::vector<std::string> m_arguments;
  std::filesystem::path m_screenshot;
  bool m_developer = false;
  std::unique_ptr<platform::IpcChannel> m_activateChannel;
  std::unique_ptr<qor::MainUIDelegate> m_mainUI;
  bool m_terminateNow = false;
  bool m_terminated = false;
  bool m_fatalShown = false;
  bool m_screenshotArmed = false;
  int m_exitCode = 0;
};

bool QuaxelAppDelegate::applicationDidFinishLaunching(int& exitCode) {
  // Before any store is touched: the name is taken atomically, so of two
  // starts at once exactly one goes on.
  std::string failure;
  m_activateChannel = platform::IpcChannel::Register(kActivateChannel, *this, &failure);
  if (!m_activateChannel) {
    m_terminateNow = true;
    const platform::IpcCallResult call = platform::CallIpcChannel(kActivateChannel, "activate");
    if (!call.answered) {
      qor::LogQorErrorString(L"Second instance of Quaxel running, unable to bring to front");
    }
    exitCode = 0;
    return false;
  }

  // The arguments joined with single spaces, without quoting.
  std::string commandLine;
  for (const std::string& argument : m_arguments) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument;
  }

  m_mainUI = std::make_unique<qor::MainUIDelegate>();
  m_mainUI->Create(platform::DataHome() / "quaxel" / "WebKit", m_developer);
  // The close button asks the client, which asks the page; the client's
  // shutdown path ends the application through the termination handler.
  m_mainUI->SetHooks({[this] { fatalError(); }, [] { gClient.ShutdownApp(); },
                      [this](const std::string& action) { OnPageAction(action); }});
  qor::SetClientUserInterface(&gMainUI);
  gClient.SetTerminationHandler([this] { terminate(); });

  qor::SetCommandTableRegistrar(
      static_cast<void (*)(qor::DefaultController&)>(&qor::RegisterCommandTable));
  gController.Init();
  gController.set_js_invoker(&gMainUI);
  m_mainUI->setController(&gController);

  const CStringW wide(commandLine.c_str());
  const HRESULT result = gClient.Init(wide.GetString(), &gController);
  if (result < 0) {
    qor::LogQorErrorString(L"Failed to init CClientMac.  hr=0x%8x", static_cast<unsigned>(result));
    fatalError();
    exitCode = m_exitCode;
    return false;
  }
  qor::WorkspaceChangeNotifier::Register();
  qor::VolumeNotifier::Register();
  exitCode = 0;
  return true;
}

void QuaxelAppDelegate::applicationShouldTerminate() {
  if (m_terminated) return;
  m_terminated = true;
  gClient.SetTerminationHandler(nullptr);
  // Before the client goes: no session or volume change reaches it after.
  qor::WorkspaceChangeNotifier::Unregister();
  qor::VolumeNotifier::Unregister();
  if (!m_terminateNow) {
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    if (m_mainUI) m_mainUI->windowFrame(x, y, width, height);
    if (qor::CPreferences* preferences = qor::CPreferences::GetInstance()) {
      preferences->SetWindowPosition(x, y, width, height);
    }
    gClient.Shutdown();
  }
  gController.set_js_invoker(nullptr);
  if (m_mainUI) m_mainUI->setController(nullptr);
  qor::SetClientUserInterface(nullptr);
  m_mainUI.reset();
  m_activateChannel.reset();
}

void QuaxelAppDelegate::fatalError() {
  if (m_fatalShown) return;
  m_fatalShown = true;
  const std::string title = LocalizedString("104");
  const std::string message = LocalizedString("105");
  const std::string button = LocalizedString("141");
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  qor::LogQorErrorString(L"fatalError:  Terminating app.");
  m_terminateNow = true;
  m_exitCode = 1;
  terminate();
}

void QuaxelAppDelegate::terminate() {
  platform::QuitMainLoop();
}

void QuaxelAppDelegate::OnPageAction(const std::string& action) {
  if (action != "startup" || m_screenshot.empty() || m_screenshotArmed) return;
  m_screenshotArmed = true;
  // A second for the page to draw what the start-up brought.
  g_timeout_add_seconds(
      1,
      [](gpointer self) -> gboolean {
        auto* delegate = static_cast<QuaxelAppDelegate*>(self);
        if (qor::MainUIDelegate* window = qor::MainUIDelegate::sharedInstance()) {
          const std::filesystem::path png = delegate->m_screenshot;
          window->SaveSnapshot(png, [png](bool saved) {
            if (saved) {
              std::printf("%s\n", png.c_str());
            } else {
              std::fprintf(stderr, "quaxel: the screenshot could not be saved\n");
            }
            std::fflush(stdout);
          });
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean OnSignal(gpointer delegate) {
  static_cast<QuaxelAppDelegate*>(delegate)->terminate();
  return G_SOURCE_CONTINUE;
}

// The HTTP library is set up once for the whole process, before any thread
// starts, and cleaned up after the application has ended.
class HttpLibrary {
 public:
  HttpLibrary() { curl_global_init(CURL_GLOBAL_ALL); }
  ~HttpLibrary() { curl_global_cleanup(); }
  HttpLibrary(const HttpLibrary&) = delete;
  HttpLibrary& operator=(const HttpLibrary&) = delete;
};

int RunApplication(int argc, char** argv) {
  std::vector<std::string> arguments;
  std::filesystem::path screenshot;
  bool developer = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--developer") == 0) {
      developer = true;
      continue;
    }
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc) {
        PrintUsage(stderr);
        return 2;
      }
      screenshot = std::filesystem::absolute(argv[++i]);
      continue;
    }
    arguments.emplace_back(argv[i]);
  }
  if (arguments.size() == 1 && arguments[0] == "--help") {
    PrintUsage(stdout);
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    PrintVersion();
    return 0;
  }

  qor::LoadLocalizedStrings();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: %s\n", LocalizedString("104").c_str(),
                 LocalizedString("105").c_str());
    return 1;
  }

  QuaxelAppDelegate delegate(std::move(arguments), std::move(screenshot), developer);
  int exitCode = 0;
  if (delegate.applicationDidFinishLaunching(exitCode)) {
    const guint term = g_unix_signal_add(SIGTERM, OnSignal, &delegate);
    const guint interrupt = g_unix_signal_add(SIGINT, OnSignal, &delegate);
    platform::RunMainLoop();
    g_source_remove(term);
    g_source_remove(interrupt);
    exitCode = delegate.exitCode();
  }
  delegate.applicationShouldTerminate();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const HttpLibrary http;
    return RunApplication(argc, argv);
  } catch (const std::exception& error) {
    std::printf("main:  unhandled standard exception: %s\n", error.what());
    std::fflush(stdout);
    throw std::exception(error);
  } catch (...) {
    std::printf("main:  unhandled exception\n");
    std::fflush(stdout);
    throw;
  }
}
