// The stall watchdog on the main run loop.
#include "net/download_timeout_timer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "net/download.h"
#include "platform/main_loop.h"

namespace qor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An upper bound only: RunMainLoopUntil returns once its condition holds, so a working timer does
// not take this long.
constexpr auto kTimerPatience = 30s;

TEST(DownloadTimeoutTimerTest, FiresOnceAndMarksTheDownloadTimedOut) {
  CDownload download;
  CDownloadTimeoutTimer timer(1, &download);
  ASSERT_TRUE(
      platform::RunMainLoopUntil([&] { return download.GetTimedoutFlag(); }, kTimerPatience));

  // A fired watchdog stays quiet, even when reset.
  download.SetTimedout(false);
  // The flag was cleared by hand, so only a second firing could set it again, and 1500 ms outlasts
  // the 1 s period.
  timer.Reset();
  platform::RunMainLoopFor(1500ms);
  EXPECT_FALSE(download.GetTimedoutFlag());
}

TEST(DownloadTimeoutTimerTest, ResetMovesTheDeadline) {
  CDownload download;
  CDownloadTimeoutTimer timer(1, &download);
  platform::RunMainLoopFor(500ms);
  const Clock::time_point resetAt = Clock::now();
  timer.Reset();
  ASSERT_TRUE(
      platform::RunMainLoopUntil([&] { return download.GetTimedoutFlag(); }, kTimerPatience));
  // Without the reset the timer would fire about 500 ms after resetAt, so a full second shows that
  // the wait began anew.
  EXPECT_GE(Clock::now() - resetAt, 1s);
}

TEST(DownloadTimeoutTimerTest, DestroyedWatchdogNeverFires) {
  CDownload download;
  { CDownloadTimeoutTimer timer(1, &download); }
  platform::RunMainLoopFor(1500ms);
  EXPECT_FALSE(download.GetTimedoutFlag());
}

}  // namespace
}  // namespace qor
