// The download set's resume store in real property-list files: order across
// processes, a crash right after the first store, what a restore accepts,
// and the validation of a restored set against the files on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/download_set.h"
#include "platform/unique_fd.h"
#include "segment_xml.h"
#include "storage/persistence_fixture.h"
#include "support/child_output.h"
#include "support/test_home.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This id serves twice in each store and restore: Game() opens the record under it, and the set
// receives it along with the record's handle. The helper process spells out the same id in its own
// code.
const CStringW kWrapId(L"F1T1L1");

// The helper process, its standard output read line by line.
class Peer : public test::ChildWithOutput {
 public:
  explicit Peer(const std::vector<std::string>& args)
      : ChildWithOutput("resume_store_peer", args) {}
};

class ResumeStoreTest : public test::PersistenceTest {
 protected:
  // The base class, and with it m_folders, is built before this initializer runs, so the root path
  // is ready for use here. The folder has to exist before WriteSegmentFile() can create files in
  // it.
  ResumeStoreTest() : m_downloads(m_folders.Root() / "downloads") {
    fs::create_directories(m_downloads);
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends, and a
  // set can read its full length right after the call. An existing file of that name is truncated
  // first.
  void WriteSegmentFile(const std::string& name, std::size_t size) {
    std::ofstream(m_downloads / name, std::ios::binary) << std::string(size, 'x');
  }

  // A set of segments of 10 bytes each, named as given, in that order.
  void Build(CDownloadSet& set, const std::vector<std::string>& names) {
    // Only the names are set. The size of 10 bytes is the default of SegmentMembers, and the
    // expected values in the tests below depend on it.
    std::vector<test::SegmentMembers> segments;
    for (const std::string& name : names) {
      test::SegmentMembers members;
      members.name = members.urlName = name;
      segments.push_back(members);
    }
    CXMLHelper manifest;
    manifest.SetXML(CStringW(test::ManifestXml(segments).c_str()).GetString());
    CStringW base(L"http://a/x");
    CStringW folder(m_downloads.c_str());
    // ASSERT_EQ may only be used in a function that returns void, which is why the set is filled
    // through a reference instead of being returned. A failure here leaves Build() but does not by
    // itself end the calling test.
    ASSERT_EQ(set.InitializeFromManifest(manifest, base, {base}, folder), S_OK);
  }

  // The game's record; the game data's root is made first, as the game
  // database does.
  PersistentDataHandlePtr Game() {
    // The root's handle is given back at once. Only the record's handle goes to the caller, who
    // has to release it.
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    return Manager().OpenDataHandle(ePersistentDataType_GameData, kWrapId, false);
  }

  static std::vector<std::string> Names(const CDownloadSet& set) {
    std::vector<std::string> names;
    for (int n = 0; n < set.GetSegmentCount(); ++n) {
      // The narrow string is a temporary that lives until the end of this statement, long enough
      // for emplace_back to copy its text into the vector.
      names.emplace_back(
          CStringA(set.GetNthSegment(n, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetFileName())
              .GetString());
    }
    return names;
  }

  // Opens the record, stores and releases the handle before returning, so no handle stays open
  // between a store and the restore that follows it. RestoreSet() keeps to the same pattern.
  HRESULT StoreSet(CDownloadSet& set) {
    PersistentDataHandlePtr game = Game();
    const HRESULT result = set.Store(kWrapId, game);
    game->Release();
    return result;
  }
  HRESULT RestoreSet(CDownloadSet& set) {
    PersistentDataHandlePtr game = Game();
    const HRESULT result = set.InitializeFromPersistence(kWrapId, game);
    game->Release();
    return result;
  }

  fs::path m_downloads;
};

// The names are stored as zeta, alpha, mid, which is not alphabetical, so a restore that followed
// sorted keys would print alpha first and fail. The progress of 14 is 10 for zeta plus 4 for
// alpha, and the 2 after each segment counts the two base addresses the helper passes in.
TEST_F(ResumeStoreTest, ANewProcessRestoresTheManifestOrder) {
  WriteSegmentFile("zeta", 10);
  WriteSegmentFile("alpha", 4);
  {
    Peer store({"store", m_downloads.string()});
    EXPECT_EQ(store.ReadLine(), "stored 0");
    // The first process has to be finished before the second one opens the same record.
    EXPECT_EQ(store.Wait(), 0);
  }
  Peer restore({"restore"});
  EXPECT_EQ(restore.ReadAll(), (std::vector<std::string>{"result 0", "current 1", "progress 14",
                                                         "zeta 10 2", "alpha 4 2", "mid 0 2"}));
  EXPECT_EQ(restore.Wait(), 0);
}

// The first store creates "SegmentData": killed right after it, the process
// leaves every segment, not only the previous and the current one.
TEST_F(ResumeStoreTest, AProcessKilledAfterItsFirstStoreLeavesEverySegment) {
  WriteSegmentFile("zeta", 10);
  WriteSegmentFile("alpha", 4);
  {
    Peer store({"store", m_downloads.string(), "hang"});
    // The helper prints this line only after it has released the record, so the kill cannot come
    // before the store. It then pauses and never reaches the manager's Shutdown(), so what the
    // second process finds was written without it.
    ASSERT_EQ(store.ReadLine(), "stored 0");
    store.Kill();
    const int status = store.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  }
  Peer restore({"restore"});
  EXPECT_EQ(restore.ReadAll(), (std::vector<std::string>{"result 0", "current 1", "progress 14",
                                                         "zeta 10 2", "alpha 4 2", "mid 0 2"}));
}

// The two sets share "a" and "b" in different positions, while "c" must vanish and "d" must
// appear. Storing the second set twice also shows that a repeated store of the same segments does
// not disturb their order.
TEST_F(ResumeStoreTest, AnotherSetStoredOverAnEarlierOneKeepsItsOwnOrder) {
  {
    CDownloadSet first;
    Build(first, {"b", "c", "a"});
    ASSERT_EQ(StoreSet(first), S_OK);
  }
  CDownloadSet second;
  Build(second, {"a", "d", "b"});
  ASSERT_EQ(StoreSet(second), S_OK);
  ASSERT_EQ(StoreSet(second), S_OK);
  Restart();
  CDownloadSet restored;
  EXPECT_EQ(RestoreSet(restored), S_OK);
  EXPECT_EQ(Names(restored), (std::vector<std::string>{"a", "d", "b"}));
}

TEST_F(ResumeStoreTest, AnEmptySetRemovesTheStoredOne) {
  CDownloadSet set;
  Build(set, {"a"});
  ASSERT_EQ(StoreSet(set), S_OK);
  set.Clear();
  // Storing an empty set counts as success and takes the whole "SegmentData" child away, rather
  // than leaving one without segments.
  ASSERT_EQ(StoreSet(set), S_OK);
  PersistentDataHandlePtr game = Game();
  EXPECT_FALSE(game->HasChildHandle(CStringW(L"SegmentData")));
  game->Release();
  // Without a record there is nowhere to write, and that is reported even for a set that is empty
  // by now.
  EXPECT_EQ(set.Store(kWrapId, nullptr), E_FAIL);
  EXPECT_EQ(set.StoreSegment(0, kWrapId, nullptr), kSegmentNotStored);
}

// What a restore takes from the set's own values.
TEST_F(ResumeStoreTest, RestoredPositionValues) {
  struct Case {
    const char* label;
    const char* current;
    std::vector<unsigned char> progress;
    HRESULT result;
    int restoredCurrent;
    std::uint64_t restoredProgress;
  };
  // The lowest byte comes first, so these eight bytes are the number 7.
  const std::vector<unsigned char> eight = {7, 0, 0, 0, 0, 0, 0, 0};
  // With two segments the index may run from 0 to 2, where 2 means that all are done. An index of
  // -1 or 3 makes the restore fail, yet the set still holds the bad index, the progress and both
  // segments. A progress value that is not exactly eight bytes long reads as 0 and does not fail
  // the restore.
  const std::vector<Case> cases = {
      {"in range", "1", eight, S_OK, 1, 7},
      {"the end", "2", eight, S_OK, 2, 7},
      {"below", "-1", eight, E_FAIL, -1, 7},
      {"beyond", "3", eight, E_FAIL, 3, 7},
      {"short blob", "0", {7, 0, 0, 0}, S_OK, 0, 0},
      {"long blob", "0", {7, 0, 0, 0, 0, 0, 0, 0, 0}, S_OK, 0, 0},
  };
  for (const Case& c : cases) {
    CDownloadSet set;
    Build(set, {"a", "b"});
    // A regular store comes first and only two of its values are then overwritten, so each result
    // depends on those values alone.
    ASSERT_EQ(StoreSet(set), S_OK);
    {
      PersistentDataHandlePtr game = Game();
      PersistentDataHandlePtr data =
          Manager().OpenChildHandle(game, CStringW(L"SegmentData"), false);
      data->SetStringValue(CStringW(L"currentSegment"), CStringW(c.current));
      data->SetBinaryValue(CStringW(L"progress"), c.progress.data(),
                           static_cast<unsigned>(c.progress.size()));
      data->Release();
      game->Release();
    }
    CDownloadSet restored;
    EXPECT_EQ(RestoreSet(restored), c.result) << c.label;
    EXPECT_EQ(restored.GetCurrentSegmentIndex(), c.restoredCurrent) << c.label;
    EXPECT_EQ(restored.GetProgressBytes(), c.restoredProgress) << c.label;
    EXPECT_EQ(restored.GetSegmentCount(), 2) << c.label;
  }
}

TEST_F(ResumeStoreTest, AStoredSegmentWithoutARequiredKeyIsLeftOut) {
  CDownloadSet set;
  Build(set, {"a", "b", "c"});
  ASSERT_EQ(StoreSet(set), S_OK);
  {
    PersistentDataHandlePtr game = Game();
    PersistentDataHandlePtr data = Manager().OpenChildHandle(game, CStringW(L"SegmentData"), false);
    PersistentDataHandlePtr segments =
        Manager().OpenChildHandle(data, CStringW(L"Segments"), false);
    PersistentDataHandlePtr b = Manager().OpenChildHandle(segments, CStringW(L"b"), false);
    // The restore drops "b" alone: it still succeeds, and "a" and "c" keep their order.
    b->DeleteValue(CStringW(L"urlName"));
    b->Release();
    segments->Release();
    data->Release();
    game->Release();
  }
  CDownloadSet restored;
  EXPECT_EQ(RestoreSet(restored), S_OK);
  EXPECT_EQ(Names(restored), (std::vector<std::string>{"a", "c"}));
}

// Validation of a set of three 10-byte segments against the files on disk.
TEST_F(ResumeStoreTest, ValidateSet) {
  struct Case {
    const char* label;
    std::vector<unsigned> progress;  // per segment
    std::vector<int> fileSizes;      // -1: no file
    int current;
    bool valid;
    unsigned currentProgressAfter;  // of segment `current` when valid and in range
  };
  // A segment other than the current one must match its file exactly: 10 stored against 9 on disk
  // is refused. The current one takes the length of its file instead, so 4 stored becomes 6 or 2,
  // and 0 stored becomes 7. With three segments an index of 3 is the valid end and 4 is out of
  // range.
  const std::vector<Case> cases = {
      {"all done", {10, 10, 10}, {10, 10, 10}, 3, true, 0},
      {"midway", {10, 4, 0}, {10, 4, -1}, 1, true, 4},
      {"missing file", {10, 4, 0}, {-1, 4, -1}, 1, false, 0},
      {"current longer on disk", {10, 4, 0}, {10, 6, -1}, 1, true, 6},
      {"current shorter on disk", {10, 4, 0}, {10, 2, -1}, 1, true, 2},
      {"other segment mismatch", {10, 4, 0}, {9, 4, -1}, 1, false, 0},
      {"current whole on disk, its end not stored", {10, 0, 0}, {10, 10, -1}, 1, true, 10},
      {"current part on disk, nothing stored", {10, 0, 0}, {10, 7, -1}, 1, true, 7},
      {"zero progress skipped", {0, 0, 4}, {-1, -1, 4}, 0, true, 4},
      {"zero progress shifts the count", {0, 10, 4}, {-1, 10, 5}, 1, true, 5},
      {"current below range", {10, 4, 0}, {10, 4, -1}, -1, false, 0},
      {"current beyond range", {10, 4, 0}, {10, 4, -1}, 4, false, 0},
  };
  for (const Case& c : cases) {
    CDownloadSet set;
    Build(set, {"s0", "s1", "s2"});
    for (int n = 0; n < 3; ++n) {
      const std::string name = "s" + std::to_string(n);
      // Files of the case before would otherwise still be there where this one wants none.
      // Removing a file that does not exist is no error.
      fs::remove(m_downloads / name);
      if (c.fileSizes[n] >= 0) WriteSegmentFile(name, static_cast<std::size_t>(c.fileSizes[n]));
      set.GetNthSegment(n, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->SetProgress(c.progress[n]);
    }
    set.SetCurrentSegmentIndex(c.current);
    EXPECT_EQ(set.ValidateSet(), c.valid) << c.label;
    // The walk counts only segments with progress, so in the "zero progress"
    // cases the position compared is not the list index.
    if (c.valid && c.currentProgressAfter != 0) {
      // For {0, 10, 4} with current 1, s0 is not counted, s1 is position 0 and s2 is position 1,
      // so the length of 5 lands in s2. For {0, 0, 4} with current 0, s2 is position 0. Both cases
      // therefore look at index 2.
      const unsigned index = c.progress[0] == 0 ? 2 : static_cast<unsigned>(c.current);
      EXPECT_EQ(set.GetNthSegment(index, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetProgress(),
                c.currentProgressAfter)
          << c.label;
    }
  }
}

TEST_F(ResumeStoreTest, RestartDeletesTheFilesAndResetsThePosition) {
  CDownloadSet set;
  Build(set, {"a", "b"});
  WriteSegmentFile("a", 10);
  set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->SetProgress(10);
  set.SetCurrentSegmentIndex(1);
  set.SetProgressBytes(10);
  // This is the set's own Restart(), not the fixture's. Only "a" has a file, so it also has to
  // cope with "b" having none. The segments stay in the set with their progress back at 0.
  set.Restart();
  EXPECT_FALSE(fs::exists(m_downloads / "a"));
  EXPECT_EQ(set.GetSegmentCount(), 2);
  EXPECT_EQ(set.GetCurrentSegmentIndex(), 0);
  EXPECT_EQ(set.GetProgressBytes(), 0u);
  EXPECT_EQ(set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->GetProgress(), 0u);
}

}  // namespace
}  // namespace qor
