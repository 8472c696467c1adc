// The download manager around its tasks: cancelling a set in each state,
// mid-transfer, before it runs and while queued; progress up to the total,
// also for a set queued behind another; shutdown during a stall; the
// arguments a set download refuses; single files with and without an MD5,
// synchronous and queued, in priority order; a game record hears only of
// its set's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "delivery/download_fixture.h"
#include "delivery/download_set_task.h"

namespace qor {
namespace {

using test::DownloadTest;
using test::RecordingManager;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A receiver of single-file downloads.
class FileReceiver : public IDownloadCallback {
 public:
  HRESULT OnDownloadProgress(int, unsigned long long, unsigned long long) override { return S_OK; }
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t*) override {
    completions.emplace_back(taskId, result);
    return S_OK;
  }
  HRESULT OnTaskStart() override {
    ++starts;
    return S_OK;
  }
  // Kept in the order the reports arrive. The tests read the front as the first download to end
  // and the back as the latest, and one receiver may gather the results of several downloads.
  std::vector<std::pair<int, int>> completions;  // task id, result
  int starts = 0;
};

// The index is zero-based and counts data files and the installer in one sequence, because it asks
// for segments of any type. The segment must exist, since the result is used without a check.
unsigned SegmentProgress(CDownloadSet& set, unsigned index) {
  return set.GetNthSegment(index, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetProgress();
}

// A file that does not exist counts as zero bytes. The overload with an error code does not throw,
// and its error value, the largest uintmax_t, is turned into 0 so that it can be compared with the
// progress of a segment that never started.
std::uintmax_t SizeOnDisk(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Each case cancels from inside the task's own state hook, so the cancel lands in exactly the
// state named and not at a moment that depends on timing. The request count shows how far the
// second segment had come: none at its start, one up to the retry, two once the repeated download
// was accepted.
TEST_F(DownloadTest, ACancelInAnyStateEndsTheSetAbortedAndKeepsItsProgress) {
  const struct {
    int state;
    std::size_t s2Requests;  // before the cancel
  } cases[] = {
      {DOWNLOAD_STATE_START, 0}, {DOWNLOAD_STATE_VALIDATING, 1}, {DOWNLOAD_STATE_MD5_CHECK, 1},
      {DOWNLOAD_STATE_RETRY, 1}, {DOWNLOAD_STATE_SUCCESS, 2},    {DOWNLOAD_STATE_NEWSEGMENT, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Shared and atomic because the hook and the test body both use it, possibly on different
    // threads. The exchange in the hook lets only the first match cancel: a retried segment can
    // pass through the same state again.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto hooks = std::make_shared<DownloadTestHooks>();
    RecordingManager* manager = nullptr;
    // The manager is captured by reference because it does not exist yet: StartManager needs the
    // finished hooks first, and the pointer is filled in afterwards, before any set is queued.
    // Segment 1 is the second one, s2.bin.
    hooks->onState = [&manager, cancelled, target = c.state](int id, int state, int segment) {
      if (segment == 1 && state == target && !cancelled->exchange(true)) {
        EXPECT_EQ(manager->CancelDownload(id), S_OK);
      }
    };
    StartManager(hooks);
    manager = m_manager.get();
    // The second segment's first answer is corrupt, so it is also retried.
    auto record = Record({Base("corrupt=1&times=1"), Base()});
    // The store and its request log are shared by all the cases, and Requests() matches only the
    // end of the path, so the case number in the address does not separate them. Without this call
    // the MD5 check case would count the validating case's request too and find 2 where 1 is
    // expected.
    SkipRequests();
    m_manager->ends.clear();
    EXPECT_EQ(Run(*record), E_ABORT);
    EXPECT_TRUE(cancelled->load());
    EXPECT_EQ(m_manager->ends.back().code, 1u);
    EXPECT_EQ(Requests("s2.bin").size(), c.s2Requests);
    EXPECT_TRUE(Requests("s3.bin").empty());
    CDownloadSet& set = record->GetDownloadSet();
    // The first segment is complete in every case, 40000 bytes. The second must claim just what
    // its file holds, because a resume starts from that number. Cancelled at its start, it has no
    // file in the fresh folder, so the set's progress is 40000 + 0.
    EXPECT_EQ(SegmentProgress(set, 0), m_game.files[0].bytes.size());
    EXPECT_EQ(SegmentProgress(set, 1), SizeOnDisk(m_folder / "s2.bin"));
    EXPECT_EQ(set.GetProgressBytes(),
              m_game.files[0].bytes.size() + SizeOnDisk(m_folder / "s2.bin"));
    // The set stays on the cancelled segment, even when the cancel came after its download had
    // succeeded.
    EXPECT_EQ(set.GetCurrentSegmentIndex(), 1);
  }
}

// The store holds these transfers for ten minutes: a completion or return
// within the waits' deadlines shows that the transfer was interrupted, not
// waited out.
constexpr char kLongStall[] = "stall=600&stall_after=2000";

// The first address sends 2000 bytes of s1.bin and then stalls, while the second has no stall.
// Waiting for a progress of 2000 before cancelling makes sure that the cancel meets a transfer
// that is open but silent.
TEST_F(DownloadTest, ACancelMidTransferStopsItAndKeepsThePartialFile) {
  auto record = Record({Base(kLongStall), Base()});
  int id = 0;
  ASSERT_EQ(m_manager->DownloadSet(&record->GetDownloadSet(), &id, record.get(), 1, true, 0), S_OK);
  CDownloadSet& set = record->GetDownloadSet();
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return SegmentProgress(set, 0) >= 2000; }, 30s));
  EXPECT_TRUE(m_manager->HasTaskReaching(record.get()));
  EXPECT_EQ(m_manager->CancelDownload(id), S_OK);
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !record->completions.empty(); }, 30s));
  EXPECT_EQ(record->completions.back().result, E_ABORT);
  EXPECT_EQ(m_manager->ends.back().code, 1u);
  EXPECT_EQ(SizeOnDisk(m_folder / "s1.bin"), 2000u);
  EXPECT_EQ(SegmentProgress(set, 0), 2000u);
  EXPECT_EQ(set.GetProgressBytes(), 2000u);
  // A second request would mean that the cancel was taken for a failed transfer and tried again.
  EXPECT_EQ(Requests("s1.bin").size(), 1u);
  EXPECT_TRUE(Requests("s2.bin").empty());
  EXPECT_FALSE(m_manager->HasTaskReaching(record.get()));
}

