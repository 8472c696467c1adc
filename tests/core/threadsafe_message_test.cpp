/*
 * Checks who receives a payload posted from another thread, on which thread, in what order, and
 * who frees it. The path under test runs from a sender's post on a worker thread, through the
 * main-thread queue, to a receiver's handler. Nothing is delivered until the test runs that queue,
 * so a test posts, drains and then compares. RecordingReceiver notes what arrived, and Counted
 * payloads add to one shared counter when destroyed; together they show both halves of the
 * ownership rule. A receiver has to be initialised under a free name before posts can reach it.
 */
#include "core/threadsafe_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/task_manager.h"
#include "support/system_log_capture.h"
#include "threadsafe_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using qor::CThreadsafeMessageReceiver;
using qor::CThreadsafeMessageSender;
using qor::IThreadsafeMessagePayload;
using qor::test::DrainMainThreadQueue;
using qor::test::TaskLog;
using qor::test::TestTask;

// Shared by the tests that count, so it is reset in SetUp and again for each case of a loop. It is
// atomic because payloads are created on a worker thread and could be destroyed on either thread.
std::atomic<int> g_payloadsDestroyed{0};

// A payload class that counts its destruction.
template <class Payload>
struct Counted : Payload {
  using Payload::Payload;
  // Runs even when the payload is deleted through an IThreadsafeMessagePayload pointer, since the
  // base destructor is virtual; `override` would not compile otherwise.
  ~Counted() override { ++g_payloadsDestroyed; }
};

// Whether the memory at `address` was freed, where the build can tell:
// AddressSanitizer keeps freed memory poisoned for a while. Elsewhere nullopt.
std::optional<bool> IsFreed([[maybe_unused]] const void* address) {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_address_is_poisoned(address) != 0;
#else
  // Callers test the optional first, so without AddressSanitizer the freed-memory checks are
  // skipped instead of failing.
  return std::nullopt;
#endif
}

// Records what reaches it; every handler answers `answer`.
class RecordingReceiver : public CThreadsafeMessageReceiver {
 public:
  // Holds copies of the values, not the payload pointer: after an answer of true the payload is
  // freed, and the record must outlive it.
  struct Delivery {
    qor::eThreadsafeMessageType type;
    int taskId;
    bool onMainThread;
  };

  // Launch errors and segment ends get no handler here. The ownership test relies on that gap for
  // its "no handler" and "type 5" cases, so registering them would change its expected results.
  explicit RecordingReceiver(bool answer = true) : m_answer(answer) {
    for (auto type :
         {qor::eThreadsafeMessageTaskStart, qor::eThreadsafeMessageTaskComplete,
          qor::eThreadsafeMessageDownloadComplete, qor::eThreadsafeMessageDownloadValidating,
          qor::eThreadsafeMessageGameEnded}) {
      RegisterHandlerFunc(type, &RecordingReceiver::Record);
    }
    // As the download manager does for segment starts.
    RegisterHandlerFunc(qor::eThreadsafeMessageSegmentStart,
                        &CThreadsafeMessageReceiver::OnSegmentStart);
  }

  // Reads what it needs before answering, because the answer decides who owns the payload. The
  // thread check is made here, inside the handler, so it reports the thread that delivered and not
  // the one that posted.
  bool Record(IThreadsafeMessagePayload* payload) {
    deliveries.push_back(
        {payload->GetMessageType(), payload->GetTaskId(), qor::platform::IsMainThread()});
    // An answer of false leaves the payload to the handler, so it is stored here and freed with
    // the vector. Storing it when the answer is true would free it twice.
    if (!m_answer) kept.emplace_back(payload);
    return m_answer;
  }

  std::vector<Delivery> deliveries;
  std::vector<std::unique_ptr<IThreadsafeMessagePayload>> kept;

 private:
  bool m_answer;
};

class ThreadsafeMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { g_payloadsDestroyed = 0; }
  // Runs after the locals of the test body are gone. Emptying the queue here keeps a leftover
  // message from running during the next test and changing its counter.
  void TearDown() override { EXPECT_TRUE(DrainMainThreadQueue()); }

  // Posts from a worker thread, as the system does.
  static void PostFromWorker(qor::IThreadsafeMessageSender& sender,
                             std::function<std::unique_ptr<IThreadsafeMessagePayload>()> make) {
    // `make` runs on the worker too, so payloads are created off the main thread. Joining at once
    // means the post is complete on return: successive calls post in a fixed order, and locals
    // captured by reference stay valid throughout.
    std::thread([&] { sender.PostThreadsafeMessage(make()); }).join();
  }
};

TEST(ThreadsafeMessageTypeTest, NamesOfTheTypes) {
  // The values 7 and 8 are a gap between two named types, so the names can't come from a plain
  // range check up to 9. The rows 42 and -1 lie outside the range on both sides.
  const struct {
    int type;
    const wchar_t* text;
  } cases[] = {
      {0, L"TaskStart"},
      {1, L"TaskComplete"},
      {2, L"DownloadComplete"},
      {3, L"DownloadValidating"},
      {4, L"SegmentStart"},
      {5, L"SegmentEnd"},
      {6, L"GameLaunchError"},
      {7, L"(unknown message type)"},
      {8, L"(unknown message type)"},
      {9, L"GameEnded"},
      {42, L"(unknown message type)"},
      {-1, L"(unknown message type)"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(
        qor::StringForThreadsafeMessageType(static_cast<qor::eThreadsafeMessageType>(c.type)),
        c.text)
        << c.type;
  }
}

TEST(ThreadsafeMessagePayloadTest, TaskIdAndClearTask) {
  TaskLog log;
  qor::CTaskStartMessagePayload without(nullptr);
  EXPECT_EQ(without.GetTaskId(), 0);
  // With no task, ClearTask has to do nothing, just as GetTaskId answers 0 instead of following
  // the null pointer.
  without.ClearTask();

  qor::CTaskCompleteMessagePayload with(new TestTask(17, 0, log), -5);
  EXPECT_EQ(with.GetTaskId(), 17);
  EXPECT_EQ(with.GetExitCode(), -5);
  EXPECT_EQ(with.GetMessageType(), qor::eThreadsafeMessageTaskComplete);
  // ClearTask deletes the task and also drops the pointer. The log shows one destruction, and the
  // id falls back from 17 to 0 because the payload no longer has a task to ask.
  with.ClearTask();
  EXPECT_EQ(log.destroyed, 1);
  EXPECT_EQ(with.GetTask(), nullptr);
  EXPECT_EQ(with.GetTaskId(), 0);
}

TEST(ThreadsafeMessagePayloadTest, DestroyingAPayloadLeavesItsTaskAlone) {
  TaskLog log;
  // The task lives on the stack, so a payload destructor that deleted it would be an error in
  // itself. The count is read while the task is still in scope and must therefore be 0.
  TestTask task(3, 0, log);
  { qor::CTaskCompleteMessagePayload payload(&task, 0); }
  { qor::CGameEndedMessage payload(&task, L"wrap", true); }
  EXPECT_EQ(log.destroyed, 0);
}

TEST(ThreadsafeMessagePayloadTest, DataRecordsKeepTheirFieldsInOrder) {
  // Neighbouring numbers all differ (11 and 2, then 100, 4096 and 7), so two constructor arguments
  // stored in each other's field would show up below.
  qor::CSegmentStartData start(L"wrapA", 11, 2, L"http://host/seg", 100, 4096, 7);
  EXPECT_EQ(start.m_downloadId, 11u);
  EXPECT_EQ(start.m_segment, 2u);
  EXPECT_TRUE(start.m_wrapId == L"wrapA");
  EXPECT_TRUE(start.m_address == L"http://host/seg");
  EXPECT_EQ(start.m_bytesPresent, 100u);
  EXPECT_EQ(start.m_size, 4096u);
  EXPECT_EQ(start.m_option, 7u);

  qor::CSegmentEndData end(L"wrapB", 12, 3, 512, 0x80004004u, 9);
  EXPECT_EQ(end.m_downloadId, 12u);
  EXPECT_EQ(end.m_segment, 3u);
  EXPECT_TRUE(end.m_wrapId == L"wrapB");
  EXPECT_EQ(end.m_bytes, 512u);
  EXPECT_EQ(end.m_outcome, 0x80004004u);
  EXPECT_EQ(end.m_option, 9u);

  qor::CDownloadCompleteData complete(5, -1, L"/tmp/file");
  EXPECT_EQ(complete.m_taskId, 5);
  EXPECT_EQ(complete.m_result, -1);
  EXPECT_TRUE(complete.m_path == L"/tmp/file");

  qor::CGameEndedMessage ended(nullptr, L"wrapC", true);
  EXPECT_TRUE(ended.GetWrapId() == L"wrapC");
  EXPECT_TRUE(ended.GetLaunchFailed());
  EXPECT_EQ(qor::CLaunchErrorMessage(nullptr, 814).GetErrorCode(), 814);
  EXPECT_FALSE(qor::CDownloadValidatingMessagePayload(nullptr, false).GetState());
}

// What becomes of a payload after delivery, by handler and type. A payload
// whose type has no handler is freed like one whose handler answered true.
TEST_F(ThreadsafeMessageTest, PayloadOwnershipAfterDelivery) {
  // `handled` says whether Record sees the payload, `freed` whether it is gone right after the
  // drain. `answer` matters only for types mapped to Record; the rows that pass false without such
  // a handler still expect the payload to be freed.
  struct Case {
    const char* what;
    bool answer;
    // Runs on the worker thread. For payloads that carry a data record it also reports the
    // record's address through `data`, so the test can check that the record went away with its
    // payload.
    std::function<std::unique_ptr<IThreadsafeMessagePayload>(const void** data)> make;
    bool handled;
    bool freed;
  };
  using namespace qor;
  const Case cases[] = {
      {"handler true", true,
       [](const void**) { return std::make_unique<Counted<CTaskStartMessagePayload>>(nullptr); },
       true, true},
      {"handler false", false,
       [](const void**) { return std::make_unique<Counted<CTaskStartMessagePayload>>(nullptr); },
       true, false},
      {"no handler", false,
       [](const void**) { return std::make_unique<Counted<CLaunchErrorMessage>>(nullptr, 814); },
       false, true},
      {"type 2 with handler", true,
       [](const void** data) {
         // The address has to be taken before the record is moved into the payload, since the
         // moved-from unique_ptr is null.
         auto record = std::make_unique<CDownloadCompleteData>(1, 0, L"/path");
         *data = record.get();
         return std::make_unique<Counted<CDownloadCompleteMessagePayload>>(nullptr,
                                                                           std::move(record));
       },
       true, true},
      {"type 4 mapped to the default handler", false,
       [](const void** data) {
         // This type does have a handler, OnSegmentStart, but not Record. Hence nothing is
         // recorded, yet the payload and its record are freed.
         auto record = std::make_unique<CSegmentStartData>(L"w", 1, 1, L"a", 0, 10, 0);
         *data = record.get();
         return std::make_unique<Counted<CSegmentStartMessagePayload>>(nullptr, std::move(record));
       },
       false, true},
      {"type 5 without handler", false,
       [](const void** data) {
         auto record = std::make_unique<CSegmentEndData>(L"w", 1, 1, 10, 0, 0);
         *data = record.get();
         return std::make_unique<Counted<CSegmentEndMessagePayload>>(nullptr, std::move(record));
       },
       false, true},
  };
  {
    // The freed-memory probe itself tells live from freed memory.
    auto probe = std::make_unique<int>(1);
    const void* address = probe.get();
    if (auto freed = IsFreed(address)) {
      EXPECT_FALSE(*freed);
    }
    probe.reset();
    if (auto freed = IsFreed(address)) {
      EXPECT_TRUE(*freed);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not per case, so the counter is cleared here.
    g_payloadsDestroyed = 0;
    // Created anew in each round. Its destruction at the end of the round releases the name, which
    // lets the next round call Init with the same one.
    RecordingReceiver receiver(c.answer);
    ASSERT_TRUE(receiver.Init("message-test.ownership"));
    CThreadsafeMessageSender sender;
    sender.RegisterReceiver(&receiver);
    const void* data = nullptr;
    PostFromWorker(sender, [&] { return c.make(&data); });
    ASSERT_TRUE(DrainMainThreadQueue());
    EXPECT_EQ(receiver.deliveries.size(), c.handled ? 1u : 0u);
    // With an answer of false the count is still 0 here, because the payload sits in `kept`. In
    // the other cases the drain has already freed it.
    EXPECT_EQ(g_payloadsDestroyed, c.freed ? 1 : 0);
    // Stays null for the cases whose payload has no data record.
    if (data != nullptr) {
      if (auto freed = IsFreed(data)) {
        EXPECT_TRUE(*freed);
      }
    }
    receiver.kept.clear();  // the kept payload is the receiver's to free
    // Whoever owned the payload, it has been destroyed exactly once by now; 2 would mean a double
    // free and 0 a leak.
    EXPECT_EQ(g_payloadsDestroyed, 1);
  }
}

TEST_F(ThreadsafeMessageTest, NullPayloadAndNullReceiverAreIgnored) {
  RecordingReceiver receiver;
  ASSERT_TRUE(receiver.Init("message-test.null"));
  CThreadsafeMessageSender sender;
  // The null post is tried with an empty receiver list and again with a real receiver, because the
  // two can take different paths. The direct call below skips the queue altogether.
  sender.RegisterReceiver(nullptr);
  sender.UnregisterReceiver(nullptr);
  sender.PostThreadsafeMessage(nullptr);
  sender.RegisterReceiver(&receiver);
  sender.PostThreadsafeMessage(nullptr);
  receiver.HandleThreadsafeMessage(nullptr);
  ASSERT_TRUE(DrainMainThreadQueue());
  EXPECT_TRUE(receiver.deliveries.empty());
}

// No receiver is published under the name (never, or no longer): nothing is
// delivered or logged, and the payload is freed, with the task of a
// task-complete payload.
TEST_F(ThreadsafeMessageTest, APostThatReachesNoReceiverIsFreedQuietly) {
  enum class Receiver { NeverInitialized, ShutDown, Destroyed, NoneOnTheSender };
  for (Receiver state : {Receiver::NeverInitialized, Receiver::ShutDown, Receiver::Destroyed,
                         Receiver::NoneOnTheSender}) {
    SCOPED_TRACE(static_cast<int>(state));
    g_payloadsDestroyed = 0;
    TaskLog log;
    auto receiver = std::make_unique<RecordingReceiver>();
    // Taken while the receiver exists; it dangles once the receiver is reset, so it is read only
    // under the check further down.
    std::vector<RecordingReceiver::Delivery>* deliveries = &receiver->deliveries;
    if (state != Receiver::NeverInitialized) {
      ASSERT_TRUE(receiver->Init("message-test.nobody"));
    }
    // Shutdown comes before the posts, whereas the Destroyed case removes its receiver after them.
    // The two cases thus cover a name that is already gone when posting and one that vanishes
    // while messages wait in the queue.
    if (state == Receiver::ShutDown) receiver->Shutdown();
    CThreadsafeMessageSender sender;
    if (state != Receiver::NoneOnTheSender) sender.RegisterReceiver(receiver.get());
    // Starts after Init and Shutdown, so only lines written by posting and delivering are counted.
    qor::test::SystemLogCapture capture;
    // Allocated with new because nobody else holds the task: if the undelivered payload did not
    // free it, it would leak. The second payload has no task, which is why two payloads but only
    // one task are counted as destroyed.
    PostFromWorker(sender, [&] {
      return std::make_unique<Counted<qor::CTaskCompleteMessagePayload>>(new TestTask(1, 0, log),
                                                                         0);
    });
    PostFromWorker(
        sender, [] { return std::make_unique<Counted<qor::CTaskStartMessagePayload>>(nullptr); });
    if (state == Receiver::Destroyed) receiver.reset();
    EXPECT_EQ(g_payloadsDestroyed, 0) << "freed on the main thread, not by the poster";
    ASSERT_TRUE(DrainMainThreadQueue());
    if (receiver) {
      EXPECT_TRUE(deliveries->empty());
    }
    EXPECT_EQ(g_payloadsDestroyed, 2);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_TRUE(capture.Lines().empty());
  }
}

TEST_F(ThreadsafeMessageTest, MessagesQueuedBeforeShutdownAreStillDelivered) {
  RecordingReceiver receiver;
  ASSERT_TRUE(receiver.Init("message-test.before-shutdown"));
  CThreadsafeMessageSender sender;
  sender.RegisterReceiver(&receiver);
  PostFromWorker(sender, [] { return std::make_unique<qor::CTaskStartMessagePayload>(nullptr); });
  // Falls between the two posts. The first is already queued and still arrives; the second finds
  // no published name and is dropped, so one delivery remains.
  receiver.Shutdown();
  PostFromWorker(sender, [] { return std::make_unique<qor::CTaskStartMessagePayload>(nullptr); });
  ASSERT_TRUE(DrainMainThreadQueue());
  EXPECT_EQ(receiver.deliveries.size(), 1u);
  EXPECT_EQ(receiver.GetId(), "");
}

TEST_F(ThreadsafeMessageTest, HandlersRunOnTheMainThreadInPostingOrder) {
  RecordingReceiver first;
  RecordingReceiver second;
  ASSERT_TRUE(first.Init("message-test.order.1"));
  ASSERT_TRUE(second.Init("message-test.order.2"));
  CThreadsafeMessageSender toFirst;
  CThreadsafeMessageSender toSecond;
  toFirst.RegisterReceiver(&first);
  toSecond.RegisterReceiver(&second);
  constexpr int kCount = 300;
  TaskLog log;
  // The test keeps ownership of the tasks, as these two payload types are delivered without
  // freeing them. Declared after the log, the tasks are destroyed before it, which matters because
  // their destructor writes to it.
  std::vector<std::unique_ptr<TestTask>> tasks;
  for (int i = 0; i < kCount; ++i) tasks.push_back(std::make_unique<TestTask>(i + 1, 0, log));
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) {
      // Index i carries task id i + 1. For example, i = 3 goes to the second receiver as a
      // DownloadValidating message with id 4, and i = 4 goes to the first as a TaskStart message
      // with id 5.
      auto& sender = i % 3 == 0 ? toSecond : toFirst;
      if (i % 2 == 0) {
        sender.PostThreadsafeMessage(
            std::make_unique<qor::CTaskStartMessagePayload>(tasks[i].get()));
      } else {
        sender.PostThreadsafeMessage(
            std::make_unique<qor::CDownloadValidatingMessagePayload>(tasks[i].get(), true));
      }
    }
  });
  // The main loop has not run yet, so the messages are all queued before the first is delivered.
  worker.join();
  ASSERT_TRUE(qor::platform::RunMainLoopUntil(
      [&] { return first.deliveries.size() + second.deliveries.size() == kCount; },
      qor::test::kGenerousWait));
  // Ids start at 1, so 0 lies below the first. Demanding strictly rising ids catches both swapped
  // and repeated deliveries, within each receiver but not between the two.
  int previous = 0;
  for (const auto& delivery : first.deliveries) {
    EXPECT_GT(delivery.taskId, previous);
    EXPECT_TRUE(delivery.onMainThread);
    EXPECT_EQ(delivery.type, delivery.taskId % 2 == 1 ? qor::eThreadsafeMessageTaskStart
                                                      : qor::eThreadsafeMessageDownloadValidating);
    previous = delivery.taskId;
  }
  previous = 0;
  for (const auto& delivery : second.deliveries) {
    EXPECT_GT(delivery.taskId, previous);
    EXPECT_TRUE(delivery.onMainThread);
    previous = delivery.taskId;
  }
  // Every third index from 0 to 299 goes to the second receiver, which makes 100.
  EXPECT_EQ(second.deliveries.size(), static_cast<size_t>(kCount / 3));
}

