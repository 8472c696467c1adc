// The segmented download of a three-segment game against the demo store,
// with faults on its first address (and on both): the result, the category
// of the last segment report, what the store was asked, the log lines and
// the files that arrived; the switches read from the preferences; a set
// without an installer entry; a resumed set.
#include <gtest/gtest.h>

#include "delivery/download_fixture.h"
#include "delivery/download_set_task.h"
#include "storage/preferences_keys.h"

namespace qor {
namespace {

using test::DownloadTest;
using test::FileRequest;
using namespace std::chrono_literals;

// The Range header of each request in order; an empty string stands for a request for the whole
// file.
std::vector<std::string> Ranges(const std::vector<FileRequest>& requests) {
  std::vector<std::string> ranges;
  for (const FileRequest& request : requests) ranges.push_back(request.range);
  return ranges;
}

// Requests whose folder is the path of the address `base`.
int CountOn(const std::vector<FileRequest>& requests, const std::string& base) {
  const std::string basePath = base.substr(base.find('/', base.find("//") + 2));
  int count = 0;
  for (const FileRequest& request : requests) {
    // The file name is cut off and the folder compared whole, so "/a/b/s1.bin" counts for "/a/b"
    // but not for "/a". The comparison adds 1 or 0.
    count += request.path.substr(0, request.path.rfind('/')) == basePath;
  }
  return count;
}

// 999 is no real category: a run that reported no segment end cannot pass for one that ended with
// 0.
unsigned LastCategory(const test::RecordingManager& manager) {
  return manager.ends.empty() ? 999u : manager.ends.back().code;
}

TEST_F(DownloadTest, AFailingFirstAddressIsTriedThreeTimesThenTheSecondServes) {
  for (const bool dead : {false, true}) {
    SCOPED_TRACE(dead ? "dead port" : "status 503");
    const std::string first = dead ? DeadBase() : Base("status=503");
    const std::string second = Base();
    auto record = Record({first, second});
    // The log keeps growing over both rounds, so the count of lines so far marks where this run's
    // lines begin.
    const std::size_t logged = TaskLogLines().size();
    SkipRequests();
    m_manager->ends.clear();

    EXPECT_EQ(Run(*record), S_OK);
    EXPECT_TRUE(FilesArrived(m_game));
    EXPECT_EQ(LastCategory(*m_manager), 0u);
    // Every segment starts again at the first address, even after the one before it had to switch.
    // With status 503 that is three requests there and one on the second address, four per file.
    for (const test::GameFile& file : m_game.files) {
      const std::vector<FileRequest> requests = Requests(file.name);
      // A dead port asks the store nothing.
      EXPECT_EQ(requests.size(), dead ? 1u : 4u) << file.name;
      if (!dead) {
        EXPECT_EQ(CountOn(requests, first), 3) << file.name;
      }
      EXPECT_EQ(requests.back().path.find("~"), std::string::npos) << file.name;
    }
    const std::vector<std::string> lines = LogLinesSince(logged);
    // Per segment: two retries on the first address, then the switch.
    EXPECT_EQ(CountContaining(lines, "retrying."), 6);
    // One switch for each of the three segments, just as the six retries above are two for each.
    EXPECT_EQ(CountContaining(lines, "switching to next URL " + second), 3);
    EXPECT_EQ(CountContaining(lines, "failed 2 times with error(0x"), 3);
  }
}

TEST_F(DownloadTest, AnInterruptedTransferResumesOnTheSameAddress) {
  // The hooks are taken from the present manager before StartManager brings in one with the stall
  // limits of this test.
  m_manager->SetTestHooks(nullptr);
  auto hooks = std::make_shared<DownloadTestHooks>();
  // The one-second limit is well below the 8 seconds of the stall case, so the transfer is broken
  // off and resumed instead of being waited out.
  hooks->stallBytesPerSecond = 20000;
  hooks->stallSeconds = 1;
  StartManager(hooks);
  const struct {
    const char* label;
    std::string switches;
    std::vector<std::string> ranges;  // of s1, in order
    std::string logged;
  } cases[] = {
      {"cut", "cut=1000&times=1", {"", "bytes=1000-"}, "error(0x8000000B), retrying."},
      {"stall",
       "stall=8&stall_after=3000&times=1",
       {"", "bytes=3000-"},
       "error(0x8000000B), retrying."},
      {"corrupt", "corrupt=1&times=1", {"", ""}, "DOWNLOAD_STATE_MD5_CHECK file='"},
  };
  // A cut or stalled transfer goes on from the bytes it has: 1000 received gives "bytes=1000-". A
  // corrupt file has nothing worth keeping, so its second request asks for the whole file again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto record = Record({Base(c.switches), Base()});
    const std::size_t logged = TaskLogLines().size();
    SkipRequests();
    EXPECT_EQ(Run(*record), S_OK);
    EXPECT_TRUE(FilesArrived(m_game));
    EXPECT_EQ(Ranges(Requests("s1.bin")), c.ranges);
    const std::vector<std::string> lines = LogLinesSince(logged);
    // The fault strikes each of the three files once, hence three matching lines.
    EXPECT_EQ(CountContaining(lines, c.logged), 3) << lines.size();
  }
}

// Without a progress interval nothing is shown, yet the segment's position
// is still kept: a cut transfer resumes rather than starting again.
TEST_F(DownloadTest, WithoutProgressReportsACutTransferStillResumes) {
  auto record = Record({Base("cut=1000&times=1"), Base()});
  SkipRequests();
  // The second argument is the progress interval; 0 turns the reports off.
  EXPECT_EQ(Run(*record, 0), S_OK);
  EXPECT_EQ(Ranges(Requests("s1.bin")), (std::vector<std::string>{"", "bytes=1000-"}));
  EXPECT_TRUE(FilesArrived(m_game));
  EXPECT_TRUE(record->progress.empty());
  // The position in the set is complete although the record was told of no progress.
  EXPECT_EQ(record->GetDownloadSet().GetProgressBytes(), record->GetDownloadSet().GetTotalSize());
}

TEST_F(DownloadTest, AServerThatIgnoresTheRangeGivesTheFileFromItsStartOnce) {
  auto record = Record({Base("ignore_range=1"), Base()});
  const test::GameFile& first = m_game.files.front();
  // The file's length and the stored progress must agree on 5000, so that the task has something
  // to resume and asks for a range.
  test::WriteFile(m_folder / first.name, first.bytes.substr(0, 5000));
  record->GetDownloadSet()
      .GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)
      ->SetProgress(5000);
  SkipRequests();
  EXPECT_EQ(Run(*record), S_OK);
  // The answer to the range is the whole file: the transfer stops at its
  // headers and asks again from byte 0.
  EXPECT_EQ(Ranges(Requests("s1.bin")), (std::vector<std::string>{"bytes=5000-", ""}));
  EXPECT_TRUE(FilesArrived(m_game));
}

