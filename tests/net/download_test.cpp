// Downloads against the demo store on loopback: results, file contents, the
// callback sequence and what the store was asked.
#include "net/download.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "net/transfer_stop.h"
#include "support/demo_store.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 307200 bytes, more than every partial size used below, so a cut or a stall falls inside the
// body.
constexpr std::size_t kFileSize = 300 * 1024;
// An upper bound for a wait, not a delay: a test spends this long only when the awaited progress
// report does not come.
constexpr auto kPatience = 60s;

// Bytes that differ at every offset within a long period, so a chunk written
// at the wrong place shows.
std::string Pattern(std::size_t size) {
  // The fixed seed gives the same bytes on every run. Unsigned arithmetic wraps at 32 bits by
  // definition, and bits 16 to 23 are taken because the lowest bits of such a generator repeat
  // after very few steps.
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::string& WholeFile() {
  static const std::string bytes = Pattern(kFileSize);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails rather than throws.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads no more than `count` bytes, which suits the file of almost 4 GiB below. A shorter file
// gives a shorter string, cut to what was really read.
std::string ReadHead(const fs::path& path, std::size_t count) {
  std::string bytes(count, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Replaces existing content. The stream is a temporary, so the file is flushed and closed when the
// statement ends and a download can open it at once.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Widens byte by byte, which is right for ASCII text; a multi-byte UTF-8 character would come out
// as several wrong ones.
std::wstring Wide(const std::string& text) {
  return {text.begin(), text.end()};
}

// Every callback, in order. Callbacks arrive on the transfer's thread; the test
// may wait for a progress report from another thread.
class RecordingDownloadCallback : public IDownloadCallback {
 public:
  // One record serves both kinds of event; the fields of the other kind hold zero, S_OK or an
  // empty path.
  struct Event {
    bool complete;
    int taskId;
    unsigned long long done = 0;   // progress only
    unsigned long long total = 0;  // progress only
    HRESULT result = S_OK;         // completion only
    std::wstring path;             // completion only
  };

  HRESULT OnDownloadProgress(int taskId, unsigned long long received,
                             unsigned long long total) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({false, taskId, received, total, S_OK, {}});
    m_changed.notify_all();
    // The report is stored before the answer is chosen, so the report that triggers the abort is
    // in the list too. A limit of 0 turns aborting off.
    return m_abortAt != 0 && received >= m_abortAt ? E_ABORT : S_OK;
  }
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* localPath) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({true, taskId, 0, 0, result, localPath});
    m_changed.notify_all();
    return S_OK;
  }
  HRESULT OnTaskStart() override { return S_OK; }

  // Answer E_ABORT to progress reports from this many bytes on.
  void AbortAt(unsigned long long received) {
    std::lock_guard lock(m_mutex);
    m_abortAt = received;
  }

  // Looks through every stored event, so a report that came before the call counts as well.
  // Returns false when kPatience runs out.
  bool WaitForProgress(unsigned long long received) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] {
      for (const Event& event : m_events) {
        if (!event.complete && event.done >= received) return true;
      }
      return false;
    });
  }

  // Hands out a copy, so the caller can loop over it without the lock while the transfer thread
  // goes on appending.
  std::vector<Event> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // Events() takes the lock, so this must not hold it already: std::mutex cannot be locked twice
  // by one thread.
  std::vector<Event> Progress() const {
    std::vector<Event> progress;
    for (const Event& event : Events()) {
      if (!event.complete) progress.push_back(event);
    }
    return progress;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  unsigned long long m_abortAt = 0;
};

// The one completion is the last event, with this result and path.
void ExpectCompletedLast(const RecordingDownloadCallback& callback, HRESULT result,
                         const fs::path& path) {
  const auto events = callback.Events();
  // Leaves this helper when there are no events, since back() on an empty vector is undefined. The
  // calling test carries on.
  ASSERT_FALSE(events.empty());
  int completions = 0;
  for (const auto& event : events) completions += event.complete ? 1 : 0;
  EXPECT_EQ(completions, 1);
  const auto& last = events.back();
  EXPECT_TRUE(last.complete);
  EXPECT_EQ(last.result, result);
  EXPECT_EQ(last.path, path.wstring());
  // The id is fixed, so tests that use this check must run their download with task id 7, as Run()
  // does.
  EXPECT_EQ(last.taskId, 7);
}

