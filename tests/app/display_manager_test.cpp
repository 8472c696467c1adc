// The display manager over a real game database, a real shared database in
// the test's XDG folders and the real controller, whose page invoker records
// the text of every page message: the game row, each event's messages in
// order, progress, the error codes that name the install drive, purchase
// errors, and the upsell lock around the games-table read.
#include "app/display_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "core/folder_layout.h"
#include "core/sound_manager_test_hooks.h"
#include "core/timed_callback.h"
#include "storage/game_row.h"
#include "storage/persistence_fixture.h"
#include "storage/preferences.h"
#include "storage/versioned_db.h"
#include "support/catalogue_fakes.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/thread_wait.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RecordingInvoker;

// tm_year counts from 1900 and tm_mon from 0, so UtcStamp(2020) stores 120, 0 and 1: midnight on 1
// January 2020, with the remaining fields zero. Read as UTC that is 1577836800 seconds, the number
// the row tests expect. UtcStamp(2040) gives 2208988800, which no longer fits a signed 32-bit
// integer.
CQORTimeStamp UtcStamp(int year) {
  CQORTimeStamp stamp{};
  stamp.time.tm_year = year - 1900;
  stamp.time.tm_mon = 0;
  stamp.time.tm_mday = 1;
  return stamp;
}

// Holds one complete set of services per test. Members are destroyed in reverse order of
// declaration, so their order below matters as much as the order of the Init() calls.
class DisplayManagerTest : public test::PersistenceTest {
 protected:
  // Preferences come first and the display manager last, and the controller has its invoker before
  // the display manager can send through it. The checks are EXPECT and not ASSERT because a fatal
  // assertion returns from its function, which a constructor does not allow.
  DisplayManagerTest() {
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    m_timers.Init();
    EXPECT_EQ(m_db.Init(nullptr), S_OK);
    // Has to come before m_database.Init(), so that games rows saved by an earlier test cannot
    // show up in this one. If the file does not exist, fs::remove only returns false.
    fs::remove(fs::path(static_cast<const char*>(GetPath_CommonAppDataDirectory())) / "qo_db.db");
    EXPECT_EQ(m_database.Init(), S_OK);
    m_controller.set_js_invoker(&m_invoker);
    EXPECT_EQ(m_displayManager.Init(), S_OK);
    m_displayManager.SetDefaultController(&m_controller);
  }
  // Takes things down in the reverse of the constructor's order. The body runs before the members
  // are destroyed, so the display manager is withdrawn while the controller and both databases
  // still exist.
  ~DisplayManagerTest() override {
    m_displayManager.Withdraw();
    m_database.Shutdown();
    m_db.Shutdown();
    m_timers.Shutdown();
    // The object goes before its singleton registration is reset in the next line.
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::ResetSoundManagerForTesting();
  }

  // A record of the catalogue with the values every row below starts from.
  CGameEntry& Record(const wchar_t* id = L"F12T1L1") {
    // The starting state appears as "state":1 in the row text.
    auto record = std::make_unique<CGameEntry>(GAME_STATE_DOWNLOADING);
    record->SetGameId(CStringW(id));
    record->SetName(CStringW(L"Chess"));
    record->SetSiteId(L"2");
    record->SetLangId(L"7");
    record->SetDownloadId(4);
    record->SetInstallTime(UtcStamp(2020));
    record->SetLastActionTime(UtcStamp(2020));
    // The pointer is taken first because the unique_ptr is handed over in the next call. The local
    // one ends with this function, so the returned reference is good only while m_db holds the
    // entry.
    CGameEntry* inserted = record.get();
    EXPECT_EQ(m_db.InsertGameEntry(CStringW(id), record), S_OK);
    return *inserted;
  }
  // Writes one row of the games table, keyed by the narrow form of the game id. The row is found
  // for a record only if both ids have the same text.
  void SaveRow(const std::string& id, const CEntity::Values& values) {
    CGame game(id);
    for (const auto& [name, value] : values) game.AddOrUpdateValue(name.c_str(), value);
    // A failure here ends only this helper; the calling test carries on.
    ASSERT_EQ(m_database.Save(game), S_OK);
  }
  // The page messages sent since the last call.
  std::vector<std::string> Sent() {
    // A moved-from vector is valid but its contents are unspecified, so clear() is what guarantees
    // an empty list. Because reading drains the list, a test that wants to ignore earlier messages
    // calls Sent() and drops the result.
    std::vector<std::string> texts = std::move(m_invoker.texts);
    m_invoker.texts.clear();
    return texts;
  }
  // The row's params as sent by UpdateGameData.
  nlohmann::json Row(CGameEntry& record) {
    // Exactly one message may be pending afterwards, so messages left from earlier steps would
    // fail the count.
    m_displayManager.UpdateGameData(record);
    const std::vector<std::string> texts = Sent();
    EXPECT_EQ(texts.size(), 1u);
    // The empty result is a JSON null. Indexing it yields null again, so the caller's comparison
    // fails with a message instead of the test reading past the vector.
    if (texts.empty()) return {};
    const nlohmann::json message = nlohmann::json::parse(texts[0]);
    EXPECT_EQ(message["action"], "update_game_data");
    return message["params"];
  }