TEST_F(DownloadTest, FailuresOnBothAddressesEndTheSetWithTheirCategory) {
  const struct {
    const char* label;
    std::string switches;
    HRESULT result;
    unsigned category;
    int s1Requests;
  } cases[] = {
      {"corrupt", "corrupt=1", E_INVALIDARG, 6, 6},
      {"cut", "cut=1000", E_DOWNLOAD_INTERRUPTED, 2, 6},
      {"404", "status=404", E_FAIL, 3, 6},
  };
  // Three tries on each of the two addresses make six requests for the first segment.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto record = Record({Base(c.switches), Base(c.switches)});
    SkipRequests();
    m_manager->ends.clear();
    EXPECT_EQ(Run(*record), c.result);
    EXPECT_EQ(LastCategory(*m_manager), c.category);
    EXPECT_EQ(static_cast<int>(Requests("s1.bin").size()), c.s1Requests);
    // The set ends with the first segment that fails on both addresses; later ones are never asked
    // for.
    EXPECT_TRUE(Requests("s2.bin").empty());
    CDownloadSet& set = record->GetDownloadSet();
    const CDownloadSegmentEntry* s1 = set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY);
    const std::string onDisk = test::ReadFile(m_folder / "s1.bin");
    // Each of the six requests brings 1000 bytes and the next goes on from there, also across the
    // change of address: 6 x 1000 = 6000 bytes on disk.
    if (c.result == E_DOWNLOAD_INTERRUPTED) {
      // The partial file stays for a resume, and the position says so.
      EXPECT_EQ(onDisk, m_game.files[0].bytes.substr(0, 6000));
      EXPECT_EQ(s1->GetProgress(), onDisk.size());
      EXPECT_EQ(set.GetProgressBytes(), onDisk.size());
    }
    // With 404 no content ever arrived, so neither a file nor any progress may remain.
    if (c.result == E_FAIL) {
      EXPECT_FALSE(std::filesystem::exists(m_folder / "s1.bin"));
      EXPECT_EQ(set.GetProgressBytes(), 0u);
    }
  }
}