// One store serves the whole suite, while each test gets a folder of its own and a mark in the
// shared request log. Tests that make several downloads move the mark themselves.
class DownloadTest : public ::testing::Test {
 protected:
  // The file is in place before the store is created over its folder, and libcurl is initialised
  // before any transfer.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    const fs::path root = test::TestHome() / "store";
    fs::create_directories(root);
    WriteFile(root / "a.bin", WholeFile());
    s_store = std::make_unique<test::DemoStore>(root);
  }
  static void TearDownTestSuite() {
    s_store.reset();
    curl_global_cleanup();
  }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a store
    // that is down.
    ASSERT_TRUE(s_store->running());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = test::TestHome() / "downloads" / info->name();
    fs::create_directories(m_dir);
    // The store's log grows through the suite; remembering its length lets RangesAsked() leave out
    // the requests of earlier tests.
    m_requestsBefore = s_store->RequestLog().size();
  }

  static std::wstring Url(const std::string& switches = "", const std::string& file = "a.bin") {
    return Wide(s_store->FileUrl(file, switches));
  }

  // The Range header of every request since the test began ("" for none).
  std::vector<std::string> RangesAsked() const {
    std::vector<std::string> ranges;
    const auto log = s_store->RequestLog();
    for (std::size_t i = m_requestsBefore; i < log.size(); ++i) {
      // The value runs from the end of the key to the next quote: an entry holding "range":
      // "bytes=1000-" gives bytes=1000-. An entry without the key gives an empty string, so the
      // result has one element per request.
      const std::string key = "\"range\": \"";
      const auto at = log[i].find(key);
      ranges.push_back(at == std::string::npos
                           ? ""
                           : log[i].substr(at + key.size(),
                                           log[i].find('"', at + key.size()) - at - key.size()));
    }
    return ranges;
  }

  // Runs one download on this thread with task id 7 and progress reports on.
  HRESULT Run(CDownload& download, const std::wstring& url, const fs::path& path, unsigned offset,
              IDownloadCallback* callback) {
    // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and do not
    // compile in a function that returns HRESULT.
    EXPECT_EQ(download.Init(url.c_str(), path.wstring().c_str(), offset), S_OK);
    return download.Execute(7, callback, 1, 0, false);
  }

  static inline std::unique_ptr<test::DemoStore> s_store;
  fs::path m_dir;
  std::size_t m_requestsBefore = 0;
};

