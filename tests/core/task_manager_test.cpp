#include "core/task_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/system_log_capture.h"
#include "threadsafe_test_support.h"

namespace {

using qor::ITask;
using qor::IThreadsafeMessagePayload;
using qor::test::DrainMainThreadQueue;
using qor::test::kGenerousWait;
using qor::test::Signal;
using qor::test::TaskLog;
using qor::test::TestTask;

// A manager as the derived managers build it: handlers for task start and
// task complete, the latter freeing the finished task.
class TestManager : public qor::CTaskManager {
 public:
  struct Message {
    qor::eThreadsafeMessageType type;
    int taskId;
    int exitCode;
    bool onMainThread;
  };

  TestManager() {
    RegisterHandlerFunc(qor::eThreadsafeMessageTaskStart, &TestManager::OnStart);
    RegisterHandlerFunc(qor::eThreadsafeMessageTaskComplete, &TestManager::OnComplete);
  }
  ~TestManager() override { Shutdown(); }

  bool OnStart(IThreadsafeMessagePayload* payload) {
    messages.push_back(
        {payload->GetMessageType(), payload->GetTaskId(), 0, qor::platform::IsMainThread()});
    return true;
  }
  bool OnComplete(IThreadsafeMessagePayload* payload) {
    auto* complete = static_cast<qor::CTaskCompleteMessagePayload*>(payload);
    messages.push_back({payload->GetMessageType(), payload->GetTaskId(), complete->GetExitCode(),
                        qor::platform::IsMainThread()});
    payload->ClearTask();
    return true;
  }

  // Creates a task with this manager as its receiver.
  std::unique_ptr<TestTask> MakeTask(int id, int priority, TaskLog& log) {
    auto task = std::make_unique<TestTask>(id, priority, log);
    task->RegisterReceiver(this);
    return task;
  }

  size_t Completed() const {
    return std::count_if(messages.begin(), messages.end(), [](const Message& m) {
      return m.type == qor::eThreadsafeMessageTaskComplete;
    });
  }
  bool WaitForCompleted(size_t count) {
    return qor::platform::RunMainLoopUntil([&] { return Completed() >= count; }, kGenerousWait);
  }

  size_t Queued() {
    Lock();
    const size_t size = m_queue.size();
    Unlock();
    return size;
  }

  std::vector<Message> messages;
};

class TaskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int instance = 0;
    m_name = "task-manager-test." + std::to_string(++instance);
    ASSERT_EQ(manager.Init(m_name.c_str()), S_OK);
  }
  void TearDown() override {
    manager.Shutdown();
    EXPECT_TRUE(DrainMainThreadQueue());
  }

  // Pushes a task that holds the worker until `gate` opens, and waits until it
  // runs.
  void HoldWorker(int id) {
    auto blocker = manager.MakeTask(id, 0, log);
    blocker->HoldOn(started, gate);
    ASSERT_EQ(manager.PushTask(std::move(blocker)), S_OK);
    ASSERT_TRUE(started.WaitFor());
  }

  // Outlive the manager, whose tasks use them until it is shut down.
  TaskLog log;
  Signal started;
  Signal gate;
  TestManager manager;
  std::string m_name;
};

TEST_F(TaskManagerTest, HigherPriorityRunsFirstAndEqualsInPushOrder) {
  HoldWorker(1);
  const struct {
    int id;
    int priority;
  } pushed[] = {{2, 5}, {3, 7}, {4, 5}, {5, 9}};
  for (const auto& p : pushed)
    ASSERT_EQ(manager.PushTask(manager.MakeTask(p.id, p.priority, log)), S_OK);
  gate.Raise();
  ASSERT_TRUE(manager.WaitForCompleted(5));
  EXPECT_EQ(log.Executed(), (std::vector<int>{1, 5, 3, 2, 4}));

  // Each task's start reaches the main thread before its completion, in the
  // order the tasks ran, and every finished task was freed there.
  std::vector<int> starts;
  std::vector<int> completions;
  for (const auto& message : manager.messages) {
    EXPECT_TRUE(message.onMainThread);
    (message.type == qor::eThreadsafeMessageTaskStart ? starts : completions)
        .push_back(message.taskId);
  }
  EXPECT_EQ(starts, log.Executed());
  EXPECT_EQ(completions, log.Executed());
  EXPECT_EQ(log.destroyed, 5);
}

