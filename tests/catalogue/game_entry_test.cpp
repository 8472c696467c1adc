// The game record over real property-list stores: what a save writes and a
// fresh run reads back, the state changes, the repairs at load and at
// shutdown, and the record's folder and file names.
#include "catalogue/game_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "core/folder_layout.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "platform/mounts.h"
#include "platform/mounts_test_hooks.h"
#include "segment_xml.h"
#include "storage/persistence_fixture.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "support/catalogue_fakes.h"
#include "support/empty_hardware_profile.h"
#include "support/singleton_test_access.h"
#include "support/test_python.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::Journal;

// The Python script and the expected journal texts spell this id out as F12T3L1, so a change here
// has to be made there too.
const CStringW kWrapId(L"F12T3L1");

// The result is a std::string copy because the CStringA is a temporary and its buffer goes when
// the function returns.
std::string EntryNarrow(const CStringW& text) {
  return CStringA(text).GetString();
}

// Puts the removable-media folders below `root` and answers the mount list
// with the volumes set.
class EntryScopedMounts {
 public:
  explicit EntryScopedMounts(const fs::path& root) {
    testing::SetMediaSystemRootForTesting(root);
    // The lambda captures this and reads the list on every query, so a later Set takes effect at
    // once. For the same reason the object must stay where it is, which is why copying is deleted.
    testing::SetMountListSourceForTesting([this] { return m_mounted; });
  }
  ~EntryScopedMounts() {
    // The source goes before m_mounted is destroyed; a query after that would read a dead vector.
    testing::SetMountListSourceForTesting(nullptr);
    testing::SetMediaSystemRootForTesting({});
  }
  EntryScopedMounts(const EntryScopedMounts&) = delete;
  EntryScopedMounts& operator=(const EntryScopedMounts&) = delete;

  void Set(std::vector<std::string> mounted) { m_mounted = std::move(mounted); }

 private:
  std::vector<std::string> m_mounted;
};

// Fixture over a real store in a temporary folder. The helpers named Stored and Store... go around
// CGameEntry and touch the store directly, so a test can set up values that a save would not write
// and can check what a save wrote without trusting the loader.
class GameEntryTest : public test::PersistenceTest {
 protected:
  GameEntryTest()
      : m_system(m_folders.Root() / "system"),
        m_volume(m_system / "media" / platform::CurrentUserName() / "USB"),
        m_mounts(m_system) {
    // The volume's folder exists on disk, but the mount list starts empty. For the code under
    // test, that is an unplugged drive until a test calls Set.
    fs::create_directories(m_volume);
    // No sound device: the preferences' sound switch asks for one.
    test::UseEmptyHardwareProfile();
    StartPreferences();
    MakeGameDataRoot();
  }
  ~GameEntryTest() override {
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
  }

  // Preferences whose current site is "2" and language "7".
  void StartPreferences() {
    // The site and language are written before the preferences are built, so that Init finds them.
    // SetState later copies this site into records that start over, which is how "2" turns up in
    // the expected values.
    auto data = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    data->SetStringValue(CStringW(c_PrefsDefaultSiteIDKey), CStringW(L"2"));
    data->SetStringValue(CStringW(c_PrefsDefaultLanguageKey), CStringW(L"7"));
    data->Release();
    // The old object and the singleton slot are both cleared before a new one is made, so that
    // NewRun can call this again and get preferences that read the store afresh.
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
  }

  // The game data's root, made as the game database does at start.
  void MakeGameDataRoot() {
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  }

  // A new run: the store is written, and read again by a new manager.
  void NewRun() {
    // Restart replaces the manager, so the preferences and the game-data root are made again on
    // top of the new one. Records made earlier keep their values in memory; only a new record
    // shows what really reached the store.
    Restart();
    StartPreferences();
    MakeGameDataRoot();
  }

  // A record of the wrap id, in state 17 as the game database makes it
  // before filling it from the store.
  static std::unique_ptr<CGameEntry> Record(const CStringW& wrapId = kWrapId,
                                            GameState state = GAME_STATE_REMOVED) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(wrapId);
    return record;
  }

  // The stored record (made when missing); the caller releases it.
  PersistentDataHandlePtr Stored(const CStringW& wrapId = kWrapId) {
    return Manager().OpenDataHandle(ePersistentDataType_GameData, wrapId, false);
  }
  bool IsStored(const CStringW& wrapId = kWrapId) {
    auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
    // Asks the root for the child without opening it. Opening through Stored would create the
    // missing record and make the answer always true.
    const bool stored = root->HasChildHandle(wrapId);
    root->Release();
    return stored;
  }
  // Returns -12345 when the key is missing, because the read leaves the value alone. Stored
  // creates the record on the way, so a test has to call IsStored before this and not after.
  int StoredNumber(const wchar_t* key, const CStringW& wrapId = kWrapId) {
    auto handle = Stored(wrapId);
    int value = -12345;
    handle->GetNumericValue(CStringW(key), value, false);
    handle->Release();
    return value;
  }
  void StoreNumber(const wchar_t* key, int value, const CStringW& wrapId = kWrapId) {
    auto handle = Stored(wrapId);
    handle->SetNumericValue(CStringW(key), value);
    handle->Release();
  }
  void StoreText(const wchar_t* key, const CStringW& value, const CStringW& wrapId = kWrapId) {
    auto handle = Stored(wrapId);
    handle->SetStringValue(CStringW(key), value);
    handle->Release();
  }
  void StoreBytes(const wchar_t* key, const std::vector<unsigned char>& bytes) {
    auto handle = Stored();
    handle->SetBinaryValue(CStringW(key), bytes.data(), static_cast<unsigned int>(bytes.size()));
    handle->Release();
  }

  // The record folder of kWrapId, made.
  fs::path RecordFolder() {
    // GetManifestDir only forms the path, so the folder is made here. Calling this again for a
    // folder that exists does nothing, but calling it after a deletion brings the folder back
    // empty.
    CStringW folder;
    EXPECT_EQ(CGameEntry::GetManifestDir(kWrapId, folder), S_OK);
    fs::create_directories(EntryNarrow(folder));
    return EntryNarrow(folder);
  }

  // Stores a download set of two segments for kWrapId, its files in the
  // record folder; `damaged` leaves one file out, so the set does not
  // validate.
  // `endStored` false: the first segment's file is whole but the set was
  // stored before its end (a run killed in between).
  void StoreSegments(bool damaged, bool counted = false, bool endStored = true) {
    // Stores two segments of 10 bytes, of which only the first, "setup.bin", may be on disk. The
    // flags pull apart three records of the same progress: the segment's own 10 bytes, the set's
    // total, and the file's size. With endStored false, for instance, the file holds 10 bytes
    // while the set still says 0.
    const fs::path folder = RecordFolder();
    CDownloadSet set;
    BuildSegments(set);
    // The first segment is complete on disk, unless the set is damaged.
    if (endStored) set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->SetProgress(10);
    // The set's own count, as a segment's end stores it.
    if (counted) set.SetProgressBytes(10);
    // A damaged set claims 10 finished bytes for a file that is not there, and that mismatch is
    // what makes its validation fail.
    if (!damaged) std::ofstream(folder / "setup.bin", std::ios::binary) << std::string(10, 'x');
    auto handle = Stored();
    // A failed ASSERT leaves only this helper and the calling test runs on, so later failures in a
    // row may just follow from this one.
    ASSERT_EQ(set.Store(kWrapId, handle), S_OK);
    handle->Release();
  }

  // Two segments of 10 bytes in the record folder of kWrapId.
  void BuildSegments(CDownloadSet& set) {
    // Fills the set from a generated manifest, as a real download would be, so that the segments
    // carry proper names and a target folder. Nothing is written to disk here besides the folder.
    const fs::path folder = RecordFolder();
    std::vector<test::SegmentMembers> segments(2);
    segments[0].name = segments[0].urlName = "setup.bin";
    segments[1].name = segments[1].urlName = "data.bin";
    CXMLHelper manifest;
    manifest.SetXML(CStringW(test::ManifestXml(segments).c_str()).GetString());
    CStringW base(L"http://a/x");
    CStringW wideFolder(folder.c_str());
    ASSERT_EQ(set.InitializeFromManifest(manifest, base, {base}, wideFolder), S_OK);
  }

  // An installed bundle at `path`.
  static void MakeBundle(const fs::path& path) { fs::create_directories(path / "Contents"); }

  std::unique_ptr<CPreferences> m_prefs;
  // Declared before the two fakes, which keep a reference to it and are therefore destroyed first.
  // In the same way m_system stands before m_volume and m_mounts, whose initializers use it.
  Journal m_journal;
  test::FakeDisplayManager m_display{m_journal};
  test::FakeDownloadManager m_downloads{m_journal};
  const fs::path m_system;
  const fs::path m_volume;
  EntryScopedMounts m_mounts;
};

