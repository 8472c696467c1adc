// The game database over real property-list stores and a real versioned
// database in private XDG folders: accepting and dropping stored records,
// loading and populating, families, queries, removal, reloads while download
// tasks still hold records, the page's game list, and the game messages of
// other processes (over the socket, from the peer program ipc_peer).
#include "catalogue/game_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "core/timed_callback.h"
#include "ipc/client_services.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_peer_process.h"
#include "ipc/ipc_test_messenger.h"
#include "platform/main_loop.h"
#include "platform/mounts.h"
#include "platform/mounts_test_hooks.h"
#include "storage/game_row.h"
#include "storage/persistence_fixture.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "storage/qx_persistence.h"
#include "storage/versioned_db.h"
#include "support/catalogue_fakes.h"
#include "support/empty_hardware_profile.h"
#include "support/singleton_test_access.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Journal;

// The CStringA temporary lives until the end of the return expression, so its characters are
// copied into the std::string before it goes. Tests use this to compare ids, names and paths as
// plain text.
std::string Narrow(const CStringW& text) {
  return CStringA(text).GetString();
}

bool Contains(const Journal& journal, const std::string& line) {
  return std::find(journal.begin(), journal.end(), line) != journal.end();
}

// Puts the removable-media folders below `root`; no volume is mounted.
class ScopedMounts {
 public:
  // With an empty mount list, a folder below the media root counts as lying on a volume that is
  // not mounted, even though the folder itself exists on disk. That is how Bundle::kUnmounted
  // works without a real drive.
  explicit ScopedMounts(const fs::path& root) {
    testing::SetMediaSystemRootForTesting(root);
    testing::SetMountListSourceForTesting([] { return std::vector<std::string>(); });
  }
  // Both hooks are process-wide, so they are handed back empty values here; otherwise the next
  // test would still see this test's media root, whose folder is private to it.
  ~ScopedMounts() {
    testing::SetMountListSourceForTesting(nullptr);
    testing::SetMediaSystemRootForTesting({});
  }
  ScopedMounts(const ScopedMounts&) = delete;
  ScopedMounts& operator=(const ScopedMounts&) = delete;
};

// The client as the messenger's owner: its messenger answers requests.
class FakeClientServices : public IClientServices {
 public:
  // SetClientServices returns the services that were set before, and the destructor puts them
  // back, so nested instances have to go in reverse order. The messenger is a plain pointer that
  // is not owned: whoever makes this object keeps the messenger alive longer.
  explicit FakeClientServices(IIPCMessenger* messenger)
      : m_messenger(messenger), m_previous(SetClientServices(this)) {}
  ~FakeClientServices() { SetClientServices(m_previous); }
  FakeClientServices(const FakeClientServices&) = delete;
  FakeClientServices& operator=(const FakeClientServices&) = delete;
  IIPCMessenger* GetMessenger() override { return m_messenger; }
  bool IsNetworkConnected() override { return true; }

 private:
  IIPCMessenger* m_messenger;
  IClientServices* m_previous;
};

// Where a bundle of a stored record is.
enum class Bundle { kNone, kValid, kMissing, kUnmounted };

// Common ground for the catalogue tests: a private store, preferences, timers, fakes that write to
// one journal, and a CGameDB that has been through Init but holds no records yet. A test fills it
// with StoreRecord plus a load, which exercises the accept-or-drop rules, or with Insert, which
// goes past them.
class GameDBTest : public test::PersistenceTest {
 protected:
  // Members are built in the order they are declared, not the order written here. m_volume and
  // m_mounts read m_system, so m_system has to stay declared ahead of them, as it is below.
  GameDBTest()
      : m_system(m_folders.Root() / "system"),
        m_volume(m_system / "media" / platform::CurrentUserName() / "USB"),
        m_mounts(m_system) {
    fs::create_directories(m_volume);
    test::UseEmptyHardwareProfile();
    testing::ForgetLogFileForTesting();
    // The default site and language are stored before CPreferences exists, so its Init runs
    // against a store that already has them. The handle is released first as well, so no test
    // handle is left open on the client data while Init runs.
    auto data = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    data->SetStringValue(CStringW(c_PrefsDefaultSiteIDKey), CStringW(L"2"));
    data->SetStringValue(CStringW(c_PrefsDefaultLanguageKey), CStringW(L"7"));
    data->Release();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    // Timers are started before the catalogue and shut down after it, because a reload arms a
    // timer that calls back to the client. Keep Init and Shutdown nested this way when adding a
    // service.
    m_timers.Init();
    EXPECT_EQ(m_db.Init(nullptr), S_OK);
  }
  // The body runs while the fakes and the preferences are still alive, so the catalogue can save
  // its records and reach them during Shutdown. Some tests have already called Shutdown
  // themselves, so this one may be the second call and has to be harmless.
  ~GameDBTest() override {
    m_db.Shutdown();
    m_timers.Shutdown();
    m_prefs.reset();
    // Resetting the registrations here lets the next test make its own CPreferences and timer
    // manager. The hardware, sound and log hooks after it are process-wide for the same reason and
    // would carry over into the next test.
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
    testing::ForgetLogFileForTesting();
  }

  // kValid creates the bundle folder as a side effect. kMissing names a different folder that is
  // not created, so an earlier kValid row in the same test cannot make it exist. kNone gives an
  // empty path, which StoreRecord reads as "store no path at all".
  fs::path BundlePath(Bundle bundle) {
    switch (bundle) {
      case Bundle::kValid: {
        const fs::path path = m_folders.Root() / "Games" / "Chess.app";
        fs::create_directories(path / "Contents");
        return path;
      }
      case Bundle::kMissing:
        return m_folders.Root() / "Games" / "Gone.app";
      case Bundle::kUnmounted:
        return m_volume / "Away.app";
      case Bundle::kNone:
        break;
    }
    return {};
  }

