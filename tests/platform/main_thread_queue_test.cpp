/*
 * Posts messages to named mailboxes, mostly from worker threads, and checks what the main loop
 * then does with them. Messages are Note objects that count their own destruction, and Recorder
 * mailboxes collect the values they are handed. A test registers a Recorder under a name of its
 * own, posts, and then runs the loop, either until a condition holds or through Drain, which waits
 * for a marker queued behind everything else. Each Recorder is declared before its registration,
 * so the name is given up before the Recorder is destroyed.
 */
#include "platform/main_thread_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace {

using namespace std::chrono_literals;
using qor::platform::MailboxRegistration;
using qor::platform::PostToMailbox;
using qor::platform::QueuedMessage;
using qor::platform::RegisterMailbox;
using qor::platform::RunMainLoopUntil;

constexpr auto kGenerous = 10s;

// Counts its own destruction and where it happened.
struct Note : QueuedMessage {
  // Both counters may be null, which turns that count off. The Note only borrows them, so they
  // have to live until the queue has destroyed it.
  Note(int value, std::atomic<int>* destroyed, std::atomic<int>* destroyedOffMain = nullptr)
      : value(value), destroyed(destroyed), destroyedOffMain(destroyedOffMain) {}
  ~Note() override {
    if (destroyed) ++*destroyed;
    if (destroyedOffMain && !qor::platform::IsMainThread()) ++*destroyedOffMain;
  }
  int value;
  std::atomic<int>* destroyed;
  std::atomic<int>* destroyedOffMain;
};

// The plain fields need no lock because delivery is expected on the main thread, where the tests
// also read them. One delivery elsewhere leaves onMain false for good.
struct Recorder : qor::platform::Mailbox {
  void Receive(QueuedMessage& message) override {
    onMain = onMain && qor::platform::IsMainThread();
    // The cast is unchecked, so only Notes may be posted to a name that a Recorder holds.
    values.push_back(static_cast<Note&>(message).value);
    // Runs after the value is stored, so the hook already finds its own message counted in values.
    if (onReceive) onReceive();
  }
  std::vector<int> values;
  bool onMain = true;
  std::function<void()> onReceive;
};

// Posts a marker and runs the loop until it came through, so everything
// posted before it has been delivered or dropped.
void Drain() {
  std::atomic<int> marker{0};
  // No mailbox can be registered under the empty name, so the marker is never received. Its
  // destructor alone raises the count to 1, and posting order puts that after all earlier
  // messages.
  PostToMailbox("", std::make_unique<Note>(0, &marker));
  ASSERT_TRUE(RunMainLoopUntil([&] { return marker == 1; }, kGenerous));
}

TEST(MainThreadQueueTest, DeliversOnTheMainThreadInPostingOrder) {
  Recorder first;
  Recorder second;
  auto firstName = RegisterMailbox("queue-test.order.1", first);
  auto secondName = RegisterMailbox("queue-test.order.2", second);
  ASSERT_TRUE(firstName && secondName);
  std::thread worker([] {
    for (int i = 0; i < 1000; ++i) {
      // Even numbers go to the first mailbox and odd ones to the second, so each gets 500. Number
      // 7, for instance, must end up as second.values[3], since 2 * 3 + 1 = 7.
      PostToMailbox(i % 2 ? "queue-test.order.2" : "queue-test.order.1",
                    std::make_unique<Note>(i, nullptr));
    }
  });
  worker.join();
  ASSERT_TRUE(RunMainLoopUntil([&] { return first.values.size() + second.values.size() == 1000; },
                               kGenerous));
  for (std::size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(first.values[i], static_cast<int>(2 * i));
    EXPECT_EQ(second.values[i], static_cast<int>(2 * i + 1));
  }
  EXPECT_TRUE(first.onMain && second.onMain);
}

TEST(MainThreadQueueTest, MessagesAreDestroyedOnTheMainThreadDeliveredOrNot) {
  Recorder recorder;
  auto registration = RegisterMailbox("queue-test.destroy", recorder);
  std::atomic<int> destroyed{0};
  std::atomic<int> offMain{0};
  std::thread([&] {
    PostToMailbox("queue-test.destroy", std::make_unique<Note>(1, &destroyed, &offMain));
    PostToMailbox("queue-test.nobody", std::make_unique<Note>(2, &destroyed, &offMain));
    PostToMailbox("", std::make_unique<Note>(3, &destroyed, &offMain));
  }).join();
  // The worker is done but the loop has not run yet. Even the messages nobody can receive must
  // still exist, because dropping them at the post would destroy them on the worker.
  EXPECT_EQ(destroyed, 0);
  Drain();
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(offMain, 0);
  EXPECT_EQ(recorder.values, std::vector<int>{1});
}

