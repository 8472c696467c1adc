// The handlers' worker with its real thread and the main loop: completions
// reach the queuing handler in posting order, tasks without a handler are
// freed without a call, the singleton admits one worker, queued duplicates
// are dropped, and a shutdown (repeated, or by the controller's end) leaves
// no task behind.
#include "ui/handlers_task_manager.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "ui/default_controller.h"
#include "ui/handler_task.h"

namespace qor {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// A gate a task can wait at until the test (or a cancel) opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  bool WaitOpen() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

class RecordingCallback : public IHandlerTaskCallback {
 public:
  void OnCallback(int taskId) override { ids.push_back(taskId); }
  std::vector<int> ids;
};

// Counts its destruction; may signal its start and wait at a gate, which its
// Cancel opens.
class TestTask : public CHandlerTask {
 public:
  TestTask(IHandlerTaskCallback* handler, int id, std::atomic<int>& destroyed)
      : CHandlerTask(handler), m_id(id), m_destroyed(destroyed) {}
  ~TestTask() override { ++m_destroyed; }

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  const wchar_t* get_type() const override { return L"TestTask"; }
  HRESULT Execute() override {
    if (started != nullptr) started->Open();
    if (gate != nullptr) gate->WaitOpen();
    return S_OK;
  }
  HRESULT Cancel() override {
    if (gate != nullptr) gate->Open();
    return S_OK;
  }

  void PostThreadsafeMessage(std::unique_ptr<IThreadsafeMessagePayload> payload) override {
    // Once the completion is posted the main thread may free this task at
    // any moment: nothing of it is read afterwards.
    Gate* const notify =
        payload && payload->GetMessageType() == eThreadsafeMessageTaskComplete ? posted : nullptr;
    CHandlerTask::PostThreadsafeMessage(std::move(payload));
    if (notify != nullptr) notify->Open();
  }

  Gate* started = nullptr;
  Gate* gate = nullptr;
  Gate* posted = nullptr;  // opened once the completion is on its way

 private:
  int m_id;
  std::atomic<int>& m_destroyed;
};

// A task of another kind whose data is not a handler at all.
class ForeignTask : public ITask {
 public:
  explicit ForeignTask(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
  ~ForeignTask() override { ++m_destroyed; }
  int GetId() const override { return 77; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return const_cast<std::string*>(&m_data); }
  const wchar_t* get_type() const override { return L"ForeignTask"; }
  HRESULT Execute() override { return S_OK; }
  HRESULT Cancel() override { return S_OK; }

 private:
  std::string m_data = "not a handler";
  std::atomic<int>& m_destroyed;
};

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

class HandlersTaskManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestTask> Task(int id, IHandlerTaskCallback* handler) {
    return std::make_unique<TestTask>(handler, id, destroyed);
  }
  bool WaitFor(const std::function<bool()>& done) {
    return platform::RunMainLoopUntil(done, kPatience);
  }

  testing::ScopedSingletonReset<TaskManager> resetSingleton;
  std::atomic<int> destroyed{0};
  RecordingCallback handler;
};

TEST_F(HandlersTaskManagerTest, CompletionsReachTheHandlerInPostingOrder) {
  TaskManager manager;
  ASSERT_EQ(manager.Init(), S_OK);
  EXPECT_EQ(ISingletonPattern<TaskManager>::GetInstance(), &manager);
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(manager.RunTask(Task(id, &handler)), S_OK);
  ASSERT_TRUE(WaitFor([&] { return handler.ids.size() == 5; }));
  EXPECT_EQ(handler.ids, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(destroyed, 5);
}

TEST_F(HandlersTaskManagerTest, ATaskWithoutAHandlerIsFreedWithoutACall) {
  TaskManager manager;
  ASSERT_EQ(manager.Init(), S_OK);
  EXPECT_EQ(manager.RunTask(std::make_unique<ForeignTask>(destroyed)), S_OK);
  EXPECT_EQ(manager.RunTask(Task(2, nullptr)), S_OK);
  EXPECT_EQ(manager.RunTask(Task(3, &handler)), S_OK);
  ASSERT_TRUE(WaitFor([&] { return destroyed == 3; }));
  EXPECT_EQ(handler.ids, std::vector<int>{3});
  EXPECT_EQ(manager.RunTask(nullptr), E_INVALIDARG);
}

TEST_F(HandlersTaskManagerTest, ASecondInitStartsNoSecondWorker) {
  TaskManager manager;
  const int before = ThreadCount();
  ASSERT_EQ(manager.Init(), S_OK);
  EXPECT_EQ(ThreadCount(), before + 1);
  EXPECT_EQ(manager.Init(), E_FAIL);
  TaskManager other;
  EXPECT_EQ(other.Init(), E_FAIL);
  EXPECT_EQ(ThreadCount(), before + 1);
  manager.Shutdown();
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(HandlersTaskManagerTest, AQueuedDuplicateIsDropped) {
  TaskManager manager;
  ASSERT_EQ(manager.Init(), S_OK);
  Gate started;
  Gate gate;
  auto first = Task(1, &handler);
  first->started = &started;
  first->gate = &gate;
  ASSERT_EQ(manager.RunTask(std::move(first)), S_OK);
  ASSERT_TRUE(started.WaitOpen());
  EXPECT_EQ(manager.RunTask(Task(2, &handler)), S_OK);
  EXPECT_EQ(manager.RunTask(Task(2, &handler)), S_OK);
  EXPECT_EQ(destroyed, 1);  // the duplicate, at once
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return handler.ids.size() == 2; }));
  EXPECT_EQ(handler.ids, (std::vector<int>{1, 2}));
  EXPECT_EQ(destroyed, 3);
}