  // Writes the fields straight into the store, without a CGameEntry, so a test can plant states
  // and combinations that the load must correct or refuse. The state is a plain int for the same
  // reason: 4, for instance, goes in as 4 and comes out of a load as 3.
  void StoreRecord(const CStringW& key, int state, Bundle bundle = Bundle::kNone,
                   bool fromCD = false, const wchar_t* name = L"Chess") {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_GameData, key, false);
    handle->SetNumericValue(CStringW(c_GameDBGameState), state);
    handle->SetStringValue(CStringW(c_GameDBName), CStringW(name));
    const fs::path path = BundlePath(bundle);
    if (!path.empty()) handle->SetStringValue(CStringW(c_LastKnownPath), CStringW(path.c_str()));
    if (fromCD) handle->SetBooleanValue(CStringW(c_GameDBFromCD), true);
    handle->Release();
  }
  // Asks the root for the child instead of opening the record by its key, so the question itself
  // cannot create the record it asks about.
  bool IsStored(const CStringW& key) {
    auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
    const bool stored = root->HasChildHandle(key);
    root->Release();
    return stored;
  }
  std::vector<CStringW> StoredNames() {
    auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
    std::vector<CStringW> names;
    root->GetChildHandleNames(names);
    root->Release();
    return names;
  }
  static fs::path LogFile() {
    CStringW path;
    GetPath_LogFile(path);
    return Narrow(path);
  }
  static std::string LogText() {
    std::ifstream in(LogFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static fs::path GameDBFolder() {
    CStringW folder;
    CGameDB::GameDBLocation(folder);
    return Narrow(folder);
  }

  // A record in the catalogue, made here.
  CGameEntry* Insert(const CStringW& id, GameState state, const wchar_t* name = L"Game") {
    // The legacy mark follows from the id, so a record made here agrees with IsWrappedGameId just
    // as a loaded one does. Without it, an id such as "../x" would pass for a wrapped game.
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(id);
    record->SetName(CStringW(name));
    if (!CGameDB::IsWrappedGameId(id)) record->SetLegacyGame();
    // The plain pointer is taken before the insert because InsertGameEntry takes ownership and
    // leaves the unique_ptr empty. It stays usable until the catalogue frees the record, which a
    // reload can do; tests that reload must not use it afterwards.
    CGameEntry* inserted = record.get();
    EXPECT_EQ(m_db.InsertGameEntry(id, record), S_OK);
    EXPECT_EQ(record, nullptr);
    return inserted;
  }

  std::size_t FamilyCount(const CStringW& id) {
    std::vector<CGameEntry*> family;
    m_db.FindGameFamily(id, family);
    return family.size();
  }

  // Timer callbacks arrive only while the main loop runs, so this runs it until the line appears,
  // for ten seconds at most, and is false if it does not. A line already in the journal counts at
  // once: clear the journal first when an earlier step may have written the same line.
  bool WaitForJournal(const std::string& line) {
    return platform::RunMainLoopUntil([&] { return Contains(m_journal, line); }, 10s);
  }

  const fs::path m_system;
  const fs::path m_volume;
  ScopedMounts m_mounts;
  std::unique_ptr<CPreferences> m_prefs;
  // Shared by the fakes below, so the order of its lines is the order of calls across different
  // services. It is declared ahead of them because each is built from it.
  Journal m_journal;
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeDisplayManager m_display{m_journal};
  test::FakeControllerOverlays m_overlays{m_journal};
  test::FakeDownloadManager m_downloads{m_journal};
  test::FakeInstallManager m_installs{m_journal};
  test::FakeManifestManager m_manifests{m_journal};
  test::FakeDriveSearch m_search{m_journal};
  // Declared just before the object it belongs to, so it is built first and destroyed last. The
  // reset therefore brackets the whole life of the singleton, and the pair below for CGameDB works
  // alike.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timerRegistration;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<CGameDB> m_registration;
  CGameDB m_db;
};

// --- accepting and dropping stored records -----------------------------------------

// What one stored record became after a load: the catalogue's record (its
// wrap id and state, or "-"), its family's size, whether the stored record
// is still there, and the error line the load wrote (or "-").
struct Outcome {
  std::string inCatalogue;
  int state;
  std::size_t family;
  bool stored;
  std::string error;
  // Compares the five fields together, so a row fails as well when the record ended up right but
  // was deleted from the store, or when the wrong error was logged.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and prints it when a comparison fails,
// so a failing table row shows, for example, "{F12T1L1 state 5 family 1 stored error -}" instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{" << o.inCatalogue << " state " << o.state << " family " << o.family
             << (o.stored ? " stored" : " deleted") << " error " << o.error << "}";
}

// Searches the whole log text and returns the first kind that matches, so it can speak for one
// load only if the log holds nothing from earlier ones. Load deletes the log file after each use
// for that reason.
std::string ErrorKind(const std::string& log) {
  if (log.find("found game with invalid state") != std::string::npos) return "invalid state";
  if (log.find("found incomplete CD installation") != std::string::npos) return "CD";
  if (log.find("found invalid game, no exe path") != std::string::npos) return "no exe path";
  return "-";
}

class ProcessGameDBEntryTest : public GameDBTest {
 protected:
  // Loads a store that holds only `key` and drops the catalogue afterwards.
  // The game's folder stays whatever becomes of the record.
  Outcome Load(const CStringW& key, const CStringW& wrapId) {
    // The folder name is fixed, whichever key is loaded. It stands for downloaded files of the
    // game, and its manifest must survive even when the stored record is deleted.
    const fs::path folder = GameDBFolder() / "F12T1L1";
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.xml") << "kept";
    // Marks the store as converted before LoadDB, so the records planted by the test are taken as
    // a store that needs no first search of the drives.
    m_prefs->SetGameDBConverted();
    m_db.LoadDB();
    EXPECT_TRUE(fs::exists(folder / "manifest.xml"));
    // Everything is read before the reload further down empties the catalogue. The state starts at
    // -1 and the name at "-", which is what a row expects for a record that was not taken.
    Outcome outcome{"-", -1, FamilyCount(wrapId), IsStored(wrapId), ErrorKind(LogText())};
    if (CGameEntry* record = m_db.FindGame(wrapId)) {
      outcome.inCatalogue = Narrow(record->GetWrapId());
      outcome.state = record->GetState();
      if (record->IsLegacyGame()) outcome.inCatalogue += " legacy";
    }
    // The invalid-game line names the stored record that was deleted.
    if (outcome.error != "-") {
      EXPECT_NE(LogText().find("removing invalid game " + Narrow(wrapId)), std::string::npos);
    }
    // A reload with the volume-change timer is the tests' way to empty the catalogue without
    // ending it. Here it makes one table row independent of the next.
    EXPECT_EQ(m_db.ReloadGames(kReloadGamesAfterVolumeChangeTimer), S_OK);
    // Both names are deleted because a lower-case key has its data under the upper-cased id after
    // the load: for "f12t1l1" the record to clean up is "F12T1L1".
    Manager().DeleteDataHandle(ePersistentDataType_GameData, key);
    Manager().DeleteDataHandle(ePersistentDataType_GameData, wrapId);
    // The log is removed on disk and the logger is told to forget the file. If only the file went,
    // the logger could go on with the one it had, and the next row would read no log or an old
    // error.
    fs::remove(LogFile());
    testing::ForgetLogFileForTesting();
    return outcome;
  }
};

// A wrapped id is "F" or "f" and a second character no greater than '9';
// characters outside the Basic Multilingual Plane count as one each.
TEST(GameIdTest, WrappedIdsByTheirFirstTwoCharacters) {
  // "FX" fails because 'X' has a higher code than '9', and "F" fails because it has no second
  // character. What follows the second character does not count, so "F1" with two emoji behind it
  // is still wrapped, while "F" with an emoji in second place is not.
  const struct {
    const wchar_t* id;
    bool wrapped;
  } cases[] = {
      {L"F100T1L1", true},
      {L"f1", true},
      {L"F", false},
      {L"FX", false},
      {L"", false},
      {L"F1\U0001F600\U0001F600", true},
      {L"F\U0001F600\U0001F600", false},
      {L"\U0001F600\U0001F600", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CGameDB::IsWrappedGameId(c.id), c.wrapped) << CStringA(c.id).GetString();
  }
}

// State 5, installed, shows how the bundle decides. Without a path, or with a path gone from a
// mounted volume, the record is deleted with "no exe path". With the bundle in place it stays 5.
// On the unmounted volume it becomes 21, unavailable, and stays stored, so unplugging a drive does
// not lose the game.
TEST_F(ProcessGameDBEntryTest, EachStoredStateAndBundleIsAcceptedOrDroppedAsItShould) {
  struct Row {
    int state;
    Bundle bundle;
    Outcome expected;
  };
  const std::string F = "F12T1L1";
  const Row rows[] = {
      // Without a bundle: what the load leaves of the state decides.
      {0, Bundle::kNone, {F, 0, 1, true, "-"}},
      {1, Bundle::kNone, {F, 0, 1, true, "-"}},
      {3, Bundle::kNone, {F, 3, 1, true, "-"}},
      {4, Bundle::kNone, {F, 3, 1, true, "-"}},
      {5, Bundle::kNone, {"-", -1, 0, false, "no exe path"}},
      {6, Bundle::kNone, {"-", -1, 0, false, "no exe path"}},
      {7, Bundle::kNone, {F, 7, 1, true, "-"}},
      // Not taken this run, but kept in the store.
      {8, Bundle::kNone, {"-", -1, 0, true, "-"}},
      {9, Bundle::kNone, {"-", -1, 0, true, "-"}},
      {10, Bundle::kNone, {F, 10, 1, true, "-"}},
      {12, Bundle::kNone, {F, 12, 1, true, "-"}},
      {13, Bundle::kNone, {F, 13, 1, true, "-"}},
      {16, Bundle::kNone, {F, 0, 1, true, "-"}},
      {17, Bundle::kNone, {"-", -1, 0, false, "invalid state"}},
      {19, Bundle::kNone, {"-", -1, 0, false, "no exe path"}},
      {21, Bundle::kNone, {F, 21, 1, true, "-"}},
      {25, Bundle::kNone, {"-", -1, 0, false, "no exe path"}},
      // A bundle that is there makes an installed game of most states.
      {0, Bundle::kValid, {F, 0, 1, true, "-"}},
      {3, Bundle::kValid, {F, 3, 1, true, "-"}},
      {4, Bundle::kValid, {F, 3, 1, true, "-"}},
      {5, Bundle::kValid, {F, 5, 1, true, "-"}},
      {9, Bundle::kValid, {F, 3, 1, true, "-"}},
      {17, Bundle::kValid, {F, 5, 1, true, "-"}},
      {19, Bundle::kValid, {F, 5, 1, true, "-"}},
      {25, Bundle::kValid, {F, 5, 1, true, "-"}},
      // Gone from a mounted volume.
      {5, Bundle::kMissing, {"-", -1, 0, false, "no exe path"}},
      {9, Bundle::kMissing, {F, 3, 1, true, "-"}},
      {17, Bundle::kMissing, {"-", -1, 0, false, "invalid state"}},
      // On a volume that is not mounted: installed but unavailable.
      {5, Bundle::kUnmounted, {F, 21, 1, true, "-"}},
      {9, Bundle::kUnmounted, {F, 3, 1, true, "-"}},
      {17, Bundle::kUnmounted, {F, 21, 1, true, "-"}},
  };
  // Rows can share one id because Load clears the catalogue, the stored record and the log before
  // it returns. The trace gives state and bundle, which the Outcome alone would not tell.
  for (const Row& row : rows) {
    SCOPED_TRACE("state " + std::to_string(row.state) + " bundle " +
                 std::to_string(static_cast<int>(row.bundle)));
    StoreRecord(L"F12T1L1", row.state, row.bundle);
    EXPECT_EQ(Load(L"F12T1L1", L"F12T1L1"), row.expected);
  }
}

TEST_F(ProcessGameDBEntryTest, KeysAreWrappedOrLegacyAndALowerCaseKeyKeepsItsData) {
  // The family column tells the two kinds apart: a wrapped id counts itself and gives 1, a legacy
  // id belongs to no family and gives 0. "Fx12" looks wrapped but is legacy, since 'x' has a
  // higher code than '9'.
  struct Row {
    const wchar_t* key;
    const wchar_t* wrapId;
    Outcome expected;
  };
  const Row rows[] = {
      {L"F12T1L1", L"F12T1L1", {"F12T1L1", 5, 1, true, "-"}},
      // Read and saved under the upper-cased id, where its data now is.
      {L"f12t1l1", L"F12T1L1", {"F12T1L1", 5, 1, true, "-"}},
      {L"Fx12", L"Fx12", {"Fx12 legacy", 5, 0, true, "-"}},
      {L"Chess Deluxe", L"Chess Deluxe", {"Chess Deluxe legacy", 5, 0, true, "-"}},
      {L"../x", L"../x", {"../x legacy", 5, 0, true, "-"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.key));
    StoreRecord(row.key, GAME_STATE_INSTALLED, Bundle::kValid);
    EXPECT_EQ(Load(row.key, row.wrapId), row.expected);
    EXPECT_FALSE(IsStored(row.key));
  }
}

// Both keys fold to the id F12T1L1, so only one of them can be in the catalogue. The different
// names show which one won, and the count of 1 shows that the other was passed over. It is not
// deleted either, so its data can still be had.
TEST_F(ProcessGameDBEntryTest, WithBothCasesTheUpperCaseRecordLoadsAndTheOtherStays) {
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALLED, Bundle::kValid, false, L"Upper");
  StoreRecord(L"f12t1l1", GAME_STATE_INSTALLED, Bundle::kValid, false, L"Lower");
  m_prefs->SetGameDBConverted();
  m_db.LoadDB();
  ASSERT_NE(m_db.FindGame(CStringW(L"F12T1L1")), nullptr);
  EXPECT_EQ(m_db.FindGame(CStringW(L"F12T1L1"))->GetName(), CStringW(L"Upper"));
  EXPECT_EQ(m_db.GetGameCount(), 1u);
  EXPECT_TRUE(IsStored(L"f12t1l1"));
}