TEST_F(DownloadTest, SwitchesFromThePreferences) {
  const struct {
    const char* label;
    ePersistentDataType store;
    const wchar_t* key;
    int value;
    std::string firstSwitches;
    HRESULT result;
    int s1OnFirst;  // requests of s1 on the first address
  } cases[] = {
      {"no fallback", ePersistentDataType_ClientData, c_NoCDNFallback, 1, "status=503", E_FAIL, 3},
      {"1 try", ePersistentDataType_ClientData, c_MaxDownloadTries, 1, "status=503", S_OK, 1},
      {"0 tries", ePersistentDataType_ClientData, c_MaxDownloadTries, 0, "status=503", S_OK, 3},
      {"10 tries", ePersistentDataType_ClientData, c_MaxDownloadTries, 10, "status=503", S_OK, 3},
      {"forced MD5 failure", ePersistentDataType_UserData, c_ForceMD5Failure, 1, "", E_INVALIDARG,
       3},
      {"MD5 check skipped", ePersistentDataType_UserData, c_SkipMD5Check, 1, "corrupt=1", S_OK, 1},
  };
  // One try is taken as given, while 0 and 10 both lead to the usual three. With no fallback the
  // set fails after the first address, although the second would have served it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetSwitch(c.store, c.key, c.value);
    // The two addresses need different paths. With equal ones CountOn would add up the requests of
    // both, and the forced MD5 failure would show six instead of three.
    const std::string first = Base(c.firstSwitches.empty() ? "plain=1" : c.firstSwitches);
    const std::string second = Base();
    auto record = Record({first, second});
    SkipRequests();
    m_manager->ends.clear();
    EXPECT_EQ(Run(*record), c.result);
    EXPECT_EQ(CountOn(Requests("s1.bin"), first), c.s1OnFirst);
    if (c.result == E_INVALIDARG) {
      EXPECT_EQ(LastCategory(*m_manager), 6u);
    }
    // Put back to 0, or the switch would still act on the next case.
    SetSwitch(c.store, c.key, 0);
  }
}

