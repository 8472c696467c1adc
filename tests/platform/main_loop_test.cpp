#include "platform/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qor::platform::ProcessPendingEvents;
using qor::platform::RunMainLoopFor;
using qor::platform::RunMainLoopUntil;
using Clock = std::chrono::steady_clock;

// Queues work on the default main context. (g_main_context_invoke would run it
// at once on a thread that can take the context.)
void InvokeOnMain(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

TEST(MainLoopTest, TestsRunOnTheMainThread) {
  EXPECT_TRUE(qor::platform::IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = qor::platform::IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST(MainLoopTest, QuitFromAWorkerEndsRun) {
  // The first work the loop serves tells the worker that it runs; only then
  // does the worker stop it. A timer stops a loop that never quits, so the
  // test fails instead of waiting for its time-out.
  std::promise<void> running;
  std::future<void> started = running.get_future();
  InvokeOnMain([&] { running.set_value(); });
  std::atomic<bool> quitByWorker{false};
  std::thread worker([&] {
    if (started.wait_for(20s) != std::future_status::ready) return;
    quitByWorker = true;
    qor::platform::QuitMainLoop();
  });
  bool timedOut = false;
  const guint guard = g_timeout_add_seconds(
      30,
      [](gpointer data) {
        *static_cast<bool*>(data) = true;
        qor::platform::QuitMainLoop();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  qor::platform::RunMainLoop();
  worker.join();
  if (!timedOut) g_source_remove(guard);
  EXPECT_TRUE(quitByWorker);
  EXPECT_FALSE(timedOut);
}

TEST(MainLoopTest, WorkPostedFromAWorkerRunsOnTheMainThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      InvokeOnMain([&, i] {
        allOnMain = allOnMain && qor::platform::IsMainThread();
        order.push_back(i);
      });
    }
  });
  worker.join();
  ASSERT_TRUE(RunMainLoopUntil([&] { return order.size() == 100; }, 5s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnMain);
}

TEST(MainLoopTest, RunForWaitsAboutTheTimeAndServesEvents) {
  bool served = false;
  InvokeOnMain([&] { served = true; });
  const auto start = Clock::now();
  RunMainLoopFor(60ms);
  EXPECT_GE(Clock::now() - start, 55ms);
  EXPECT_TRUE(served);
}

TEST(MainLoopTest, RunUntilGivesUpAtTheTimeout) {
  EXPECT_FALSE(RunMainLoopUntil([] { return false; }, 20ms));
  EXPECT_TRUE(RunMainLoopUntil([] { return true; }, 0ms));
}

TEST(MainLoopTest, ProcessPendingEventsDoesNotWait) {
  int served = 0;
  for (int i = 0; i < 3; ++i) InvokeOnMain([&] { ++served; });
  ProcessPendingEvents();
  EXPECT_EQ(served, 3);
  ProcessPendingEvents();  // nothing pending: returns at once
}

TEST(RunLoopHelpersTest, RunEventLoopForServesTheCallingThreadsLoop) {
  bool served = false;
  InvokeOnMain([&] { served = true; });
  qor::runEventLoopFor(10);
  EXPECT_TRUE(served);
}

TEST(RunLoopHelpersTest, ProcessNextEventWaitsAtMostTheGivenTime) {
  const auto start = Clock::now();
  qor::processNextThreadsafeMessageEventWithin(30);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 25ms);
  EXPECT_LT(waited, 2s);

  bool served = false;
  InvokeOnMain([&] { served = true; });
  qor::processNextThreadsafeMessageEventWithin(5000);
  EXPECT_TRUE(served) << "an event that is ready is handled without waiting out the time";
}

TEST(RunLoopHelpersTest, ThreadWithoutALoopOnlyWaits) {
  // Work queued on the main context stays there: the worker has no loop of
  // its own, so it only waits out the time.
  bool served = false;
  InvokeOnMain([&] { served = true; });
  Clock::duration waited{};
  std::thread([&] {
    const auto start = Clock::now();
    qor::runEventLoopFor(5);
    qor::processNextThreadsafeMessageEventWithin(5);
    waited = Clock::now() - start;
  }).join();
  EXPECT_GE(waited, 9ms);
  EXPECT_FALSE(served);
  ProcessPendingEvents();
  EXPECT_TRUE(served);
}

}  // namespace
