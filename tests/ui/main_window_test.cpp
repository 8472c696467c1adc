// The main window's bridge in a real WebKitGTK view on a virtual display:
// what the page may send, what reaches it, and where it may go.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/client.h"
#include "platform/main_loop.h"
#include "platform/open_uri.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "support/demo_store.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "ui/default_controller.h"
#include "ui/main_ui_delegate.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first load starts WebKit's web process, which takes tens of seconds on
// a busy machine.
constexpr auto kFirstLoad = 60s;

// The action the tests send after a step: once it arrives, everything the
// page sent before it has been handled.
constexpr char kSentinel[] = "sentinel";

// Records what the bridge hands over instead of running handlers.
class RecordingController final : public DefaultController {
 public:
  // Counts the sentinel apart from the rest, so `received` holds just what a test's own step made
  // the page send. `value` throws on JSON that is not an object, so this relies on the bridge
  // handing over objects alone.
  bool JavaScriptToNative(nlohmann::json& message) override {
    if (message.value("action", "") == kSentinel) {
      ++sentinels;
    } else {
      received.push_back(message);
    }
    return true;
  }
  std::vector<nlohmann::json> received;
  int sentinels = 0;
};

// Lives outside the fixture because RecordOpen is a free function with no access to it. SetUp
// empties it, as it would otherwise carry addresses from one test into the next.
std::vector<std::string> g_opened;
bool RecordOpen(const std::string& uri) {
  g_opened.push_back(uri);
  return true;
}

// The test page: echoes every message back, and offers the moves the tests
// ask for.
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>t</title></head><body>
<a id="blank" target="_blank" href="">blank</a>
<a id="here" href="">here</a>
<script>
function event_to_js(text) {
  window.external.javascriptToNative(JSON.stringify({action: "echo", params: {text: text}}));
}
function send(value) { window.external.javascriptToNative(value); }
function click(id, href) { var a = document.getElementById(id); a.href = href; a.click(); }
function frame(src) { var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }
</script></body></html>)HTML";

// A page beside it that sends its frame on to `address` at once.
std::string RedirectPage(const std::string& address) {
  // The address goes into the attribute unescaped, so it must contain no quote or markup. The
  // delay of 0 makes the frame move on without any further script.
  return "<!DOCTYPE html><html><head><meta http-equiv=\"refresh\" content=\"0;url=" + address +
         "\"></head><body>moving</body></html>";
}