// Both texts must occur in one entry, so an error event about something else does not count.
bool LoggedDownloadError(const test::SystemLogCapture& log, const std::string& message) {
  for (const std::string& text : log.Texts()) {
    if (text.find("GAME_DOWNLOAD_ERROR") != std::string::npos &&
        text.find(message) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Status × offset ------------------------------------------------------------

using Report = std::pair<unsigned long long, unsigned long long>;

struct StatusCase {
  const char* name;
  std::string switches;
  // Bytes already on disk before the transfer; 0 starts a new file.
  std::size_t offset;
  // The bytes on disk are not the file's (so only a restart gives the file).
  bool staleBytes;
  HRESULT result;
  // nullptr: the whole file; else the exact content expected.
  const char* content;
  // When set, the test checks that the path is gone and ignores `content`.
  bool fileRemoved;
  // One entry per request the store saw, in order, with redirect hops included and "" for a
  // request without a Range header.
  std::vector<std::string> ranges;
  // The last progress report: {done, total}; none when nothing is expected.
  std::optional<Report> lastProgress;
};

const std::string kFrom1000 = "bytes=1000-";
// With 307200 bytes this is "bytes=307200-", a range that starts just past the last byte and so
// draws a 416.
const std::string kAtEnd = "bytes=" + std::to_string(kFileSize) + "-";
const Report kWhole{kFileSize, kFileSize};

// Columns: name; switches; bytes on disk; stale bytes; result; content
// (nullptr: the whole file); file removed; Range headers asked; last report.
// clang-format off
const StatusCase kStatusCases[] = {
    {"200, new file", "", 0, false, S_OK, nullptr, false, {""}, kWhole},
    {"200 to a resume restarts", "ignore_range=1", 1000, true, S_OK, nullptr, false,
     {kFrom1000, ""}, kWhole},
    {"206, new file", "status=206", 0, false, S_OK, "status 206\n", false, {""}, Report{11, 11}},
    {"206 resumed", "", 1000, false, S_OK, nullptr, false, {kFrom1000}, kWhole},
    // An accepted status: its body is what the server sent.
    {"416, new file", "status=416", 0, false, S_OK, "status 416\n", false, {""}, Report{11, 11}},
    {"416 resumed past the end", "", kFileSize, false, S_OK, nullptr, false, {kAtEnd}, std::nullopt},
    {"404, new file", "status=404", 0, false, E_FAIL, nullptr, true, {""}, Report{0, 0}},
    {"404 resumed", "status=404", 1000, false, E_FAIL, nullptr, true, {kFrom1000}, Report{0, 1000}},
    {"302 then 200, new file", "redirect=1", 0, false, S_OK, nullptr, false, {"", ""}, kWhole},
    {"302 then 200 to a resume restarts", "redirect=1&ignore_range=1", 1000, true, S_OK, nullptr,
     false, {kFrom1000, kFrom1000, "", ""}, kWhole},
    {"302 then 206 resumed", "redirect=1", 1000, false, S_OK, nullptr, false,
     {kFrom1000, kFrom1000}, kWhole},
};
// clang-format on

TEST_F(DownloadTest, StatusAndOffsetTable) {
  // In the row "200 to a resume restarts", the first request asks for bytes=1000-, the store
  // ignores the range, and a second request without a range fetches the whole file. With a
  // redirect in front, each of the two attempts costs two requests, which gives four entries.
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = m_dir / (std::string(c.name) + ".bin");
    if (c.offset != 0) {
      // Stale rows are filled with 'X', so a download that kept the old bytes and appended to them
      // would fail the content check. The other rows begin with the file's true bytes, as an
      // interrupted download leaves them.
      WriteFile(path, c.staleBytes ? std::string(c.offset, 'X') : WholeFile().substr(0, c.offset));
    }
    // Moves the mark for each row, so that RangesAsked() covers this row's requests alone.
    m_requestsBefore = s_store->RequestLog().size();

    CDownload download;
    RecordingDownloadCallback callback;
    const HRESULT result = Run(download, Url(c.switches), path, c.offset, &callback);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(RangesAsked(), c.ranges);
    if (c.fileRemoved) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(ReadFile(path), c.content ? std::string(c.content) : WholeFile());
    }
    ExpectCompletedLast(callback, c.result, path);
    const auto progress = callback.Progress();
    // The row already complete on disk reports no progress, yet its completion still arrives, as
    // the check above shows.
    if (!c.lastProgress) {
      EXPECT_TRUE(progress.empty());
    } else {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(std::make_pair(progress.back().done, progress.back().total), *c.lastProgress);
    }
    for (const auto& report : progress) {
      EXPECT_EQ(report.taskId, 7);
      // Holds for every report of a row, not just the last, so a resume must not report more bytes
      // than its total at any point.
      EXPECT_LE(report.done, report.total);
    }
  }
}

// The second transfer reuses the same object and path: its success empties the stored code, so an
// old 503 is not taken for the result of a later download. The null callback shows that a download
// needs none.
TEST_F(DownloadTest, FailedStatusIsTheLastHttpErrorUntilTheNextTransfer) {
  CDownload download;
  EXPECT_EQ(Run(download, Url("status=503"), m_dir / "f.bin", 0, nullptr), E_FAIL);
  EXPECT_EQ(GetHTTPErrorCode(), L"503");
  EXPECT_EQ(Run(download, Url(), m_dir / "f.bin", 0, nullptr), S_OK);
  EXPECT_EQ(GetHTTPErrorCode(), L"");
}

TEST_F(DownloadTest, FailedStatusIsLogged) {
  test::SystemLogCapture log;
  CDownload download;
  EXPECT_EQ(Run(download, Url("status=404"), m_dir / "f.bin", 0, nullptr), E_FAIL);
  EXPECT_TRUE(LoggedDownloadError(log, "ExecuteCurl HTTP error received 404"));
}

// Resume rules ----------------------------------------------------------------

struct ResumeCase {
  const char* name;
  int bytesOnDisk;  // -1: no file
  unsigned offset;
  std::string range;
};

const ResumeCase kResumeCases[] = {
    {"offset past the file's size resumes from its size", 600, 1000, "bytes=600-"},
    {"offset below the file's size resumes from its size", 600, 10, "bytes=600-"},
    {"offset without a file starts a new file", -1, 1000, ""},
    {"offset 0 starts the file again", 600, 0, ""},
};

// The offset chooses between resuming and starting anew, while the starting point comes from the
// file: with 600 bytes on disk, offsets 1000 and 10 both ask for bytes=600-. With offset 0 or no
// file, no range is sent.
TEST_F(DownloadTest, ResumeRulesTable) {
  for (const ResumeCase& c : kResumeCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = m_dir / (std::string(c.name) + ".bin");
    // -1 leaves the path without a file; 0 would create an empty one, which is a different case.
    if (c.bytesOnDisk >= 0) WriteFile(path, WholeFile().substr(0, c.bytesOnDisk));
    m_requestsBefore = s_store->RequestLog().size();

    CDownload download;
    EXPECT_EQ(Run(download, Url(), path, c.offset, nullptr), S_OK);
    // Comparing with a one-element list also proves that each row needed a single request.
    EXPECT_EQ(RangesAsked(), std::vector<std::string>{c.range});
    EXPECT_EQ(ReadFile(path), WholeFile());
  }
}

// Broken transfers ------------------------------------------------------------

TEST_F(DownloadTest, CutConnectionKeepsThePartialFileForAResume) {
  test::SystemLogCapture log;
  const fs::path path = m_dir / "cut.bin";
  CDownload download;
  RecordingDownloadCallback callback;
  // The store closes the connection after 5000 of the 307200 promised bytes, which libcurl reports
  // as error 18, a partial file. The result differs from E_FAIL because the bytes on disk can
  // still be used.
  EXPECT_EQ(Run(download, Url("cut=5000"), path, 0, &callback), E_DOWNLOAD_INTERRUPTED);
  EXPECT_EQ(ReadFile(path), WholeFile().substr(0, 5000));
  ExpectCompletedLast(callback, E_DOWNLOAD_INTERRUPTED, path);
  EXPECT_TRUE(LoggedDownloadError(
      log, "CDownload::Execute() curl_easy_perform timed out - errorCode = 18"));

  // The second half resumes with the same object and file. The whole-file check at the end shows
  // that the two parts join without a gap or an overlap.
  m_requestsBefore = s_store->RequestLog().size();
  EXPECT_EQ(Run(download, Url(), path, 5000, nullptr), S_OK);
  EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=5000-"});
  EXPECT_EQ(ReadFile(path), WholeFile());
}

struct EndingCase {
  const char* name;
  std::string switches;
  HRESULT result;
  std::size_t bytesKept;  // 0: the file is removed
};

// A cut exactly after byte 307200 is a success, since nothing is left to fetch. A chunked body
// announces no length, so its end is known from the closing chunk; a cut in mid-body is an
// interruption even though no byte count contradicts it.
const EndingCase kEndingCases[] = {
    {"cut before any byte", "cut=0", E_DOWNLOAD_INTERRUPTED, 0},
    {"closed right after the last byte", "cut=" + std::to_string(kFileSize), S_OK, kFileSize},
    // Without a length the expected size is never known, so a cut before any
    // byte is not "every expected byte arrived".
    {"chunked, cut before any byte", "chunked=1&cut=0", E_DOWNLOAD_INTERRUPTED, 0},
    {"chunked, cut mid-body", "chunked=1&cut=5000", E_DOWNLOAD_INTERRUPTED, 5000},
    {"chunked, complete", "chunked=1", S_OK, kFileSize},
};

TEST_F(DownloadTest, HowTheConnectionEndsTable) {
  for (const EndingCase& c : kEndingCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = m_dir / (std::string(c.name) + ".bin");
    CDownload download;
    EXPECT_EQ(Run(download, Url(c.switches), path, 0, nullptr), c.result);
    // An interrupted download that received nothing leaves no empty file behind, unlike one cut
    // after 5000 bytes, whose bytes are kept.
    if (c.bytesKept == 0) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(ReadFile(path), WholeFile().substr(0, c.bytesKept));
    }
  }
}

