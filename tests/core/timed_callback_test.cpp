/*
 * Checks one-shot timers that call a receiver back from the main loop: when they fire, how they
 * are replaced or cancelled, and how a manager becomes the registered instance. Arming only
 * schedules; a callback comes when the test runs the loop. Each test therefore arms, runs the loop
 * until something fires or time is up, and often runs it a little longer to catch a callback that
 * should not come.
 */
#include "core/timed_callback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/main_loop.h"
#include "support/singleton_test_access.h"
#include "threadsafe_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qor::CTimedCallbackManager;
using qor::platform::RunMainLoopFor;
using qor::platform::RunMainLoopUntil;
using qor::test::kGenerousWait;

class Receiver : public qor::ITimedCallbackReceiver {
 public:
  void OnTimerCallback(int id) override {
    // Recorded before onFire is called, so a handler that looks at `fired` already finds the
    // current callback in it.
    fired.push_back({id, Clock::now()});
    if (onFire) onFire(id);
  }
  struct Firing {
    int id;
    Clock::time_point at;
  };
  std::vector<Firing> fired;
  // Optional; an empty function is skipped.
  std::function<void(int)> onFire;
};

class TimedCallbackTest : public ::testing::Test {
 protected:
  // Init answers 1 when the manager also got its name published, and 0 when it is registered
  // without it.
  void SetUp() override { ASSERT_EQ(manager.Init(), 1); }
  void TearDown() override { manager.Shutdown(); }

  // Has to stay above `manager`: members are built in order and destroyed in reverse, so this one
  // surrounds the manager's whole lifetime.
  qor::testing::ScopedSingletonReset<CTimedCallbackManager> reset;
  CTimedCallbackManager manager;
};

TEST_F(TimedCallbackTest, InitRegistersTheInstanceOnce) {
  EXPECT_EQ(CTimedCallbackManager::GetInstance(), &manager);
  EXPECT_EQ(manager.GetId(), "TimedCallbackManager");
  CTimedCallbackManager second;
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(CTimedCallbackManager::GetInstance(), &manager);
}

TEST(TimedCallbackInitTest, PublicationFailureIsNotAFailure) {
  qor::testing::ScopedSingletonReset<CTimedCallbackManager> reset;
  // Occupies the name the manager wants, so its publication fails. The manager must still become
  // the instance, and only the return value tells the difference.
  qor::CThreadsafeMessageReceiver holder;
  ASSERT_TRUE(holder.Init("TimedCallbackManager"));
  CTimedCallbackManager manager;
  EXPECT_EQ(manager.Init(), 0);
  EXPECT_EQ(CTimedCallbackManager::GetInstance(), &manager);
}

TEST_F(TimedCallbackTest, ATimerFiresOnceOnTheMainThreadWithItsId) {
  Receiver receiver;
  bool onMain = false;
  receiver.onFire = [&](int) { onMain = qor::platform::IsMainThread(); };
  manager.SetCallbackTimer(7, 10, receiver);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !receiver.fired.empty(); }, kGenerousWait));
  // The timer was armed for 10 ms. A repeating one would fire several more times during these 50
  // ms.
  RunMainLoopFor(50ms);
  ASSERT_EQ(receiver.fired.size(), 1u);
  EXPECT_EQ(receiver.fired[0].id, 7);
  EXPECT_TRUE(onMain);
}

TEST_F(TimedCallbackTest, IntervalZeroFiresAtTheNextPassOfTheLoop) {
  Receiver receiver;
  manager.SetCallbackTimer(1, 0, receiver);
  // Even with interval 0, the callback must not run inside SetCallbackTimer itself.
  EXPECT_TRUE(receiver.fired.empty());
  ASSERT_TRUE(RunMainLoopUntil([&] { return !receiver.fired.empty(); }, kGenerousWait));
}

// Re-arming replaces the pending timer: one callback, after the new interval
// counted from the re-arming.
TEST_F(TimedCallbackTest, ReArmingReplacesThePendingTimer) {
  Receiver receiver;
  manager.SetCallbackTimer(5, 20, receiver);
  // Read before the re-arming, so the measured time can only be longer than the real wait, and the
  // check for 150 ms can't fail by a hair. The replaced 20 ms timer would fail it clearly.
  const auto rearmed = Clock::now();
  manager.SetCallbackTimer(5, 150, receiver);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !receiver.fired.empty(); }, kGenerousWait));
  EXPECT_GE(receiver.fired[0].at - rearmed, 150ms);
  RunMainLoopFor(100ms);
  EXPECT_EQ(receiver.fired.size(), 1u);
}

