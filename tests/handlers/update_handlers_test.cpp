// The page's update actions through the real controller and command table,
// over the real game update manager and application update, with the
// network switched on or off by a registered client.
#include "handlers/update_handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "delivery/asset_manifest_download.h"
#include "delivery/auto_update.h"
#include "delivery/update_manager.h"
#include "ipc/client_services.h"
#include "net/web_service_manager.h"
#include "page_actions_fixture.h"
#include "platform/main_loop.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using nlohmann::json;
using test::SystemLogCapture;

// Runs the page's update actions by name through the real controller and judges them by the texts
// the invoker collected and by the system log. SwitchedNetwork registers itself as the client
// services, so its `online` flag decides what the code under test hears about the network.
// UpdateHandlersTest puts the two update managers on top of the page fixture, and
// WebUpdateRequestTest adds a rewritten site configuration and short time limits. The collected
// texts pile up over a test, so a loop clears them before each Run; otherwise Message(0) would
// still be the previous row's.
class SwitchedNetwork : public IClientServices {
 public:
  // Registering returns the services that were there before, which the destructor puts back.
  // `online` is declared ahead of m_previous, so it is already false when this object becomes
  // visible to others.
  SwitchedNetwork() : m_previous(SetClientServices(this)) {}
  ~SwitchedNetwork() { SetClientServices(m_previous); }
  SwitchedNetwork(const SwitchedNetwork&) = delete;
  SwitchedNetwork& operator=(const SwitchedNetwork&) = delete;

  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return online; }

  bool online = false;

 private:
  IClientServices* m_previous;
};

class UpdateHandlersTest : public test::PageActionsTest {
 protected:
  // The managers need the controller from the base SetUp, so that comes first. Clearing the texts
  // last keeps anything sent during setup out of a test's expectations.
  void SetUp() override {
    PageActionsTest::SetUp();
    RegisterCommandTableForTest();
    ASSERT_EQ(m_updates.Init(&m_controller), S_OK);
    ASSERT_EQ(m_autoUpdate.Init(&m_controller), S_OK);
    m_invoker.texts.clear();
  }
  void Run(const char* action, json params) {
    // True does not mean that the action succeeded: the tests whose handler reports an error come
    // through here too.
    EXPECT_TRUE(m_controller.HandleJSONAction(action, params));
  }

  // Declaration order matters. The network is registered before the managers are built and
  // outlives them, and each singleton reset stands before its manager, so it is destroyed after
  // it.
  SwitchedNetwork m_network;
  testing::ScopedSingletonReset<CUpdateManager> m_updatesReset;
  CUpdateManager m_updates;
  testing::ScopedSingletonReset<CAutoUpdate> m_autoUpdateReset;
  CAutoUpdate m_autoUpdate;
};

TEST_F(UpdateHandlersTest, InstallUpdatesWithoutIdsAsksNothing) {
  // A missing key, an empty list, a string in place of a list, and a list with one wrong element.
  // In the last one the 3 stops the whole request; "a" is not sent on alone.
  for (const json& params : {json::object(), json{{"wrappingIDs", json::array()}},
                             json{{"wrappingIDs", "abc"}}, json{{"wrappingIDs", {"a", 3}}}}) {
    SCOPED_TRACE(params.dump());
    SystemLogCapture log;
    Run("installUpdates", params);
    // A query that went out would fail here and be logged under this name, as the next test shows,
    // so a log without the name means that nothing was asked.
    EXPECT_FALSE(log.Contains("InstallUpdatesHandler"));
    EXPECT_TRUE(m_invoker.texts.empty());
  }
}