TEST_F(TaskManagerTest, CompletionCarriesTheExecuteResult) {
  auto task = manager.MakeTask(1, 0, log);
  task->ExitWith(static_cast<HRESULT>(0x8000000B));
  ASSERT_EQ(manager.PushTask(std::move(task)), S_OK);
  ASSERT_TRUE(manager.WaitForCompleted(1));
  EXPECT_EQ(manager.messages.back().exitCode, static_cast<HRESULT>(0x8000000B));
}

TEST_F(TaskManagerTest, ADuplicateOfAQueuedTaskIsRefusedAndFreed) {
  HoldWorker(1);
  ASSERT_EQ(manager.PushTask(manager.MakeTask(10, 0, log)), S_OK);
  EXPECT_EQ(manager.PushTask(manager.MakeTask(10, 9, log)), S_OK);
  EXPECT_EQ(manager.Queued(), 1u);
  EXPECT_EQ(log.destroyed, 1);
  gate.Raise();
  ASSERT_TRUE(manager.WaitForCompleted(2));
  EXPECT_EQ(log.Executed(), (std::vector<int>{1, 10}));
}

TEST_F(TaskManagerTest, ADuplicateOfTheRunningTaskIsQueued) {
  HoldWorker(10);
  EXPECT_EQ(manager.PushTask(manager.MakeTask(10, 0, log)), S_OK);
  EXPECT_EQ(manager.Queued(), 1u);
  gate.Raise();
  ASSERT_TRUE(manager.WaitForCompleted(2));
  EXPECT_EQ(log.Executed(), (std::vector<int>{10, 10}));
}

TEST_F(TaskManagerTest, RefusesNullArguments) {
  EXPECT_EQ(manager.PushTask(nullptr), E_INVALIDARG);
  EXPECT_FALSE(manager.PopTask(nullptr));
  TestManager other;
  EXPECT_EQ(other.Init(nullptr), E_INVALIDARG);
}

TEST_F(TaskManagerTest, InitTracesItsEntryAndExit) {
  TestManager other;
  qor::test::SystemLogCapture capture;
  ASSERT_EQ(other.Init((m_name + ".other").c_str()), S_OK);
  EXPECT_TRUE(capture.Contains("entered CTaskManager::Init()\n"));
  EXPECT_TRUE(capture.Contains("exited CTaskManager::Init() - hr=0x0\n"));
  EXPECT_EQ(other.GetId(), m_name + ".other");
}

TEST_F(TaskManagerTest, CancelCodesWhenNothingMatches) {
  EXPECT_EQ(manager.CancelTask(99), S_FALSE);
  EXPECT_EQ(manager.CancelAllTasks(), S_FALSE);
  HoldWorker(1);
  EXPECT_EQ(manager.CancelTask(99), S_FALSE);
  EXPECT_EQ(log.cancelled, 0);
  gate.Raise();
}

// CancelTask and CancelAllTasks of a running task answer what its Cancel
// answered; queued tasks leave the queue unrun and are freed.
TEST_F(TaskManagerTest, CancelRunningAndQueuedTasks) {
  const HRESULT kCancelAnswer = static_cast<HRESULT>(0x80004004);
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "CancelAllTasks" : "CancelTask");
    TaskLog taskLog;
    Signal taskStarted;
    Signal taskGate;
    auto running = manager.MakeTask(1, 0, taskLog);
    running->HoldOn(taskStarted, taskGate).CancelAnswers(kCancelAnswer);
    ASSERT_EQ(manager.PushTask(std::move(running)), S_OK);
    ASSERT_TRUE(taskStarted.WaitFor());
    ASSERT_EQ(manager.PushTask(manager.MakeTask(2, 0, taskLog)), S_OK);
    ASSERT_EQ(manager.PushTask(manager.MakeTask(3, 0, taskLog)), S_OK);

    if (all) {
      EXPECT_EQ(manager.CancelAllTasks(), kCancelAnswer);
      EXPECT_EQ(taskLog.destroyed, 2);
    } else {
      EXPECT_EQ(manager.CancelTask(2), S_FALSE);
      EXPECT_EQ(taskLog.destroyed, 1);
      EXPECT_EQ(manager.CancelTask(1), kCancelAnswer);
    }
    EXPECT_EQ(taskLog.cancelled, 1);
    const size_t before = manager.Completed();
    ASSERT_TRUE(manager.WaitForCompleted(before + (all ? 1 : 2)));
    EXPECT_EQ(taskLog.Executed(), (all ? std::vector<int>{1} : std::vector<int>{1, 3}));
    ASSERT_TRUE(DrainMainThreadQueue());
    EXPECT_EQ(taskLog.destroyed, 3);
  }
}