TEST_F(DownloadTest, TheDownloaderDebugLevelLogsTheSegmentTableAndEachState) {
  // Set before the run, whose log lines are counted below.
  SetSwitch(ePersistentDataType_ClientData, c_PrefsDownloaderDebugOutput, 1);
  auto record = Record({Base()});
  const std::size_t logged = TaskLogLines().size();
  EXPECT_EQ(Run(*record), S_OK);
  const std::vector<std::string> lines = LogLinesSince(logged);
  const struct {
    std::string text;
    int count;
  } expected[] = {
      {"CDownloadSetTask::Execute start segmented download", 1},
      {"DOWNLOAD_STATE_START (1 of 3) retries=0 startpos=0, totalbytes=40000", 1},
      {"DOWNLOAD_STATE_DOWNLOADING (2 of 3)", 3},  // before, and two lines after
      {"DOWNLOAD_STATE_DOWNLOADING (3 of 3) Total Progress=20000", 1},
      {"DOWNLOAD_STATE_MD5_CHECK (", 3},
      {"DOWNLOAD_STATE_SUCCESS (", 3},
      {"DOWNLOAD_STATE_NEWSEGMENT (2 of 3)", 1},
      {"DOWNLOAD_STATE_NEWSEGMENT (4 of 3)", 1},
  };
  // The counts are exact, so an extra or lost state change shows up. "NEWSEGMENT (4 of 3)" is
  // expected: after the last segment the position moves one past the end, and that is logged as
  // well.
  for (const auto& e : expected) EXPECT_EQ(CountContaining(lines, e.text), e.count) << e.text;
  CStringW cache;
  GetPath_QXCacheDirectory(cache);
  const std::string log =
      test::ReadFile(std::filesystem::path(CStringA(cache).GetString()) / "log/qorlog.txt");
  EXPECT_NE(log.find("          Download Segment Table"), std::string::npos);
  // The table gives sizes in hexadecimal: 0x00009c40 is 40000, the total of the first segment in
  // the start line above.
  EXPECT_NE(log.find("001 \t001 \t0x00009c40\t0x00000000\t(s1.bin)"), std::string::npos);
}

TEST_F(DownloadTest, ASetWithoutAnInstallerEntryFailsThoughEveryFileArrived) {
  test::StoreGame game = m_game;
  // Changing the type of the last file leaves the set without an installer. All files still
  // download and pass, but there is no path to hand over, so the completion carries E_FAIL and an
  // empty path.
  game.files.back().type = 1;
  auto record = Record({Base()}, game);
  EXPECT_EQ(Run(*record), E_FAIL);
  EXPECT_TRUE(FilesArrived(game));
  EXPECT_EQ(record->completions.back().path, "");
}

TEST_F(DownloadTest, AResumedSetSkipsTheSegmentsBeforeItsCurrentOne) {
  auto record = Record({Base()});
  CDownloadSet& set = record->GetDownloadSet();
  for (unsigned n = 0; n < 2; ++n) {
    test::WriteFile(m_folder / m_game.files[n].name, m_game.files[n].bytes);
    set.GetNthSegment(n, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)
        ->SetProgress(static_cast<unsigned>(m_game.files[n].bytes.size()));
  }
  // The index counts from 0, so 2 is the third segment. The files and progress of the first two
  // are in place beforehand, and the total at the end includes them.
  set.SetCurrentSegmentIndex(2);
  SkipRequests();
  EXPECT_EQ(Run(*record), S_OK);
  EXPECT_TRUE(Requests("s1.bin").empty());
  EXPECT_TRUE(Requests("s2.bin").empty());
  EXPECT_EQ(Requests("s3.bin").size(), 1u);
  EXPECT_TRUE(FilesArrived(m_game));
  EXPECT_EQ(set.GetProgressBytes(), set.GetTotalSize());
  // A finished set stands one past its last segment, so the index equals the segment count.
  EXPECT_EQ(set.GetCurrentSegmentIndex(), 3);
  EXPECT_EQ(record->completions.back().path, (m_folder / "s3.bin").string());
}