// --- the persisted form -------------------------------------------------------

CQORTimeStamp Stamp(int year, int month, int day) {
  CQORTimeStamp stamp{};
  // The C time fields count years from 1900 and months from 0, so Stamp(2020, 3, 4) holds 120, 2
  // and 4. The fields not set here are zero through the empty braces.
  stamp.time.tm_year = year - 1900;
  stamp.time.tm_mon = month - 1;
  stamp.time.tm_mday = day;
  stamp.time.tm_hour = 12;
  return stamp;
}

// Gives each field a value that differs from its default, so a key left out of the save or the
// load shows up in a comparison. A new persisted field needs a line here, one in the round trip
// and one in the key list of the Python test.
void FillEveryField(CGameEntry& record, const fs::path& bundle) {
  record.SetSiteId(L"2");
  record.SetLangId(L"7");
  record.SetBundleId(L"com.example.game");
  record.SetExePath(CStringW(bundle.c_str()));
  record.GetExePath();  // the last known path follows
  record.SetName(L"A Game");
  record.SetGameStubPath(L"/tmp/stub.qxs");
  // The literal is split because a hex escape takes every hex digit that follows: "\xa4ck" would
  // read the c as part of the escape. The non-ASCII letter shows that the text goes through the
  // store as UTF-8.
  record.SetTracking(
      CStringA("tr\xc3\xa4"
               "ck"));
  // Above 2147483647, so an id that passes through a signed 32-bit number without being turned
  // back would come out negative. The purchase id below is chosen likewise.
  record.SetDownloadId(4000000000u);
  record.SetProgress(40);
  // All eight bytes differ, so a swapped byte order or a cut to 32 bits changes the value.
  record.SetProgressBytes(0x0102030405060708ull);
  record.SetInstallTime(Stamp(2020, 3, 4));
  record.SetLastActionTime(Stamp(2021, 5, 6));
  record.SetPlayCount(7);
  record.SetRating(static_cast<GameRating>(4));
  record.SetInstallFailures(2);
  record.SetFromPurchase(true);
  record.SetInstallingFromCD(true);
  record.SetIsUpdating(true);
  record.SetPurchaseId(3000000000u);
  record.SetExtData(L"ext");
  record.SetCDSrc(L"cd");
  record.SetBuildNumber(L"1.2.3");
  record.SetStrategyGuide(true);
  record.SetCollectorsEdition(true);
  record.SetChannel(L"beta");
  record.SetIdentifier(L"ident");
}

// Saves a filled record, starts a new run and loads into a record that has only its wrap id. The
// failed-install state is one that load leaves alone when no segments are stored, so the state can
// be compared as well.
TEST_F(GameEntryTest, EveryKeyRoundTripsThroughANewRun) {
  const fs::path bundle = m_folders.Root() / "Games" / "A Game.app";
  MakeBundle(bundle);
  auto saved = Record(kWrapId, GAME_STATE_INSTALL_FAILED);
  FillEveryField(*saved, bundle);
  ASSERT_EQ(saved->SaveState(), S_OK);
  NewRun();

  auto loaded = Record();
  ASSERT_EQ(loaded->LoadStateFromRegistry(), S_OK);
  EXPECT_EQ(loaded->GetGameState(), GAME_STATE_INSTALL_FAILED);
  EXPECT_EQ(loaded->GetSiteId(), CStringW(L"2"));
  EXPECT_EQ(loaded->GetLangId(), CStringW(L"7"));
  EXPECT_EQ(loaded->GetBundleId(), CStringW(L"com.example.game"));
  // Read before GetExePath, because that call can itself bring the last known path up to date and
  // would hide a value missing from the store.
  EXPECT_EQ(EntryNarrow(loaded->GetLastKnownPath()), bundle.string());
  EXPECT_EQ(EntryNarrow(loaded->GetExePath()), bundle.string());
  EXPECT_EQ(loaded->GetName(), CStringW(L"A Game"));
  EXPECT_EQ(loaded->GetGameStubPath(), CStringW(L"/tmp/stub.qxs"));
  EXPECT_STREQ(loaded->GetTracking().GetString(),
               "tr\xc3\xa4"
               "ck");
  EXPECT_EQ(loaded->GetDownloadId(), 4000000000u);
  EXPECT_EQ(loaded->GetProgress(), 40);
  EXPECT_EQ(loaded->GetProgressBytes(), 0x0102030405060708ull);
  EXPECT_EQ(CQORTimeUtils::CompareTimestamps(loaded->GetInstallTime(), Stamp(2020, 3, 4)), 0);
  EXPECT_EQ(CQORTimeUtils::CompareTimestamps(loaded->GetLastActionTime(), Stamp(2021, 5, 6)), 0);
  EXPECT_EQ(loaded->GetPlayCount(), 7);
  EXPECT_EQ(loaded->GetRating(), static_cast<GameRating>(4));
  EXPECT_EQ(loaded->GetInstallFailures(), 2);
  EXPECT_TRUE(loaded->IsFromPurchase());
  EXPECT_TRUE(loaded->IsInstallingFromCD());
  EXPECT_TRUE(loaded->IsUpdating());
  EXPECT_EQ(loaded->GetPurchaseId(), 3000000000u);
  EXPECT_EQ(loaded->GetExtData(), CStringW(L"ext"));
  EXPECT_EQ(loaded->GetCDSrc(), CStringW(L"cd"));
  EXPECT_EQ(loaded->GetBuildNumber(), CStringW(L"1.2.3"));
  EXPECT_TRUE(loaded->IsStrategyGuide());
  EXPECT_TRUE(loaded->is_collectors_edition());
  EXPECT_EQ(loaded->GetChannel(), CStringW(L"beta"));
  EXPECT_EQ(loaded->GetIdentifier(), CStringW(L"ident"));
  EXPECT_FALSE(loaded->GameNotAvailable());

  // The valid bundle reached the install data.
  auto install = Manager().OpenDataHandle(ePersistentDataType_InstallData, kWrapId, false);
  CStringW path;
  EXPECT_TRUE(install->GetStringValue(CStringW(c_LastKnownPath), path, false));
  EXPECT_EQ(EntryNarrow(path), bundle.string());
  install->Release();
}

