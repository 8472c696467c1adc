// One round of a whole game from the page's click to a playable bundle: the
// installed program in its window (on the display it is given), a fresh
// profile, the store's deals on the page. The clock starts as the page's
// "Try free" button of the game is clicked and stops when the game's card
// in the library says "Installed"; the bundle's program must then be there.
// The card's state is read all along, so the round also says when the card
// first showed each state (where the time went: download, install, page).
//
// Run by bench/whole_game_click_vs_aria2_unzip.sh, which makes the world
// (store, files server, installed prefix) and names it in the environment:
//   QUAXEL_BENCH_WORLD   folder with prefix/, store/, store-requests.log and
//                        the round's fresh home/, data/, config/, cache/,
//                        run/ (screenshots/ and the logs land there too)
//   QUAXEL_BENCH_STORE   the store's address, "http://127.0.0.1:PORT"
//   QUAXEL_BENCH_GAME    the game's wrap id; QUAXEL_BENCH_NAME its name in
//                        the deals; QUAXEL_BENCH_BUNDLE its bundle's name
//   QUAXEL_BENCH_STALL_METER  (optional) the stall meter's shared object
//                        (bench/stall_meter.cpp), preloaded into the program
// Prints one line: "round: <seconds to Installed> [<state>@<seconds> ...]",
// and with the stall meter a second: "stall: <milliseconds> [<ms>@<s> ...]",
// the longest the program's main loop did not run between the click and
// "Installed", then each stall over 100 ms and when it began.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/journey_harness.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool IsExecutableFile(const fs::path& file) {
  struct stat status {};
  return stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & S_IXUSR) != 0;
}

// The card's state text as the page shows it, without the percentage the
// installation adds ("" while there is no card).
std::string CardState(Journey& journey, const std::string& card) {
  const std::vector<Json> found = journey.Query(card + " .state");
  if (found.empty() || !found.front().contains("text")) return {};
  std::string text = found.front()["text"].get<std::string>();
  const std::size_t space = text.rfind(' ');
  if (!text.empty() && text.back() == '%' && space != std::string::npos) text.resize(space);
  return text;
}

// Preloads the stall meter into the program the journey starts (it inherits
// this process's environment); the meter's log, or nothing without a meter.
std::optional<fs::path> PreloadStallMeter(const fs::path& folder) {
  const std::string meter = Setting("QUAXEL_BENCH_STALL_METER");
  if (meter.empty()) return std::nullopt;
  const fs::path log = folder / "stalls.log";
  fs::remove(log);
  setenv("LD_PRELOAD", meter.c_str(), 1);
  setenv("QUAXEL_STALL_PROGRAM", "quaxel", 1);
  setenv("QUAXEL_STALL_LOG", log.c_str(), 1);
  return log;
}

// The meter's gaps that ended between `from` and `to`: the longest first
// (milliseconds; 0 when none was noted), then each one over 100 ms as
// "<milliseconds>@<seconds after from>", to tell which step it fell in.
std::string Stalls(const fs::path& log, Clock::time_point from, Clock::time_point to) {
  const auto nanoseconds = [](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  };
  std::ifstream in(log);
  long long end = 0;
  long long gap = 0;
  long long longest = 0;
  std::ostringstream long_ones;
  long_ones << std::fixed << std::setprecision(1);
  while (in >> end >> gap) {
    if (end < nanoseconds(from) || end > nanoseconds(to)) continue;
    longest = std::max(longest, gap);
    if (gap > 100'000'000) {
      long_ones << " " << static_cast<double>(gap) / 1e6 << "@"
                << static_cast<double>(end - gap - nanoseconds(from)) / 1e9;
    }
  }
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << static_cast<double>(longest) / 1e6
       << long_ones.str();
  return text.str();
}

TEST(WholeGameClick, Round) {
  const std::string worldFolder = Setting("QUAXEL_BENCH_WORLD");
  const std::string store = Setting("QUAXEL_BENCH_STORE");
  const std::string game = Setting("QUAXEL_BENCH_GAME");
  const std::string name = Setting("QUAXEL_BENCH_NAME");
  const std::string bundle = Setting("QUAXEL_BENCH_BUNDLE");
  ASSERT_FALSE(worldFolder.empty() || store.empty() || game.empty() || name.empty() ||
               bundle.empty())
      << "run by bench/whole_game_click_vs_aria2_unzip.sh";
  const fs::path folder = worldFolder;
  const std::optional<fs::path> stallLog = PreloadStallMeter(folder);
  const Attachment world = Attachment::InFolder(folder, store);
  auto journey = std::make_unique<Journey>("bench", world);
  ASSERT_TRUE(journey->ready());

  // Up to the click, nothing is timed: the start, the empty library, the
  // store's deals.
  ASSERT_TRUE(journey->Open()) << journey->Diagnostics();
  ASSERT_TRUE(journey->WaitFor("#library-empty", "no games yet", 60s)) << journey->Diagnostics();
  ASSERT_TRUE(journey->WaitGone("#overlay-title", "", 30s)) << journey->Diagnostics();
  ASSERT_TRUE(journey->Click("#tab-store"));
  const std::string deal = "#deals .deal[data-wrapping-id=" + game + "]";
  ASSERT_TRUE(journey->WaitFor(deal, name, 30s)) << journey->Diagnostics();

  const std::string card = "#grid .game[data-wrapping-id=" + game + "]";
  const Clock::time_point clicked = Clock::now();
  ASSERT_TRUE(journey->Click(deal + " .deal-trial")) << journey->Diagnostics();
  ASSERT_TRUE(journey->Click("#tab-library"));
  // Each state the card shows, with when it first showed it.
  std::vector<std::pair<std::string, double>> states;
  const Clock::time_point deadline = clicked + 30min;
  bool failed = false;
  while (Clock::now() < deadline) {
    const std::string state = CardState(*journey, card);
    if (!state.empty() && (states.empty() || states.back().first != state)) {
      states.emplace_back(state, SecondsSince(clicked));
    }
    if (state.find("Installed") != std::string::npos) break;
    if (state.find("failed") != std::string::npos) {
      failed = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const double seconds = SecondsSince(clicked);
  // A stall that ends the wait for "Installed" ends a moment after it.
  const Clock::time_point seen = Clock::now() + 1s;
  ASSERT_FALSE(failed) << states.back().first << "\n" << journey->Diagnostics();
  ASSERT_FALSE(states.empty()) << journey->Diagnostics();
  ASSERT_NE(states.back().first.find("Installed"), std::string::npos) << journey->Diagnostics();
  // Playable: the bundle's program is in the games folder.
  const fs::path program = journey->GamesFolder() / (bundle + ".app") / "Contents/MacOS" / bundle;
  EXPECT_TRUE(IsExecutableFile(program)) << program;

  std::ostringstream line;
  line << std::fixed << std::setprecision(3) << "round: " << seconds;
  for (const auto& [state, at] : states) line << " " << state << "@" << at;
  std::cout << line.str() << std::endl;
  if (stallLog) {
    std::cout << "stall: " << Stalls(*stallLog, clicked, seen) << std::endl;
  }
  journey->Screenshot("installed");
  EndJourney(journey, HasFailure());
}

}  // namespace
}  // namespace qor::journey