TEST_F(ProcessGameDBEntryTest, IncompleteCDInstallsAndLimitedAccountsAreNotLoaded) {
  // From CD without a bundle: invalid, deleted.
  StoreRecord(L"F12T1L1", GAME_STATE_NEW, Bundle::kNone, true);
  EXPECT_EQ(Load(L"F12T1L1", L"F12T1L1"), (Outcome{"-", -1, 0, false, "CD"}));
  // A limited account sees installed games only; the others are kept.
  m_client.limitedAccess = true;
  StoreRecord(L"F12T1L1", GAME_STATE_NEW);
  EXPECT_EQ(Load(L"F12T1L1", L"F12T1L1"), (Outcome{"-", -1, 0, true, "-"}));
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALLED, Bundle::kValid);
  EXPECT_EQ(Load(L"F12T1L1", L"F12T1L1"), (Outcome{"F12T1L1", 5, 1, true, "-"}));
}

TEST_F(ProcessGameDBEntryTest, ADroppedRecordKeepsItsStoredDataAndFolder) {
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALL_FAILED);
  const fs::path folder = GameDBFolder() / "F12T1L1";
  fs::create_directories(folder);
  std::ofstream(folder / "manifest.xml") << "kept";
  // Calls the step for a single record directly, outside LoadDB. S_OK does not mean that the
  // record was taken: a dropped one returns S_OK too, so a caller has to ask FindGame.
  EXPECT_EQ(m_db.ProcessGameDBEntry(CStringW(L"F12T1L1")), S_OK);
  EXPECT_EQ(m_db.FindGame(CStringW(L"F12T1L1")), nullptr);
  EXPECT_TRUE(IsStored(L"F12T1L1"));
  EXPECT_TRUE(fs::exists(folder / "manifest.xml"));
}

// --- populating ------------------------------------------------------------------------

// The journal's lines that tell the steps of a populate.
Journal PopulateSteps(const Journal& journal) {
  // The fakes write other lines to the journal as well. Filtering keeps the order of the four
  // steps that matter here and leaves the test indifferent to the rest.
  Journal steps;
  for (const std::string& line : journal) {
    if (line == "ShowFindingGamesOverlay" || line == "SearchDrivesNow" || line == "CloseOverlay" ||
        line == "OnGameDBLoadComplete") {
      steps.push_back(line);
    }
  }
  return steps;
}

TEST_F(GameDBTest, PopulateSearchesANewStoreAndAForcedPopulateSearchesAgain) {
  const Journal search = {"ShowFindingGamesOverlay", "SearchDrivesNow", "CloseOverlay"};
  struct Row {
    bool converted;
    bool force;
    int searches;
  };
  // The two reasons to search add up. A store not yet converted gives one search and force gives
  // one more, so neither reason is 0, one of them is 1 and both together are 2.
  const Row rows[] = {{false, false, 1}, {false, true, 2}, {true, false, 0}, {true, true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.converted) + " " + std::to_string(row.force));
    // The row before left the store marked as converted and a game in it. Dropping the game data
    // and building CPreferences anew gives the row a start without either, and the mark is then
    // set again only where the row asks for it.
    Manager().DeleteDataHandle(ePersistentDataType_GameData);
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    ASSERT_EQ(m_prefs->Init(), S_OK);
    if (row.converted) m_prefs->SetGameDBConverted();
    // A populated catalogue ignores Populate(false), so without this reload the later rows would
    // test nothing. The journal is cleared after it so that lines from the reload do not count as
    // steps of the populate.
    m_db.ReloadGames(kReloadGamesAfterVolumeChangeTimer);
    m_journal.clear();
    // The search writes what it finds into the store, as the drive search does.
    m_search.onSearch = [this] { StoreRecord(L"F77T1L1", GAME_STATE_INSTALLED, Bundle::kValid); };
    EXPECT_EQ(m_db.Populate(row.force), S_OK);
    Journal expected;
    for (int i = 0; i < row.searches; ++i)
      expected.insert(expected.end(), search.begin(), search.end());
    expected.push_back("OnGameDBLoadComplete");
    EXPECT_EQ(PopulateSteps(m_journal), expected);
    EXPECT_TRUE(m_prefs->GetGameDBConverted());
    // F77T1L1 gets into the store only through the search, so finding it in the catalogue shows
    // that the load ran after the search and not before it. In the row without a search it must be
    // absent.
    EXPECT_EQ(m_db.FindGame(CStringW(L"F77T1L1")) != nullptr, row.searches > 0);
    EXPECT_TRUE(fs::is_directory(GameDBFolder()));
    // A second populate without force does nothing.
    m_journal.clear();
    EXPECT_EQ(m_db.Populate(false), S_OK);
    EXPECT_TRUE(m_journal.empty());
    Manager().DeleteDataHandle(ePersistentDataType_GameData, CStringW(L"F77T1L1"));
  }
}