TEST_F(DownloadTest, StallBelowTheLowSpeedLimitIsResumable) {
  test::SystemLogCapture log;
  const fs::path path = m_dir / "stall.bin";
  CDownload download;
  // Shortens the time a transfer may stay below the speed limit, so the stall is noticed soon.
  // libcurl then gives up with error 28, operation timed out.
  download.SetLowSpeedLimitForTesting(kLowSpeedLimit, 1);
  EXPECT_EQ(Run(download, Url("stall=120&stall_after=50"), path, 0, nullptr),
            E_DOWNLOAD_INTERRUPTED);
  // The 50 bytes that came before the stall must be on disk for a later resume.
  EXPECT_EQ(ReadFile(path), WholeFile().substr(0, 50));
  EXPECT_TRUE(LoggedDownloadError(
      log, "CDownload::Execute() curl_easy_perform timed out - errorCode = 28"));
}

TEST_F(DownloadTest, UnreachableHostIsResumable) {
  // Nothing listens on port 1 of loopback: the connection is refused.
  const fs::path path = m_dir / "refused.bin";
  // A partial file from an earlier attempt: a resume that cannot even connect must leave its 1000
  // bytes as they were.
  WriteFile(path, WholeFile().substr(0, 1000));
  CDownload download;
  EXPECT_EQ(Run(download, L"http://127.0.0.1:1/files/a.bin", path, 1000, nullptr),
            E_DOWNLOAD_INTERRUPTED);
  EXPECT_EQ(ReadFile(path), WholeFile().substr(0, 1000));
}