// Refusals searches the log for this text. If the window words its log line differently, the waits
// for decisions run into their deadline.
constexpr char kRefused[] = "navigation refused";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit reads its switches from the environment, so both are set before the first view
    // exists. The sandbox is turned off for root alone; the compositing switch passes 0 as the
    // last argument and so keeps a value the caller has already set.
    if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(m_store.running());
    // The window's title is the client's string, in the stored language.
    ASSERT_TRUE(LoadLocalizedStrings());
    ASSERT_EQ(m_persistence.Init(), S_OK);
    ASSERT_EQ(m_preferences.Init(), S_OK);
    // The qualified name runs the singleton base's Init itself, without virtual dispatch, even
    // where CClient has an Init of its own.
    ASSERT_EQ(m_client.ISingletonPattern<CClient>::Init(), S_OK);
    m_folder = test::TestHome() / "page";
    fs::create_directories(m_folder);
    // The unnamed stream is closed at the end of the statement, so the page is completely on disk
    // before it is loaded below.
    std::ofstream(m_folder / "index.html") << kPage;
    // Lies beside the page folder, not in it: a real, readable file that the page must still not
    // reach.
    std::ofstream(test::TestHome() / "secret.html") << "<p>outside</p>";
    g_opened.clear();
    m_previousLauncher = platform::SetUriLauncher(&RecordOpen);
    ASSERT_TRUE(m_delegate.Create(test::TestHome() / "WebKit"));
    // The controller and the hooks are in place before the load starts, so messages and failures
    // from the load itself are also recorded.
    m_delegate.setController(&m_controller);
    m_delegate.SetHooks({[this] { ++m_fatal; }, [] {}, [](const std::string&) {}});
    ASSERT_TRUE(m_delegate.loadHTMLDocument((m_folder / "index.html").string()));
    // Being visible stands for a finished first load. The tests may run scripts from here on,
    // since event_to_js and the helpers then exist in the page.
    ASSERT_TRUE(platform::RunMainLoopUntil(
        [&] { return gtk_widget_get_visible(m_delegate.mainWindow()); }, kFirstLoad));
  }
  // GoogleTest calls this also after a skip or a fatal failure in SetUp, so every step here may
  // meet a fixture that is only partly set up.
  void TearDown() override {
    platform::SetUriLauncher(m_previousLauncher);
    m_persistence.Shutdown();
  }

  void Run(const std::string& script) {
    // Returns before the script has run. The -1 means the text ends at its null byte, and with no
    // callback given a script error goes unnoticed here; callers wait for an effect or call Sync.
    webkit_web_view_evaluate_javascript(m_delegate.webView(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Sends the sentinel after what was run and waits until it has arrived.
  void Sync() {
    // Compares with a count taken beforehand, so sentinels from earlier calls cannot end the wait.
    // A failed ASSERT leaves only this helper, not the test that called it.
    const int before = m_controller.sentinels;
    Run(std::string("send('{\"action\":\"") + kSentinel + "\",\"params\":{}}')");
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return m_controller.sentinels > before; }, 10s));
  }
  // Counts over everything captured since the fixture was built, so callers take the number before
  // a step and look at the difference.
  std::size_t Refusals() const {
    const std::vector<std::string> texts = m_log.Texts();
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](const auto& t) {
      return t.find(kRefused) != std::string::npos;
    }));
  }
  // Waits until the window has decided `count` more navigations: refused or
  // handed to the browser.
  bool WaitForDecisions(std::size_t refusedBefore, std::size_t openedBefore, std::size_t count) {
    // The arithmetic is unsigned, so neither count may have dropped below its starting value; a
    // test that clears g_opened passes 0 for it. With 3 refusals before and 5 now, and one address
    // opened since 0, the sum is 5 - 3 + 1 - 0 = 3 decisions.
    return platform::RunMainLoopUntil(
        [&] { return Refusals() - refusedBefore + g_opened.size() - openedBefore >= count; }, 10s);
  }
  bool StillOnThePage() const {
    const char* uri = webkit_web_view_get_uri(m_delegate.webView());
    return uri != nullptr && m_delegate.PageUri() == uri;
  }

  // Members are destroyed in reverse order. The resets stand before the singletons and so outlive
  // them, and the delegate stands after the controller it points to and so goes first.
  testing::ScopedSingletonReset<CPersistenceManager> m_persistenceReset;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  testing::ScopedSingletonReset<CClient> m_clientReset;
  CPersistenceManager m_persistence;
  CPreferences m_preferences;
  CClient m_client;
  test::SystemLogCapture m_log;
  test::DemoStore m_store{test::TestHome() / "store"};
  fs::path m_folder;
  RecordingController m_controller;
  MainUIDelegate m_delegate;
  platform::UriLauncher m_previousLauncher = nullptr;
  int m_fatal = 0;
};

// Without a running client the first load still shows the window: the
// window asks for the client's title only when a client runs.
TEST(MainWindowWithoutClientTest, TheFirstLoadShowsTheWindow) {
  if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // The test means nothing if a client is left over from another test, so that is checked first.
  ASSERT_EQ(CClient::FindInstance(), nullptr);
  const fs::path folder = test::TestHome() / "page-without-client";
  fs::create_directories(folder);
  std::ofstream(folder / "index.html") << "<!DOCTYPE html><p>no client</p>";
  MainUIDelegate window;
  ASSERT_TRUE(window.Create(test::TestHome() / "WebKit-without-client"));
  ASSERT_TRUE(window.loadHTMLDocument((folder / "index.html").string()));
  EXPECT_TRUE(platform::RunMainLoopUntil(
      [&] { return gtk_widget_get_visible(window.mainWindow()); }, kFirstLoad));
}

TEST_F(MainWindowTest, ShownWithTheTitleAfterTheFirstLoad) {
  EXPECT_TRUE(gtk_widget_get_visible(m_delegate.mainWindow()));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(m_delegate.mainWindow())), "Quaxel");
  EXPECT_EQ(m_fatal, 0);
  EXPECT_STREQ(webkit_settings_get_user_agent(webkit_web_view_get_settings(m_delegate.webView())),
               "QORBrowser_Mac");
}