// A cancel that reaches the task before it runs is not forgotten when it
// starts.
TEST_F(DownloadTest, ACancelBeforeTheTaskRunsStopsItBeforeAnyRequest) {
  auto record = Record({Base()});
  // The task is built and executed by hand on the test's own thread, because a task queued in the
  // manager could start before the cancel reached it. The game id and the 7 are the values the
  // record was given.
  CDownloadSetTask task;
  ASSERT_EQ(task.Init(99, &record->GetDownloadSet(), record.get(), 1, CStringW(L"F100T1L1"), 7, 0,
                      true, 0, 0),
            S_OK);
  // With the manager as receiver, the task's segment reports end up in the recorded list of ends.
  // They travel through the main thread's queue, so the queue is drained before that list is read.
  task.RegisterReceiver(m_manager.get());
  SkipRequests();
  EXPECT_EQ(task.Cancel(), S_OK);
  EXPECT_EQ(task.Execute(), E_ABORT);
  ASSERT_TRUE(test::DrainMainThreadQueue());
  ASSERT_FALSE(m_manager->ends.empty());
  EXPECT_EQ(m_manager->ends.back().code, 1u);
  EXPECT_TRUE(Requests("s1.bin").empty());
}

// The first set stalls and so keeps the second one waiting in the queue. The switch "queued=1"
// serves as a marker in the second set's address, by which any request it made could be found in
// the store's log.
TEST_F(DownloadTest, AQueuedSetThatIsCancelledLeavesTheQueueUnrun) {
  auto running = Record({Base(kLongStall), Base()});
  const fs::path runningFolder = m_folder;
  auto queued = Record({Base("queued=1")});
  int runningId = 0;
  int queuedId = 0;
  ASSERT_EQ(
      m_manager->DownloadSet(&running->GetDownloadSet(), &runningId, running.get(), 1, true, 0),
      S_OK);
  ASSERT_EQ(m_manager->DownloadSet(&queued->GetDownloadSet(), &queuedId, queued.get(), 1, true, 0),
            S_OK);
  EXPECT_EQ(queuedId, runningId + 1);
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] { return SegmentProgress(running->GetDownloadSet(), 0) >= 2000; }, 30s));
  EXPECT_TRUE(m_manager->HasTaskReaching(queued.get()));
  // S_FALSE tells a task taken out of the queue from a running one that was told to stop, which
  // gives S_OK. The queued task is gone as soon as the call returns, without the main loop being
  // served.
  EXPECT_EQ(m_manager->CancelDownload(queuedId), S_FALSE);
  EXPECT_FALSE(m_manager->HasTaskReaching(queued.get()));
  EXPECT_EQ(m_manager->CancelDownload(runningId), S_OK);
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !running->completions.empty(); }, 30s));
  // The queue is free once the running set has ended. Serving the loop a little longer gives a set
  // wrongly left in the queue the time to start, without which the checks below would prove
  // little.
  platform::RunMainLoopFor(500ms);
  EXPECT_TRUE(queued->completions.empty());
  EXPECT_EQ(queued->taskStarts, 0);
  for (const std::string& line : m_store.RequestLog()) {
    EXPECT_EQ(line.find("queued=1"), std::string::npos) << line;
  }
}

