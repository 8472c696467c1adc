// The libcurl callbacks of a download, called directly with the records and
// buffers libcurl would pass.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "net/download.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// libcurl ends a transfer with a write error when this callback returns fewer bytes than it was
// handed, so 0 for a 3-byte chunk refuses it. The refusal covers a record with no open file, a
// null record and null data.
TEST(DownloadOnWriteTest, RefusesWithoutSomewhereToWrite) {
  char data[] = "abc";
  CWriteData withoutFile;
  EXPECT_EQ(CDownload::OnWrite(data, 1, 3, &withoutFile), 0u);
  EXPECT_EQ(CDownload::OnWrite(data, 1, 3, nullptr), 0u);
  EXPECT_EQ(CDownload::OnWrite(nullptr, 1, 3, &withoutFile), 0u);
}

// Two 2-byte chunks from offset 4 take positions 4-5 and 6-7. The offset ends at 8, and the digits
// on both sides stay.
TEST(DownloadOnWriteTest, WritesEachChunkAtTheWriteOffset) {
  const fs::path path = test::TestHome() / "on-write.bin";
  std::ofstream(path) << "0123456789";
  CWriteData record;
  // "r+" opens the existing file without emptying it; "w+" would drop the digits that the last
  // check looks for.
  record.file.reset(std::fopen(path.c_str(), "r+"));
  ASSERT_TRUE(record.file);
  record.writeOffset = 4;
  char first[] = "ab";
  char second[] = "cd";
  EXPECT_EQ(CDownload::OnWrite(first, 1, 2, &record), 2u);
  EXPECT_EQ(CDownload::OnWrite(second, 1, 2, &record), 2u);
  EXPECT_EQ(record.writeOffset, 8u);
  // The file is let go before it is read back, since stdio may still hold the written bytes in its
  // buffer.
  record.file.reset();
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123abcd89");
}

// The progress record owns the watchdog, so the count lives in the test, by reference, and must
// outlive the record.
class CountingWatchdog : public IDownloadTimeoutTimer {
 public:
  explicit CountingWatchdog(int& resets) : IDownloadTimeoutTimer(60, nullptr), m_resets(resets) {}
  void Reset() override { ++m_resets; }

 private:
  int& m_resets;
};

TEST(DownloadOnProgressTest, WatchdogIsResetWheneverBytesArrive) {
  int resets = 0;
  CProgressData record;
  record.watchdog = std::make_unique<CountingWatchdog>(resets);
  // The count grows twice, at 100 and at 250. The first 0 and the repeated values bring nothing
  // new and must not reset the watchdog.
  for (curl_off_t received : {0, 100, 100, 250, 250}) {
    // A nonzero answer would make libcurl abort the transfer.
    EXPECT_EQ(CDownload::OnProgress(&record, 1000, received, 0, 0), 0);
  }
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(record.lastReceived, 250u);
  EXPECT_EQ(record.lastTotal, 1000u);
  EXPECT_EQ(CDownload::OnProgress(nullptr, 1000, 300, 0, 0), 0);
}

// libcurl's trace records and the error event each one gives.
struct DebugCase {
  const char* name;
  curl_infotype type;
  std::string bytes;
  const char* line;  // nullptr: nothing is logged
};

// Expected lines are matched as substrings and stop before the record's line break. CURLINFO_END
// has the value 7, hence "type = 7". In both line break rows the line feed is the second byte.
const DebugCase kDebugCases[] = {
    {"text", CURLINFO_TEXT, "Connected to store\n",
     "CDownload::OnDebug curl_infotype = CURLINFO_TEXT data = Connected to store"},
    {"header in", CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n",
     "CDownload::OnDebug curl_infotype = CURLINFO_HEADER_IN data = HTTP/1.1 200 OK"},
    {"header out", CURLINFO_HEADER_OUT, "GET / HTTP/1.1\r\n",
     "CDownload::OnDebug curl_infotype = CURLINFO_HEADER_OUT data = GET / HTTP/1.1"},
    {"data out", CURLINFO_DATA_OUT, "abc",
     "CDownload::OnDebug curl_infotype = CURLINFO_DATA_OUT data = abc"},
    {"ssl data in", CURLINFO_SSL_DATA_IN, "abc",
     "CDownload::OnDebug curl_infotype = CURLINFO_SSL_DATA_IN data = abc"},
    {"ssl data out", CURLINFO_SSL_DATA_OUT, "abc",
     "CDownload::OnDebug curl_infotype = CURLINFO_SSL_DATA_OUT data = abc"},
    {"other types", CURLINFO_END, "xyz",
     "CDownload::OnDebug curl_infotype = default  type = 7 data = xyz"},
    {"empty record", CURLINFO_TEXT, "", "CDownload::OnDebug curl_infotype = CURLINFO_TEXT data = "},
    {"multi-byte UTF-8", CURLINFO_TEXT, "caf\xc3\xa9",
     "CDownload::OnDebug curl_infotype = CURLINFO_TEXT data = caf\xc3\xa9"},
    {"incoming body data", CURLINFO_DATA_IN, "abc", nullptr},
    {"a lone line break", CURLINFO_HEADER_IN, "\r\n", nullptr},
    {"a line feed second", CURLINFO_TEXT, "x\nmore", nullptr},
    {"not UTF-8", CURLINFO_TEXT, "caf\xe9", nullptr},
};

TEST(DownloadOnDebugTest, TraceRecordTable) {
  for (const DebugCase& c : kDebugCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row keeps a line logged by an earlier row from satisfying this one.
    test::SystemLogCapture log;
    std::string bytes = c.bytes;
    EXPECT_EQ(CDownload::OnDebug(nullptr, c.type, bytes.data(), bytes.size(), nullptr), 0);
    if (c.line == nullptr) {
      EXPECT_FALSE(log.Contains("CDownload::OnDebug"));
      continue;
    }
    bool found = false;
    for (const std::string& text : log.Texts()) {
      // Event name and line must stand in the same log entry, not merely somewhere in the log.
      found |= text.find("GAME_DOWNLOAD_ERROR") != std::string::npos &&
               text.find(c.line) != std::string::npos;
    }
    EXPECT_TRUE(found);
  }
}

// libcurl's buffer has no terminator: only `size` bytes belong to the record.
TEST(DownloadOnDebugTest, ReadsExactlyTheRecordsBytes) {
  // Three of the five bytes are passed. "data = HEL" would also match an overlong read, so the
  // absence of "HELL" is what proves the limit.
  test::SystemLogCapture log;
  std::array<char, 5> bytes = {'H', 'E', 'L', 'L', 'O'};
  CDownload::OnDebug(nullptr, CURLINFO_TEXT, bytes.data(), 3, nullptr);
  EXPECT_TRUE(log.Contains("data = HEL"));
  EXPECT_FALSE(log.Contains("data = HELL"));
}

}  // namespace
}  // namespace qor