// The two postMessage rows skip the page's helper and pass a JavaScript value instead of a text.
// The object is refused although the same content as a text would be handed over.
TEST_F(MainWindowTest, OnlyTextsThatAreJsonObjectsReachTheController) {
  const struct {
    const char* script;
    bool handed;
  } rows[] = {
      {R"(send('{"action":"a","params":{}}'))", true},
      {R"(send('[1,2]'))", false},
      {R"(send('42'))", false},
      {R"(send('not json'))", false},
      {R"(window.webkit.messageHandlers.quaxel.postMessage({action: "b", params: {}}))", false},
      {R"(window.webkit.messageHandlers.quaxel.postMessage(7))", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    m_controller.received.clear();
    Run(row.script);
    // Without the sentinel, a count of 0 could just mean that the message had not arrived yet.
    Sync();
    EXPECT_EQ(m_controller.received.size(), row.handed ? 1u : 0u);
  }
  bool lengthLogged = false;
  for (const std::string& text : m_log.Texts()) {
    // "not json" is 8 bytes long: the log may tell the length of a bad message but must not repeat
    // its content.
    if (text.find("Failed to parse JSON string of 8 bytes") != std::string::npos) {
      lengthLogged = true;
    }
    EXPECT_EQ(text.find("not json"), std::string::npos);
  }
  EXPECT_TRUE(lengthLogged);
}

TEST_F(MainWindowTest, EveryCharacterComesBackAndTokensStayOutOfTheLog) {
  const std::string marker = "TOKEN-5f2c9a";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a\u2028b", "a\u2028b"},
      {"</script><b>x</b>", "</script><b>x</b>"},
      {"'\"`", "'\"`"},
      {"back\\slash", "back\\slash"},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {marker, marker},
  };
  // In the "caf" row the byte E9 is not valid UTF-8 by itself, so it comes back as the replacement
  // character U+FFFD, the bytes EF BF BD. The other rows return unchanged.
  for (const auto& [sent, expected] : rows) {
    m_controller.received.clear();
    m_delegate.nativeToJavaScript({{"action", "show"}, {"params", {{"token", sent}}}});
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !m_controller.received.empty(); }, 10s));
    // Parsed a second time because event_to_js receives the message as a text, and the page's echo
    // carries that text as a string inside its own message.
    const nlohmann::json echoed =
        nlohmann::json::parse(m_controller.received[0]["params"]["text"].get<std::string>());
    EXPECT_EQ(echoed["params"]["token"], expected);
  }
  for (const std::string& text : m_log.Texts()) EXPECT_EQ(text.find(marker), std::string::npos);
}

TEST_F(MainWindowTest, NoFrameLeavesThePageFolder) {
  const std::string store = m_store.address() + "/files/nothing";
  // The redirecting page is inside the folder, so its frame may load; only its move to the store
  // has to be refused.
  std::ofstream(m_folder / "redirect.html") << RedirectPage(store);
  const std::size_t refused = Refusals();
  Run("frame('" + store + "')");
  Run("frame('redirect.html')");
  Run("location.href = '" + store + "'");
  // Three refusals are due: the direct frame, the redirected frame and the move of the whole page.
  ASSERT_TRUE(WaitForDecisions(refused, 0, 3));
  Sync();
  // An empty request log shows that the addresses were stopped before any request went out, not
  // merely left undisplayed.
  EXPECT_TRUE(m_store.RequestLog().empty());
  EXPECT_TRUE(g_opened.empty());
  EXPECT_TRUE(StillOnThePage());
  EXPECT_EQ(m_fatal, 0);

  const std::string secret = "file://" + (test::TestHome() / "secret.html").string();
  const std::size_t before = Refusals();
  Run("location.href = '" + secret + "'");
  ASSERT_TRUE(WaitForDecisions(before, 0, 1));
  Sync();
  EXPECT_TRUE(StillOnThePage());
  EXPECT_EQ(m_fatal, 0);
}

TEST_F(MainWindowTest, WebLinksGoToTheBrowserAndOthersNowhere) {
  const struct {
    const char* id;
    const char* href;
    bool opened;
  } rows[] = {
      {"blank", "http://example.com/a", true}, {"here", "https://example.com/b", true},
      {"blank", "file:///etc/passwd", false},  {"blank", "mailto:a@example.com", false},
      {"here", "smb://host/share", false},     {"blank", "javascript:alert(1)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.href);
    // Cleared for each row, which is why the wait below takes 0 as the opened count.
    g_opened.clear();
    const std::size_t refused = Refusals();
    Run(std::string("click('") + row.id + "', '" + row.href + "')");
    ASSERT_TRUE(WaitForDecisions(refused, 0, 1));
    Sync();
    // Comparing whole lists also catches an address opened twice.
    EXPECT_EQ(g_opened,
              row.opened ? std::vector<std::string>{row.href} : std::vector<std::string>{});
    EXPECT_TRUE(StillOnThePage());
  }
  EXPECT_EQ(m_fatal, 0);
}

}  // namespace
}  // namespace qor
