/*
 * Runs a second thread against locks held by the first to check who is kept out and when they get
 * in, then checks how a thread object starts and stops its function. Blocking is shown by a short
 * wait that must time out, and progress by a long wait that must succeed. Named locks are probed
 * from a separate thread wherever exclusion matters, because the holding thread is let in again.
 */
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// How long a test looks for something that must not happen (a blocked thread
// getting through). Too short only makes a broken lock less likely to be seen;
// it never fails a working one.
constexpr auto kStillBlocked = 50ms;
// How long a test waits for something that must happen.
constexpr auto kGenerous = 10s;

// Runs `body` on another thread and reports when it has finished.
class Background {
 public:
  // The async policy forces a real thread; a deferred task would never start, since only timed
  // waits are made on it. The bodies capture test locals by reference, so a Background must be
  // declared after whatever its body uses.
  template <class F>
  explicit Background(F body) : m_done(std::async(std::launch::async, std::move(body))) {}
  // Waiting does not consume the result, so a test can ask repeatedly, first expecting false and
  // later true.
  bool FinishedWithin(std::chrono::milliseconds wait) {
    return m_done.wait_for(wait) == std::future_status::ready;
  }

 private:
  // A future from std::async blocks in its destructor until the body has returned. A body that
  // stays stuck therefore hangs the test after its expectation has failed.
  std::future<void> m_done;
};

TEST(CriticalSectionTest, UninitializedSectionExcludesNothing) {
  qor::CCriticalSection section;
  section.Lock();
  Background other([&] {
    section.Lock();
    section.Unlock();
  });
  // The first thread still holds its Lock here, so the other one gets through only because locking
  // has no effect before Initialize.
  EXPECT_TRUE(other.FinishedWithin(kGenerous));
  section.Unlock();
}

TEST(CriticalSectionTest, InitializeTwiceSucceedsBothTimes) {
  qor::CCriticalSection section;
  EXPECT_TRUE(section.Initialize());
  EXPECT_TRUE(section.Initialize());
}

TEST(CriticalSectionTest, OwnerLocksTwiceAndOthersWaitForBothUnlocks) {
  qor::CCriticalSection section;
  ASSERT_TRUE(section.Initialize());
  section.Lock();
  section.Lock();
  Background other([&] {
    section.Lock();
    section.Unlock();
  });
  EXPECT_FALSE(other.FinishedWithin(kStillBlocked));
  // Two Locks need two Unlocks. This one leaves a single hold, so the other thread must go on
  // waiting.
  section.Unlock();
  EXPECT_FALSE(other.FinishedWithin(kStillBlocked));
  section.Unlock();
  EXPECT_TRUE(other.FinishedWithin(kGenerous));
}

TEST(SpinLockTest, NullPointersAreIgnored) {
  // Taking "no lock" twice returns at once instead of spinning, and leaves a
  // real lock free.
  volatile int lock = 0;
  Background other([] {
    qor::AcquireExclusiveLock(nullptr);
    qor::AcquireExclusiveLock(nullptr);
    qor::ReleaseExclusiveLock(nullptr);
  });
  EXPECT_TRUE(other.FinishedWithin(kGenerous));
  qor::AcquireExclusiveLock(&lock);
  // The lock word is 1 while taken and 0 while free, which is why a lock variable has to start at
  // zero.
  EXPECT_EQ(lock, 1);
  qor::ReleaseExclusiveLock(&lock);
  EXPECT_EQ(lock, 0);
}

TEST(SpinLockTest, SecondTakerSpinsUntilRelease) {
  volatile int lock = 0;
  qor::AcquireExclusiveLock(&lock);
  EXPECT_EQ(lock, 1);
  Background other([&] {
    qor::AcquireExclusiveLock(&lock);
    qor::ReleaseExclusiveLock(&lock);
  });
  EXPECT_FALSE(other.FinishedWithin(kStillBlocked));
  qor::ReleaseExclusiveLock(&lock);
  EXPECT_TRUE(other.FinishedWithin(kGenerous));
  EXPECT_EQ(lock, 0);
}

TEST(SpinLockTest, GuardsACounterAcrossThreads) {
  volatile int lock = 0;
  long counter = 0;
  auto add = [&] {
    for (int i = 0; i < 20000; ++i) {
      qor::AcquireExclusiveLock(&lock);
      // A plain increment on purpose: if two threads were ever inside together, updates could be
      // lost and the total would fall short of 3 * 20000 = 60000.
      ++counter;
      qor::ReleaseExclusiveLock(&lock);
    }
  };
  std::thread a(add), b(add), c(add);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
  EXPECT_EQ(lock, 0);
}

TEST(GameMutexTest, ZeroTimeoutOnALockHeldElsewhereFailsAtOnce) {
  qor::CGameMutex holder;
  ASSERT_TRUE(holder.WaitForGameMutex(L"Held", 0));
  // Starts as the opposite of the expected result, so that only the call itself can make the test
  // pass. The thread is joined before the value is read, so it need not be atomic.
  bool taken = true;
  std::thread([&] {
    qor::CGameMutex other;
    taken = other.WaitForGameMutex(L"Held", 0);
  }).join();
  EXPECT_FALSE(taken);
}