// Stopping a running transfer -------------------------------------------------

struct StopCase {
  const char* name;
  enum { kCancel, kTimeout, kCallbackAbort, kAllTransfersStopped } how;
  HRESULT result;
  const char* message;
  bool finalReport;  // one more progress report after the stop
};

// A user's abort gives E_ABORT and a timeout gives E_DOWNLOAD_INTERRUPTED. The test expects the
// partial file to stay in every row.
const StopCase kStopCases[] = {
    {"Cancel", StopCase::kCancel, E_ABORT,
     "CDownload::Execute() curl_easy_perform aborted by user ", true},
    {"SetTimedout", StopCase::kTimeout, E_DOWNLOAD_INTERRUPTED,
     "CDownload::Execute() curl_easy_perform timedout", true},
    {"callback answers E_ABORT", StopCase::kCallbackAbort, E_ABORT,
     "CDownload::Execute() curl_easy_perform aborted by user ", false},
    // The program's shutdown stops every transfer as a cancel does.
    {"StopAllTransfers", StopCase::kAllTransfersStopped, E_ABORT,
     "CDownload::Execute() curl_easy_perform aborted by user ", true},
};

TEST_F(DownloadTest, StopMidTransferTable) {
  // The store sends 2000 bytes and then stalls, which holds the transfer open at a known count
  // while the test stops it.
  constexpr unsigned long long kBeforeStall = 2000;
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    test::SystemLogCapture log;
    const fs::path path = m_dir / (std::string(c.name) + ".bin");
    CDownload download;
    RecordingDownloadCallback callback;
    ASSERT_EQ(download.Init(Url("stall=120&stall_after=" + std::to_string(kBeforeStall)).c_str(),
                            path.wstring().c_str(), 0),
              S_OK);
    // Written by the worker and read after join(), which orders the two accesses, so no lock is
    // needed.
    HRESULT result = S_OK;
    // Execute blocks until the transfer ends, so it runs on a thread of its own while the test
    // thread does the stopping.
    std::thread worker([&] { result = download.Execute(7, &callback, 1, 0, false); });
    ASSERT_TRUE(callback.WaitForProgress(kBeforeStall));
    // Taken before the stop, so the later check can demand at least one more report than this.
    std::size_t reportsBeforeStop = callback.Progress().size();
    switch (c.how) {
      case StopCase::kCancel:
        download.Cancel();
        break;
      case StopCase::kTimeout:
        download.SetTimedout(true);
        break;
      case StopCase::kCallbackAbort:
        // No byte arrives during the stall, but libcurl calls its progress function about once a
        // second even then. The next report repeats 2000, reaches the limit and is answered with
        // E_ABORT.
        callback.AbortAt(kBeforeStall);
        break;
      case StopCase::kAllTransfersStopped:
        StopAllTransfers();
        break;
    }
    worker.join();
    // Comes after the join, so the worker has ended before transfers are allowed again for the
    // next row.
    AllowTransfers();

    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(LoggedDownloadError(log, c.message));
    EXPECT_EQ(ReadFile(path), WholeFile().substr(0, kBeforeStall));
    ExpectCompletedLast(callback, c.result, path);
    const auto progress = callback.Progress();
    ASSERT_GT(progress.size(), reportsBeforeStop);
    EXPECT_EQ(progress.back().done, kBeforeStall);
    EXPECT_EQ(progress.back().total, kFileSize);
    if (c.finalReport) {
      // The stop's own report repeats the counts of the report before it.
      ASSERT_GE(progress.size(), 2u);
      // The last two reports both read 2000 of 307200: one from the arriving data and one from the
      // stop.
      EXPECT_EQ(progress[progress.size() - 2].done, kBeforeStall);
    }
  }
}