// Reads the store with Python's plistlib instead of the program's own reader, so a mistake made
// alike in writing and reading cannot cancel out. It pins the order of the keys and the kind of
// each value.
TEST_F(GameEntryTest, AnotherReaderSeesEachKindInTheStoreFile) {
  const fs::path bundle = m_folders.Root() / "Games" / "A Game.app";
  MakeBundle(bundle);
  auto saved = Record(kWrapId, GAME_STATE_PAUSED);
  FillEveryField(*saved, bundle);
  // Segments are added so that the SegmentData key is written too. The fixture's other saves have
  // no segments in the record.
  BuildSegments(saved->GetDownloadSet());
  ASSERT_EQ(saved->SaveState(), S_OK);
  Restart();  // writes the store

  const fs::path script = m_folders.Root() / "read.py";
  // The script prints the keys in file order, as plistlib fills a dictionary that keeps insertion
  // order. It tests for bool before int because a Python bool also counts as an int; the flags
  // must show up as int and not as bool.
  std::ofstream(script) << R"(import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
g = root['qor_GameData']['F12T3L1']
keys = list(g.keys())
print('keys', ','.join(keys))
def kind(v):
    if isinstance(v, bool): return 'bool'
    if isinstance(v, int): return 'int'
    if isinstance(v, str): return 'str'
    if isinstance(v, bytes): return 'bytes'
    if isinstance(v, datetime.datetime): return 'date'
    if isinstance(v, dict): return 'dict'
    return 'other'
for k in keys: print(k, kind(g[k]))
print('bytes', g['ProgressBytes'].hex())
print('guide', g['StrategyGuide'])
print('state', g['State'])
)";
  // The single quotes let the paths contain spaces, as the shell would otherwise split them.
  const std::string command = std::string("'") + test::PythonInterpreter() + "' '" +
                              script.string() + "' '" + SharedFile().string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose gives the exit status, so a script that ends with an exception fails here, before its
  // output is compared.
  ASSERT_EQ(::pclose(pipe), 0) << output;

  std::vector<std::string> expected = {"SiteId str",
                                       "LangId str",
                                       "BundleID str",
                                       "LastKnownPath str",
                                       "Name str",
                                       "GameStubPath str",
                                       "Tracking str",
                                       "QORStateConverted int",
                                       "DownloadId int",
                                       "Progress int",
                                       "ProgressBytes bytes",
                                       "InstallTime date",
                                       "LastActionTime date",
                                       "PlayCount int",
                                       "Rating int",
                                       "InstallFailures int",
                                       "Pstate int",
                                       "FromCD int",
                                       "Updating int",
                                       "PurchaseId int",
                                       "State int",
                                       "ExtData str",
                                       "Cdsrc str",
                                       "Genre str",
                                       "BuildNumber str",
                                       "WrapID str",
                                       "StrategyGuide int",
                                       "NoPennasetCredits int",
                                       "MultiSegment int",
                                       "Channel str",
                                       "Identifier str"};
  std::string order = "keys SegmentData";
  // Cuts each line at the blank to get the key, giving "keys SegmentData,SiteId,LangId" and so on.
  // One list thus serves for both the order and the kinds.
  for (const std::string& line : expected) order += "," + line.substr(0, line.find(' '));
  EXPECT_NE(output.find(order + "\n"), std::string::npos) << output;
  for (const std::string& line : expected) {
    EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
  }
  // The number 0x0102030405060708 is stored as eight bytes with the lowest first, so the dump
  // starts with 08 and ends with 01.
  EXPECT_NE(output.find("bytes 0807060504030201\n"), std::string::npos) << output;
  EXPECT_NE(output.find("guide 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("state 10\n"), std::string::npos) << output;
}

TEST_F(GameEntryTest, StoredValuesAreTakenAsTheLoaderReadsThem) {
  // Each row stores a few raw values and loads them into a record whose flags and channel are
  // already set. Starting from true shows which stored values clear a flag: 0 clears the credits
  // flag but leaves the guide flag as it was.
  struct Row {
    const char* what;
    std::vector<unsigned char> progressBytes;  // empty: not stored
    int guide;                                 // -1: not stored
    int noCredits;
    bool channelStored;
    std::uint64_t bytesAfter;
    bool guideAfter;      // the record has the flag set before the load
    bool noCreditsAfter;  // likewise
    const wchar_t* channelAfter;
  };
  // Lowest byte first, so this reads as 1. The loader takes exactly eight bytes; the rows with
  // seven and nine begin the same way and still give 0.
  const std::vector<unsigned char> eight = {1, 0, 0, 0, 0, 0, 0, 0};
  const Row rows[] = {
      {"8 bytes", eight, -1, -1, true, 1, true, true, L""},
      {"7 bytes", {1, 0, 0, 0, 0, 0, 0}, -1, -1, true, 0, true, true, L""},
      {"9 bytes", {1, 0, 0, 0, 0, 0, 0, 0, 0}, -1, -1, true, 0, true, true, L""},
      {"guide 49, credits 49", {}, 49, 49, true, 0, true, true, L""},
      {"guide 0 keeps, credits 0 clears", {}, 0, 0, true, 0, true, false, L""},
      {"guide 2 keeps, credits 1 sets", {}, 2, 1, true, 0, true, true, L""},
      {"no channel stored", {}, -1, -1, false, 0, true, true, L"kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Keys that a row does not store must really be missing, so the record of the row before is
    // deleted first.
    Manager().DeleteDataHandle(ePersistentDataType_GameData, kWrapId);
    StoreNumber(c_GameDBGameState, GAME_STATE_DOWNLOAD_FAILED);
    if (!row.progressBytes.empty()) StoreBytes(c_GameDBProgressBytes, row.progressBytes);
    if (row.guide >= 0) StoreNumber(c_GameDBStrategyGuide, row.guide);
    if (row.noCredits >= 0) StoreNumber(c_GameDBSuppressPennasetCredit, row.noCredits);
    // An empty channel that is stored replaces the record's "kept", whereas a missing key leaves
    // it. The loader therefore has to tell an empty value from an absent one.
    if (row.channelStored) StoreText(c_GameDBChannel, L"");
    auto record = Record();
    record->SetStrategyGuide(true);
    record->SetCollectorsEdition(true);
    record->SetChannel(L"kept");
    ASSERT_EQ(record->LoadStateFromRegistry(), S_OK);
    EXPECT_EQ(record->GetProgressBytes(), row.bytesAfter);
    EXPECT_EQ(record->IsStrategyGuide(), row.guideAfter);
    EXPECT_EQ(record->is_collectors_edition(), row.noCreditsAfter);
    EXPECT_EQ(record->GetChannel(), CStringW(row.channelAfter));
  }
}

// A number outside the known states passes through load unchanged and GetState reports it as it
// is, so a reader of the state needs a branch for values it does not know.
TEST_F(GameEntryTest, AStateOutsideTheNamesIsKept) {
  StoreNumber(c_GameDBGameState, 99);
  auto record = Record();
  ASSERT_EQ(record->LoadStateFromRegistry(), S_OK);
  EXPECT_EQ(static_cast<int>(record->GetGameState()), 99);
  EXPECT_EQ(static_cast<int>(record->GetState()), 99);
}

// An empty id could be taken for the root of the store, so a save might put values there and a
// delete might take every record with it. The test compares the root's children and its own values
// before and after each operation that reaches the store.
TEST_F(GameEntryTest, AnEmptyWrapIdTouchesNoStore) {
  const fs::path bundle = m_folders.Root() / "Games" / "B.app";
  MakeBundle(bundle);
  StoreNumber(c_GameDBGameState, GAME_STATE_INSTALLED);
  auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  std::vector<CStringW> namesBefore, valuesBefore;
  root->GetChildHandleNames(namesBefore);
  root->GetValueNames(valuesBefore);
  root->Release();
  auto install = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
  std::vector<CStringW> installBefore;
  install->GetValueNames(installBefore);
  install->GetChildHandleNames(installBefore);
  install->Release();

  auto record = Record(L"", GAME_STATE_DOWNLOADED);
  record->SetExePath(CStringW(bundle.c_str()));
  record->SetName(L"phantom");
  // The results differ: saving with an empty id reports success and writes nothing, while loading
  // reports E_FAIL.
  EXPECT_EQ(record->SaveState(), S_OK);
  record->SetState(GAME_STATE_INSTALLED);
  record->EnsureGameEntryHasInstallRegistryKey(true);
  record->NukeGameEntryRegistryKey();
  EXPECT_EQ(record->LoadStateFromRegistry(), E_FAIL);
  EXPECT_FALSE(record->CleanupTempFiles());

  // The comparison is made after a new run, so it covers what was written to disk and not just the
  // manager's memory.
  NewRun();
  root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
  std::vector<CStringW> namesAfter, valuesAfter;
  root->GetChildHandleNames(namesAfter);
  root->GetValueNames(valuesAfter);
  root->Release();
  EXPECT_EQ(namesAfter, namesBefore);
  EXPECT_EQ(valuesAfter, valuesBefore);
  EXPECT_TRUE(valuesAfter.empty());
  EXPECT_EQ(StoredNumber(c_GameDBGameState), GAME_STATE_INSTALLED);
  install = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
  std::vector<CStringW> installAfter;
  install->GetValueNames(installAfter);
  install->GetChildHandleNames(installAfter);
  install->Release();
  EXPECT_EQ(installAfter, installBefore);
}

// --- SetState -------------------------------------------------------------------

TEST_F(GameEntryTest, SetStateSavesNotifiesAndResetsFieldsAfterTheSave) {
  // Each row makes one state change from the same filled record. It checks what the save wrote,
  // then the fields in memory, then a second save. The order matters to callers: SetState saves
  // first and resets afterwards, so the store holds the old field values until the next save.
  struct Row {
    GameState from, to;
    bool updating;
    bool saved;
    bool errorCleared;
    // Fields after the call (they reach the store with the next save).
    int progressAfter;
    int installFailuresAfter;
    int taskIdAfter;
    const wchar_t* siteAfter;
  };
  // Setting the state a record already has does nothing at all. Going to NEW resets progress,
  // failures, task id and site; REMOVED does the same but keeps the task id. PAUSED and the
  // timed-out state reset only the failures, with or without the updating flag. The error survives
  // a move to a failed state, to REMOVED or to the download queue.
  const Row rows[] = {
      {GAME_STATE_DOWNLOAD_FAILED, GAME_STATE_DOWNLOAD_FAILED, false, false, false, 40, 2, 5, L"3"},
      {GAME_STATE_DOWNLOADING, GAME_STATE_NEW, false, true, true, 0, 0, 0, L"2"},
      {GAME_STATE_DOWNLOADING, GAME_STATE_DOWNLOADED, false, true, true, 40, 2, 5, L"3"},
      {GAME_STATE_DOWNLOAD_FAILED, GAME_STATE_INSTALLED, false, true, true, 40, 2, 5, L"3"},
      {GAME_STATE_DOWNLOADED, GAME_STATE_INSTALL_QUEUED, false, true, true, 40, 2, 5, L"3"},
      {GAME_STATE_DOWNLOADING, GAME_STATE_DOWNLOAD_FAILED, false, true, false, 40, 2, 5, L"3"},
      {GAME_STATE_INSTALLING, GAME_STATE_INSTALL_FAILED, false, true, false, 40, 2, 5, L"3"},
      {GAME_STATE_DOWNLOADING, GAME_STATE_PAUSED, false, true, true, 40, 0, 5, L"3"},
      {GAME_STATE_DOWNLOADING, GAME_STATE_PAUSED, true, true, true, 40, 0, 5, L"3"},
      {GAME_STATE_DOWNLOADING, GAME_STATE_DOWNLOAD_TIMED_OUT, false, true, true, 40, 0, 5, L"3"},
      {GAME_STATE_INSTALLED, GAME_STATE_REMOVED, false, true, false, 0, 0, 5, L"2"},
      {GAME_STATE_NEW, GAME_STATE_MANIFEST_PENDING, false, true, true, 40, 2, 5, L"3"},
      {GAME_STATE_MANIFEST_PENDING, GAME_STATE_DOWNLOAD_QUEUED, false, true, false, 40, 2, 5, L"3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to) +
                 (row.updating ? " updating" : ""));
    // Without this the record saved by the row before would still be there, and IsStored would say
    // nothing about this call.
    Manager().DeleteDataHandle(ePersistentDataType_GameData, kWrapId);
    m_journal.clear();
    auto record = Record(kWrapId, row.from);
    record->SetIsUpdating(row.updating);
    record->SetProgress(40);
    record->SetProgressBytes(4000);
    record->SetInstallFailures(2);
    record->SetDownloadManagerLogID(5);
    record->SetExePath(L"/nowhere/Game.app");
    record->SetSiteId(L"3");
    record->SetErrorCode(762);
    record->SetErrorReason(1);

    record->SetState(row.to);

    EXPECT_EQ(record->GetGameState(), row.to);
    // Comes before any StoredNumber, which would create the record it looks for.
    EXPECT_EQ(IsStored(), row.saved);
    if (row.saved) {
      const std::string expected = "OnGameStateChange " + EntryNarrow(kWrapId) + " " +
                                   std::to_string(row.from) + " " + std::to_string(row.to);
      EXPECT_EQ(m_journal, Journal{expected});
      // The save came before the field changes.
      EXPECT_EQ(StoredNumber(c_GameDBGameState), row.to);
      // For DOWNLOADING to NEW the store still says 40 here, though the record's progress is
      // already 0. The save at the end of the row then brings the store to 0.
      EXPECT_EQ(StoredNumber(c_GameDBProgress), 40);
      EXPECT_EQ(StoredNumber(c_GameDBInstallFailures), 2);
    } else {
      EXPECT_TRUE(m_journal.empty());
    }
    EXPECT_EQ(record->GetErrorCode(), row.errorCleared ? 0 : 762);
    EXPECT_EQ(record->GetErrorReason(), row.errorCleared ? 0 : 1);
    EXPECT_EQ(record->GetProgress(), row.progressAfter);
    EXPECT_EQ(record->GetInstallFailures(), row.installFailuresAfter);
    EXPECT_EQ(record->GetDownloadManagerLogID(), row.taskIdAfter);
    EXPECT_EQ(record->GetSiteId(), CStringW(row.siteAfter));

    if (row.saved) {
      record->SaveState();
      EXPECT_EQ(StoredNumber(c_GameDBProgress), row.progressAfter);
      EXPECT_EQ(StoredNumber(c_GameDBInstallFailures), row.installFailuresAfter);
    }
  }
}

// Takes the display manager away, as when no page exists yet. The save must not depend on the
// notification, and the empty journal shows that the fake was no longer reached.
TEST_F(GameEntryTest, SetStateWithoutADisplayManagerStillSaves) {
  SetDisplayManagerServices(nullptr);
  auto record = Record(kWrapId, GAME_STATE_DOWNLOADING);
  record->SetState(GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(StoredNumber(c_GameDBGameState), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_TRUE(m_journal.empty());
}

// --- identity and small operations ------------------------------------------------

TEST_F(GameEntryTest, TheNarrowWrapIdKeepsItsFirstValue) {
  auto record = Record(L"F1T1L1");
  // This first call fixes the narrow form for good. A later SetGameId changes the wide id but not
  // this one, so it should be asked for only once the id is final.
  EXPECT_EQ(record->get_wrapping_id(), "F1T1L1");
  record->SetGameId(L"F2T2L2");
  EXPECT_EQ(record->get_wrapping_id(), "F1T1L1");
}

// Goes through all numbers from 0 to 22 and lists the active ones, twelve in all. Installed (5)
// and removed (17) are not active, while paused (10) is. A new state beyond 22 needs a longer
// loop.
TEST_F(GameEntryTest, ActiveStates) {
  for (int n = 0; n <= 22; ++n) {
    const bool active = n == 0 || n == 1 || n == 3 || n == 4 || n == 6 || n == 7 || n == 9 ||
                        n == 10 || n == 12 || n == 13 || n == 16 || n == 19;
    EXPECT_EQ(CGameEntry::IsActiveState(static_cast<GameState>(n)), active) << n;
  }
}

TEST_F(GameEntryTest, ProfiledOperationCompleteSplitsSixtyFourBitSeconds) {
  auto record = Record();
  const std::int64_t now = CQORTime().GetAsUnixUTCTime();
  // The start lies 12307 seconds back, which splits into 3 hours, 25 minutes and 7 seconds. The
  // clock may tick between the two readings, hence the tolerance of one second further down.
  record->SetOperationStartTime(now - (3 * 3600 + 25 * 60 + 7));
  std::int64_t hours = 0, minutes = 0, seconds = 0;
  record->ProfiledOperationComplete(hours, minutes, seconds);
  EXPECT_EQ(hours, 3);
  EXPECT_EQ(minutes, 25);
  EXPECT_NEAR(static_cast<double>(seconds), 7.0, 1.0);
  // Completing an operation also starts the next interval, since the start time moves up to the
  // present.
  EXPECT_GE(record->GetOperationStartTime(), now);
  // An operation that began at 0 (no start recorded) spans the whole epoch
  // without overflowing.
  record->SetOperationStartTime(0);
  record->ProfiledOperationComplete(hours, minutes, seconds);
  // 400000 hours are 1.44 thousand million seconds, less than the time since 1970, so the bound
  // holds on any machine with a sensible clock.
  EXPECT_GT(hours, 400000);
  // Event fields are 32 bits wide, so larger values are cut to the maximum 2147483647 and do not
  // wrap. A present-day time such as 1700000000 still fits and stays as it is.
  EXPECT_EQ(CGameEntry::EventSeconds(std::int64_t{1} << 40), 2147483647);
  EXPECT_EQ(CGameEntry::EventSeconds(1700000000), 1700000000);
}

TEST_F(GameEntryTest, ANewEventReplacesTheOldOne) {
  auto record = Record();
  CGameDownloadEvent& first = record->StartDownloadEvent();
  first.SetWrappingID(kWrapId);
  CGameDownloadEvent& second = record->StartDownloadEvent();
  // The record has one download event at a time. After the second start it returns the new one, so
  // a reference kept from the first start no longer stands for the record's event and must not be
  // used.
  EXPECT_EQ(record->GetDownloadEvent(), &second);
  record->ClearDownloadEvent();
  EXPECT_EQ(record->GetDownloadEvent(), nullptr);
  // Download, install and play events are held apart: starting one of these does not replace
  // another.
  record->StartInstallEvent();
  record->StartPlayUsageEvent();
  EXPECT_NE(record->GetInstallEvent(), nullptr);
  EXPECT_NE(record->GetPlayUsageEvent(), nullptr);
}

// --- paths ---------------------------------------------------------------------------

TEST_F(GameEntryTest, PathsAreFormedOnlyFromUsableIds) {
  const std::string db = EntryNarrow(GameDBLocation());
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(fs::path(db).filename(), "GameDB");
  struct Row {
    const wchar_t* wrapId;
    const wchar_t* siteId;
    const wchar_t* langId;
    bool folder;  // the record folder and manifest path are formed
    bool files;   // the installer, temporary and backup names are formed
  };
  // Only the wrap id forms the folder, while site and language ids go into file names alone. A bad
  // site or language therefore still gives a folder but no files. Empty ones are accepted, an
  // empty wrap id is not, and a trailing blank, a slash or ".." is refused in either place.
  const Row rows[] = {
      {L"F12T3L1", L"2", L"7", true, true},        {L"", L"2", L"7", false, false},
      {L"..", L"2", L"7", false, false},           {L"a/b", L"2", L"7", false, false},
      {L"F1T1L1 ", L"2", L"7", false, false},      {L"F12T3L1", L"", L"", true, true},
      {L"F12T3L1", L"..", L"7", true, false},      {L"F12T3L1", L"2", L"a/b", true, false},
      {L"F12T3L1", L"F1T1L1 ", L"7", true, false}, {L"F12T3L1", L"2", L"F12T3L1", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(EntryNarrow(row.wrapId) + "|" + EntryNarrow(row.siteId) + "|" +
                 EntryNarrow(row.langId));
    auto record = Record(row.wrapId);
    record->SetSiteId(row.siteId);
    record->SetLangId(row.langId);
    // Must appear in the names as 4000000000; printed as a signed 32-bit number it would read
    // -294967296.
    record->SetDownloadId(4000000000u);
    // The outputs start as "x" so that a refused call has to empty them. A caller that ignores the
    // result then gets no path instead of a stale one.
    CStringW folder = L"x", manifestDir = L"x", manifest = L"x", staticDir = L"x",
             staticManifest = L"x";
    const HRESULT expectedFolder = row.folder ? S_OK : E_INVALIDARG;
    EXPECT_EQ(record->DownloadLocation(folder), expectedFolder);
    EXPECT_EQ(record->GetManifestDir(manifestDir), expectedFolder);
    EXPECT_EQ(record->GetManifestPath(manifest), expectedFolder);
    EXPECT_EQ(CGameEntry::GetManifestDir(CStringW(row.wrapId), staticDir), expectedFolder);
    EXPECT_EQ(CGameEntry::GetManifestPath(CStringW(row.wrapId), staticManifest), expectedFolder);
    const std::string base = db + "/" + EntryNarrow(row.wrapId);
    EXPECT_EQ(EntryNarrow(folder), row.folder ? base : "");
    EXPECT_EQ(manifestDir, folder);
    EXPECT_EQ(staticDir, folder);
    EXPECT_EQ(EntryNarrow(manifest), row.folder ? base + "/manifest.xml" : "");
    EXPECT_EQ(staticManifest, manifest);

    CStringW installer = L"x", temporary = L"x", backup = L"x";
    const HRESULT expectedFiles = row.files ? S_OK : E_INVALIDARG;
    EXPECT_EQ(record->InstallerLocation(installer), expectedFiles);
    EXPECT_EQ(record->InstallerTempLocation(temporary), expectedFiles);
    EXPECT_EQ(record->BackupLocation(backup), expectedFiles);
    // The first row gives "setup_gF12T3L1_d4000000000_l7_s2.exe". With empty site and language ids
    // the letters stay and the name ends in "_l_s.exe".
    const std::string tail = "_g" + EntryNarrow(row.wrapId) + "_d4000000000_l" +
                             EntryNarrow(row.langId) + "_s" + EntryNarrow(row.siteId);
    EXPECT_EQ(EntryNarrow(installer), row.files ? base + "/setup" + tail + ".exe" : "");
    EXPECT_EQ(EntryNarrow(temporary), row.files ? base + "/setup" + tail + ".tmp" : "");
    EXPECT_EQ(EntryNarrow(backup), row.files ? base + "/error" + tail + ".txt" : "");
  }
}

// Every path below `root`, sorted.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The order of a directory walk is not specified, so the paths are sorted before two trees are
    // compared.
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(GameEntryTest, CleanupWithHostileIdsDeletesNothingOnDisk) {
  const fs::path db = EntryNarrow(GameDBLocation());
  // Marker files go into the game folder, its parent and a neighbouring record, the places an id
  // with ".." could lead to. The tree is taken from one level above the parent, so that "../.." is
  // covered as well.
  const fs::path cache = db.parent_path();
  fs::create_directories(cache / "Sentinel");
  std::ofstream(cache / "Sentinel" / "keep.txt") << "keep";
  std::ofstream(cache / "keep.txt") << "keep";
  fs::create_directories(db / "Other");
  std::ofstream(db / "Other" / "keep.txt") << "keep";
  std::ofstream(db / "keep.txt") << "keep";
  const std::vector<std::string> before = Tree(cache.parent_path());

  // Joined to the game folder, the empty id, "." and "Other/.." mean that folder itself, ".." its
  // parent and "../.." the level above. Deleting by such a path would take all records with it, so
  // each id must be refused before anything is removed.
  for (const wchar_t* id : {L"", L"..", L"../..", L".", L"a/../..", L"Other/..", L"My Game"}) {
    SCOPED_TRACE(EntryNarrow(id));
    auto record = Record(id);
    EXPECT_FALSE(record->CleanupTempFiles());
    EXPECT_EQ(Tree(cache.parent_path()), before);
  }

  // A legacy id stays a valid key: its stored record goes, without a folder.
  StoreNumber(c_GameDBGameState, GAME_STATE_DOWNLOAD_FAILED, L"My Game");
  ASSERT_TRUE(IsStored(L"My Game"));
  // The result tells only whether the folder was cleaned up. It is false here although the stored
  // record is deleted, because an id with a blank forms no folder path.
  EXPECT_FALSE(Record(L"My Game")->CleanupTempFiles());
  EXPECT_FALSE(IsStored(L"My Game"));

  // A usable id deletes its own folder and record only.
  StoreNumber(c_GameDBGameState, GAME_STATE_DOWNLOAD_FAILED);
  const fs::path folder = RecordFolder();
  std::ofstream(folder / "setup.bin") << "x";
  EXPECT_TRUE(Record()->CleanupTempFiles());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(IsStored());
  EXPECT_EQ(Tree(cache.parent_path()), before);
}

// --- load and InitFromDB --------------------------------------------------------------

// kCounted: valid, and the set stored its byte count (the record's may lag).
// kEndNotStored: the first segment whole on disk, nothing of it stored.
enum class Segments { kNone, kValid, kDamaged, kCounted, kEndNotStored };
// The missing bundle lies on the local disk and is really gone. The unmounted one lies on the
// volume absent from the mount list, so its game may come back. The last value stores no bundle
// path but sets the install folder on that volume.
enum class EntryBundle { kNone, kValid, kMissing, kUnmounted, kNoneInstallFolderUnmounted };

// Loads each stored combination twice, first by LoadStateFromRegistry alone and then by InitFromDB
// on a new record. The columns afterLoad and afterInit separate the two stages of repair, and view
// is what GetState then reports, which can differ from the state held.
TEST_F(GameEntryTest, LoadAndInitFromDBRepairTheStoredState) {
  struct Row {
    int stored;
    int progress;
    std::uint64_t bytes;
    Segments segments;
    EntryBundle bundle;
    bool purchased;
    bool installerFile;
    int afterLoad;
    int afterInit;  // the stored state after InitFromDB
    HRESULT result;
    bool needManifest;
    bool exePathKept;  // the bundle path is still known after InitFromDB
    int view;          // GetState after InitFromDB
  };
  using S = Segments;
  using B = EntryBundle;
  // Row one: state 1 with 40 percent becomes 10, paused, already at load. Without any progress it
  // is still 1 after load and becomes 0 only in InitFromDB. An installed game on an unplugged
  // volume keeps state 5 and merely shows as 21, so it recovers when the drive returns, while one
  // gone from the local disk becomes 17.
  const Row rows[] = {
      // Progress repairs.
      {1, 40, 4000, S::kValid, B::kNone, false, false, 10, 10, S_OK, true, false, 10},
      {1, 0, 0, S::kNone, B::kNone, false, false, 1, 0, S_OK, true, false, 0},
      {12, 30, 0, S::kNone, B::kNone, false, false, 10, 10, S_OK, true, false, 10},
      {12, 0, 0, S::kNone, B::kNone, false, false, 12, 12, S_OK, true, false, 12},
      {13, 0, 5, S::kNone, B::kNone, false, false, 10, 10, S_OK, true, false, 10},
      {16, 0, 0, S::kNone, B::kNone, false, false, 0, 0, S_OK, true, false, 0},
      {16, 0, 0, S::kValid, B::kNone, false, false, 0, 0, S_OK, false, false, 0},
      // A program killed before any progress message: the set's count keeps
      // the finished segment.
      {1, 0, 0, S::kCounted, B::kNone, false, false, 10, 10, S_OK, true, false, 10},
      // ... or before the segment's end was stored: the file on disk counts.
      {1, 0, 0, S::kEndNotStored, B::kNone, false, false, 10, 10, S_OK, true, false, 10},
      // Stored segments.
      {3, 0, 0, S::kValid, B::kNone, false, false, 3, 3, S_OK, true, false, 3},
      {6, 0, 0, S::kValid, B::kNone, false, false, 3, 3, S_OK, true, false, 3},
      {9, 0, 0, S::kValid, B::kNone, false, false, 0, 0, S_OK, false, false, 0},
      // A damaged set starts the download over, except for a purchased game
      // installed at a known path.
      {3, 0, 0, S::kDamaged, B::kNone, false, false, 0, 0, S_OK, false, false, 0},
      {5, 0, 0, S::kDamaged, B::kValid, true, false, 5, 5, S_OK, false, true, 5},
      {5, 0, 0, S::kDamaged, B::kValid, false, false, 0, 0, S_OK, false, true, 0},
      // Installed games.
      {5, 0, 0, S::kNone, B::kValid, false, false, 5, 5, S_OK, false, true, 5},
      {5, 0, 0, S::kNone, B::kUnmounted, false, false, 5, 5, S_OK, false, true, 21},
      // The cleared path comes back from the last known one.
      {5, 0, 0, S::kNone, B::kMissing, false, false, 5, 17, S_OK, true, true, 17},
      {5, 0, 0, S::kNone, B::kNoneInstallFolderUnmounted, false, false, 5, 5, S_OK, false, false,
       21},
      {19, 0, 0, S::kNone, B::kValid, false, false, 19, 5, S_OK, false, true, 5},
      {4, 0, 0, S::kNone, B::kNone, false, false, 4, 3, S_OK, true, false, 3},
      // Install queued without a set: the installer file decides.
      {6, 0, 0, S::kNone, B::kNone, false, false, 6, 17, S_OK, true, false, 17},
      {6, 0, 0, S::kNone, B::kNone, false, true, 6, 3, S_OK, true, false, 3},
      // Removed and unknown states.
      {17, 0, 0, S::kNone, B::kNone, false, false, 17, 17, E_FAIL, true, false, 17},
      {99, 0, 0, S::kNone, B::kNone, false, false, 99, 99, S_OK, true, false, 99},
  };
  const fs::path validBundle = m_folders.Root() / "Games" / "Valid.app";
  MakeBundle(validBundle);
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(index++) + ": stored " + std::to_string(row.stored));
    Manager().DeleteDataHandle(ePersistentDataType_GameData, kWrapId);
    // Removes the files of the row before. A leftover "setup.bin" would make a damaged set
    // validate, and a leftover installer would change the outcome of state 6.
    fs::remove_all(EntryNarrow(GameDBLocation()));
    // Put back for every row, because one of them moves the install folder to the unmounted
    // volume.
    m_prefs->SetGameInstallPath(CStringW((m_folders.Root() / "Games").c_str()));
    m_journal.clear();

    CStringW bundle;
    switch (row.bundle) {
      case EntryBundle::kNone:
        break;
      case EntryBundle::kValid:
        bundle = validBundle.c_str();
        break;
      case EntryBundle::kMissing:
        bundle = (m_folders.Root() / "Games" / "Gone.app").c_str();
        break;
      case EntryBundle::kUnmounted:
        bundle = (m_volume / "Games" / "Away.app").c_str();
        break;
      case EntryBundle::kNoneInstallFolderUnmounted:
        m_prefs->SetGameInstallPath(CStringW((m_volume / "Games").c_str()));
        break;
    }
    if (row.segments != Segments::kNone) {
      StoreSegments(row.segments == Segments::kDamaged, row.segments == Segments::kCounted,
                    row.segments != Segments::kEndNotStored);
    }
    StoreNumber(c_GameDBGameState, row.stored);
    StoreNumber(c_GameDBProgress, row.progress);
    std::vector<unsigned char> bytes(8);
    // Splits the count into eight bytes, lowest first, as the record stores it: 4000 is 0x0FA0 and
    // becomes A0 0F followed by six zeros.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(row.bytes >> (8 * i));
    StoreBytes(c_GameDBProgressBytes, bytes);
    if (!bundle.IsEmpty()) StoreText(c_LastKnownPath, bundle);
    if (row.purchased) StoreNumber(c_GameDBPurchase, 1);
    if (row.installerFile) {
      CStringW installer;
      // The name holds the site, language and download ids, so it is formed by a fresh record with
      // the same defaults as the one loaded below. With other ids InitFromDB would look for a
      // different file.
      ASSERT_EQ(Record()->InstallerLocation(installer), S_OK);
      // Called for its effect: an ofstream does not make folders, and without the folder the
      // installer file would silently not be written.
      RecordFolder();
      std::ofstream(EntryNarrow(installer)) << "installer";
    }

    auto loaded = Record();
    ASSERT_EQ(loaded->LoadStateFromRegistry(), S_OK);
    EXPECT_EQ(loaded->GetGameState(), row.afterLoad);
    // Load repairs the record in memory only and tells nobody.
    EXPECT_TRUE(m_journal.empty());

    // A second record, because the first already holds repaired values and InitFromDB has to start
    // from the store.
    auto record = Record();
    EXPECT_EQ(record->InitFromDB(), row.result);
    EXPECT_EQ(record->GetGameState(), row.afterInit);
    EXPECT_EQ(static_cast<int>(record->GetState()), row.view);
    EXPECT_EQ(record->NeedManifest(), row.needManifest);
    EXPECT_EQ(EntryNarrow(record->GetExePath()), row.exePathKept ? EntryNarrow(bundle) : "");
    // A paused download keeps its finished segment for the resume.
    if (row.afterInit == GAME_STATE_PAUSED && row.segments != Segments::kNone) {
      // RecordFolder makes the folder again if it was deleted, so it is the file inside that
      // proves the finished segment was kept.
      EXPECT_TRUE(fs::exists(RecordFolder() / "setup.bin"));
    }
    // Only the move to 17 goes through SetState.
    if (row.afterInit == GAME_STATE_REMOVED && row.stored != GAME_STATE_REMOVED) {
      // The store and the page learn of the removal together, through SetState.
      EXPECT_EQ(m_journal,
                Journal{"OnGameStateChange F12T3L1 " + std::to_string(row.stored) + " 17"});
      EXPECT_EQ(StoredNumber(c_GameDBGameState), GAME_STATE_REMOVED);
    } else {
      EXPECT_TRUE(m_journal.empty());
      // Other repairs stay in memory: a stored 1 that became 10 is still 1 in the store until
      // something saves the record. A run killed before that repeats the same repair at the next
      // start.
      EXPECT_EQ(StoredNumber(c_GameDBGameState), row.stored);
    }
  }
}

// --- Shutdown ---------------------------------------------------------------------------

TEST_F(GameEntryTest, ShutdownSettlesTheStateAndSaves) {
  // Each row puts one file in the record folder, shuts the record down and checks the state, the
  // store, the folder and whether a cancel was asked for.
  struct Row {
    int state;
    std::uint64_t bytes;
    const wchar_t* name;
    int errorCode;
    int errorReason;
    int after;
    bool stored;       // the record is in the store afterwards
    bool folderKept;   // the record folder is still on disk
    bool cancelAsked;  // the download manager was asked to cancel
  };
  // Received bytes decide for states 1, 10, 13 and 16: with 4000 the record ends paused at 10,
  // with none at 0. State 16 does so without a cancel. State 7 without a name is dropped
  // altogether, record and folder. In state 9 the error pair 762 and 1 deletes the folder and
  // starts over at 0, while the other pairs listed keep the files and go back to 3.
  const Row rows[] = {
      {1, 4000, L"G", 0, 0, 10, true, true, true},   {1, 0, L"G", 0, 0, 0, true, true, false},
      {10, 4000, L"G", 0, 0, 10, true, true, true},  {10, 0, L"G", 0, 0, 0, true, true, false},
      {13, 4000, L"G", 0, 0, 10, true, true, true},  {13, 0, L"G", 0, 0, 0, true, true, false},
      {16, 4000, L"G", 0, 0, 10, true, true, false}, {16, 0, L"G", 0, 0, 0, true, true, false},
      {7, 0, L"G", 762, 1, 0, true, true, false},    {7, 0, L"", 762, 1, 7, false, false, false},
      {9, 0, L"G", 762, 1, 0, true, false, false},   {9, 0, L"G", 764, 7, 3, true, true, false},
      {9, 0, L"G", 768, 1, 3, true, true, false},    {9, 0, L"G", 769, 7, 3, true, true, false},
      {9, 0, L"G", 776, 7, 3, true, true, false},    {9, 0, L"G", 762, 8, 3, true, true, false},
      {5, 4000, L"G", 0, 0, 5, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.state) + " bytes " + std::to_string(row.bytes) + " name '" +
                 EntryNarrow(row.name) + "' error " + std::to_string(row.errorCode) + "/" +
                 std::to_string(row.errorReason));
    Manager().DeleteDataHandle(ePersistentDataType_GameData, kWrapId);
    m_journal.clear();
    // Made anew for each row, as some rows end with the folder deleted.
    const fs::path folder = RecordFolder();
    std::ofstream(folder / "setup.bin") << "x";
    auto record = Record(kWrapId, static_cast<GameState>(row.state));
    record->SetName(row.name);
    record->SetProgressBytes(row.bytes);
    record->SetErrorCode(row.errorCode);
    record->SetErrorReason(row.errorReason);
    // A task id for the cancel to name; the journal entry "CancelDownload 5" is matched against it
    // below.
    record->SetDownloadManagerLogID(5);

    record->Shutdown();

    EXPECT_EQ(record->GetGameState(), row.after);
    // Asked before StoredNumber, which would create the record and spoil the answer.
    EXPECT_EQ(IsStored(), row.stored);
    if (row.stored) {
      EXPECT_EQ(StoredNumber(c_GameDBGameState), row.after);
    }
    EXPECT_EQ(fs::exists(folder), row.folderKept);
    const bool cancelled =
        std::find(m_journal.begin(), m_journal.end(), "CancelDownload 5") != m_journal.end();
    EXPECT_EQ(cancelled, row.cancelAsked);
  }
}

// --- bundle path and install data -------------------------------------------------------

TEST_F(GameEntryTest, ABundleOnAnUnpluggedVolumeStillCountsAsValid) {
  const fs::path present = m_folders.Root() / "Games" / "Here.app";
  MakeBundle(present);
  struct Row {
    fs::path path;
    std::vector<std::string> mounted;
    bool valid;
  };
  // The last two rows share one path and differ only in the mount list. Unmounted, the bundle
  // cannot be checked and counts as valid, so that unplugging a drive does not lose the game. Once
  // the volume is mounted, the missing folder is real and the path is invalid.
  const Row rows[] = {
      {{}, {}, false},
      {present, {}, true},
      {m_folders.Root() / "Games" / "Gone.app", {}, false},
      {m_volume / "Away.app", {}, true},
      {m_volume / "Away.app", {m_volume.string()}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    m_mounts.Set(row.mounted);
    auto record = Record();
    record->SetExePath(CStringW(row.path.c_str()));
    EXPECT_EQ(record->HasValidExePath(), row.valid);
  }
}

TEST_F(GameEntryTest, TheInstallTimeComesFromTheBundle) {
  const fs::path bundle = m_folders.Root() / "Games" / "Timed.app";
  MakeBundle(bundle);
  // The file clock may count from another epoch than Unix time, so the value is converted instead
  // of being cast.
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1600000000}});
  // Set after the bundle is complete, because creating "Contents" inside it changes the folder's
  // modification time.
  fs::last_write_time(bundle, when);
  auto record = Record(kWrapId, GAME_STATE_INSTALLED);
  record->SetExePath(CStringW(bundle.c_str()));
  // Saving an installed record without an install time takes it from the bundle folder, so the
  // time survives even for a game whose install was never recorded.
  record->SaveState();  // an empty install time is filled first
  EXPECT_EQ(CQORTime(record->GetInstallTime(), false).GetAsUnixUTCTime(), 1600000000);
}

