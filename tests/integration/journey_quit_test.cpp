// A journey that quits Quaxel while a game it started runs: the window's
// close (the window manager's Alt+F4) asks the page, the user confirms, and
// the program ends in order with status 0 and no sanitizer report while the
// game lives on; the game's end then comes after the program's. The next
// start finds the game's record sound: installed, and it plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "integration/main_road.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QuitJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_journey =
        std::make_unique<Journey>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(m_journey->ready());
    // A window manager, so the window's close is the one a desktop gives.
    const fs::path ready = m_journey->home() / "openbox-ready";
    std::error_code error;
    fs::remove(ready, error);
    m_windowManager = std::make_unique<Process>(
        "openbox", std::vector<std::string>{"--sm-disable", "--startup", "touch " + ready.string()},
        m_journey->home() / "openbox", std::vector<std::string>{});
    ASSERT_TRUE(Eventually([&] { return fs::exists(ready); }, 30s));
  }
  void TearDown() override {
    EndJourney(m_journey, HasFailure());
    m_windowManager.reset();
  }

  // Runs xdotool: its output once it ended with 0.
  std::optional<std::string> Xdo(const std::vector<std::string>& arguments) {
    Process xdo("xdotool", arguments, m_journey->home() / ("xdotool-" + std::to_string(++m_xdo)),
                {});
    if (xdo.WaitForExit(20s) != 0) return std::nullopt;
    return xdo.Output();
  }

  // Activates the program's visible window and presses the window manager's
  // close on it.
  bool CloseWindow(pid_t pid) {
    std::string window;
    Eventually(
        [&] {
          const std::optional<std::string> found =
              Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)});
          std::istringstream lines(found.value_or(""));
          std::getline(lines, window);
          return !window.empty();
        },
        30s);
    return !window.empty() && Xdo({"windowactivate", "--sync", window}).has_value() &&
           Xdo({"key", "alt+F4"}).has_value();
  }

  std::unique_ptr<Journey> m_journey;
  std::unique_ptr<Process> m_windowManager;
  int m_xdo = 0;
};

TEST_F(QuitJourneyTest, QuitWhileAGameRuns) {
  Journey& journey = *m_journey;
  ASSERT_NO_FATAL_FAILURE(road::Start(journey));
  const std::string card = road::InstallTrial(journey, road::kGameId, road::kGameName);
  ASSERT_FALSE(HasFailure());

  // The game starts from its card and tells the page that it runs.
  std::ofstream(journey.GameHoldFile()) << "hold\n";
  const std::size_t before = journey.GameStarts().size();
  ASSERT_TRUE(journey.Click(card + " [data-action=playGame]")) << journey.Diagnostics();
  ASSERT_TRUE(Eventually([&] { return journey.GameStarts().size() > before; }, 60s))
      << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor("#banner-text", std::string(road::kGameName) + " is running.", 90s))
      << journey.Diagnostics();
  ASSERT_TRUE(Eventually([&] { return journey.GameRunning(road::kGameBundle); }, 30s));
  journey.Screenshot("playing");

  // The window's close asks the page; the user quits.
  ASSERT_TRUE(CloseWindow(journey.quaxel()->pid()));
  ASSERT_TRUE(journey.WaitFor("#shutdown-confirm", "", 30s)) << journey.Diagnostics();
  journey.Screenshot("quit-asked");
  journey.Click("#shutdown-confirm");
  const std::optional<int> status = journey.quaxel()->WaitForExit(120s);
  ASSERT_TRUE(status.has_value()) << journey.Diagnostics();
  EXPECT_EQ(*status, 0) << journey.quaxel()->Errors();
  for (const char* report : {"Sanitizer", "runtime error"}) {
    EXPECT_EQ(journey.quaxel()->Errors().find(report), std::string::npos)
        << journey.quaxel()->Errors();
  }

  // The game outlives the program and ends on its own once released.
  EXPECT_TRUE(journey.GameRunning(road::kGameBundle));
  std::error_code error;
  fs::remove(journey.GameHoldFile(), error);
  ASSERT_TRUE(Eventually([&] { return !journey.GameRunning(road::kGameBundle); }, 60s));

  // The next start: the game is installed and plays.
  ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor(card + " .state", "Installed", 60s)) << journey.Diagnostics();
  ASSERT_NO_FATAL_FAILURE(road::Play(journey, card, road::kGameBundle));
}

}  // namespace
}  // namespace qor::journey
