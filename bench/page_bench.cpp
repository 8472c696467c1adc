// The page's cost of handling what the native side sends, against a bare page
// that only parses each message, in one run and the same WebKitGTK view:
// a game list of 1,000 games, then 10,000 download-progress messages through
// event_to_js. Prints the time of each and their ratio (our page / bare page).
// Run it on a display: xvfb-run -a bench/page_bench [other index.html]
// With another page's index.html (an earlier version of the page, say), that
// page runs beside the two as well and its ratio is printed too.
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

int main(int argc, char** argv) {
  if (!qor::test::PageHarness::DisplayAvailable()) {
    std::fprintf(stderr, "no display: run under xvfb-run -a\n");
    return 1;
  }
  std::vector<std::string> pages = {QUAXEL_PAGE_INDEX, QUAXEL_BARE_PAGE_INDEX};
  if (argc > 1) pages.push_back(argv[1]);
  qor::test::PageHarness harness;
  std::vector<std::vector<double>> lists(pages.size()), progress(pages.size());
  for (int run = 0; run < kRuns; ++run) {
    for (size_t p = 0; p < pages.size(); ++p) {
      Times times;
      if (!RunOnce(harness, pages[p], times)) {
        std::fprintf(stderr, "a run of %s failed: no ratio\n", pages[p].c_str());
        for (const std::string& error : harness.ScriptErrors())
          std::fprintf(stderr, "  %s\n", error.c_str());
        return 1;
      }
      lists[p].push_back(times.list);
      progress[p].push_back(times.progress);
    }
  }
  const double bl = Median(lists[1]), bp = Median(progress[1]);
  const char* names[] = {"page", "bare page", "other page"};
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p == 1) continue;
    const double ol = Median(lists[p]), op = Median(progress[p]);
    std::printf("game list of %d games: %s %.1f ms, bare page %.1f ms, ratio %.2f\n", kGames,
                names[p], ol * 1000, bl * 1000, ol / bl);
    std::printf("%d progress messages: %s %.1f ms, bare page %.1f ms, ratio %.2f\n",
                kProgressMessages, names[p], op * 1000, bp * 1000, op / bp);
  }
  return 0;
}
