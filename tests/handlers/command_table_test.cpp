// The command table: every action name of the page once, in the bridge's
// order, how its rows become the controller's table (a shared object under two
// names, rows still without a handler, a repeated name), and the link through
// which the controller's Init fills it.
#include "handlers/command_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;
using test::RecordingHandler;

TEST(CommandTableTest, HoldsEveryActionOnceInOrder) {
  // The rows are the bridge's action list (the page tests drive the page with
  // the same list), each name once.
  std::vector<std::string> rows;
  for (const CommandTableRow& row : CommandTable()) rows.push_back(row.action);
  const std::vector<std::string> actions(std::begin(kCommandTableActions),
                                         std::end(kCommandTableActions));
  EXPECT_EQ(rows, actions);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size());
  // Only "ExternalLink" borrows another row's object.
  for (const CommandTableRow& row : CommandTable()) {
    SCOPED_TRACE(row.action);
    EXPECT_STREQ(row.sharesWith, std::string(row.action) == "ExternalLink" ? "openUrl" : nullptr);
  }
}

std::vector<std::weak_ptr<RecordingHandler>> g_made;

std::shared_ptr<Handler> MakeRecording(DefaultController* controller) {
  auto handler = std::make_shared<RecordingHandler>(controller);
  g_made.push_back(handler);
  return handler;
}

class CommandTableRegistrationTest : public ::testing::Test {
 protected:
  CommandTableRegistrationTest() { g_made.clear(); }
  ~CommandTableRegistrationTest() override { SetCommandTableRegistrar(nullptr); }

  bool Run(const std::string& action) {
    json params = json::object();
    return controller.HandleJSONAction(action, params);
  }

  testing::ScopedSingletonReset<TaskManager> resetTaskManager;
  DefaultController controller;
};

TEST_F(CommandTableRegistrationTest, RowsBecomeTableEntries) {
  const CommandTableRow rows[] = {
      {"openUrl", &MakeRecording, nullptr}, {"missing", nullptr, nullptr},
      {"ExternalLink", nullptr, "openUrl"}, {"startup", &MakeRecording, nullptr},
      {"startup", &MakeRecording, nullptr},  // a repeated name keeps the first
  };
  RegisterCommandTable(controller, rows);
  ASSERT_EQ(g_made.size(), 3u);
  EXPECT_TRUE(Run("openUrl"));
  EXPECT_TRUE(Run("ExternalLink"));
  EXPECT_EQ(g_made[0].lock()->calls.size(), 2u);
  EXPECT_FALSE(Run("missing"));
  EXPECT_TRUE(Run("startup"));
  EXPECT_EQ(g_made[1].lock()->calls.size(), 1u);
  EXPECT_TRUE(g_made[2].expired());  // the later one was dropped
}

TEST_F(CommandTableRegistrationTest, InitRunsTheLinkedRegistrar) {
  EXPECT_EQ(SetCommandTableRegistrar(
                [](DefaultController& c) { c.RegisterHandler("startup", MakeRecording(&c)); }),
            nullptr);
  controller.Init();
  EXPECT_TRUE(Run("startup"));
  EXPECT_FALSE(Run("Startup"));
  controller.Shutdown();
}

TEST_F(CommandTableRegistrationTest, ThePageTableRegistersOnlyActionsThatHaveAHandler) {
  SetCommandTableRegistrar(&RegisterCommandTable);
  controller.Init();
  for (const char* action : kCommandTableActions) {
    SCOPED_TRACE(action);
    const bool hasHandler = [&] {
      for (const CommandTableRow& row : CommandTable()) {
        if (std::string(row.action) == action)
          return row.make != nullptr || row.sharesWith != nullptr;
      }
      return false;
    }();
    if (!hasHandler) {
      EXPECT_FALSE(Run(action));
    }
  }
  controller.Shutdown();
}

}  // namespace
}  // namespace qor
