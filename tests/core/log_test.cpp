/*
 * Drives the log through its public functions and then compares the files it wrote and the
 * captured system log with the expected text. The log remembers its file between calls and sets it
 * up at the first line, so the fixture points XDG_DATA_HOME at a folder of the test's own and
 * makes the log forget the file before and after each test. Tests that depend on the time fix the
 * clock, and where local time matters the zone too, before they log.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "core/time.h"
#include "fixed_clock.h"
#include "scoped_env.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace {

using qor::test::ReadText;
using qor::test::WriteText;

namespace fs = std::filesystem;
using qor::test::FixedClock;
using qor::test::FixedTimeZone;
using qor::test::ScopedEnv;

constexpr std::int64_t k20240307_090501 = 1709802301;  // 2024-03-07 09:05:01 UTC

// Returns the permission bits, or 0 when the path cannot be examined, so a missing file fails a
// comparison with 0600 instead of passing unnoticed.
mode_t LogModeOf(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each test gets its own shared root and starts as the first line of a run.
class LogTest : public ::testing::Test {
 protected:
  LogTest()
      : m_sharedRoot(qor::test::TestHome() /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() / "share"),
        m_dataHome("XDG_DATA_HOME", m_sharedRoot.c_str()) {
    qor::testing::ForgetLogFileForTesting();
  }
  // Runs before the members are destroyed, so the remembered path is gone before the next test
  // brings its own root.
  ~LogTest() override { qor::testing::ForgetLogFileForTesting(); }

  fs::path Cache() const { return m_sharedRoot / "KeldrinGamesCache/Quaxel"; }
  fs::path LogFile() const { return Cache() / "log/qorlog.txt"; }
  fs::path TraceFile() const { return Cache() / "log/RequestResponse.txt"; }

  // Members are built in this order: the path has to exist before m_dataHome takes its text for
  // the environment variable.
  const fs::path m_sharedRoot;
  ScopedEnv m_dataHome;
  qor::test::SystemLogCapture m_systemLog;
};

TEST_F(LogTest, TheFirstLineCreatesAPrivateLogFile) {
  // The sentinel proves that the call empties its argument while no log file is set up, rather
  // than leaving it alone.
  CStringW path(L"sentinel");
  qor::GetPath_LogFile(path);
  EXPECT_TRUE(path.IsEmpty());

  qor::LogQorErrorString(L"a%db", 5);
  EXPECT_EQ(ReadText(LogFile()), "a5b\n");
  EXPECT_EQ(LogModeOf(LogFile()), 0600u);
  EXPECT_EQ(LogModeOf(LogFile().parent_path()), 0700u);
  qor::GetPath_LogFile(path);
  EXPECT_EQ(std::string(static_cast<const char*>(path)), LogFile().string());
  EXPECT_EQ(m_systemLog.Texts(), std::vector<std::string>{"a5b\n"});
}

// A line feed is added only when the text holds none anywhere.
TEST_F(LogTest, LineFeedRule) {
  const struct {
    const wchar_t* text;
    const char* written;
  } cases[] = {
      {L"plain", "plain\n"}, {L"ends\n", "ends\n"},         {L"mid\ndle", "mid\ndle"},
      {L"", "\n"},           {L"100% sure", "100% sure\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    // The text goes in as an argument, not as the format, so the percent sign of "100% sure" is
    // plain text. The cases share one file: "mid\ndle" gets no line feed, and the one written for
    // the empty text ends its line.
    qor::LogQorErrorString(L"%s", c.text);
    expected += c.written;
  }
  EXPECT_EQ(ReadText(LogFile()), expected);
}

// In the file the placeholders become times; the system log keeps them.
TEST_F(LogTest, TimePlaceholders) {
  // POSIX zone strings count westward, so "JST-9" is nine hours ahead of UTC and 09:05:01 becomes
  // 18:05:01. The clock's second argument is in microseconds: 42'000 shows up as 042 milliseconds.
  FixedTimeZone zone("JST-9");
  FixedClock clock(k20240307_090501, 42'000);
  // The second $TIME$ checks that replacing goes on after the first match.
  qor::LogQorErrorString(L"utc $TIME$ local $LOCALTIME$ again $TIME$");
  EXPECT_EQ(ReadText(LogFile()),
            "utc 03/07/2024_09:05:01-042 local 03/07/2024_18:05:01-042 again "
            "03/07/2024_09:05:01-042\n");
  EXPECT_EQ(m_systemLog.Texts(),
            std::vector<std::string>{"utc $TIME$ local $LOCALTIME$ again $TIME$\n"});
}

TEST_F(LogTest, EventLines) {
  FixedTimeZone zone("JST-9");
  FixedClock clock(k20240307_090501, 42'000);
  // Fields are joined with "::" and an event without arguments ends after its name. "50%" here and
  // "%s%n" below must come out unchanged, which fails if an argument is ever used as a format.
  qor::LogErrorEvent("Download", {L"42", L"50%"});
  qor::LogInfoEvent("Start", {});
  qor::LogPerfEvent("CLIENT_SHUTDOWN", {L"%s%n"});
  EXPECT_EQ(ReadText(LogFile()),
            "ERROR::03/07/2024 18:05:01.042::Download::42::50%\n"
            "INFO::03/07/2024 18:05:01.042::Start\n"
            "PERF::03/07/2024 18:05:01.042::CLIENT_SHUTDOWN::%s%n\n");
}

// The first line of a run deletes a log file created a week or more ago.
TEST_F(LogTest, AgeingAtTheFirstLineOfARun) {
  // The limit is 7 * 86400 = 604800 seconds; the two middle cases stand one second before it and
  // exactly on it.
  const struct {
    const char* name;
    std::int64_t age;
    bool kept;
  } cases[] = {
      {"6 days", 6 * 86400, true},
      {"7 days less a second", 604799, true},
      {"exactly 7 days", 604800, false},
      {"8 days", 8 * 86400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first makes WriteText create a new one, with its own creation time,
    // instead of rewriting that of the previous case.
    fs::remove_all(LogFile());
    WriteText(LogFile(), "old\n");
    qor::CQORTime created;
    ASSERT_TRUE(created.SetToFileTimeStamp(CStringW(LogFile().c_str()), qor::eFileTimeCreation));
    // The file keeps its real creation time and the clock moves instead. The fraction of the
    // second is carried over too: for a file created at x.9 seconds, a clock at x + 604800.0 would
    // be 0.9 seconds short of a week and "exactly 7 days" would fail.
    FixedClock clock(created.GetAsUnixUTCTime() + c.age,
                     created.GetAsTimeStamp().nanoseconds / 1000);
    // Makes the next line count as the first of a run again, which is when the age is looked at.
    qor::testing::ForgetLogFileForTesting();

    qor::LogQorErrorString(L"new");
    EXPECT_EQ(ReadText(LogFile()), c.kept ? "old\nnew\n" : "new\n");
    // Only the first line of a run looks at the age.
    clock.Set(created.GetAsUnixUTCTime() + 30 * 86400);
    qor::LogQorErrorString(L"later");
    EXPECT_EQ(ReadText(LogFile()), c.kept ? "old\nnew\nlater\n" : "new\nlater\n");
  }
}

TEST_F(LogTest, TheOldLogFolderIsRemovedWithItsContents) {
  WriteText(Cache() / "GameDB/log/qorlog.txt", "old log");
  WriteText(Cache() / "GameDB/log/other.txt", "other");
  // A neighbour of the old log folder, to show that the removal does not reach the rest of
  // "GameDB".
  WriteText(Cache() / "GameDB/game/manifest.xml", "kept");
  qor::LogQorErrorString(L"line");
  EXPECT_FALSE(fs::exists(Cache() / "GameDB/log"));
  EXPECT_EQ(ReadText(Cache() / "GameDB/game/manifest.xml"), "kept");
  EXPECT_EQ(ReadText(LogFile()), "line\n");
}

// A log folder that cannot be made loses the line (the system log has it),
// and the next line sets the file up again.
TEST_F(LogTest, AnUncreatableLogFolderIsRetriedAtTheNextLine) {
  // A plain file under the folder's name makes creating the folder fail whatever rights the tests
  // run with.
  WriteText(Cache() / "log", "a file where the log folder belongs");
  qor::LogQorErrorString(L"lost");
  EXPECT_TRUE(m_systemLog.Contains("lost\n"));
  CStringW path(L"sentinel");
  qor::GetPath_LogFile(path);
  EXPECT_TRUE(path.IsEmpty());

  // With the obstacle gone the next line gets its file. The lost line is not written later: the
  // file holds "kept" alone.
  fs::remove(Cache() / "log");
  qor::LogQorErrorString(L"kept");
  EXPECT_EQ(ReadText(LogFile()), "kept\n");
}

// When not even the cache folder can be made, the set-up logs that failure,
// and that line comes back into the log while it is setting up. It must end
// (no endless recursion, no deadlock on the log's own lock) and write nothing
// outside the shared root.
TEST_F(LogTest, AnUncreatableCacheFolderNeitherRecursesNorDeadlocks) {
  // Lies beside the shared root, not in it, so the root stays usable for the last part of the
  // test.
  const fs::path blocker = m_sharedRoot.parent_path() / "blocker";
  WriteText(blocker, "a file, not a folder");
  // An empty cache path followed by "/log" would name a folder at the top of the file system. A
  // machine may already have one, so its earlier presence is noted.
  const bool rootLogExisted = fs::exists("/log");
  {
    ScopedEnv dataHome("XDG_DATA_HOME", (blocker / "share").c_str());
    qor::LogQorErrorString(L"first");
    qor::LogQorErrorStringDebug(L"trace");
  }
  EXPECT_TRUE(m_systemLog.Contains("first\n"));
  EXPECT_TRUE(m_systemLog.Contains("CreateDirectoryIfNeeded - createDirectoryAtPath failed!"));
  if (!rootLogExisted) {
    EXPECT_FALSE(fs::exists("/log"));
  }

  // The inner environment setting has ended with its block, so this line goes to the test's own
  // root.
  qor::LogQorErrorString(L"second");
  EXPECT_EQ(ReadText(LogFile()), "second\n");
}

TEST_F(LogTest, ALinkInPlaceOfTheLogFileIsNotFollowed) {
  const fs::path target = m_sharedRoot / "elsewhere.txt";
  WriteText(target, "untouched\n");
  // The log has not run yet, so the folder for the link has to be made here.
  fs::create_directories(LogFile().parent_path());
  fs::create_symlink(target, LogFile());
  qor::LogQorErrorString(L"line");
  EXPECT_EQ(ReadText(target), "untouched\n");
  EXPECT_TRUE(m_systemLog.Contains("line\n"));
}

TEST_F(LogTest, EightThreadsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  const std::string padding(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Nothing is logged beforehand, so the threads also compete for the set-up at the first line.
    threads.emplace_back([t, &padding] {
      for (int n = 0; n < kLines; ++n) {
        qor::LogQorErrorString(L"thread %d line %d %s", t, n,
                               CStringW(padding.c_str()).GetString());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::istringstream file(ReadText(LogFile()));
  std::set<std::pair<int, int>> seen;
  std::string line;
  while (std::getline(file, line)) {
    int t = -1;
    int n = -1;
    char rest[256] = {};
    // The width 255 leaves room for the terminating null in rest. A line torn or mixed with
    // another fails to give three fields or the exact padding.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %255s", &t, &n, rest), 3) << line;
    ASSERT_EQ(rest, padding) << line;
    // A failed insertion means a line written twice; the final count of 8 * 500 = 4000 then rules
    // out lost ones.
    EXPECT_TRUE(seen.emplace(t, n).second) << line;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogTest, DebugOutputGoesToTheSystemLogOnly) {
  // In the wide format %s takes wide text, whereas wprintf on Linux would need %ls for it.
  qor::dprintfwFunc(L"wide %s %d", L"text", 5);
  qor::dprintfaFunc("narrow %s %d", "text", 6);
  EXPECT_EQ(m_systemLog.Texts(),
            (std::vector<std::string>{"DEBUG: wide text 5", "DEBUG: narrow text 6"}));
  EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(LogTest, RequestTraceFile) {
  FixedClock clock(k20240307_090501, 42'000);
  qor::LogQorErrorStringDebug(L"request at $TIME$");
  qor::LogQorErrorStringDebug(L"response\n");
  // The trace adds its line feed even to text that already ends in one, so "response\n" is
  // followed by an empty line, unlike in the main log.
  EXPECT_EQ(ReadText(TraceFile()), "request at 03/07/2024_09:05:01-042\nresponse\n\n");
  EXPECT_EQ(LogModeOf(TraceFile()), 0600u);
  EXPECT_TRUE(m_systemLog.Texts().empty());
  EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(LogTest, LastHttpError) {
  EXPECT_TRUE(qor::GetHTTPErrorCode().IsEmpty());
  qor::SetHTTPErrorCode(L"HTTP 404");
  EXPECT_EQ(qor::GetHTTPErrorCode(), L"HTTP 404");
  // Null clears the stored text, which also leaves the state the first assertion expects if the
  // test is repeated in one process.
  qor::SetHTTPErrorCode(nullptr);
  EXPECT_TRUE(qor::GetHTTPErrorCode().IsEmpty());
}

}  // namespace