TEST_F(TimedCallbackTest, AReceiverReArmsItsTimerInsideTheCallback) {
  Receiver receiver;
  receiver.onFire = [&](int id) {
    // The first and second callbacks arm the timer again, the third does not. The new timer uses
    // the same id, so tidying up after the callback must not remove it.
    if (receiver.fired.size() < 3) manager.SetCallbackTimer(id, 5, receiver);
  };
  manager.SetCallbackTimer(4, 5, receiver);
  ASSERT_TRUE(RunMainLoopUntil([&] { return receiver.fired.size() == 3; }, kGenerousWait));
  RunMainLoopFor(50ms);
  EXPECT_EQ(receiver.fired.size(), 3u);
}

TEST_F(TimedCallbackTest, KillCancelsAPendingTimerAndIgnoresOthers) {
  Receiver receiver;
  manager.KillCallbackTimer(3, receiver);  // never armed
  manager.SetCallbackTimer(3, 0, receiver);
  manager.KillCallbackTimer(3, receiver);
  // Serves as a marker: timer 3 had the same interval and was armed earlier, so if the kill had
  // failed, its callback would turn up by the time this one has fired and the extra 50 ms have
  // passed.
  manager.SetCallbackTimer(8, 0, receiver);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !receiver.fired.empty(); }, kGenerousWait));
  manager.KillCallbackTimer(8, receiver);  // fired already
  RunMainLoopFor(50ms);
  ASSERT_EQ(receiver.fired.size(), 1u);
  EXPECT_EQ(receiver.fired[0].id, 8);
}

TEST_F(TimedCallbackTest, NothingFiresAfterShutdown) {
  Receiver receiver;
  manager.SetCallbackTimer(1, 0, receiver);
  manager.SetCallbackTimer(2, 20, receiver);
  // The loop has not run since the timers were armed, so both are still pending. TearDown calls
  // Shutdown again, which means a second call has to be harmless.
  EXPECT_EQ(manager.Shutdown(), S_OK);
  EXPECT_EQ(manager.GetId(), "");
  RunMainLoopFor(100ms);
  EXPECT_TRUE(receiver.fired.empty());
}

TEST_F(TimedCallbackTest, DestroyingTheManagerCancelsItsTimers) {
  Receiver receiver;
  {
    // Init is never called on this manager, so cancelling must depend on its destructor and not on
    // registration or Shutdown.
    CTimedCallbackManager unregistered;
    unregistered.SetCallbackTimer(1, 0, receiver);
  }
  RunMainLoopFor(50ms);
  EXPECT_TRUE(receiver.fired.empty());
}

// Timers are told apart by receiver and number together, so two receivers
// that choose the same number both get their callback.
TEST_F(TimedCallbackTest, TwoReceiversWithTheSameNumberBothFire) {
  Receiver messenger;
  Receiver client;
  manager.SetCallbackTimer(126, 10, messenger);
  manager.SetCallbackTimer(126, 10, client);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !messenger.fired.empty() && !client.fired.empty(); },
                               kGenerousWait));

  // Killing one receiver's timer leaves the other's alone.
  manager.SetCallbackTimer(126, 10, messenger);
  manager.SetCallbackTimer(126, 10, client);
  manager.KillCallbackTimer(126, messenger);
  ASSERT_TRUE(RunMainLoopUntil([&] { return client.fired.size() == 2; }, kGenerousWait));
  RunMainLoopFor(50ms);
  EXPECT_EQ(messenger.fired.size(), 1u);
}

TEST_F(TimedCallbackTest, ACallbackMayKillAnotherPendingTimer) {
  Receiver receiver;
  receiver.onFire = [&](int id) {
    if (id == 1) manager.KillCallbackTimer(2, receiver);
  };
  manager.SetCallbackTimer(1, 0, receiver);
  // The interval leaves time for timer 1 to fire first and cancel this one; the 200 ms run below
  // goes well past the moment it would have fired.
  manager.SetCallbackTimer(2, 100, receiver);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !receiver.fired.empty(); }, kGenerousWait));
  RunMainLoopFor(200ms);
  ASSERT_EQ(receiver.fired.size(), 1u);
  EXPECT_EQ(receiver.fired[0].id, 1);
}

}  // namespace