TEST_F(DownloadTest, CancelBetweenInitAndExecuteStopsTheTransfer) {
  const fs::path path = m_dir / "early.bin";
  CDownload download;
  RecordingDownloadCallback callback;
  ASSERT_EQ(download.Init(Url("stall=120").c_str(), path.wstring().c_str(), 0), S_OK);
  // The flag is set before any connection exists and must survive into Execute. The stalling
  // address makes a missed cancel show up as a long wait instead of a quick success.
  download.Cancel();
  EXPECT_EQ(download.Execute(7, &callback, 1, 0, false), E_ABORT);
  // Even a transfer cancelled this early delivers its one completion, so a caller waiting for it
  // is released.
  ExpectCompletedLast(callback, E_ABORT, path);
}

TEST_F(DownloadTest, InitClearsAnEarlierCancel) {
  const fs::path path = m_dir / "later.bin";
  CDownload download;
  // Both flags are set before Init, the reverse of the test above: a stop lasts until the next
  // Init, which lets one object be used again after a cancel.
  download.Cancel();
  download.SetTimedout(true);
  ASSERT_EQ(download.Init(Url().c_str(), path.wstring().c_str(), 0), S_OK);
  EXPECT_FALSE(download.GetCancelFlag());
  EXPECT_FALSE(download.GetTimedoutFlag());
  EXPECT_EQ(download.Execute(7, nullptr, 1, 0, false), S_OK);
  EXPECT_EQ(ReadFile(path), WholeFile());
}

// Files -----------------------------------------------------------------------

TEST_F(DownloadTest, MissingFolderFailsBeforeAnyRequest) {
  // Offset 0 asks for a new file and 1000 for a resume; both must fail in the same way when the
  // folder is missing.
  for (unsigned offset : {0u, 1000u}) {
    SCOPED_TRACE(offset);
    const fs::path path = m_dir / "no-such-folder" / "a.bin";
    CDownload download;
    RecordingDownloadCallback callback;
    EXPECT_EQ(Run(download, Url(), path, offset, &callback), E_DOWNLOAD_CREATE_FAILED);
    // The single event is the completion: no progress is reported for a transfer that did not
    // start.
    ASSERT_EQ(callback.Events().size(), 1u);
    ExpectCompletedLast(callback, E_DOWNLOAD_CREATE_FAILED, path);
    EXPECT_TRUE(RangesAsked().empty());
  }
}