TEST_F(DownloadTest, ProgressRisesToTheTotal) {
  // The second segment takes a while, so the timer reports on the way.
  auto record = Record({Base()}, m_game, 1, "?stall=1.5&amp;stall_after=100");
  EXPECT_EQ(Run(*record), S_OK);
  const std::uint64_t total = record->GetDownloadSet().GetTotalSize();
  // At least three reports are needed to show that some came on the way and not just at the end.
  ASSERT_GE(record->progress.size(), 3u);
  unsigned long long last = 0;
  for (const auto& report : record->progress) {
    EXPECT_EQ(report.taskId, record->completions.back().taskId);
    EXPECT_EQ(report.total, total);
    // Equal values are allowed, since the timer may fire several times during the stall while no
    // bytes arrive.
    EXPECT_GE(report.done, last);
    last = report.done;
  }
  EXPECT_EQ(last, total);
  EXPECT_EQ(record->taskStarts, 1);
  // The chain ends with the last download.
  EXPECT_FALSE(m_manager->IsProgressTimerRunning());
}

// The timer fires while one set has ended and the next has not started: the
// chain must go on, or the second set reports nothing until its end.
TEST_F(DownloadTest, ASetQueuedBehindAnotherReportsProgressToo) {
  auto hooks = std::make_shared<DownloadTestHooks>();
  RecordingManager* manager = nullptr;
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto firedBetween = std::make_shared<std::atomic<bool>>(false);
  // Holds the gap between the two sets open until the timer has fired once more. It does so for
  // the first gap only, and gives up after five seconds, so that a broken timer chain fails the
  // check of firedBetween and does not hang the test.
  hooks->betweenTasks = [&manager, once, firedBetween] {
    if (once->exchange(true)) return;
    const int before = manager->timerFirings;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (manager->timerFirings == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    firedBetween->store(manager->timerFirings != before);
  };
  StartManager(hooks);
  manager = m_manager.get();
  auto first = Record({Base()});
  auto second = Record({Base()}, m_game, 1, "?stall=2&amp;stall_after=100");
  int firstId = 0;
  int secondId = 0;
  ASSERT_EQ(m_manager->DownloadSet(&first->GetDownloadSet(), &firstId, first.get(), 1, true, 0),
            S_OK);
  ASSERT_EQ(m_manager->DownloadSet(&second->GetDownloadSet(), &secondId, second.get(), 1, true, 0),
            S_OK);
  // Waiting for the second set is enough: the sets run one after the other, so the first one's
  // completion has been recorded by then.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !second->completions.empty(); }, 60s));
  EXPECT_TRUE(firedBetween->load());
  EXPECT_EQ(first->completions.back().result, S_OK);
  EXPECT_EQ(second->completions.back().result, S_OK);
  // Reports from the timer while it ran, and the last one at its end.
  EXPECT_GE(second->progress.size(), 3u);
  EXPECT_EQ(second->progress.back().done, second->GetDownloadSet().GetTotalSize());
}

TEST_F(DownloadTest, ShutdownDuringAStallReturnsQuicklyAndKeepsThePartialFile) {
  auto record = Record({Base(kLongStall)});
  int id = 0;
  ASSERT_EQ(m_manager->DownloadSet(&record->GetDownloadSet(), &id, record.get(), 1, true, 0), S_OK);
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] { return SegmentProgress(record->GetDownloadSet(), 0) >= 2000; }, 30s));
  // A Shutdown that waited for the stall would outlast the test's time limit.
  EXPECT_EQ(m_manager->Shutdown(), S_OK);
  // With the manager already gone, TearDown finds none to stop and does not shut it down a second
  // time.
  m_manager.reset();
  EXPECT_EQ(SizeOnDisk(m_folder / "s1.bin"), 2000u);
  EXPECT_EQ(GetDownloadManagerServices(), nullptr);
}