// A library loads with a handful of writes of the store, not one a game: a
// record's handles close while the root is held open, and what the load
// changed (an invalid record removed) still reaches the file.
TEST_F(GameDBTest, ALibraryLoadsWithAFewWritesOfTheStoreNotOneAGame) {
  constexpr int kGames = 60;
  for (int i = 0; i < kGames; ++i) {
    StoreRecord(CStringW(("F" + std::to_string(100 + i) + "T1L1").c_str()), GAME_STATE_INSTALLED,
                Bundle::kValid);
  }
  // An installed game without a bundle is invalid, so the load must delete it. This gives the load
  // one real change to write, which the check of the file at the end depends on.
  StoreRecord(L"F999T1L1", GAME_STATE_INSTALLED, Bundle::kNone);
  m_prefs->SetGameDBConverted();

  // The counter starts after the records are stored, so it sees the load's own writes only. With
  // one write per game there would be at least 60; the limit of 4 leaves room for a few writes
  // that do not grow with the library.
  test::ScopedWriteCounter writes;
  ASSERT_EQ(m_db.Populate(false), S_OK);
  EXPECT_LE(writes.Shared(), 4);
  for (int i = 0; i < kGames; ++i) {
    EXPECT_NE(m_db.FindGame(CStringW(("F" + std::to_string(100 + i) + "T1L1").c_str())), nullptr);
  }
  // Reads the tree from the file and not from memory. A load that saved writes by dropping the
  // change would pass the count above but leave F999T1L1 in the file and fail here.
  const PersistentDictionaryPtr games = TreeOnDisk(SharedFile(), ePersistentDataType_GameData);
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->Find("F100T1L1"));
  EXPECT_FALSE(games->Find("F999T1L1"));
}

// Ending saves every record; the store is written once for the library, not
// once a game (a thousand games took minutes to quit).
TEST_F(GameDBTest, ALibraryIsSavedAtTheEndWithAFewWritesOfTheStore) {
  constexpr int kGames = 60;
  for (int i = 0; i < kGames; ++i) {
    StoreRecord(CStringW(("F" + std::to_string(100 + i) + "T1L1").c_str()), GAME_STATE_INSTALLED,
                Bundle::kValid);
  }
  m_prefs->SetGameDBConverted();
  ASSERT_EQ(m_db.Populate(false), S_OK);

  // Counting starts after the populate, so the limit applies to Shutdown alone. The loop below
  // then checks that the few writes still carried each of the 60 records, with its state.
  test::ScopedWriteCounter writes;
  ASSERT_EQ(m_db.Shutdown(), S_OK);
  EXPECT_LE(writes.Shared(), 2);
  const PersistentDictionaryPtr games = TreeOnDisk(SharedFile(), ePersistentDataType_GameData);
  ASSERT_TRUE(games);
  for (int i = 0; i < kGames; ++i) {
    const std::string id = "F" + std::to_string(100 + i) + "T1L1";
    const PersistentValue* record = games->Find(id);
    ASSERT_TRUE(record && record->IsDictionary()) << id;
    const PersistentValue* state =
        record->AsDictionary()->Find(CStringA(c_GameDBGameState).GetString());
    ASSERT_TRUE(state) << id;
    EXPECT_EQ(state->AsNumber(), static_cast<std::uint64_t>(GAME_STATE_INSTALLED)) << id;
  }
}

// A keyed handle never makes the game data's root: Init makes it, so a
// record saved before the first populate is not lost.
TEST_F(GameDBTest, InitMakesTheGameDataRootSoThatARecordSaves) {
  // Takes the root out of the store's dictionary directly, under the store's lock, because going
  // through a handle for the game data could bring the root back.
  const auto removeRoot = [this] {
    std::lock_guard<PersistenceLock> guard(*Manager().Lock());
    Manager().Store().dictionary().Remove(gKeysForDataTypes[ePersistentDataType_GameData]);
  };
  // The record is not in the catalogue, so nothing but SaveState can write it. SaveState reports
  // nothing here, which is why the test has to look in the store to see whether the record
  // arrived.
  const auto save = [](const wchar_t* id) {
    CGameEntry record(GAME_STATE_NEW);
    record.SetGameId(id);
    record.SaveState();
  };
  // The first half is the counter-example: with the catalogue ended and the root gone, saving
  // F12T1L1 leaves nothing behind. The second half differs by one Init, and F13T1L1 is stored.
  m_db.Shutdown();
  removeRoot();
  save(L"F12T1L1");
  EXPECT_FALSE(IsStored(L"F12T1L1"));

  removeRoot();
  // The fixture's own catalogue still holds the singleton registration, even after its Shutdown.
  // It has to be reset before a second CGameDB can be made in the same process.
  testing::SingletonTestAccess<CGameDB>::Reset();
  CGameDB started;
  ASSERT_EQ(started.Init(nullptr), S_OK);
  save(L"F13T1L1");
  EXPECT_TRUE(IsStored(L"F13T1L1"));
  EXPECT_EQ(GetGameDBServices(), &started);
  started.Shutdown();
  EXPECT_EQ(GetGameDBServices(), nullptr);
}

// A messenger that keeps the text of every message it sends and notes each
// send in the journal.
class SentMessages : public test::TableMessenger {
 public:
  explicit SentMessages(Journal& journal) : m_journal(journal) {}
  // The note is made before the message is passed on, so the journal shows when a send was tried
  // whatever its result. The order against other calls, such as OnGameDBLoadComplete, can be
  // checked through it.
  bool SendIPCMessage(void* const& handle, void* const& payload) override {
    m_journal.push_back("send");
    return TableMessenger::SendIPCMessage(handle, payload);
  }
  // Rebuilds the messages from their text, as a receiver would, so the checks cover what went out
  // and not the objects the catalogue had in hand. Text that makes no message gives a null entry,
  // which Describe prints as "<invalid>".
  std::vector<std::unique_ptr<CIPCMessage>> Sent() const {
    std::vector<std::unique_ptr<CIPCMessage>> messages;
    for (const std::string& text : sentTexts) {
      messages.push_back(CIPCFactory::CreateMessageFromPayload(CStringW(text.c_str()).GetString()));
    }
    return messages;
  }

 private:
  Journal& m_journal;
};

// Tries the item and value of a game message first and the error code second, so one helper serves
// both: "RequestGameStateResponse F12T1L1 1" for an answer, "Error 725" for a refusal. A message
// with neither gives its context alone.
std::string Describe(const CIPCMessage* message) {
  if (message == nullptr) return "<invalid>";
  CStringW context;
  CStringW first;
  CStringW second;
  message->GetContext(context);
  std::string text = Narrow(context);
  if (SUCCEEDED(message->GetParam(L"Item", first, 1))) {
    message->GetParam(L"Value", second, 1);
    text += " " + Narrow(first) + " " + Narrow(second);
  } else if (SUCCEEDED(message->GetParam(L"ErrorCode", first, 1))) {
    text += " " + Narrow(first);
  }
  return text;
}

