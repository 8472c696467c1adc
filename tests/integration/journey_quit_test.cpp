// Journeys that quit Quaxel through the window's close (the window manager's
// Alt+F4), which asks the page; the user confirms, and the program ends in
// order with status 0 and no sanitizer report.
//  - While a game it started runs: the game lives on and ends after the
//    program; the next start finds the game installed, and it plays.
//  - While the store hangs a game's manifest request and another game's
//    download: the program ends within 2 s all the same, and the next start
//    resumes the download from the bytes it kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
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

  // Closes the window and confirms the page's question: the time from the
  // confirmation until the process ended, if it ended within `deadline`.
  std::optional<std::chrono::milliseconds> QuitThroughTheWindow(Deadline deadline) {
    Journey& journey = *m_journey;
    if (!CloseWindow(journey.quaxel()->pid()) || !journey.WaitFor("#shutdown-confirm", "", 30s)) {
      return std::nullopt;
    }
    journey.Screenshot("quit-asked");
    const auto confirmed = std::chrono::steady_clock::now();
    if (!journey.Click("#shutdown-confirm")) return std::nullopt;
    const std::optional<int> status = journey.quaxel()->WaitForExit(deadline);
    if (!status.has_value()) return std::nullopt;
    EXPECT_EQ(*status, 0) << journey.quaxel()->Errors();
    for (const char* report : {"Sanitizer", "runtime error"}) {
      EXPECT_EQ(journey.quaxel()->Errors().find(report), std::string::npos)
          << journey.quaxel()->Errors();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 confirmed);
  }

  std::unique_ptr<Journey> m_journey;
  std::unique_ptr<Process> m_windowManager;
  int m_xdo = 0;
};

// The store's logged requests, each one JSON object.
std::vector<Json> StoreRequests(const Journey& journey) {
  std::vector<Json> all;
  std::istringstream lines(journey.StoreRequests());
  for (std::string line; std::getline(lines, line);) {
    Json request = Json::parse(line, nullptr, false);
    if (request.is_object()) all.push_back(std::move(request));
  }
  return all;
}

// The Range header of every GET of the file `name` ("" for none), in order.
std::vector<std::string> RangesOf(const Journey& journey, const std::string& name) {
  std::vector<std::string> ranges;
  for (const Json& request : StoreRequests(journey)) {
    const std::string path = request.value("path", "");
    if (request.value("method", "") == "GET" && path.ends_with("/" + name)) {
      ranges.push_back(request["range"].is_string() ? request["range"].get<std::string>() : "");
    }
  }
  return ranges;
}

bool AskedForManifestOf(const Journey& journey, const std::string& wrapId) {
  for (const Json& request : StoreRequests(journey)) {
    if (request.contains("call") && request["call"].value("method", "") == "qxs.getGameInfo" &&
        request["call"].dump().find(wrapId) != std::string::npos) {
      return true;
    }
  }
  return false;
}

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
  ASSERT_TRUE(QuitThroughTheWindow(120s).has_value()) << journey.Diagnostics();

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

// How soon after the confirmation the program has ended. Under the address
// sanitizer the end itself takes seconds (the leak check walks the browser
// engine's heap); the hung requests would hold the program for a minute, so
// that deadline still tells an aborted request from a waited one.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kQuitDeadline = 20s;
#else
constexpr auto kQuitDeadline = 2s;
#endif

// The multi-segment game's download hangs in its first segment (the store
// holds the body after 1500 bytes) while the other game's manifest request
// hangs (the store answers it after a minute): quitting ends the process
// within 2 s, and the next start takes the download up from its bytes.
TEST_F(QuitJourneyTest, QuitWhileTheStoreHangsAManifestAndADownload) {
  Journey& journey = *m_journey;
  const std::string downloaded = "F1002T1L1";
  const std::string segment = "CafeBistro_Data1.bin";
  const std::string card = road::CardOf(downloaded);
  ASSERT_NO_FATAL_FAILURE(road::Start(journey));

  ASSERT_TRUE(journey.ControlStore("method=file:" + segment + "&hold_after=1500"));
  ASSERT_TRUE(journey.Click("#tab-store"));
  ASSERT_TRUE(journey.WaitFor("#deals .deal", "Bistro", 30s)) << journey.Diagnostics();
  ASSERT_TRUE(journey.Click("#deals .deal[data-wrapping-id=" + downloaded + "] .deal-trial"));
  ASSERT_TRUE(journey.Click("#tab-library"));
  // The page is told of the bytes that arrived before the store held the body.
  ASSERT_TRUE(Eventually(
      [&] {
        const std::optional<Json> messages = journey.Page({{"op", "messages"}}, 5s);
        if (!messages || !messages->is_array()) return false;
        for (const Json& text : *messages) {
          const Json message = Json::parse(text.get<std::string>(), nullptr, false);
          if (message.is_object() && message.value("action", "") == "update_download_progress" &&
              message["params"].value("wrappingID", "") == downloaded &&
              message["params"].value("downloadProgress", 0) >= 1500) {
            return true;
          }
        }
        return false;
      },
      60s))
      << journey.Diagnostics();

  ASSERT_TRUE(
      journey.ControlStore(std::string("method=qxs.getGameInfo&delay=60&wid=") + road::kGameId));
  ASSERT_TRUE(journey.Click("#tab-store"));
  ASSERT_TRUE(journey.Click(std::string("#deals .deal[data-wrapping-id=") + road::kGameId +
                            "] .deal-trial"));
  ASSERT_TRUE(Eventually([&] { return AskedForManifestOf(journey, road::kGameId); }, 30s))
      << journey.Diagnostics();
  journey.Screenshot("hanging");

  const std::optional<std::chrono::milliseconds> took = QuitThroughTheWindow(kQuitDeadline);
  ASSERT_TRUE(took.has_value()) << "the program did not end within "
                                << std::chrono::seconds(kQuitDeadline).count()
                                << " s of the confirmation\n"
                                << journey.Diagnostics();
  std::cout << "[ quit ] the program ended " << took->count()
            << " ms after the user confirmed, with a manifest request and a download hanging\n";

  // The store lets go; the next start takes the download up where it stopped.
  ASSERT_TRUE(journey.ControlStore("method=file:" + segment + "&hold_after="));
  ASSERT_TRUE(journey.ControlStore("reset=1"));
  ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
  ASSERT_TRUE(road::DriveToInstalled(journey, card)) << journey.Diagnostics();
  const std::vector<std::string> ranges = RangesOf(journey, segment);
  ASSERT_EQ(ranges.size(), 2u) << journey.Diagnostics();
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=1500-");
}

}  // namespace
}  // namespace qor::journey