// A run that ended after a segment's last byte but before its end was stored
// leaves the whole file on disk at the resume point: the validation of the
// restored set takes the file, and the task checks it rather than fetching
// it again; a file that fails its check is fetched anew.
TEST_F(DownloadTest, ASegmentWholeOnDiskAtTheResumePointIsCheckedNotFetchedAgain) {
  const test::GameFile& second = m_game.files[1];
  const std::size_t size = second.bytes.size();
  std::string wrong = second.bytes;
  // One flipped bit in the middle keeps the length right, so only the check of the content can
  // reject the file.
  wrong[size / 2] = static_cast<char>(wrong[size / 2] ^ 1);
  const struct {
    const char* label;
    std::string onDisk;  // the second segment's file
    unsigned stored;     // its stored progress
    std::vector<std::string> ranges;
  } cases[] = {
      {"end not stored", second.bytes, 0, {}},
      {"end stored, position not moved on", second.bytes, static_cast<unsigned>(size), {}},
      {"part on disk, nothing stored", second.bytes.substr(0, 3000), 0, {"bytes=3000-"}},
      {"whole but wrong bytes", wrong, 0, {""}},
  };
  // With no progress stored, the file on disk decides: whole, it needs no request; 3000 bytes
  // long, it is continued with "bytes=3000-". The wrong file is complete by length, fails its
  // check and is fetched once from the start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto record = Record({Base()});
    CDownloadSet& set = record->GetDownloadSet();
    const test::GameFile& first = m_game.files[0];
    test::WriteFile(m_folder / first.name, first.bytes);
    set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)
        ->SetProgress(static_cast<unsigned>(first.bytes.size()));
    test::WriteFile(m_folder / second.name, c.onDisk);
    set.GetNthSegment(1, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->SetProgress(c.stored);
    set.SetCurrentSegmentIndex(1);
    // Comes after the files, the progress and the index are set, because it compares the stored
    // progress with what is on disk. The run then starts from the result.
    ASSERT_TRUE(set.ValidateSet());
    SkipRequests();
    EXPECT_EQ(Run(*record), S_OK);
    EXPECT_TRUE(Requests(first.name).empty());
    EXPECT_EQ(Ranges(Requests(second.name)), c.ranges);
    EXPECT_EQ(Requests(m_game.files[2].name).size(), 1u);
    EXPECT_TRUE(FilesArrived(m_game));
    EXPECT_EQ(set.GetProgressBytes(), set.GetTotalSize());
  }
}

// A single-file download keeps only the single-file installer.
TEST_F(DownloadTest, TheSegmentsAreSelectedWhenTheTaskRuns) {
  test::StoreGame game = m_game;
  game.files.push_back({"single.bin", 5, test::Content(1000, 9)});
  // The extra file has to be in the store's folder as well, or the download would find nothing to
  // fetch.
  game.WriteInto(m_root);
  auto record = Record({Base()}, game);
  int id = 0;
  // Called directly, with false where a segmented download passes true, to ask for the single
  // file.
  ASSERT_EQ(m_manager->DownloadSet(&record->GetDownloadSet(), &id, record.get(), 1, false, 0),
            S_OK);
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !record->completions.empty(); }, 60s));
  EXPECT_EQ(record->completions.back().result, S_OK);
  EXPECT_EQ(record->completions.back().path, (m_folder / "single.bin").string());
  // Of the four entries in the manifest one is left; the three segments were dropped from the set
  // itself.
  EXPECT_EQ(record->GetDownloadSet().GetSegmentCount(), 1);
  // The record hears of the start once the list is final.
  EXPECT_EQ(record->taskStarts, 1);
  // Already 1 when the start is reported, so the record never sees the uncut list.
  EXPECT_EQ(record->segmentsAtStart, 1);
  EXPECT_FALSE(std::filesystem::exists(m_folder / "s1.bin"));
}

// These are the numbers the segment reports carry in the tests above, such as 2 for an interrupted
// transfer. S_FALSE counts as success, and E_OUTOFMEMORY, which has no category of its own, shares
// 3 with E_FAIL.
TEST(DownloadErrorCategoryTest, EachResultHasItsCategory) {
  const struct {
    HRESULT result;
    int category;
  } cases[] = {
      {S_OK, 0},
      {S_FALSE, 0},
      {E_DOWNLOAD_INTERRUPTED, 2},
      {E_DOWNLOAD_WRITE_FAILED, 4},
      {E_DOWNLOAD_CREATE_FAILED, 5},
      {E_ABORT, 1},
      {E_INVALIDARG, 6},
      {E_FAIL, 3},
      {E_OUTOFMEMORY, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadErrorCategory(c.result), c.category) << std::hex << c.result;
  }
}

}  // namespace
}  // namespace qor