// Offsets are 32-bit: a file cannot grow past 4 GiB; the write that would
// cross the limit fails and the bytes before it stay.
TEST_F(DownloadTest, WriteBeyondFourGibibytesFailsInsteadOfWrapping) {
  const fs::path root = test::TestHome() / "store";
  // 4294967040, which is 256 bytes below 4 GiB. The store's file is 131072 bytes longer, so the
  // resumed body must cross the limit.
  const std::uintmax_t nearLimit = 0xFFFFFF00u;
  {
    std::ofstream(root / "huge.bin", std::ios::binary);
    // Sets the length without writing the content, so no 4 GiB of data has to be produced.
    fs::resize_file(root / "huge.bin", nearLimit + 128 * 1024);
  }
  const fs::path path = m_dir / "huge.bin";
  // Sixteen known bytes at the start, then zeros up to the limit: an offset that wrapped round to
  // 0 would overwrite the known bytes.
  WriteFile(path, WholeFile().substr(0, 16));
  fs::resize_file(path, nearLimit);

  test::SystemLogCapture log;
  CDownload download;
  // Offset 1 merely asks for a resume; the transfer starts at the file's size, as the Range check
  // below shows. libcurl's error 23 stands for a failed write.
  EXPECT_EQ(Run(download, Url("", "huge.bin"), path, 1, nullptr), E_DOWNLOAD_WRITE_FAILED);
  EXPECT_EQ(RangesAsked(), std::vector<std::string>{"bytes=" + std::to_string(nearLimit) + "-"});
  EXPECT_LE(fs::file_size(path), 0xFFFFFFFFu);
  EXPECT_EQ(ReadHead(path, 16), WholeFile().substr(0, 16));
  EXPECT_TRUE(LoggedDownloadError(log, "curl_easy_perform failed error code 23"));
  // The store's folder is shared by the suite, so the huge file is taken out again.
  fs::remove(root / "huge.bin");
}

// Protocols and redirects -----------------------------------------------------

struct RedirectCase {
  const char* name;
  std::wstring url;
  HRESULT result;
  const char* message;  // nullptr: none expected
};

TEST_F(DownloadTest, OnlyHttpAndHttpsWithBoundedRedirects) {
  const fs::path secret = m_dir / "secret.txt";
  WriteFile(secret, "local secret");
  const std::string fileUrl = "file://" + secret.string();
  // Built inside the test because Url() needs the running store. libcurl's error 47 means too many
  // redirects and 1 an unsupported protocol; the space after "code 1 " keeps codes such as 18 from
  // matching.
  const RedirectCase cases[] = {
      {"10 redirects are followed", Url("redirect=10"), S_OK, nullptr},
      {"11 redirects are too many", Url("redirect=11"), E_FAIL,
       "curl_easy_perform failed error code 47"},
      {"a redirect to a local file is refused", Url("redirect_to=" + fileUrl), E_FAIL,
       "curl_easy_perform failed error code 1 "},
      {"a local file is refused", Wide(fileUrl), E_FAIL, "curl_easy_perform failed error code 1 "},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::SystemLogCapture log;
    const fs::path path = m_dir / (std::string(c.name) + ".bin");
    CDownload download;
    EXPECT_EQ(Run(download, c.url, path, 0, nullptr), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(ReadFile(path), WholeFile());
    }
    if (c.message) {
      EXPECT_TRUE(LoggedDownloadError(log, c.message));
    }
    // A refused download may or may not leave a file, so the check is that whatever is there holds
    // none of the local file's text.
    if (fs::exists(path)) {
      EXPECT_EQ(ReadFile(path).find("local secret"), std::string::npos);
    }
  }
}

// Callers ---------------------------------------------------------------------