TEST_F(GameEntryTest, InstallDataNotesTheFirstInstallationFromCD) {
  const fs::path bundle = m_folders.Root() / "Games" / "Disc.app";
  MakeBundle(bundle);
  auto record = Record(kWrapId, GAME_STATE_INSTALLED);
  record->SetExePath(CStringW(bundle.c_str()));
  record->SetBundleId(L"com.example.disc");
  // Returns the CD mark of the install data, or -1 when the key is missing. It opens the child and
  // so would create it, which is why it runs only after the call under test. On each use it also
  // checks that the bundle id was stored.
  const auto epoch = [this] {
    auto install = Manager().OpenDataHandle(ePersistentDataType_InstallData, kWrapId, false);
    int value = -1;
    install->GetNumericValue(CStringW(c_EpochVersionFromCD), value, false);
    CStringW id;
    install->GetStringValue(CStringW(c_BundleID), id, false);
    install->Release();
    EXPECT_EQ(id, CStringW(L"com.example.disc"));
    return value;
  };
  // A child made by this call is marked; one that existed is not.
  record->EnsureGameEntryHasInstallRegistryKey(true);
  EXPECT_EQ(epoch(), 1);
  Manager().DeleteDataHandle(ePersistentDataType_InstallData, kWrapId);
  // This call makes the child without a mark. The next one passes true but finds the child there,
  // so the mark stays away and reading it gives -1: only the first installation counts.
  record->EnsureGameEntryHasInstallRegistryKey(false);
  record->EnsureGameEntryHasInstallRegistryKey(true);
  EXPECT_EQ(epoch(), -1);
}