TEST_F(UpdateHandlersTest, InstallUpdatesWithoutAGamePlayManagerUndoesTheSelection) {
  // Unknown ids select nothing; the query still goes out and, with no
  // game-play manager to take it, fails and is reported.
  SystemLogCapture log;
  Run("installUpdates", {{"wrappingIDs", {"unknown1", "unknown2"}}});
  // -2147467259 is E_FAIL (0x80004005) printed as a signed decimal.
  EXPECT_TRUE(
      log.Contains("ERROR_MESSAGE::InstallUpdatesHandler::Execute() CRequestRunningGameIdMessage "
                   "failed -2147467259"));
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(UpdateHandlersTest, IgnoreUpdateWithoutAnIdShowsTheErrorOverlay) {
  struct Row {
    json params;
    const char* reason;
  };
  // The reasons are the JSON library's own wording without its bracketed exception id, so a change
  // of that wording shows up here.
  const Row rows[] = {{json::object(), "key 'wrappingID' not found"},
                      {{{"wrappingID", 7}}, "type must be string, but is number"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params.dump());
    m_invoker.texts.clear();
    SystemLogCapture log;
    Run("ignoreUpdate", row.params);
    EXPECT_TRUE(
        log.Contains(std::string("ERROR_MESSAGE::IgnoreUpdateHandler::Execute - ") + row.reason));
    // Compared as whole texts in order: the error code has to reach the page before the overlay
    // that shows it.
    EXPECT_EQ(m_invoker.texts, (std::vector<std::string>{
                                   R"({"action":"set_global_error_code","params":{"errorCode":2}})",
                                   R"({"action":"show_overlay","params":{"overlayID":"error"}})"}));
  }
}

TEST_F(UpdateHandlersTest, IgnoreUpdateOfAGameWithoutAnUpdateChangesNothing) {
  Run("ignoreUpdate", {{"wrappingID", "nosuchgame"}});
  EXPECT_TRUE(m_invoker.texts.empty());
  EXPECT_EQ(m_updates.GetUpdateCount(), 0u);
}

TEST_F(UpdateHandlersTest, CheckForGameUpdatesOfflineReportsTheError) {
  m_network.online = false;
  Run("checkForGameUpdates", json::object());
  // Offline, this check reports through an option on the page and opens no overlay, unlike
  // checkForQXUpdates below, though both give 299.
  ASSERT_EQ(Actions(), std::vector<std::string>{"set_options"});
  EXPECT_EQ(Message(0)["params"]["gameUpdatesError"], 299);
  EXPECT_TRUE(Targets().empty());
}

TEST_F(UpdateHandlersTest, CheckForQXUpdatesOfflineShowsTheError) {
  m_network.online = false;
  Run("checkForQXUpdates", json::object());
  std::vector<json> codes;
  for (std::size_t i = 0; i < m_invoker.texts.size(); ++i) {
    if (Message(i)["action"] == "set_global_error_code") codes.push_back(Message(i)["params"]);
  }
  // Stops the test here, since the lines below read the first code and the last action.
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0]["errorCode"], 299);
  EXPECT_EQ(Actions().back(), "show_overlay");
}

TEST_F(UpdateHandlersTest, CheckForQXUpdatesWithoutAServiceShowsNotSetUp) {
  // The site's configuration names no update service.
  m_network.online = true;
  Run("checkForQXUpdates", json::object());
  std::vector<int> codes;
  for (std::size_t i = 0; i < m_invoker.texts.size(); ++i) {
    if (Message(i)["action"] == "set_global_error_code") {
      codes.push_back(Message(i)["params"]["errorCode"]);
    }
  }
  EXPECT_EQ(codes, std::vector<int>{1});
  EXPECT_EQ(Actions().back(), "show_overlay");
}

// A check the store answers shows nothing at once; its outcome reaches the
// page as options when the reply comes.
TEST_F(UpdateHandlersTest, CheckForQXUpdatesSentShowsTheOutcomeWhenTheStoreAnswers) {
  struct Row {
    const char* switches;
    json available;
    int errorCode;
  };
  const Row rows[] = {
      {"?version=99.0.0.0", "yes", 0},
      {"?version=1.0.0.0", "no", 0},
      {"?version=1.2", "error", 2},
      {"?fault=500", "error", 299},
  };
  testing::ScopedSingletonReset<CWebServiceManager> webServicesReset;
  CWebServiceManager webServices;
  ASSERT_EQ(webServices.Init(), S_OK);
  m_network.online = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.switches);
    const std::filesystem::path file = test::TestHome() / "self-update-config.xml";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the new configuration is loaded.
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><AutoUpdate>"
                        << m_store.address() << "/xmlrpc" << row.switches
                        << "</AutoUpdate></Webservices></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    // The old configuration has to go before the singleton is reset and a new one is built in its
    // place.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
    m_invoker.texts.clear();
    Run("checkForQXUpdates", json::object());
    EXPECT_TRUE(m_invoker.texts.empty());
    // The reply is delivered by the main loop, which has not run since the action was sent; that
    // is why the texts were still empty above.
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !m_invoker.texts.empty(); },
                                           std::chrono::seconds(30)));
    ASSERT_EQ(Actions(), std::vector<std::string>{"set_options"});
    EXPECT_EQ(Message(0)["params"]["qxUpdateAvailable"], row.available);
    EXPECT_EQ(Message(0)["params"]["qxUpdateError"], row.errorCode);
  }
  webServices.Shutdown();
}