TEST_F(DownloadTest, KeptHandleServesSeveralTransfers) {
  const fs::path first = m_dir / "first.bin";
  const fs::path second = m_dir / "second.bin";
  WriteFile(second, WholeFile().substr(0, 4000));
  CDownload download;
  // The last argument of Execute is true here, so the handle stays for the next transfer. The
  // three differ in URL, path and offset, and nothing of one may leak into another: the third
  // resumes the 3000 bytes left by the first.
  ASSERT_EQ(download.Init(Url("cut=3000").c_str(), first.wstring().c_str(), 0), S_OK);
  EXPECT_EQ(download.Execute(1, nullptr, 0, 0, true), E_DOWNLOAD_INTERRUPTED);
  ASSERT_EQ(download.Init(Url().c_str(), second.wstring().c_str(), 4000), S_OK);
  EXPECT_EQ(download.Execute(2, nullptr, 0, 0, true), S_OK);
  ASSERT_EQ(download.Init(Url().c_str(), first.wstring().c_str(), 3000), S_OK);
  EXPECT_EQ(download.Execute(3, nullptr, 0, 0, true), S_OK);
  // Having asked to keep the handle, the caller releases it once the last transfer is done.
  EXPECT_EQ(download.CleanUpCurlHandle(), S_OK);

  EXPECT_EQ(RangesAsked(), (std::vector<std::string>{"", "bytes=4000-", "bytes=3000-"}));
  EXPECT_EQ(ReadFile(first), WholeFile());
  EXPECT_EQ(ReadFile(second), WholeFile());
}

TEST_F(DownloadTest, ProgressIsReportedOnlyWhenAsked) {
  CDownload download;
  RecordingDownloadCallback callback;
  ASSERT_EQ(download.Init(Url().c_str(), (m_dir / "quiet.bin").wstring().c_str(), 0), S_OK);
  // The third argument is 0 here where Run() passes 1. It silences progress alone; the completion
  // still comes, as the one and only event.
  EXPECT_EQ(download.Execute(7, &callback, 0, 0, false), S_OK);
  EXPECT_EQ(callback.Events().size(), 1u);
  ExpectCompletedLast(callback, S_OK, m_dir / "quiet.bin");
}

TEST_F(DownloadTest, ArgumentsTable) {
  CDownload download;
  EXPECT_EQ(download.Init(nullptr, L"/tmp/x", 0), E_INVALIDARG);
  EXPECT_EQ(download.Init(L"http://127.0.0.1/", nullptr, 0), E_INVALIDARG);

  RecordingDownloadCallback callback;
  // Empty strings pass Init, unlike null pointers, and are turned down by Execute with E_FAIL.
  // That happens before any callback or request, so a caller has the return value as its sole
  // notice.
  for (const auto& [url, path] : {std::pair<const wchar_t*, const wchar_t*>{L"", L"/tmp/x"},
                                  std::pair<const wchar_t*, const wchar_t*>{L"http://x/", L""}}) {
    ASSERT_EQ(download.Init(url, path, 0), S_OK);
    EXPECT_EQ(download.Execute(7, &callback, 1, 0, false), E_FAIL);
  }
  EXPECT_TRUE(callback.Events().empty());
  EXPECT_TRUE(RangesAsked().empty());
}

TEST_F(DownloadTest, DebugLevelLogsTheTraceUntilTheNextInit) {
  const fs::path path = m_dir / "traced.bin";
  CDownload download;
  {
    test::SystemLogCapture log;
    ASSERT_EQ(download.Init(Url().c_str(), path.wstring().c_str(), 0), S_OK);
    // Set after Init, because Init puts the level back.
    download.SetDebugOutputLevel(1);
    EXPECT_EQ(download.Execute(7, nullptr, 0, 0, false), S_OK);
    EXPECT_TRUE(LoggedDownloadError(
        log, "CDownload::OnDebug curl_infotype = CURLINFO_HEADER_OUT data = GET /files/a.bin"));
    EXPECT_TRUE(LoggedDownloadError(
        log, "CDownload::OnDebug curl_infotype = CURLINFO_HEADER_IN data = HTTP/1.1 200"));
  }
  {
    test::SystemLogCapture log;
    // Set before Init this time, so it is lost and the run logs no trace. The capture is new,
    // which keeps the first run's trace out of the check.
    download.SetDebugOutputLevel(1);
    ASSERT_EQ(download.Init(Url().c_str(), path.wstring().c_str(), 0), S_OK);
    EXPECT_EQ(download.Execute(7, nullptr, 0, 0, false), S_OK);
    EXPECT_FALSE(log.Contains("CDownload::OnDebug"));
  }
}

}  // namespace
}  // namespace qor