TEST_F(GameEntryTest, NukeDeletesOnlyTheRecordsOwnChild) {
  StoreNumber(c_GameDBGameState, GAME_STATE_INSTALLED);
  StoreNumber(c_GameDBGameState, GAME_STATE_INSTALLED, L"F1T1L1");
  // A new record with nothing but the wrap id is enough, as the deletion goes by the id and not by
  // loaded values.
  Record()->NukeGameEntryRegistryKey();
  EXPECT_FALSE(IsStored());
  EXPECT_TRUE(IsStored(L"F1T1L1"));
}

TEST_F(GameEntryTest, AFailedCancelLeavesTheDownloadRunning) {
  // A refused cancel leaves the state and the task id as they were, so the download can still be
  // named in a later attempt. The operation's start time is cleared even so, which means a refused
  // cancel ends the timing.
  m_downloads.cancelResult = E_FAIL;
  auto record = Record(kWrapId, GAME_STATE_DOWNLOADING);
  record->SetDownloadManagerLogID(5);
  record->SetOperationStartTime(100);
  EXPECT_EQ(record->CancelDownload(), E_FAIL);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOADING);
  EXPECT_EQ(record->GetDownloadManagerLogID(), 5);
  EXPECT_EQ(record->GetOperationStartTime(), 0);
  EXPECT_EQ(m_journal, Journal{"CancelDownload 5"});

  m_downloads.cancelResult = S_OK;
  // The second attempt succeeds with the id kept from the first. Only now does the record become
  // paused and give up its task id.
  EXPECT_EQ(record->CancelDownload(), S_OK);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_PAUSED);
  EXPECT_EQ(record->GetDownloadManagerLogID(), 0);
}

}  // namespace
}  // namespace qor