TEST(MainThreadQueueTest, TheNameIsLookedUpAtDelivery) {
  std::atomic<int> destroyed{0};
  {
    // This mailbox and its name are gone before the loop runs. Message 1 waits in the queue and
    // goes to the mailbox that holds the name by then, so later receives both 1 and 2.
    Recorder gone;
    auto registration = RegisterMailbox("queue-test.late", gone);
    PostToMailbox("queue-test.late", std::make_unique<Note>(1, &destroyed));
  }
  Recorder later;
  auto registration = RegisterMailbox("queue-test.late", later);
  PostToMailbox("queue-test.late", std::make_unique<Note>(2, &destroyed));
  Drain();
  EXPECT_EQ(destroyed, 2);
  // Both posts found the mailbox published when their turn came.
  EXPECT_EQ(later.values, (std::vector<int>{1, 2}));
}

TEST(MainThreadQueueTest, AMessageToANameGivenUpIsDropped) {
  std::atomic<int> destroyed{0};
  Recorder recorder;
  auto registration = RegisterMailbox("queue-test.given-up", recorder);
  PostToMailbox("queue-test.given-up", std::make_unique<Note>(1, &destroyed));
  // Gives the name up while the message is still queued. The Recorder itself stays alive, so a
  // wrong delivery would show up in its values.
  registration.reset();
  Drain();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(recorder.values.empty());
}

TEST(MainThreadQueueTest, ANameIsPublishedOnceAtATime) {
  Recorder first;
  Recorder second;
  EXPECT_EQ(RegisterMailbox("", first), nullptr);
  auto registration = RegisterMailbox("queue-test.taken", first);
  ASSERT_NE(registration, nullptr);
  EXPECT_EQ(registration->name(), "queue-test.taken");
  EXPECT_EQ(RegisterMailbox("queue-test.taken", second), nullptr);
  registration.reset();
  // The returned registration is not kept, so it ends with this statement, before second goes out
  // of scope.
  EXPECT_NE(RegisterMailbox("queue-test.taken", second), nullptr);
}

TEST(MainThreadQueueTest, AHandlerWaitingInANestedLoopStillGetsLaterMessages) {
  Recorder recorder;
  auto registration = RegisterMailbox("queue-test.nested", recorder);
  bool nestedSawSecond = false;
  recorder.onReceive = [&] {
    // Only the first message opens a nested loop. When the second arrives, values holds two
    // entries and the hook returns at once.
    if (recorder.values.size() != 1) return;
    // The first Receive is still on the stack here, so this succeeds only if the queue can deliver
    // again from within a delivery.
    nestedSawSecond = RunMainLoopUntil([&] { return recorder.values.size() == 2; }, kGenerous);
  };
  std::thread([] {
    PostToMailbox("queue-test.nested", std::make_unique<Note>(1, nullptr));
    PostToMailbox("queue-test.nested", std::make_unique<Note>(2, nullptr));
  }).join();
  ASSERT_TRUE(RunMainLoopUntil([&] { return recorder.values.size() == 2; }, kGenerous));
  EXPECT_TRUE(nestedSawSecond);
  EXPECT_EQ(recorder.values, (std::vector<int>{1, 2}));
}

// Set while the main context waits in poll with nothing ready (a wait that
// may block), by the poll function below.
std::atomic<bool> g_mainLoopAsleep{false};

// GLib passes 0 for a poll that must not block and -1 for one without a limit, so any value but 0
// counts as sleep. The flag is cleared as soon as the poll returns, for whatever reason.
gint PollNotingSleep(GPollFD* fds, guint count, gint timeout) {
  if (timeout != 0) g_mainLoopAsleep = true;
  const gint ready = g_poll(fds, count, timeout);
  g_mainLoopAsleep = false;
  return ready;
}

TEST(MainThreadQueueTest, APostWakesAnIdleLoop) {
  Recorder recorder;
  auto registration = RegisterMailbox("queue-test.wake", recorder);
  GMainContext* context = g_main_context_default();
  const GPollFunc previous = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, PollNotingSleep);
  std::atomic<bool> sawSleep{false};
  std::thread worker([&] {
    // Post only once the loop has found nothing to do and gone to sleep.
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    // The deadline lets the worker finish even if the loop never sleeps. It then posts anyway, and
    // sawSleep reports the failure.
    while (!g_mainLoopAsleep && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // Read before the post, because the post wakes the loop and that clears the flag.
    sawSleep = g_mainLoopAsleep.load();
    PostToMailbox("queue-test.wake", std::make_unique<Note>(1, nullptr));
  });
  EXPECT_TRUE(RunMainLoopUntil([&] { return !recorder.values.empty(); }, kGenerous));
  worker.join();
  // The default context is shared by the whole process, so later tests need its earlier poll
  // function back.
  g_main_context_set_poll_func(context, previous);
  EXPECT_TRUE(sawSleep);
}

}  // namespace