// Each call gets one argument wrong and the rest right. The last passes a receiver that implements
// the callback interface but is not a game record. A refusal must leave no trace: the id stays 0
// and the progress timer is not started.
TEST_F(DownloadTest, ASetDownloadNeedsASetAnIdAndAGameRecord) {
  auto record = Record({Base()});
  CDownloadSet& set = record->GetDownloadSet();
  FileReceiver notARecord;
  int id = 0;
  EXPECT_EQ(m_manager->DownloadSet(nullptr, &id, record.get(), 1, true, 0), E_INVALIDARG);
  EXPECT_EQ(m_manager->DownloadSet(&set, nullptr, record.get(), 1, true, 0), E_INVALIDARG);
  EXPECT_EQ(m_manager->DownloadSet(&set, &id, nullptr, 1, true, 0), E_INVALIDARG);
  EXPECT_EQ(m_manager->DownloadSet(&set, &id, &notARecord, 1, true, 0), E_INVALIDARG);
  EXPECT_EQ(id, 0);
  EXPECT_FALSE(m_manager->IsProgressTimerRunning());
}

TEST_F(DownloadTest, SingleFilesAreCheckedAgainstTheirMD5) {
  const test::GameFile& file = m_game.files[0];
  const std::string url = m_store.FileUrl("F100T1L1/" + file.name);
  const std::string md5 = test::Md5Hex(file.bytes);
  const fs::path folder = test::TestHome() / "single";
  fs::create_directories(folder);
  FileReceiver receiver;
  // For a queued download an empty MD5 means the same as none, and the file is accepted unchecked.
  const struct {
    const char* label;
    const wchar_t* md5;
    HRESULT result;
  } queued[] = {{"no MD5", nullptr, S_OK},
                {"empty", L"", S_OK},
                {"wrong", L"00000000000000000000000000000000", E_FAIL}};
  int n = 0;
  for (const auto& c : queued) {
    SCOPED_TRACE(c.label);
    const std::string path = (folder / ("queued" + std::to_string(++n))).string();
    int id = 0;
    ASSERT_EQ(m_manager->DownloadFile(CStringW(url.c_str()), CStringW(path.c_str()), true, &id,
                                      &receiver, 0, 0, DOWNLOAD_PRIORITY_NORMAL, 0, c.md5),
              S_OK);
    // The receiver keeps the completions of the earlier cases, so the wait looks for this
    // download's id and not merely for any completion.
    ASSERT_TRUE(platform::RunMainLoopUntil(
        [&] { return !receiver.completions.empty() && receiver.completions.back().first == id; },
        30s));
    EXPECT_EQ(receiver.completions.back().second, c.result);
  }

  const CStringW right(md5.c_str());
  // A synchronous download differs from a queued one on the empty MD5: only a null pointer skips
  // the check, so an empty string fails as a mismatch. No task id is asked for here, as the result
  // is the return value.
  const struct {
    const char* label;
    const wchar_t* md5;
    HRESULT result;
  } now[] = {{"no MD5", nullptr, S_OK}, {"right", right.GetString(), S_OK}, {"empty", L"", E_FAIL}};
  for (const auto& c : now) {
    SCOPED_TRACE(c.label);
    const std::string path = (folder / ("now" + std::to_string(++n))).string();
    EXPECT_EQ(m_manager->DownloadFile(CStringW(url.c_str()), CStringW(path.c_str()), false, nullptr,
                                      &receiver, 0, 0, DOWNLOAD_PRIORITY_NORMAL, 0, c.md5),
              c.result);
    // The file is left in place with all its bytes even when its MD5 was refused, so callers must
    // go by the result and not by the file's presence.
    EXPECT_EQ(test::ReadFile(path), file.bytes);
  }
  CStringW cache;
  GetPath_QXCacheDirectory(cache);
  const std::string log = test::ReadFile(fs::path(CStringA(cache).GetString()) / "log/qorlog.txt");
  EXPECT_NE(log.find("GAME_DOWNLOAD_ERROR"), std::string::npos);
  EXPECT_NE(log.find("does not match expected signature."), std::string::npos);

  int id = 0;
  EXPECT_EQ(m_manager->DownloadFile(nullptr, L"/tmp/x", true, &id, &receiver, 0, 0,
                                    DOWNLOAD_PRIORITY_NORMAL, 0, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(m_manager->DownloadFile(L"http://127.0.0.1/", nullptr, false, &id, &receiver, 0, 0,
                                    DOWNLOAD_PRIORITY_NORMAL, 0, nullptr),
            E_INVALIDARG);
}

// A slow download occupies the manager while three more are queued behind it, so that their order
// is decided by priority and not by which was added first.
TEST_F(DownloadTest, QueuedFilesRunInPriorityOrder) {
  const std::string slow = m_store.FileUrl("F100T1L1/s3.bin", "delay=2");
  const std::string url = m_store.FileUrl("F100T1L1/s3.bin");
  const fs::path folder = test::TestHome() / "priorities";
  fs::create_directories(folder);
  FileReceiver receiver;
  int first = 0;
  ASSERT_EQ(m_manager->DownloadFile(CStringW(slow.c_str()), CStringW((folder / "0").c_str()), true,
                                    &first, &receiver, 0, 0, DOWNLOAD_PRIORITY_NORMAL, 0, nullptr),
            S_OK);
  // The others may be queued only after the slow file has started. Otherwise one of higher
  // priority could overtake it, and the first completion would not be the slow file's.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return receiver.starts == 1; }, 30s));
  // Completions carry only the task id, so this map leads back from the id to the priority it was
  // queued with.
  std::map<int, int> priorityOf;
  int n = 0;
  for (const DownloadTaskPriority priority :
       {DOWNLOAD_PRIORITY_PAGE_RESOURCES, DOWNLOAD_PRIORITY_NORMAL,
        DOWNLOAD_PRIORITY_SELF_UPDATE}) {
    int id = 0;
    ASSERT_EQ(m_manager->DownloadFile(CStringW(url.c_str()),
                                      CStringW((folder / std::to_string(++n)).c_str()), true, &id,
                                      &receiver, 0, 0, priority, 0, nullptr),
              S_OK);
    priorityOf[id] = priority;
  }
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return receiver.completions.size() == 4; }, 30s));
  std::vector<int> order;
  // Starts at 1 to leave out the slow file, which is not in the map. The larger value runs first:
  // 100, then 0, then -10.
  for (std::size_t i = 1; i < receiver.completions.size(); ++i) {
    order.push_back(priorityOf[receiver.completions[i].first]);
  }
  EXPECT_EQ(receiver.completions.front().first, first);
  EXPECT_EQ(order, (std::vector<int>{100, 0, -10}));
}