  // These four stand ahead of the managers so that they are destroyed after them.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timerRegistration;
  testing::ScopedSingletonReset<CGameDB> m_dbRegistration;
  testing::ScopedSingletonReset<VersionedDB> m_databaseRegistration;
  testing::ScopedSingletonReset<CDisplayManager> m_displayRegistration;
  std::unique_ptr<CPreferences> m_prefs;
  CTimedCallbackManager m_timers;
  CGameDB m_db;
  VersionedDB m_database;
  // Declared before the controller, which keeps a pointer to it.
  RecordingInvoker m_invoker;
  DefaultController m_controller;
  // Needs m_controller to exist already, and ends before it does.
  test::ScopedRegistration<IControllerOverlayServices> m_overlays{&m_controller,
                                                                  &SetControllerOverlayServices};
  CDisplayManager m_displayManager;
};

// Pins the whole text of a row, so an added, renamed or retyped member fails here. The keys come
// out sorted, capitals first. 5000000000 is above the 32-bit range and must arrive as a number,
// while the download id is sent as a string. No games row is saved, so tracking holds only the
// cdsrc value.
TEST_F(DisplayManagerTest, TheGameRowText) {
  CGameEntry& record = Record();
  record.SetCDSrc(L"cd1");
  record.SetBuildNumber(L"1.0");
  record.SetSDKVersion(L"2");
  record.SetVGGame(true);
  record.SetProgressBytes(5000000000ull);
  record.SetErrorCode(3);
  m_displayManager.UpdateGameData(record);
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        R"({"action":"update_game_data","params":{"IGPGame":false,)"
                        R"("SDKVersion":"2","VGGame":true,"buildNumber":"1.0","downloadID":"4",)"
                        R"("downloadProgress":5000000000,"downloadSize":0,"feature":"",)"
                        R"("flashFeature":"","gameState":{"errorCode":3,"state":1},"icon":"",)"
                        R"("installTime":1577836800,"isCollectors":false,"langID":"7",)"
                        R"("lastActionTime":1577836800,"name":"Chess","siteID":"2",)"
                        R"("thumbnail":"","tracking":{"cdsrc":"cd1"},"wrappingID":"F12T1L1"}})"});
}