TEST(GameMutexTest, HolderThreadTakesItAgain) {
  qor::CGameMutex first;
  qor::CGameMutex second;
  ASSERT_TRUE(first.WaitForGameMutex(L"Reentrant", 0));
  // Ownership goes by thread and not by object: a second object on the same thread gets in while
  // the first still holds the name.
  EXPECT_TRUE(second.WaitForGameMutex(L"Reentrant", 0));
}

TEST(GameMutexTest, OtherNamesAreOtherLocks) {
  qor::CGameMutex holder;
  ASSERT_TRUE(holder.WaitForGameMutex(L"One", 0));
  bool taken = false;
  std::thread([&] {
    qor::CGameMutex other;
    taken = other.WaitForGameMutex(L"Two", 0);
  }).join();
  EXPECT_TRUE(taken);
}

TEST(GameMutexTest, WaiterGetsTheLockOnceReleased) {
  qor::CGameMutex holder;
  ASSERT_TRUE(holder.WaitForGameMutex(L"Handover", 0));
  std::atomic<bool> taken{false};
  Background other([&] {
    qor::CGameMutex waiter;
    taken = waiter.WaitForGameMutex(L"Handover", 60000);
  });
  // The waiter may ask before or after this release, and either order must end with it holding the
  // lock. Its own object then releases the lock on the thread that took it.
  holder.ReleaseGameMutex();
  EXPECT_TRUE(other.FinishedWithin(kGenerous));
  EXPECT_TRUE(taken);
}

// An object that waited twice gives back both holds when it releases, so the
// lock does not stay held for the rest of the process.
TEST(GameMutexTest, ReleaseGivesBackEveryHoldOfTheObject) {
  for (const bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "ReleaseGameMutex");
    {
      qor::CGameMutex holder;
      ASSERT_TRUE(holder.WaitForGameMutex(L"Twice", 0));
      ASSERT_TRUE(holder.WaitForGameMutex(L"Twice", 0));
      // In the other round the end of this block destroys the holder with both holds still in
      // place, leaving the release to the destructor.
      if (!byDestructor) holder.ReleaseGameMutex();
    }
    bool taken = false;
    // A fresh thread is needed to see a leftover hold, since this thread would be let in again
    // regardless.
    std::thread([&] {
      qor::CGameMutex other;
      taken = other.WaitForGameMutex(L"Twice", 0);
    }).join();
    EXPECT_TRUE(taken);
  }
}

// Shared between a test and the thread it starts: loops shows that the function is running, and
// returned is set as its last act, so a test can tell whether Stop really waited.
struct ThreadProbe {
  qor::CThread thread;
  std::atomic<bool> returned{false};
  std::atomic<int> loops{0};

  static unsigned int Loop(void* self) {
    auto* probe = static_cast<ThreadProbe*>(self);
    while (!probe->thread.TimeToStop()) {
      ++probe->loops;
      std::this_thread::yield();
    }
    // Give a Stop that does not wait a chance to return first.
    std::this_thread::sleep_for(20ms);
    probe->returned = true;
    return 7;
  }
};

TEST(ThreadTest, StopReturnsAfterTheFunctionAndClearsTheFlag) {
  ThreadProbe probe;
  ASSERT_TRUE(probe.thread.Run(&ThreadProbe::Loop, &probe));
  // The deadline turns a thread that never starts into a failed test instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (probe.loops == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GT(probe.loops, 0) << "the thread never ran";
  EXPECT_FALSE(probe.thread.TimeToStop());
  probe.thread.Stop();
  EXPECT_TRUE(probe.returned);
  // The flag may be cleared only after the function has returned; cleared earlier, the loop could
  // miss the request and run on.
  EXPECT_FALSE(probe.thread.TimeToStop());
}

TEST(ThreadTest, IsNotRestarted) {
  ThreadProbe probe;
  ASSERT_TRUE(probe.thread.Run(&ThreadProbe::Loop, &probe));
  // The refused second Run must leave the first thread under control, so the Stop below still ends
  // it and waits for it.
  EXPECT_FALSE(probe.thread.Run(&ThreadProbe::Loop, &probe));
  probe.thread.Stop();
  EXPECT_TRUE(probe.returned);
}

TEST(ThreadTest, DestroyingARunningThreadStopsIt) {
  std::atomic<bool> returned{false};
  struct Owner {
    qor::CThread thread;
    // Points outside the object because the result is read after the owner, and its thread with
    // it, has been destroyed.
    std::atomic<bool>* returned;
    static unsigned int Loop(void* self) {
      auto* owner = static_cast<Owner*>(self);
      while (!owner->thread.TimeToStop()) std::this_thread::yield();
      *owner->returned = true;
      return 0;
    }
  };
  {
    Owner owner{{}, &returned};
    ASSERT_TRUE(owner.thread.Run(&Owner::Loop, &owner));
  }
  EXPECT_TRUE(returned);
}

}  // namespace