TEST_F(ThreadsafeMessageTest, ASecondReceiverUnderATakenNameFailsAndLogsOnce) {
  RecordingReceiver holder;
  ASSERT_TRUE(holder.Init("message-test.taken"));
  RecordingReceiver latecomer;
  // Opened after the holder's successful Init, so the only Init it can see under this name is the
  // failing one.
  qor::test::SystemLogCapture capture;
  EXPECT_FALSE(latecomer.Init("message-test.taken"));
  int lines = 0;
  for (const std::string& text : capture.Texts()) {
    if (text.find("CThreadsafeMessageReceiver::Init() - unable to create threadsafe comm object "
                  "message-test.taken\n") != std::string::npos) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1);

  // Posts to the latecomer reach neither receiver.
  CThreadsafeMessageSender sender;
  // A receiver whose Init failed may still be registered. Its posts must not fall through to the
  // holder merely because both asked for the same name.
  sender.RegisterReceiver(&latecomer);
  PostFromWorker(sender, [] { return std::make_unique<qor::CTaskStartMessagePayload>(nullptr); });
  ASSERT_TRUE(DrainMainThreadQueue());
  EXPECT_TRUE(holder.deliveries.empty());
  EXPECT_TRUE(latecomer.deliveries.empty());
  EXPECT_FALSE(latecomer.Init(nullptr));
}