TEST_F(GameDBTest, RequestsBeforeTheLoadAreAnsweredAfterItTheLastOneOnly) {
  SentMessages messenger(m_journal);
  messenger.reachable[L"QOR_Test_Peer"] = test::TableMessenger::Reach::Deliver;
  FakeClientServices client(&messenger);
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALLED, Bundle::kValid);
  StoreRecord(L"F13T1L1", GAME_STATE_NEW);
  m_prefs->SetGameDBConverted();
  // The sender is set by hand because no real channel delivers these messages. The answer goes to
  // that name, which the test has marked as reachable.
  const auto request = [](const wchar_t* item) {
    CRequestGameStateRequestMessage message;
    message.Init(item);
    message.SetSender(std::wstring(L"QOR_Test_Peer"));
    return message;
  };
  CRequestGameStateRequestMessage first = request(L"F13T1L1");
  CRequestGameStateRequestMessage second = request(L"F12T1L1");
  // S_OK here means that the request was kept, not answered. The second request takes the place of
  // the first, so after the load one answer is sent, for F12T1L1, and F13T1L1 gets none.
  EXPECT_EQ(m_db.HandleRequestGameStateRequest(&first), S_OK);
  EXPECT_EQ(m_db.HandleRequestGameStateRequest(&second), S_OK);
  // A game's end that arrives before the load is kept as well. It is applied once the record
  // exists, which the last action time checked after the populate shows.
  CLegacyGameEndedMessage ended;
  ended.Init(L"F12T1L1");
  EXPECT_EQ(m_db.HandleLegacyGameEndedMessage(&ended), S_OK);
  EXPECT_TRUE(messenger.sentTexts.empty());

  m_journal.clear();
  EXPECT_EQ(m_db.Populate(false), S_OK);
  // The client hears of the finished load before the kept request is answered. The exact
  // comparison also rules out a second send and a search of the drives.
  EXPECT_EQ(m_journal, (Journal{"OnGameDBLoadComplete", "send"}));
  const auto sent = messenger.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Describe(sent[0].get()), "RequestGameStateResponse F12T1L1 1");
  EXPECT_FALSE(
      CQORTimeUtils::TimestampIsEmpty(m_db.FindGame(CStringW(L"F12T1L1"))->GetLastActionTime()));

  // Once loaded, a request is answered at once; one without an item gets
  // the game-state error.
  CRequestGameStateRequestMessage unknown = request(L"F99T1L1");
  EXPECT_EQ(m_db.HandleRequestGameStateRequest(&unknown), S_OK);
  CRequestGameStateRequestMessage empty;
  // The qualified call reaches the base class's Init, which takes no item. The derived Init would
  // add one, and the message would then no longer test the missing item.
  empty.CIPCMessage::Init();
  empty.SetSender(std::wstring(L"QOR_Test_Peer"));
  EXPECT_EQ(m_db.HandleRequestGameStateRequest(&empty), S_OK);
  const auto later = messenger.Sent();
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(Describe(later[1].get()), "RequestGameStateResponse F99T1L1 0");
  EXPECT_EQ(Describe(later[2].get()), "Error 725");
  EXPECT_EQ(m_db.HandleRequestGameStateRequest(nullptr), E_INVALIDARG);
  EXPECT_EQ(m_db.HandleInstallationProgress(nullptr), E_INVALIDARG);
  EXPECT_EQ(m_db.HandleLegacyGameEndedMessage(nullptr), E_INVALIDARG);
}

// --- reloads -----------------------------------------------------------------------------

TEST_F(GameDBTest, AReloadWaitsWhileADownloadTaskStillReachesARecord) {
  // S_OK from ReloadGames does not mean that the records are gone. While a task reaches a record,
  // the reload frees nothing, leaves the overlay open and arms the timer given to it, so that the
  // client tries again later.
  for (const int timer : {kReloadGamesAfterVolumeChangeTimer, kReloadGamesAfterUserSwitchTimer}) {
    SCOPED_TRACE(timer);
    StoreRecord(L"F12T1L1", GAME_STATE_PAUSED);
    m_prefs->SetGameDBConverted();
    ASSERT_EQ(m_db.Populate(false), S_OK);
    CGameEntry* paused = m_db.FindGame(CStringW(L"F12T1L1"));
    ASSERT_NE(paused, nullptr);
    m_journal.clear();
    m_downloads.taskReaches = true;
    EXPECT_EQ(m_db.ReloadGames(timer), S_OK);
    // Nothing freed: the record is still there and usable.
    EXPECT_EQ(m_db.FindGame(CStringW(L"F12T1L1")), paused);
    EXPECT_EQ(paused->GetWrapId(), CStringW(L"F12T1L1"));
    EXPECT_FALSE(Contains(m_journal, "CloseOverlay"));
    EXPECT_TRUE(WaitForJournal("OnTimerCallback " + std::to_string(timer)));
    // The client's timer populates again (137) or reloads again (138): the
    // records go once no task reaches them.
    m_downloads.taskReaches = false;
    if (timer == kReloadGamesAfterUserSwitchTimer) {
      // Checks that the game is there, not that it is the same object: the records may have been
      // freed and loaded again, so `paused` must not be used from here on.
      EXPECT_EQ(m_db.Populate(false), S_OK);
      EXPECT_NE(m_db.FindGame(CStringW(L"F12T1L1")), nullptr);
    } else {
      EXPECT_EQ(m_db.ReloadGames(timer), S_OK);
      EXPECT_EQ(m_db.GetGameCount(), 0u);
      EXPECT_FALSE(m_db.IsPopulated());
    }
    // Leaves an empty, unpopulated catalogue for the second pass. Without it, the Populate(false)
    // at the top of the loop would do nothing.
    m_db.ReloadGames(kReloadGamesAfterVolumeChangeTimer);
  }
}

TEST_F(GameDBTest, AReloadAfterAUserSwitchClosesTheOverlayAndArmsTheClientTimer) {
  // No download task reaches the record here, so the reload can free it at once. The family index
  // has to be emptied along with the records, or it would keep pointers to freed ones.
  Insert(L"F12T1L1", GAME_STATE_INSTALLED);
  EXPECT_EQ(m_db.ReloadGames(kReloadGamesAfterUserSwitchTimer), S_OK);
  EXPECT_EQ(m_db.GetGameCount(), 0u);
  EXPECT_EQ(FamilyCount(L"F12T1L1"), 0u);
  EXPECT_TRUE(Contains(m_journal, "CloseOverlay"));
  EXPECT_TRUE(WaitForJournal("OnTimerCallback 137"));
}

TEST_F(GameDBTest, SavingTheStatesStopsManifestsAndPausesRunningDownloads) {
  CGameEntry* running = Insert(L"F12T1L1", GAME_STATE_DOWNLOADING);
  running->SetDownloadManagerLogID(5);
  running->SetProgressBytes(10);
  Insert(L"F13T1L1", GAME_STATE_NEW);
  m_db.SaveGameStates();
  // Front of the journal, not just somewhere in it: the manifest tasks are cancelled before the
  // downloads are touched. The number in "CancelDownload 5" is the log id set on the record above,
  // which is how the download manager is told which download to stop.
  EXPECT_EQ(m_journal.front(), "CancelAllTasks");
  EXPECT_TRUE(Contains(m_journal, "CancelDownload 5"));
  EXPECT_EQ(running->GetGameState(), GAME_STATE_PAUSED);
  EXPECT_TRUE(IsStored(L"F12T1L1"));
  EXPECT_TRUE(IsStored(L"F13T1L1"));
  // Saving is not a reload: both records stay in the catalogue, the running one as paused, so the
  // pointers held by the test are still good.
  EXPECT_EQ(m_db.GetGameCount(), 2u);
}

// --- removal -------------------------------------------------------------------------------

