#include "platform/main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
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
  std::thread worker([] {
    // Wait until the loop is running, then stop it from this thread.
    std::this_thread::sleep_for(50ms);
    qor::platform::QuitMainLoop();
  });
  bool served = false;
  InvokeOnMain([&] { served = true; });
  qor::platform::RunMainLoop();
  worker.join();
  EXPECT_TRUE(served);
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
  std::thread([] {
    qor::runEventLoopFor(5);
    qor::processNextThreadsafeMessageEventWithin(5);
  }).join();
}

}  // namespace