TEST_F(ThreadsafeMessageTest, ANameIsFreeAgainOnceItsReceiverIsGone) {
  {
    // The name is released by the destructor alone; Shutdown is not called here.
    RecordingReceiver first;
    ASSERT_TRUE(first.Init("message-test.reuse"));
  }
  RecordingReceiver second;
  EXPECT_TRUE(second.Init("message-test.reuse"));
  EXPECT_EQ(second.GetId(), "message-test.reuse");
}

// Every receiver frees what it handles, so one payload goes to one receiver:
// the first on the sender's list.
TEST_F(ThreadsafeMessageTest, APayloadGoesToTheFirstReceiverOnly) {
  RecordingReceiver first;
  RecordingReceiver second;
  ASSERT_TRUE(first.Init("message-test.first"));
  ASSERT_TRUE(second.Init("message-test.second"));
  CThreadsafeMessageSender sender;
  sender.RegisterReceiver(&first);
  sender.RegisterReceiver(&second);
  PostFromWorker(sender,
                 [] { return std::make_unique<Counted<qor::CTaskStartMessagePayload>>(nullptr); });
  // The first post is already queued for `first`, and unregistering does not redirect it. If the
  // receiver were chosen at delivery, both payloads would reach `second`.
  sender.UnregisterReceiver(&first);
  PostFromWorker(sender,
                 [] { return std::make_unique<Counted<qor::CTaskStartMessagePayload>>(nullptr); });
  ASSERT_TRUE(DrainMainThreadQueue());
  EXPECT_EQ(first.deliveries.size(), 1u);
  EXPECT_EQ(second.deliveries.size(), 1u);
  EXPECT_EQ(g_payloadsDestroyed, 2);
}

}  // namespace