TEST_F(GameDBTest, ARemovedRecordLivesUntilShutdownAndLeavesItsFamily) {
  // F12T1L1 and F12T1L2 share the family F12T1, so the count falls from 2 to 1 when the first is
  // removed. The record is saved beforehand so that there is a stored entry for the removal to
  // delete.
  CGameEntry* record = Insert(L"F12T1L1", GAME_STATE_INSTALLED);
  Insert(L"F12T1L2", GAME_STATE_INSTALLED);
  record->SaveState();
  const fs::path folder = GameDBFolder() / "F12T1L1";
  fs::create_directories(folder);
  EXPECT_EQ(FamilyCount(L"F12T1L1"), 2u);

  EXPECT_EQ(m_db.RemoveDBEntry(record, true), S_OK);
  EXPECT_EQ(m_db.FindGame(CStringW(L"F12T1L1")), nullptr);
  EXPECT_EQ(FamilyCount(L"F12T1L1"), 1u);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_REMOVED);
  EXPECT_FALSE(IsStored(L"F12T1L1"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(LogText().find("RemoveDBEntry F12T1L1"), std::string::npos);
  // Twice: filed once, deleted once at Shutdown.
  EXPECT_EQ(m_db.RemoveDBEntry(record, false), S_OK);

  // A record the catalogue never held is taken over.
  auto outside = std::make_unique<CGameEntry>(GAME_STATE_INSTALLED);
  outside->SetGameId(L"F12T1L3");
  outside->SaveState();
  CGameEntry* given = outside.release();  // the catalogue owns it from here
  EXPECT_EQ(m_db.RemoveDBEntry(given, false), S_OK);
  EXPECT_EQ(given->GetGameState(), GAME_STATE_REMOVED);
  EXPECT_FALSE(IsStored(L"F12T1L3"));
}

TEST_F(GameDBTest, RemovingDeletesOnlyAPlainFolderInsideGameDB) {
  // GameDB/../x is this folder, next to the GameDB folder. If the id "../x" were joined to the
  // path unchecked, the removal would delete it together with the file inside.
  const fs::path sentinel = GameDBFolder().parent_path() / "x";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "keep.txt") << "kept";
  const fs::path spaced = GameDBFolder() / "Chess Deluxe";
  fs::create_directories(spaced);
  for (const wchar_t* id : {L"../x", L"Chess Deluxe", L".."}) {
    SCOPED_TRACE(Narrow(id));
    CGameEntry* record = Insert(id, GAME_STATE_INSTALLED);
    // The refusal concerns the folder alone: the call returns E_INVALIDARG, yet the record has
    // left the catalogue. "Chess Deluxe" stays inside GameDB but is refused as well, so a legacy
    // name with a space keeps its folder.
    EXPECT_EQ(m_db.RemoveDBEntry(record, true), E_INVALIDARG);
    EXPECT_EQ(m_db.FindGame(CStringW(id)), nullptr);
  }
  EXPECT_TRUE(fs::exists(sentinel / "keep.txt"));
  EXPECT_TRUE(fs::exists(spaced));
  EXPECT_TRUE(fs::exists(GameDBFolder()));
}

// --- families and queries ----------------------------------------------------------------------

TEST(GameFamilyTest, FamiliesAndFamilyNumbersOfWrapIds) {
  struct Row {
    const wchar_t* id;
    const char* family;
    std::uint32_t number;
  };
  // The family is the id up to its 'L', or the whole id if it has none. The number is read after
  // the 'F' with the prefixes of C literals: "0x10" is 16, "010" is octal and gives 8, and "abc"
  // has no digits and gives 0.
  const Row rows[] = {
      {L"F12345T1L1", "F12345T1", 12345},
      {L"F51000T1L1", "F51000T1", 51000},
      {L"F0x10T1L1", "F0x10T1", 16},
      {L"F010T1L1", "F010T1", 8},
      {L"F12T1", "F12T1", 12},
      {L"F12L1", "F12", 12},
      {L"Fabc", "Fabc", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.id));
    CStringW family;
    CGameDB::ComputeGameFamily(row.id, family);
    EXPECT_EQ(Narrow(family), row.family);
    EXPECT_EQ(CGameDB::ComputeGameFamilyId(row.id), row.number);
  }
}

TEST_F(GameDBTest, QueriesOverRecordsInMixedStates) {
  struct Row {
    GameState state;
    bool inProgress, installing, downloading, credentials;
  };
  // Paused and stopped downloads are where the questions part. A paused game is not in progress
  // but still needs credentials. A stopped one needs none, yet still counts as an unfinished
  // purchase, which the extra condition further down adds.
  const Row rows[] = {
      {GAME_STATE_NEW, false, false, false, false},
      {GAME_STATE_DOWNLOADING, true, false, true, true},
      {GAME_STATE_INSTALLING, true, true, false, true},
      {GAME_STATE_INSTALLED, false, false, false, false},
      {GAME_STATE_INSTALL_QUEUED, true, false, false, true},
      {GAME_STATE_PAUSED, false, false, false, true},
      {GAME_STATE_DOWNLOAD_STOPPED, false, false, false, false},
      {GAME_STATE_DOWNLOAD_QUEUED, true, false, true, true},
      {GAME_STATE_UNAVAILABLE, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.state));
    CGameEntry* record = Insert(L"F12T1L1", row.state);
    record->SetFromPurchase(true);
    CStringW id;
    EXPECT_EQ(m_db.AnythingInProgress(), row.inProgress);
    EXPECT_EQ(m_db.AnythingInstalling(id), row.installing);
    EXPECT_EQ(m_db.AnythingDownloading(id), row.downloading);
    EXPECT_EQ(m_db.AnythingNeedCredentials(), row.credentials);
    const bool purchase = row.credentials || row.state == GAME_STATE_DOWNLOAD_STOPPED;
    EXPECT_EQ(m_db.PurchaseInProgress(id), purchase);
    // An update of a game already bought is not a purchase, so this one flag turns the answer to
    // false in each of the states.
    record->SetIsUpdating(true);
    EXPECT_FALSE(m_db.PurchaseInProgress(id));
    // Each row inserts the same id, so the catalogue is emptied in between. The queries look over
    // the whole catalogue, and a record left from the row before would change their answers.
    m_db.ReloadGames(kReloadGamesAfterVolumeChangeTimer);
  }
}

TEST_F(GameDBTest, InstalledGamesCountIncludingThoseOnAnUnmountedVolume) {
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALLED, Bundle::kUnmounted);
  StoreRecord(L"F13T1L1", GAME_STATE_INSTALLED, Bundle::kValid, false, L"Chess: Deluxe!");
  StoreRecord(L"F14T1L1", GAME_STATE_NEW, Bundle::kNone, false, L"chess deluxe");
  // Opening and releasing the handle is enough to leave an entry for F13T1L1 in the install data.
  // HasGameEverBeenInstalled is true for that game and false for F14T1L1, which has no such entry.
  Manager().OpenDataHandle(ePersistentDataType_InstallData, CStringW(L"F13T1L1"), false)->Release();
  m_prefs->SetGameDBConverted();
  ASSERT_EQ(m_db.Populate(false), S_OK);
  CGameEntry* away = m_db.FindGame(CStringW(L"F12T1L1"));
  ASSERT_NE(away, nullptr);
  EXPECT_EQ(away->GetState(), GAME_STATE_UNAVAILABLE);
  EXPECT_TRUE(m_db.HasGameEverBeenInstalled(L"F13T1L1"));
  EXPECT_FALSE(m_db.HasGameEverBeenInstalled(L"F14T1L1"));
  CStringW volume(m_volume.c_str());
  // The bundle of F12T1L1 lies below this folder, so the drive matters although it is not mounted.
  // A path that no game uses does not.
  EXPECT_TRUE(m_db.IsRelevantDrive(volume));
  CStringW other(L"/media/none");
  EXPECT_FALSE(m_db.IsRelevantDrive(other));
  EXPECT_TRUE(m_db.DoNotShowFirstTimeCoupon());

  CGameEntry* chess = m_db.FindGame(std::string("F13T1L1"));
  ASSERT_NE(chess, nullptr);
  // The second argument says whether the game itself may be the match. With true, "Chess: Deluxe!"
  // finds itself; with false it finds F14T1L1, "chess deluxe", since punctuation and case do not
  // count.
  EXPECT_EQ(m_db.FindGameIgnorePunctuation(chess, true), chess);
  EXPECT_EQ(m_db.FindGameIgnorePunctuation(chess, false), m_db.FindGame(CStringW(L"F14T1L1")));
  EXPECT_EQ(m_db.FindGameIgnorePunctuation(nullptr, true), nullptr);
  // The output starts as "x" to show that the result is appended to what is there. From "A-b c!9"
  // the dash, the space and the exclamation mark go, letters and digits stay in their case, and
  // the whole is "xAbc9".
  CStringW stripped(L"x");
  CGameDB::RemovePunctuation(L"A-b c!9", stripped);
  EXPECT_EQ(Narrow(stripped), "xAbc9");
  chess->SetBundleId(L"com.example.chess");
  EXPECT_FALSE(m_db.IsUniqueBundleId(L"com.example.chess"));
  // Bundle ids are compared with their case, unlike the names above, so "Chess" and "chess" at the
  // end make two different ids.
  EXPECT_TRUE(m_db.IsUniqueBundleId(L"com.example.Chess"));
}

