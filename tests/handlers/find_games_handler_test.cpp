// "findGames" while a download is under way: it answers nothing and tries
// again on its own timer until nothing is in progress, then searches, reloads
// and shows what it found.
#include <gtest/gtest.h>

#include "handlers/game_action_handlers.h"
#include "handlers/game_actions_fixture.h"

namespace qor {
namespace {

using test::GameActionsTest;
using test::json;
using test::kGame;
using namespace std::chrono_literals;
using Messages = std::vector<std::string>;

TEST_F(GameActionsTest, FindGamesWaitsWhileADownloadStallsAndRetriesAfterThePause) {
  // Percent-decoded, the value of file_switches is "stall=20&stall_after=1000"; the encoding keeps
  // it one query parameter.
  UseStore("?file_switches=stall%3D20%26stall_after%3D1000");
  ASSERT_TRUE(Act("downloadNewGame", {{"wrappingID", kGame}}));
  CGameEntry* record = Game();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] { return record->GetGameState() == GAME_STATE_DOWNLOADING; }, 30s));
  m_invoker.texts.clear();

  // Other code may have armed timers already, so the test counts from here.
  const std::size_t before = m_timers.armed.size();
  EXPECT_TRUE(Act("findGames", {{"first", 1}}));
  EXPECT_EQ(Sent(), Messages{});
  EXPECT_FALSE(Journaled("SearchDrivesNow"));
  ASSERT_EQ(m_timers.armed.size(), before + 1);
  // A copy, so that later arming cannot change or invalidate what the checks below compare with.
  const test::RecordingTimers::Armed retry = m_timers.armed.back();
  EXPECT_EQ(retry.id, 0u);
  EXPECT_EQ(retry.milliseconds, 3000u);
  EXPECT_NE(dynamic_cast<FindGamesHandler*>(retry.receiver), nullptr);

  // A second busy call keeps one timer.
  EXPECT_TRUE(Act("findGames", {{"second", 2}}));
  // The pending timers are counted here, not those ever armed: a second request must not leave two
  // retries waiting.
  EXPECT_EQ(m_timers.held.size(), 1u);
  EXPECT_EQ(m_timers.armed.back().receiver, retry.receiver);

  // Firing while the download still runs arms the timer again.
  ASSERT_TRUE(m_timers.Fire(retry.receiver));
  EXPECT_EQ(Sent(), Messages{});
  // Firing used up the pending timer, so the one found here was armed by the retry itself.
  ASSERT_EQ(m_timers.held.size(), 1u);
  EXPECT_EQ(m_timers.held.begin()->second.milliseconds, 3000u);
  EXPECT_FALSE(Journaled("SearchDrivesNow"));

  EXPECT_TRUE(Act("pauseGameDownload", {{"wrappingID", kGame}}));
  // Pausing alone is not enough: the test waits until the tasks have let go of the record before
  // it fires the retry.
  ASSERT_TRUE(WaitForTasksToLetGo(record));
  m_invoker.texts.clear();
  ASSERT_TRUE(m_timers.Fire(retry.receiver));
  EXPECT_TRUE(m_timers.held.empty());
  EXPECT_TRUE(Journaled("SearchDrivesNow"));

  EXPECT_EQ(LastSent("show_overlay")["params"]["gameCount"], 1);
  // The expected text follows the database's flag, inverted, instead of assuming a value for it.
  const std::string ftc = m_db.DoNotShowFirstTimeCoupon() ? "isFTC false" : "isFTC true";
  Messages found;
  for (const std::string& message : Sent()) {
    // Other messages may come in between, so only these three kinds are kept and their order
    // compared. rfind with position 0 is a prefix test.
    if (message == "game_list" || message.rfind("isFTC", 0) == 0 ||
        message == "show_overlay found_games") {
      found.push_back(message);
    }
  }
  EXPECT_EQ(found, (Messages{"game_list", ftc, "show_overlay found_games"}));
}

// The counterpart of the busy case: the search is journaled and the overlay sent within the one
// call, and no timer is left pending.
TEST_F(GameActionsTest, FindGamesWithNothingInProgressShowsTheGamesAtOnce) {
  Insert(kGame, GAME_STATE_INSTALLED);
  EXPECT_TRUE(Act("findGames", json::object()));
  EXPECT_TRUE(Journaled("SearchDrivesNow"));
  EXPECT_EQ(LastSent("show_overlay")["params"]["gameCount"], 1);
  const json list = LastSent("update_game_data");
  EXPECT_FALSE(list.is_null());
  EXPECT_TRUE(m_timers.held.empty());
}

}  // namespace
}  // namespace qor
