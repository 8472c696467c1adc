// The page's update actions through the real controller and command table,
// over the real game update manager and application update, with the
// network switched on or off by a registered client.
#include "handlers/update_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/auto_update.h"
#include "delivery/update_manager.h"
#include "ipc/client_services.h"
#include "page_actions_fixture.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using nlohmann::json;
using test::SystemLogCapture;

class SwitchedNetwork : public IClientServices {
 public:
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
  void SetUp() override {
    PageActionsTest::SetUp();
    RegisterCommandTableForTest();
    ASSERT_EQ(m_updates.Init(&m_controller), S_OK);
    ASSERT_EQ(m_autoUpdate.Init(&m_controller), S_OK);
    m_invoker.texts.clear();
  }
  void Run(const char* action, json params) {
    EXPECT_TRUE(m_controller.HandleJSONAction(action, params));
  }

  SwitchedNetwork m_network;
  testing::ScopedSingletonReset<CUpdateManager> m_updatesReset;
  CUpdateManager m_updates;
  testing::ScopedSingletonReset<CAutoUpdate> m_autoUpdateReset;
  CAutoUpdate m_autoUpdate;
};

TEST_F(UpdateHandlersTest, InstallUpdatesWithoutIdsAsksNothing) {
  for (const json& params : {json::object(), json{{"wrappingIDs", json::array()}},
                             json{{"wrappingIDs", "abc"}}, json{{"wrappingIDs", {"a", 3}}}}) {
    SCOPED_TRACE(params.dump());
    SystemLogCapture log;
    Run("installUpdates", params);
    EXPECT_FALSE(log.Contains("InstallUpdatesHandler"));
    EXPECT_TRUE(m_invoker.texts.empty());
  }
}

TEST_F(UpdateHandlersTest, InstallUpdatesWithoutAGamePlayManagerUndoesTheSelection) {
  // Unknown ids select nothing; the query still goes out and, with no
  // game-play manager to take it, fails and is reported.
  SystemLogCapture log;
  Run("installUpdates", {{"wrappingIDs", {"unknown1", "unknown2"}}});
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
  const Row rows[] = {{json::object(), "key 'wrappingID' not found"},
                      {{{"wrappingID", 7}}, "type must be string, but is number"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params.dump());
    m_invoker.texts.clear();
    SystemLogCapture log;
    Run("ignoreUpdate", row.params);
    EXPECT_TRUE(
        log.Contains(std::string("ERROR_MESSAGE::IgnoreUpdateHandler::Execute - ") + row.reason));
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

TEST_F(UpdateHandlersTest, InstallAndCancelQXUpdateOfflineShowNothing) {
  m_network.online = false;
  Run("installQXUpdate", json::object());
  Run("cancelQXUpdate", json::object());
  EXPECT_TRUE(Targets().empty());
}

}  // namespace
}  // namespace qor