// --- installs --------------------------------------------------------------------------------

TEST_F(GameDBTest, InstallTasksReportBackToTheCatalogue) {
  int taskId = 0;
  // A null path or argument string is refused before the install manager is asked. The exact
  // journal further down proves it: it has one line for each of the three calls that were accepted
  // and none for these.
  EXPECT_EQ(m_db.RunInstaller(&taskId, L"F12T1L1", nullptr, L"/S"), E_INVALIDARG);
  EXPECT_EQ(m_db.RunInstaller(&taskId, L"F12T1L1", L"/tmp/setup.exe", nullptr), E_INVALIDARG);
  EXPECT_EQ(m_db.CleanupInstaller(&taskId, L"F12T1L1", nullptr, false), E_INVALIDARG);
  EXPECT_EQ(m_db.RunInstaller(&taskId, L"F12T1L1", L"/tmp/setup.exe", L"/S"), S_OK);
  EXPECT_EQ(taskId, 1);
  ASSERT_NE(m_installs.installCallback, nullptr);
  // The same catalogue serves two kinds of task, and the callback's task type tells them apart
  // when they report back: 1 for an install, 2 for a cleanup.
  EXPECT_EQ(m_installs.installCallback->getTaskType(), 1);
  EXPECT_EQ(m_db.CleanupInstaller(&taskId, L"F12T1L1", L"/tmp/x", true), S_OK);
  ASSERT_NE(m_installs.cleanupCallback, nullptr);
  EXPECT_EQ(m_installs.cleanupCallback->getTaskType(), 2);
  EXPECT_EQ(m_db.RemoveQueuedInstall(2), S_OK);
  EXPECT_EQ(m_journal, (Journal{"RunInstaller F12T1L1 /tmp/setup.exe /S",
                                "RunInstallerCleanup F12T1L1 /tmp/x true", "CancelTask 2"}));
  // Unknown games are ignored.
  EXPECT_EQ(m_db.OnInstallBegin(1, L"F99T1L1"), 0);
  EXPECT_EQ(m_db.OnInstallComplete(1, 0, 0, L"F99T1L1", L"/x"), 0);
  EXPECT_EQ(m_db.OnInstallCleanupComplete(2, 0, L"F99T1L1"), 0);
}

// --- the page's game list ----------------------------------------------------------------------

CQORTimeStamp UtcStamp(int year) {
  // tm_year counts from 1900 and tm_mon from 0, so UtcStamp(2020) is midnight on 1 January 2020,
  // which the game list shows as 1577836800.
  CQORTimeStamp stamp{};
  stamp.time.tm_year = year - 1900;
  stamp.time.tm_mon = 0;
  stamp.time.tm_mday = 1;
  return stamp;
}

class GameListTest : public GameDBTest {
 protected:
  GameListTest() {
    // The old database file is removed before Init opens it, so a row saved by one test cannot
    // turn up in the tracking data of another.
    fs::remove(VersionedFile());
    EXPECT_EQ(m_database.Init(), S_OK);
  }
  // The derived fixture is torn down first, so the database is already gone when the base
  // destructor shuts the catalogue down.
  ~GameListTest() override { m_database.Shutdown(); }

  static fs::path VersionedFile() {
    return fs::path(static_cast<const char*>(GetPath_CommonAppDataDirectory())) / "qo_db.db";
  }
  void SaveRow(const std::string& id, const CEntity::Values& values) {
    CGame game(id);
    for (const auto& [name, value] : values) game.AddOrUpdateValue(name.c_str(), value);
    ASSERT_EQ(m_database.Save(game), S_OK);
  }
  std::string Tracking() {
    // Looks at the first game of the list only, so the tests that use it keep a single record in
    // the catalogue. The keys come out in alphabetical order, since nlohmann::json sorts them by
    // default.
    nlohmann::json out;
    EXPECT_TRUE(m_db.GetUpdateGameDataJSON(out));
    return out["params"]["installedGames"][0]["tracking"].dump();
  }

  testing::ScopedSingletonReset<VersionedDB> m_databaseRegistration;
  VersionedDB m_database;
};

TEST_F(GameListTest, TheGameListTextWithAndWithoutAGamesRow) {
  // Several values are picked for their size. The download id 4000000000 does not fit a signed
  // 32-bit number, the progress 5000000000 does not fit an unsigned one, and the year 2040 gives
  // 2208988800 seconds, past 2147483647. The accented letter must come out as the two UTF-8 bytes
  // c3 a9.
  CGameEntry* record = Insert(L"F12T1L1", GAME_STATE_INSTALLED, L"Chess \u00e9");
  record->SetDownloadId(4000000000u);
  record->SetSiteId(L"2");
  record->SetLangId(L"7");
  record->SetPlayCount(3);
  record->SetProgressBytes(5000000000ull);
  record->SetCDSrc(L"cd1");
  record->SetBuildNumber(L"1.0");
  record->SetSDKVersion(L"2");
  record->SetVGGame(true);
  record->SetInstallTime(UtcStamp(2040));
  record->SetLastActionTime(UtcStamp(2020));
  nlohmann::json out;
  EXPECT_TRUE(m_db.GetUpdateGameDataJSON(out));
  EXPECT_EQ(
      out.dump(),
      R"({"action":"update_game_data","params":{"drawView":true,"installedGames":[{"IGPGame":false,)"
      R"("SDKVersion":"2","VGGame":true,"buildNumber":"1.0","downloadID":"4000000000",)"
      R"("downloadProgress":5000000000,"downloadSize":0,"feature":"","flashFeature":"",)"
      R"("gameState":{"errorCode":0,"state":5},"icon":"","installTime":2208988800,)"
      R"("isCollectors":false,"isLegacy":false,"langID":"7","lastActionTime":1577836800,)"
      R"("name":"Chess )"
      "\xc3\xa9"
      R"(","playCount":3,"siteID":"2","thumbnail":"",)"
      R"("tracking":{"cdsrc":"cd1"},"wrappingID":"F12T1L1"}]}})");
  // Without a row, the tracking part holds only cdsrc, which comes from the record. With one, npv1
  // becomes the number algorithmID and npi the text page, beside cdsrc.
  SaveRow("F12T1L1", {{"npv1", "12"}, {"npi", "home"}});
  EXPECT_EQ(Tracking(), R"({"algorithmID":12,"cdsrc":"cd1","page":"home"})");
}