// A game record's picture starts before its queued set: the record hears of
// one start, its set's, with the segments already selected.
TEST_F(DownloadTest, AGameRecordHearsOnlyOfItsSetsStart) {
  auto record = Record({Base()});
  const fs::path picture = test::TestHome() / "picture.bin";
  const std::string url = m_store.FileUrl("F100T1L1/s3.bin", "delay=1");
  int pictureId = 0;
  int setId = 0;
  ASSERT_EQ(m_manager->DownloadCachedFile(CStringW(url.c_str()), CStringW(picture.c_str()),
                                          &pictureId, record.get()),
            S_OK);
  ASSERT_EQ(m_manager->DownloadSet(&record->GetDownloadSet(), &setId, record.get(), 1, true, 0),
            S_OK);
  // The picture reports its completion to the same record, so waiting for just any completion
  // could end before the set has run. The wait is for the set's own id.
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] {
        return std::any_of(record->completions.begin(), record->completions.end(),
                           [&](const auto& completion) { return completion.taskId == setId; });
      },
      30s));
  EXPECT_EQ(record->taskStarts, 1);
  // The count was taken inside the start report. It is -1 until then, so a start that came before
  // the segments were selected, or never came, would not match.
  EXPECT_EQ(record->segmentsAtStart, record->GetDownloadSet().GetSegmentCount());
}

}  // namespace
}  // namespace qor