TEST_F(HandlersTaskManagerTest, ShutdownStopsARunningTaskAndMayBeRepeated) {
  TaskManager manager;
  EXPECT_EQ(manager.Shutdown(), S_OK);  // before Init
  ASSERT_EQ(manager.Init(), S_OK);
  Gate started;
  Gate gate;
  auto running = Task(1, &handler);
  running->started = &started;
  running->gate = &gate;
  ASSERT_EQ(manager.RunTask(std::move(running)), S_OK);
  ASSERT_TRUE(started.WaitOpen());
  EXPECT_EQ(manager.Shutdown(), S_OK);  // the cancel opens the gate
  EXPECT_EQ(manager.Shutdown(), S_OK);
  ASSERT_TRUE(test::DrainMainThreadQueue());
  // The worker's completion found no receiver: the task is freed unheard.
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(handler.ids.empty());
}

TEST_F(HandlersTaskManagerTest, ACompletionArrivingAfterShutdownCallsNoHandler) {
  TaskManager manager;
  ASSERT_EQ(manager.Init(), S_OK);
  Gate posted;
  auto task = Task(1, &handler);
  task->posted = &posted;
  ASSERT_EQ(manager.RunTask(std::move(task)), S_OK);
  ASSERT_TRUE(posted.WaitOpen());  // queued for the main thread, not yet handled
  manager.Shutdown();
  ASSERT_TRUE(test::DrainMainThreadQueue());
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(handler.ids.empty());
}

TEST_F(HandlersTaskManagerTest, TheControllersEndFreesQueuedTasks) {
  Gate started;
  Gate gate;
  {
    DefaultController controller;
    controller.Init();
    auto running = Task(1, &handler);
    running->started = &started;
    running->gate = &gate;
    ASSERT_EQ(controller.GetTaskManager().RunTask(std::move(running)), S_OK);
    ASSERT_TRUE(started.WaitOpen());
    for (int id = 2; id <= 4; ++id) {
      EXPECT_EQ(controller.GetTaskManager().RunTask(Task(id, &handler)), S_OK);
    }
  }
  ASSERT_TRUE(test::DrainMainThreadQueue());
  EXPECT_EQ(destroyed, 4);
  EXPECT_TRUE(handler.ids.empty());
}

TEST_F(HandlersTaskManagerTest, TheControllersShutdownCancelsEveryTaskAndMayBeRepeated) {
  DefaultController controller;
  controller.Init();
  Gate started;
  Gate gate;
  auto running = Task(1, &handler);
  running->started = &started;
  running->gate = &gate;
  ASSERT_EQ(controller.GetTaskManager().RunTask(std::move(running)), S_OK);
  ASSERT_TRUE(started.WaitOpen());
  EXPECT_EQ(controller.GetTaskManager().RunTask(Task(2, &handler)), S_OK);
  controller.Shutdown();
  EXPECT_EQ(destroyed, 1);  // the queued task, unrun
  controller.Shutdown();
  ASSERT_TRUE(test::DrainMainThreadQueue());
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(handler.ids.empty());
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// The process's controller is a static object: built before main, it needs
// nothing else to exist, and ended after main it stops its busy worker and
// frees the tasks still queued (the sanitizer build checks that nothing
// leaks). What its tasks use is built before it, so it goes after it.
std::atomic<int> g_processTasksDestroyed{0};
Gate g_processGate;
RecordingCallback g_processHandler;
DefaultController g_processController;

TEST(ProcessControllerTest, EndsAfterMainWithItsWorkerBusy) {
  testing::SingletonTestAccess<TaskManager>::Reset();
  g_processController.Init();
  Gate started;
  auto running = std::make_unique<TestTask>(&g_processHandler, 1, g_processTasksDestroyed);
  running->started = &started;
  running->gate = &g_processGate;
  ASSERT_EQ(g_processController.GetTaskManager().RunTask(std::move(running)), S_OK);
  ASSERT_TRUE(started.WaitOpen());
  for (int id = 2; id <= 3; ++id) {
    ASSERT_EQ(g_processController.GetTaskManager().RunTask(
                  std::make_unique<TestTask>(&g_processHandler, id, g_processTasksDestroyed)),
              S_OK);
  }
  EXPECT_EQ(g_processTasksDestroyed, 0);
}

}  // namespace
}  // namespace qor
