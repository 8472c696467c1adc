/*
 * Runs the main loop around timers with a delay of 0 to check that they fire once, can be
 * cancelled and may be destroyed by their own callback.
 */
#include "platform/one_shot_timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/main_loop.h"

namespace {

using namespace std::chrono_literals;
using qor::platform::OneShotTimer;
using qor::platform::RunMainLoopUntil;

TEST(OneShotTimerTest, FiresOnceAndIsNoLongerPending) {
  int fired = 0;
  OneShotTimer timer(0, [&] { ++fired; });
  EXPECT_TRUE(timer.pending());
  ASSERT_TRUE(RunMainLoopUntil([&] { return fired > 0; }, 10s));
  // Keeps serving events after the first firing, so a timer that repeats would push the count past
  // 1.
  qor::platform::RunMainLoopFor(30ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.pending());
}

TEST(OneShotTimerTest, DestroyingItBeforeItFiresCancelsIt) {
  int fired = 0;
  auto timer = std::make_unique<OneShotTimer>(0, [&] { ++fired; });
  timer.reset();
  qor::platform::RunMainLoopFor(30ms);
  EXPECT_EQ(fired, 0);
}

TEST(OneShotTimerTest, TheCallbackMayDestroyItsTimer) {
  std::unique_ptr<OneShotTimer> timer;
  bool fired = false;
  timer = std::make_unique<OneShotTimer>(0, [&] {
    // The write to fired below still goes through the lambda's captures, so the callable must
    // outlive its timer.
    timer.reset();
    fired = true;
  });
  ASSERT_TRUE(RunMainLoopUntil([&] { return fired; }, 10s));
  EXPECT_EQ(timer, nullptr);
}

}  // namespace
