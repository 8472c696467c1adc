// The page's cost of handling what the native side sends, against a bare page
// that only parses each message, in one run and the same WebKitGTK view:
// a game list of 1,000 games, then 10,000 download-progress messages through
// event_to_js. Prints the time of each and their ratio (our page / bare page).
// Run it on a display: xvfb-run -a bench/page_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "page_messages.h"
#include "support/page_harness.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr int kGames = 1000;
constexpr int kProgressMessages = 10000;
constexpr int kBatch = 1000;
constexpr int kRuns = 5;

// A script that hands every text to event_to_js and then asks for layout, so
// the time includes what the page makes the engine do.
std::string Feed(const std::vector<std::string>& texts) {
  json array = texts;
  return "(function () { var m = " + array.dump(-1, ' ', true) +
         "; for (var i = 0; i < m.length; i++) event_to_js(m[i]); return "
         "document.body.offsetHeight; })()";
}

struct Times {
  double list = 0;
  double progress = 0;
};

bool RunOnce(qor::test::PageHarness& harness, const std::string& page, Times& out) {
  if (!harness.Load(page) || !harness.WaitUntil([&] { return !harness.Sent().empty(); }))
    return false;
  const std::string list = Feed({bench::GameListMessage(kGames).dump(-1, ' ', true)});
  auto start = Clock::now();
  if (!harness.Evaluate(list, std::chrono::seconds(120))) return false;
  out.list = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<std::string> scripts;
  for (int done = 0; done < kProgressMessages; done += kBatch) {
    std::vector<std::string> texts;
    for (int i = done; i < done + kBatch; ++i) {
      texts.push_back(bench::ProgressMessage(i, kGames).dump());
    }
    scripts.push_back(Feed(texts));
  }
  start = Clock::now();
  for (const std::string& script : scripts) {
    if (!harness.Evaluate(script, std::chrono::seconds(120))) return false;
  }
  out.progress = std::chrono::duration<double>(Clock::now() - start).count();
  return harness.ScriptErrors().empty();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  if (!qor::test::PageHarness::DisplayAvailable()) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  qor::test::PageHarness harness;
  std::vector<double> ourList, ourProgress, bareList, bareProgress;
  for (int run = 0; run < kRuns; ++run) {
    Times ours, bare;
    if (!RunOnce(harness, QUAXEL_PAGE_INDEX, ours) ||
        !RunOnce(harness, QUAXEL_BARE_PAGE_INDEX, bare)) {
      std::fprintf(stderr, "a run failed: no ratio\n");
      for (const std::string& error : harness.ScriptErrors())
        std::fprintf(stderr, "  %s\n", error.c_str());
      return 1;
    }
    ourList.push_back(ours.list);
    ourProgress.push_back(ours.progress);
    bareList.push_back(bare.list);
    bareProgress.push_back(bare.progress);
  }
  const double ol = Median(ourList), bl = Median(bareList), op = Median(ourProgress),
               bp = Median(bareProgress);
  std::printf("game list of %d games: page %.1f ms, bare page %.1f ms, ratio %.2f\n", kGames,
              ol * 1000, bl * 1000, ol / bl);
  std::printf("%d progress messages: page %.1f ms, bare page %.1f ms, ratio %.2f\n",
              kProgressMessages, op * 1000, bp * 1000, op / bp);
  return 0;
}