TEST_F(UpdateHandlersTest, InstallAndCancelQXUpdateOfflineShowNothing) {
  m_network.online = false;
  Run("installQXUpdate", json::object());
  Run("cancelQXUpdate", json::object());
  EXPECT_TRUE(Targets().empty());
}

// "checkWebUpdateRequest" against the store's manifest.
class WebUpdateRequestTest : public UpdateHandlersTest {
 protected:
  void SetUp() override {
    UpdateHandlersTest::SetUp();
    // These limits belong to the class and would outlast the test, so TearDown puts the defaults
    // back.
    CAssetManifestDownload::SetDefaultTimeLimitsForTesting(std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(1500));
  }
  void TearDown() override {
    CAssetManifestDownload::SetDefaultTimeLimitsForTesting({}, {});
    UpdateHandlersTest::TearDown();
  }
  // Points the current site's asset manifest at `address` (none when empty).
  void UseManifest(const std::string& address) {
    const std::filesystem::path file = test::TestHome() / "web-update-config.xml";
    // An empty address leaves the AssetManifest element out altogether instead of writing an empty
    // one.
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Urls>"
                        << (address.empty() ? "" : "<AssetManifest>" + address + "</AssetManifest>")
                        << "</Urls></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }
  // The one reply's params.
  json Reply() {
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(Actions(), std::vector<std::string>{"checkWebUpdateResponse"});
    return Message(0)["params"];
  }
};

TEST_F(WebUpdateRequestTest, RepliesWithTheVersionsOrTheReason) {
  struct Row {
    std::string address;
    std::int64_t since;
    int errorCode;
  };
  const std::string manifest = m_store.address() + "/asset_manifest.xml";
  // The fourth and the last row ask for the same manifest and differ only in the stored
  // modification time: 1767225600 gives 1500, while 0 gives the versions. A refused connection and
  // a manifest of the wrong shape share 1511.
  const Row rows[] = {
      {"", 0, 1},
      {"http://127.0.0.1:1/asset_manifest.xml", 0, 1511},
      {m_store.address() + "/status=404/asset_manifest.xml", 0, 1500},
      {manifest, 1767225600, 1500},
      {m_store.address() + "/shape=array/asset_manifest.xml", 0, 1511},
      {m_store.address() + "/wrong_types=1/asset_manifest.xml", 0, 1500},
      {manifest, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address + " since " + std::to_string(row.since));
    UseManifest(row.address);
    // Set anew for each row, so that no row depends on what the one before left in the
    // preferences.
    CPreferences::GetInstance()->SetAssetLastModified(row.since);
    CPreferences::GetInstance()->SetAssetVersion(CStringW(L"3.5"));
    m_invoker.texts.clear();
    Run("checkWebUpdateRequest", json::object());
    const json reply = Reply();
    EXPECT_EQ(reply["errorCode"], row.errorCode);
    if (row.errorCode == 0) {
      EXPECT_EQ(reply["current"], "3.5");
      EXPECT_EQ(reply["available"], "12.5");
    } else {
      // On an error the version keys are absent, not empty.
      EXPECT_FALSE(reply.contains("current"));
      EXPECT_FALSE(reply.contains("available"));
    }
  }
}

TEST_F(WebUpdateRequestTest, AStalledStoreAnswersWithinTheLimit) {
  UseManifest(m_store.address() + "/delay=10/asset_manifest.xml");
  const auto start = std::chrono::steady_clock::now();
  Run("checkWebUpdateRequest", json::object());
  // The action waits for its answer inside Run, so the time around the call is the whole wait.
  // With limits of 500 and 1500 ms, five seconds leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Reply()["errorCode"], 1511);
}

}  // namespace
}  // namespace qor