// Each case changes one input and compares one member of the row, either through the record or
// through a saved games row.
TEST_F(DisplayManagerTest, RowValuesByRecordAndGamesRow) {
  // A null change becomes an empty std::function, which must not be called; the loop tests it
  // first.
  struct Case {
    const char* name;
    std::function<void(CGameEntry&)> change;
    CEntity::Values gamesRow;  // empty: no row
    const char* member;
    const char* expected;  // the member's JSON text
  };
  // npv1 is read by its leading digits: "12x" gives 12 and an empty text leaves algorithmID out,
  // but 99999999999, too large for 32 bits, still sends the member with 0. A download id of 0 is
  // sent as "0" here, unlike in the progress messages.
  const Case cases[] = {
      {"download id 0", [](CGameEntry& r) { r.SetDownloadId(0); }, {}, "downloadID", R"("0")"},
      {"download id max",
       [](CGameEntry& r) { r.SetDownloadId(4294967295u); },
       {},
       "downloadID",
       R"("4294967295")"},
      {"install time 2040",
       [](CGameEntry& r) { r.SetInstallTime(UtcStamp(2040)); },
       {},
       "installTime",
       "2208988800"},
      {"last action 2040",
       [](CGameEntry& r) { r.SetLastActionTime(UtcStamp(2040)); },
       {},
       "lastActionTime",
       "2208988800"},
      {"no games row", nullptr, {}, "tracking", R"({"cdsrc":""})"},
      {"npv1 12", nullptr, {{"npv1", "12"}}, "tracking", R"({"algorithmID":12,"cdsrc":""})"},
      {"npv1 empty", nullptr, {{"npv1", ""}}, "tracking", R"({"cdsrc":""})"},
      {"npv1 12x", nullptr, {{"npv1", "12x"}}, "tracking", R"({"algorithmID":12,"cdsrc":""})"},
      {"npv1 beyond 32 bits",
       nullptr,
       {{"npv1", "99999999999"}},
       "tracking",
       R"({"algorithmID":0,"cdsrc":""})"},
      {"npi set", nullptr, {{"npi", "home"}}, "tracking", R"({"cdsrc":"","page":"home"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id per case, F100T1L1, F101T1L1 and so on, keeps one case's record and games row from
    // reaching the next.
    const std::wstring id = L"F" + std::to_wstring(100 + n++) + L"T1L1";
    CGameEntry& record = Record(id.c_str());
    if (c.change) c.change(record);
    if (!c.gamesRow.empty()) SaveRow(CStringA(CStringW(id.c_str())).GetString(), c.gamesRow);
    // Comparing the dumped text tells the string "0" from the number 0.
    EXPECT_EQ(Row(record)[c.member].dump(), c.expected);
  }
}

// Runs the events one after another on a single record, so a case also sees whatever the earlier
// events left on it. Inserting or moving a case can change what later ones start from.
TEST_F(DisplayManagerTest, EventsSendTheirMessagesInOrder) {
  CGameEntry& record = Record();
  // The drive depends on where the test home lies, so the expected texts are built from the
  // record's own answer.
  std::string drive;
  record.GetInstallDrive(drive);
  ASSERT_FALSE(drive.empty());
  // Serves both as the action to look for and as the placeholder for a full row in the expected
  // lists.
  const std::string row = "update_game_data";
  struct Case {
    const char* name;
    std::function<void(CDisplayManager&, CGameEntry&)> event;
    std::vector<std::string> expected;  // action names, and the params of the others
  };
  // Whether a code names the drive depends on the event: 768 and 769 do when a download completes
  // and 777 does not, but 777 does when an install completes. 42 names it in neither. The install
  // events also put an isFTC message ahead of the row.
  const Case cases[] = {
      {"download start",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadGameStart(r); },
       {row, R"({"scrollTo":true,"wrappingID":"F12T1L1"})"}},
      {"download failed",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadGameFailed(r, 42); },
       {row, R"({"gameState":{"errorCode":42},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"download complete 768",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadGameComplete(r, 768); },
       {row,
        R"({"gameState":{"errorCode":768,"replace":[")" + drive + R"("]},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"download complete 769",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadGameComplete(r, 769); },
       {row,
        R"({"gameState":{"errorCode":769,"replace":[")" + drive + R"("]},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"download complete 777 (no drive)",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadGameComplete(r, 777); },
       {row, R"({"gameState":{"errorCode":777},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"download complete 42",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadGameComplete(r, 42); },
       {row, R"({"gameState":{"errorCode":42},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"install complete 777",
       [](CDisplayManager& d, CGameEntry& r) { d.OnInstallGameComplete(r, 777); },
       {R"({"isFTC":false})", row,
        R"({"gameState":{"errorCode":777,"replace":[")" + drive + R"("]},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"install complete 42",
       [](CDisplayManager& d, CGameEntry& r) { d.OnInstallGameComplete(r, 42); },
       {R"({"isFTC":false})", row, R"({"gameState":{"errorCode":42},"wrappingID":"F12T1L1"})",
        R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"install error",
       [](CDisplayManager& d, CGameEntry& r) { d.OnInstallError(r); },
       {row, R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"add with scroll",
       [](CDisplayManager& d, CGameEntry& r) { d.OnAddGame(r, true); },
       {row, R"({"scrollTo":true,"wrappingID":"F12T1L1"})"}},
      {"remove",
       [](CDisplayManager& d, CGameEntry& r) { d.OnRemoveGame(r); },
       {R"({"wrappingID":"F12T1L1"})"}},
      {"state change",
       [](CDisplayManager& d, CGameEntry& r) { d.OnGameStateChange(r, GAME_STATE_PAUSED); },
       {row, R"({"scrollTo":false,"wrappingID":"F12T1L1"})"}},
      {"download progress",
       [](CDisplayManager& d, CGameEntry& r) { d.OnDownloadProgress(r, 50, 5, 10); },
       {R"({"downloadID":"4","downloadProgress":5,"downloadSize":10,"wrappingID":"F12T1L1"})"}},
      {"install progress",
       [](CDisplayManager& d, CGameEntry& r) { d.OnInstallProgress(r, 30); },
       {R"({"installProgress":30,"wrappingID":"F12T1L1"})"}},
      {"toolbar",
       [](CDisplayManager& d, CGameEntry&) { d.SetHasToolbar(true); },
       {R"({"hasToolbar":true})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.event(m_displayManager, record);
    std::vector<std::string> got;
    for (const std::string& text : Sent()) {
      const nlohmann::json message = nlohmann::json::parse(text);
      // An error update can share the row's action, so a full row is recognised by its name member
      // too. Anything else is compared by its params.
      const bool isRow = message["action"] == row && message["params"].contains("name");
      got.push_back(isRow ? row : message["params"].dump());
    }
    // Comparing whole vectors checks the number of messages and their order as well as their
    // content.
    EXPECT_EQ(got, c.expected);
  }
}

// Either flag alone is enough to stop the scrolling. The scroll message itself is still sent, with
// scrollTo false.
TEST_F(DisplayManagerTest, StartedDownloadsScrollUnlessFromAPurchaseOrPromotion) {
  struct Case {
    bool purchase;
    bool upsell;
    bool scroll;
  };
  const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::wstring id = L"F" + std::to_wstring(200 + n++) + L"T1L1";
    CGameEntry& record = Record(id.c_str());
    record.SetFromPurchase(c.purchase);
    record.SetFromUpsell(c.upsell);
    m_displayManager.OnDownloadGameStart(record);
    const std::vector<std::string> texts = Sent();
    // Guards the index below: the row is texts[0] and the scroll message texts[1].
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(texts[1])["params"]["scrollTo"], c.scroll);
  }
}

// Zero means there is no id to report, so the member is dropped and not sent as "0". The largest
// 32-bit id is kept, and written unsigned.
TEST_F(DisplayManagerTest, ProgressLeavesOutADownloadIdOfZero) {
  CGameEntry& record = Record();
  record.SetDownloadId(0);
  m_displayManager.UpdateDownloadProgress(record, 1, 2);
  record.SetDownloadId(4294967295u);
  m_displayManager.UpdateDownloadProgress(record, 1, 2);
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        R"({"action":"update_download_progress","params":{"downloadProgress":1,)"
                        R"("downloadSize":2,"wrappingID":"F12T1L1"}})",
                        R"({"action":"update_download_progress","params":{"downloadID":)"
                        R"("4294967295","downloadProgress":1,"downloadSize":2,)"
                        R"("wrappingID":"F12T1L1"}})"}));
}

TEST_F(DisplayManagerTest, ARemovedRecordSendsNoRow) {
  CGameEntry& record = Record();
  record.SetState(GAME_STATE_REMOVED);
  // Throws away anything SetState() may have sent, so the check below sees only the event.
  Sent();
  // The record's own state is REMOVED although the argument says INSTALLED. The scroll message
  // that follows a row in other state changes is held back as well.
  m_displayManager.OnGameStateChange(record, GAME_STATE_INSTALLED);
  EXPECT_TRUE(Sent().empty());
}

// The error code is sent before the overlay, so the page has the code when the overlay opens. The
// second argument of ShowPurchaseError() decides whether an overlay follows; its params are empty,
// whereas the other errors name the "error" overlay.
TEST_F(DisplayManagerTest, GlobalErrorsAndOverlays) {
  m_displayManager.ShowPurchaseError(5, true);
  m_displayManager.ShowPurchaseError(6, false);
  m_displayManager.OnUninstallFailed();
  m_displayManager.ShowNetworkDisconnectedErrorOverlay();
  m_displayManager.OnInvalidInstallDirectory(L"/nowhere/\u00e9");
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        R"({"action":"set_global_error_code","params":{"errorCode":5}})",
                        R"({"action":"show_overlay","params":{}})",
                        R"({"action":"set_global_error_code","params":{"errorCode":6}})",
                        R"({"action":"set_global_error_code","params":{"errorCode":334}})",
                        R"({"action":"show_overlay","params":{"overlayID":"error"}})",
                        R"({"action":"set_global_error_code","params":{"errorCode":299}})",
                        R"({"action":"show_overlay","params":{"overlayID":"error"}})",
                        R"({"action":"set_global_error_code","params":{"errorCode":912}})",
                        R"({"action":"show_overlay","params":{"overlayID":"error","replace":)"
                        "[\"/nowhere/\xc3\xa9\"]}}"}));
}

TEST_F(DisplayManagerTest, WithoutAControllerNothingIsSent) {
  CGameEntry& record = Record();
  // The invoker stays attached to m_controller, so a message sent by any route through it would
  // still be recorded.
  m_displayManager.SetDefaultController(nullptr);
  // 768 is a code that names the install drive, so this also takes the path that builds a replace
  // list.
  m_displayManager.OnDownloadGameComplete(record, 768);
  m_displayManager.OnInstallGameComplete(record, 42);
  m_displayManager.ShowPurchaseError(5, true);
  m_displayManager.OnUninstallFailed();
  EXPECT_TRUE(Sent().empty());
}

// The refused Init() must leave the first manager registered; the pointer comparison shows that it
// has not been replaced.
TEST_F(DisplayManagerTest, ASecondDisplayManagerIsRefused) {
  CDisplayManager second;
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(GetDisplayManagerServices(), &m_displayManager);
  // The fixture's destructor calls Withdraw() after this, so Withdraw() has to work on a manager
  // that is already shut down.
  EXPECT_EQ(m_displayManager.Shutdown(), S_OK);
}

TEST_F(DisplayManagerTest, ALockHeldElsewhereDelaysTheRow) {
  CGameEntry& record = Record();
  // Taken here because inside the lambda gettid() would give the holder's own id.
  const pid_t mainThread = gettid();
  // Atomic because the main thread spins on it while the holder runs. The two plain variables
  // below are read only after join().
  std::atomic<bool> locked{false};
  bool waited = false;
  std::size_t sentWhileHeld = 0;
  // The holder keeps the lock until the row's thread waits for it, then
  // looks at what was sent meanwhile; the deadline only bounds a failure.
  std::thread holder([&] {
    // Lives to the end of the lambda, so both observations are made with the lock still held.
    ScopedUpsellLock lock(m_database);
    locked = true;
    waited = test::WaitUntilWaitingOnFutex(mainThread, 10s);
    sentWhileHeld = m_invoker.texts.size();
  });
  while (!locked) std::this_thread::yield();
  // Starts only once the lock is known to be taken. Otherwise this thread could get it first, and
  // the holder would find nobody waiting.
  m_displayManager.UpdateGameData(record);
  holder.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(sentWhileHeld, 0u);
  EXPECT_EQ(Sent().size(), 1u);
  // The lock is free again: another thread takes it at once.
  std::thread taker([&] { ScopedUpsellLock lock(m_database); });
  // A lock left held would show as a hang here and not as a failed check.
  taker.join();
}

TEST_F(DisplayManagerTest, ADroppedGamesTableStillReleasesTheLock) {
  CGameEntry& record = Record();
  // The saved value would appear as algorithmID 12, so its absence below shows that the read
  // failed and not that there was nothing to read.
  SaveRow("F12T1L1", {{"npv1", "12"}});
  ASSERT_EQ(m_database.ExecuteSQL("DROP TABLE games"), S_OK);
  // A failed read gives the same tracking as a missing row, and the row is still sent.
  EXPECT_EQ(Row(record)["tracking"].dump(), R"({"cdsrc":""})");
  // Tried from a second thread, since a recursive lock would let the thread that owns it in again.
  std::thread taker([&] { ScopedUpsellLock lock(m_database); });
  taker.join();
}

}  // namespace
}  // namespace qor