TEST_F(GameListTest, TheAlgorithmNumberIsReadLikeAtoiButDefined) {
  Insert(L"F12T1L1", GAME_STATE_INSTALLED);
  struct Row {
    const char* npv1;
    const char* tracking;
  };
  // Reading stops at the first character that is not a digit, so "12x" is 12. Empty text leaves
  // the key out. A number too large for an int gives 0, where the behaviour of atoi would be
  // undefined, and the smallest int is still read exactly.
  const Row rows[] = {
      {"12", R"({"algorithmID":12,"cdsrc":""})"},
      {"12x", R"({"algorithmID":12,"cdsrc":""})"},
      {"", R"({"cdsrc":""})"},
      {"99999999999", R"({"algorithmID":0,"cdsrc":""})"},
      {"-2147483648", R"({"algorithmID":-2147483648,"cdsrc":""})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.npv1);
    SaveRow("F12T1L1", {{"npv1", row.npv1}});
    EXPECT_EQ(Tracking(), row.tracking);
  }
}

// --- game messages of other processes, over the socket ----------------------------------------

// Hands the game messages that reach the client's channel to the catalogue,
// as the interface message handler does.
class GameMessageRouter : public IIPCMessageHandler {
 public:
  explicit GameMessageRouter(CGameDB& db) : m_db(db) {}
  HRESULT HandleMessage(CIPCMessage* message) override {
    // Counts messages of every kind, also those that fall through to S_OK below, because Send
    // waits on this number to learn that its message has arrived.
    ++handled;
    if (auto* request = dynamic_cast<CRequestGameStateRequestMessage*>(message)) {
      return m_db.HandleRequestGameStateRequest(request);
    }
    if (auto* ended = dynamic_cast<CLegacyGameEndedMessage*>(message)) {
      return m_db.HandleLegacyGameEndedMessage(ended);
    }
    if (auto* progress = dynamic_cast<CInstallationProgress*>(message)) {
      return m_db.HandleInstallationProgress(progress);
    }
    if (auto* populate = dynamic_cast<CPopulateDBMessage*>(message)) {
      return m_db.HandlePopulateDB(populate);
    }
    return S_OK;
  }

  int handled = 0;

 private:
  CGameDB& m_db;
};

class GameMessagesTest : public GameDBTest {
 protected:
  GameMessagesTest() {
    // The messenger keeps a pointer to the router, so m_router is declared ahead of it and
    // outlives it. The handler is in place before Run, so the first message already finds it.
    m_messenger = CIPCFactory::CreateMessenger(IPCID_Client, &m_router);
    EXPECT_NE(m_messenger, nullptr);
    if (m_messenger) {
      EXPECT_EQ(m_messenger->Run(), S_OK);
    }
    m_clientServices = std::make_unique<FakeClientServices>(m_messenger.get());
  }
  ~GameMessagesTest() override {
    // The client services go first because they hold a plain pointer to the messenger. It is
    // stopped before it is destroyed, while the router and the catalogue it feeds still exist.
    m_clientServices.reset();
    if (m_messenger) m_messenger->Stop();
    m_messenger.reset();
  }

  // Starts the peer sending one game message from channel `own`, and
  // handles it here: the peer's line on the delivery ("sent").
  std::string Send(test::PeerProcess& peer, const std::string& own,
                   std::vector<std::string> message, const std::string& timeoutMs = "10000") {
    // The peer gets its command, its own channel, the client's channel, the timeout and then the
    // message, for example: ask, QOR_Test_First, the client's channel, 1500,
    // RequestGameStateRequest, F12T1L1.
    std::vector<std::string> arguments = {"ask", own, Narrow(CStringW(IPCID_Client)), timeoutMs};
    arguments.insert(arguments.end(), message.begin(), message.end());
    // Failures come back as text, not as an assertion, so a caller's comparison with "sent" shows
    // at which stage the exchange stopped.
    if (peer.Start(arguments) != "sending") return "not started";
    // The peer's call returns once this side has handled the message.
    const int handled = m_router.handled + 1;
    if (!WaitForHandled(handled)) return "not handled";
    return peer.NextLine();
  }
  bool WaitForHandled(int count) {
    return platform::RunMainLoopUntil([&] { return m_router.handled >= count; }, 10s);
  }

  GameMessageRouter m_router{m_db};
  std::unique_ptr<IIPCMessenger> m_messenger;
  std::unique_ptr<FakeClientServices> m_clientServices;
};

TEST_F(GameMessagesTest, RequestsBeforeTheLoadAreAnsweredAfterItAndAnEarlierOneTimesOut) {
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALLED, Bundle::kUnmounted);
  m_prefs->SetGameDBConverted();
  test::PeerProcess first;
  test::PeerProcess second;
  // "sent" means delivered, not answered: the catalogue keeps the request until it has loaded. The
  // second request then replaces the first, whose peer waits out its 1500 ms and reports a
  // timeout, while the second has the default of 10 seconds.
  ASSERT_EQ(Send(first, "QOR_Test_First", {"RequestGameStateRequest", "F12T1L1"}, "1500"), "sent");
  ASSERT_EQ(Send(second, "QOR_Test_Second", {"RequestGameStateRequest", "F12T1L1"}), "sent");
  ASSERT_EQ(m_db.Populate(false), S_OK);
  // Installed on a volume that is not mounted still counts as installed.
  EXPECT_EQ(second.NextLine(), "RequestGameStateResponse F12T1L1 1");
  EXPECT_EQ(first.NextLine(), "TransactionTimeout 703");
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_EQ(second.WaitForExit(), 0);
}

TEST_F(GameMessagesTest, ProgressLegacyEndsAndPopulateRequestsReachTheCatalogue) {
  StoreRecord(L"F12T1L1", GAME_STATE_INSTALLED, Bundle::kValid);
  StoreRecord(L"Chess Deluxe", GAME_STATE_INSTALLED, Bundle::kValid);
  m_prefs->SetGameDBConverted();
  ASSERT_EQ(m_db.Populate(false), S_OK);
  {
    test::PeerProcess peer;
    ASSERT_EQ(Send(peer, "QOR_Test_Progress", {"InstallationProgress", "F12T1L1", "250"}), "sent");
    // The peer reports 250 and the client is told 100, so progress from another process is limited
    // before it reaches the page.
    EXPECT_TRUE(WaitForJournal("OnInstallProgress F12T1L1 100"));
  }
  {
    CGameEntry* legacy = m_db.FindGame(CStringW(L"Chess Deluxe"));
    ASSERT_NE(legacy, nullptr);
    // Taken before the message is sent, so any time set while handling it is equal or later. The
    // comparison allows equality because both can fall within the same second.
    const std::int64_t before = CQORTime().GetAsUnixUTCTime();
    test::PeerProcess peer;
    ASSERT_EQ(Send(peer, "QOR_Test_Legacy", {"LegacyGameEndedMessage", "Chess Deluxe"}), "sent");
    EXPECT_GE(CQORTime(legacy->GetLastActionTime(), false).GetAsUnixUTCTime(), before);
    // Reads the time back from the store and not from the record, to show that the end of a legacy
    // game is saved at once and not left for Shutdown.
    auto stored =
        Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(L"Chess Deluxe"), false);
    CQORTimeStamp stamp{};
    EXPECT_TRUE(stored->GetTimeStamp(CStringW(c_GameDBLastActionTime), stamp, false));
    stored->Release();
    EXPECT_GE(CQORTime(stamp, false).GetAsUnixUTCTime(), before);
  }
  {
    // Stored behind the back of a catalogue that has already loaded. The overlay's count of 3,
    // made up of F12T1L1, Chess Deluxe and this game, shows that the message makes the catalogue
    // read the store again.
    StoreRecord(L"F13T1L1", GAME_STATE_INSTALLED, Bundle::kValid);
    m_journal.clear();
    test::PeerProcess peer;
    ASSERT_EQ(Send(peer, "QOR_Test_Populate", {"PopulateDB"}), "sent");
    EXPECT_TRUE(WaitForJournal("ShowFoundGamesOverlay 3"));
    // The load is reported before the overlay is shown, so the count in the overlay belongs to the
    // finished load.
    EXPECT_EQ(m_journal.front(), "OnGameDBLoadComplete");
  }
}

}  // namespace
}  // namespace qor