// Shutdown cancels the running task and returns once its Execute returned.
// Its completion reaches no receiver, since the name was given up first, and
// the task is freed all the same; queued tasks are never run and are freed with
// the manager.
TEST(TaskManagerShutdownTest, ShutdownDuringExecute) {
  TaskLog log;
  Signal started;
  Signal gate;  // only Cancel opens it
  {
    TestManager manager;
    ASSERT_EQ(manager.Init("task-manager-test.shutdown"), S_OK);
    auto task = manager.MakeTask(1, 0, log);
    task->HoldOn(started, gate);
    ASSERT_EQ(manager.PushTask(std::move(task)), S_OK);
    ASSERT_TRUE(started.WaitFor());
    ASSERT_EQ(manager.PushTask(manager.MakeTask(2, 0, log)), S_OK);

    EXPECT_EQ(manager.Shutdown(), S_OK);
    EXPECT_EQ(log.cancelled, 1);
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(manager.GetId(), "");

    ASSERT_TRUE(DrainMainThreadQueue());
    EXPECT_EQ(manager.Completed(), 0u);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(manager.Queued(), 1u);
  }
  EXPECT_EQ(log.Executed(), std::vector<int>{1});
  EXPECT_EQ(log.destroyed, 2);
}

// A manager that checks, whenever its lock is let go, that every task it was
// given is queued, running or done: a task taken from the queue but not yet
// marked running could not be cancelled.
class CheckingManager : public TestManager {
 public:
  void Lock() override {
    TestManager::Lock();
    ++m_depth;
  }
  void Unlock() override {
    if (--m_depth == 0) CheckEveryTaskIsAccountedFor();
    TestManager::Unlock();
  }

  // Pushes the task and starts checking for it, in one hold of the lock.
  HRESULT PushChecked(std::unique_ptr<ITask> task) {
    Lock();
    m_expected.push_back(task->GetId());
    const HRESULT result = PushTask(std::move(task));
    Unlock();
    return result;
  }
  int violations = 0;  // written under the lock
  TaskLog log;

 private:
  void CheckEveryTaskIsAccountedFor() {
    const std::vector<int> done = log.Executed();
    for (int id : m_expected) {
      const bool queued = std::any_of(m_queue.begin(), m_queue.end(),
                                      [id](const auto& task) { return task->GetId() == id; });
      const bool running = m_runningTask != nullptr && m_runningTask->GetId() == id;
      const bool started = std::find(done.begin(), done.end(), id) != done.end();
      if (!queued && !running && !started) ++violations;
    }
  }

  int m_depth = 0;
  std::vector<int> m_expected;
};

TEST(TaskManagerCancelTest, ATaskLeavingTheQueueIsRunningBeforeTheLockIsFree) {
  CheckingManager manager;
  ASSERT_EQ(manager.Init("task-manager-test.accounted"), S_OK);
  for (int id = 1; id <= 20; ++id) {
    ASSERT_EQ(manager.PushChecked(manager.MakeTask(id, 0, manager.log)), S_OK);
  }
  ASSERT_TRUE(manager.WaitForCompleted(20));
  manager.Shutdown();
  EXPECT_EQ(manager.violations, 0);
}

}  // namespace
