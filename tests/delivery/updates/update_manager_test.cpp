// The game update list against the demo store on 127.0.0.1, with the real
// game database, real property-list stores and the real web-service worker.
// The page's controller, the client and the network check are recording
// fakes.
#include "delivery/update_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/time.h"
#include "core/time_test_hooks.h"
#include "core/timed_callback.h"
#include "events/event_store_fixture.h"
#include "ipc/client_services.h"
#include "net/web_service_manager.h"
#include "platform/main_loop.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "storage/scoped_data_handle.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/fake_network.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::Journal;

using test::FakeNetwork;

// Each test gets a directory under its own name, emptied first so that files of an earlier run
// cannot leak in. It needs a running test, since current_test_info() is null outside one, and it
// creates the "store" directory that the demo store is then given.
fs::path TestRoot() {
  const fs::path root = test::TestHome() / "updates" /
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(root);
  fs::create_directories(root / "store");
  return root;
}

// The date is a number and the other members are strings, because the item rejects a publish date
// that arrives as a string.
json Update(const std::string& id, const std::string& build, const std::string& loss = "0",
            int date = 1767225600) {
  return {{"wrappingID", id},    {"buildNumber", build},
          {"publishDate", date}, {"description", "Build " + build},
          {"gameType", "FULL"},  {"dataLossFlag", loss}};
}

// The clock the time stamps read, set by the tests.
std::int64_t g_now = 0;
// With the microseconds fixed at 0, a test can stand exactly on a limit and then one second past
// it.
timeval FixedNow() {
  return timeval{static_cast<time_t>(g_now), 0};
}

class UpdateManagerTest : public test::EventStoreTest {
 protected:
  // The root is initialised first because the store's path is built from it, so m_root must stay
  // declared before m_store.
  UpdateManagerTest() : m_root(TestRoot()), m_store(m_root / "store") {}

  // The configuration is in place before the web services start, and the database before games are
  // added. Each test thus begins with F100T1L1 and F200T1L1 at build 1 and F300T1L1 at build 5,
  // all installed.
  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    WriteCatalogue({});
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    UseStore("");
    ASSERT_EQ(m_webServices.Init(), S_OK);
    ASSERT_EQ(m_db.Init(nullptr), S_OK);
    AddGame("F100T1L1", "1");
    AddGame("F200T1L1", "1");
    AddGame("F300T1L1", "5");
  }
  // The worker stops first and the main queue is drained next, so replies already posted run while
  // the database is still up. The configuration file and the clock are overrides that outlive the
  // fixture, so they are put back for the next test.
  void TearDown() override {
    m_webServices.Shutdown();
    test::DrainMainThreadQueue();
    m_db.Shutdown();
    m_timers.Shutdown();
    testing::SetConfigFileForTesting({});
    testing::SetTimeOfDaySourceForTesting(nullptr);
  }

  // A null argument writes an empty catalogue. Otherwise the given top-level keys replace the
  // defaults whole, and further keys such as "raw_updates" are added.
  void WriteCatalogue(const json& extra) {
    json catalogue = {{"games", json::array()}, {"updates", json::array()}};
    if (extra.is_object()) catalogue.update(extra);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // request can read it.
    std::ofstream(m_root / "store" / "store.json") << catalogue.dump();
  }

  // Points the game service at the store with these URL switches ("" for
  // none; nullptr for a configuration without the item).
  void UseStore(const char* switches) {
    const fs::path file = m_root / "config.xml";
    std::ofstream out(file);
    out << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices>";
    if (switches != nullptr) {
      out << "<GameService>" << m_store.address() << "/xmlrpc" << switches << "</GameService>";
    }
    out << "</Webservices></site></qorconfig>";
    // Init below reads the file while this stream is still in scope; without the close, buffered
    // text could be missing.
    out.close();
    testing::SetConfigFileForTesting(file);
    // The old configuration is destroyed and its singleton slot cleared before the new one is
    // made, so a test can switch the service address halfway through.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // The returned pointer lets a test change the record after it is inserted, for example to mark
  // it as legacy; it is only good while the database keeps the record.
  CGameEntry* AddGame(const std::string& id, const std::string& build,
                      GameState state = GAME_STATE_INSTALLED) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(CStringW(id.c_str()));
    record->SetName(CStringW(("Game " + id).c_str()));
    record->SetBuildNumber(CStringW(build.c_str()));
    // The pointer is taken before the insert, which is handed the owning pointer itself and may
    // empty it.
    CGameEntry* const raw = record.get();
    // An ASSERT would not compile here, as it needs a function that returns void.
    EXPECT_EQ(m_db.InsertGameEntry(CStringW(id.c_str()), record), S_OK);
    return raw;
  }

  // The value's name is the game id and its text the line that CUpdateItem reads. The handle is
  // released on return, before the manager under test loads the list.
  void StoreLine(const wchar_t* name, const wchar_t* line) {
    ScopedDataHandle store(ePersistentDataType_UpdateData);
    ASSERT_TRUE(store);
    store->SetStringValue(CStringW(name), CStringW(line));
  }
  // The lines are sorted so that the tests do not depend on the order in which the store lists its
  // names. A value that cannot be read as a string is left out.
  std::vector<std::pair<std::string, std::string>> StoredLines() {
    ScopedDataHandle store(ePersistentDataType_UpdateData);
    std::vector<std::pair<std::string, std::string>> lines;
    if (!store) return lines;
    std::vector<CStringW> names;
    store->GetValueNames(names);
    for (const CStringW& name : names) {
      CStringW value;
      if (store->GetStringValue(name, value, false)) {
        lines.emplace_back(test::Utf8(name), test::Utf8(value));
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Waits until `count` lists have gone to the page since the journal was
  // last cleared.
  bool WaitForNotifications(std::size_t count) {
    // The trailing space in the prefix matches the list call alone, not "SetGameUpdateAvailable"
    // or "SetGameUpdateError". Running the main loop while waiting lets the replies be handled;
    // after 30 seconds the wait gives up and returns false.
    return platform::RunMainLoopUntil(
        [&] {
          return static_cast<std::size_t>(
                     std::count_if(m_journal.begin(), m_journal.end(), [](const std::string& line) {
                       return line.rfind("SetGameUpdates ", 0) == 0;
                     })) >= count;
        },
        30s);
  }

  // "id state" of every entry of the map.
  std::vector<std::string> States() const {
    // The id comes from the item and not from the map key, so an item stored without its id would
    // show up here. The order is the map's own.
    std::vector<std::string> states;
    for (const auto& [id, item] : m_updates.GetItems()) {
      states.push_back(test::Utf8(item.GetWrapId()) + " " + std::to_string(item.GetState()));
    }
    return states;
  }

  // The parameters of every update-list call the store received.
  std::vector<json> UpdateListCalls() const {
    // Log lines that are no calls, or that call another method, are skipped; the rest stay in the
    // order received.
    std::vector<json> calls;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      if (entry.contains("call") && entry["call"]["method"] == "qxs.getGameUpdateList") {
        calls.push_back(entry["call"]["params"]);
      }
    }
    return calls;
  }

  fs::path m_root;
  test::DemoStore m_store;
  Journal m_journal;
  FakeNetwork m_network;
  // The client and the page write into the journal, so it is declared before them and destroyed
  // after them. Their lines share one sequence, which lets a test check the order of calls.
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeControllerOverlays m_page{m_journal};
  // Each reset stands before its singleton: it is built first, and it is destroyed only after the
  // singleton itself is gone.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  // This one is held by pointer because UseStore replaces it during a test.
  std::unique_ptr<CConfig> m_config;
  testing::ScopedSingletonReset<CWebServiceManager> m_webServicesReset;
  CWebServiceManager m_webServices;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
  testing::ScopedSingletonReset<CUpdateManager> m_updatesReset;
  CUpdateManager m_updates;
};

TEST_F(UpdateManagerTest, ReplyEntriesBecomeStatesPageRowsAndLogLines) {
  AddGame("F400T1L1", "1")->SetLegacyGame();
  AddGame("F500T1L1", "1")->SetCDSrc(L"/media/disc");
  m_updates.StorePublishTimestamp(77, L"F200T1L1");
  // The reply mixes a build that keeps the saved data, one that loses it, one already installed, a
  // game the user lacks and an entry with nothing but its id.
  WriteCatalogue(
      {{"updates",
        {Update("F100T1L1", "2", "0"), Update("F200T1L1", "3b", "1"), Update("F300T1L1", "5")}},
       {"raw_updates", {Update("F999T1L1", "9"), json{{"wrappingID", "F100T1L1"}}}},
       {"update_errors", {"first problem", "second problem"}}});
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  test::SystemLogCapture log;

  ASSERT_EQ(m_updates.GetUpdateListFromServer(true, false), S_OK);
  ASSERT_TRUE(WaitForNotifications(1));

  // Database order, without the legacy and the disc game; the stored date.
  const std::vector<json> calls = UpdateListCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], json({json::array({{{"wrappingID", "F100T1L1"}, {"publishDate", 0}},
                                         {{"wrappingID", "F200T1L1"}, {"publishDate", 77}},
                                         {{"wrappingID", "F300T1L1"}, {"publishDate", 0}}}),
                            "1", "1"}));
  // Build 5 is installed already and F999T1L1 is no game of the user.
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 1", "F200T1L1 0"}));
  EXPECT_EQ(m_page.gameUpdates, json::array({{{"wrappingID", "F100T1L1"},
                                              {"state", 1},
                                              {"willLoseData", false},
                                              {"displayable", true},
                                              {"description", "Build 2"}},
                                             {{"wrappingID", "F200T1L1"},
                                              {"state", 0},
                                              {"willLoseData", true},
                                              {"displayable", true},
                                              {"description", "Build 3b"}}}));
  EXPECT_TRUE(log.Contains("CUpdateItem::InitFromWebResponse rejected invalid build number found"));
  // One error event: the opening line, each error's value, the closing line.
  std::vector<std::string> events;
  // Collecting the matching texts, and not just searching the log, shows that both errors went out
  // in a single event.
  for (const std::string& text : log.Texts()) {
    if (text.find("::ERROR_MESSAGE::") != std::string::npos) events.push_back(text);
  }
  ASSERT_EQ(events.size(), 1u);
  const std::string& event = events[0];
  const std::size_t open = event.find("::---> Game update response errors found::<value>");
  const std::size_t first = event.find("first problem");
  const std::size_t second = event.find("second problem");
  const std::size_t close = event.find("</value>::---> End game update response errors");
  // A text that is not found gives npos, the largest value, which breaks the chain of comparisons;
  // close ends the chain and so needs its own check.
  EXPECT_TRUE(open != std::string::npos && open < first && first < second && second < close &&
              close != std::string::npos)
      << event;
  EXPECT_TRUE(log.Contains("GAME_UPDATES_SENT::5"));
  // Not user-initiated: no count and no error.
  for (const std::string& line : m_journal) {
    EXPECT_EQ(line.rfind("SetGameUpdateAvailable", 0), std::string::npos);
    EXPECT_EQ(line.rfind("SetGameUpdateError", 0), std::string::npos);
  }
  // What the page shows is also what is stored: "3b" is kept as version 3, and F200T1L1 ends in 1
  // and 0 because it loses data and so is not selected.
  EXPECT_EQ(StoredLines(), (std::vector<std::pair<std::string, std::string>>{
                               {"F100T1L1", "2\t1767225600\tBuild 2\t2\t0\t1"},
                               {"F200T1L1", "3\t1767225600\tBuild 3b\t2\t1\t0"}}));
  EXPECT_EQ(m_updates.GetPublishTimestamp(L"F100T1L1"), 1767225600u);
  CQORTimeStamp stamp;
  // The time stamp is saved once the list has been handled; IsServerCallNeeded counts its twelve
  // hours from it.
  EXPECT_TRUE(CPreferences::GetInstance()->GetUpdatesTimeStamp(stamp));
}

// The installed build is the build number's leading digits, also when
// characters outside the Basic Multilingual Plane follow them.
TEST_F(UpdateManagerTest, AnInstalledBuildIsReadUpToItsFirstOtherCharacter) {
  AddGame("F600T1L1", "4\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  AddGame("F700T1L1", "5\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
  WriteCatalogue({{"updates", {Update("F600T1L1", "5"), Update("F700T1L1", "5")}}});
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  ASSERT_EQ(m_updates.GetUpdateListFromServer(true, false), S_OK);
  ASSERT_TRUE(WaitForNotifications(1));
  // F600T1L1 reads as build 4, below the offered 5, and stays. F700T1L1 reads as 5 and drops out,
  // since an equal build is no update.
  EXPECT_EQ(States(), (std::vector<std::string>{"F600T1L1 1"}));
}

TEST_F(UpdateManagerTest, AReplyWithoutErrorsWritesNoErrorEvent) {
  WriteCatalogue({{"updates", {Update("F100T1L1", "2")}}});
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  test::SystemLogCapture log;
  ASSERT_EQ(m_updates.GetUpdateListFromServer(true, true), S_OK);
  ASSERT_TRUE(WaitForNotifications(1));
  EXPECT_FALSE(log.Contains("ERROR_MESSAGE"));
  // The second argument marks the request as the user's own, which adds the count; it follows the
  // list.
  EXPECT_EQ(m_journal.back(), "SetGameUpdateAvailable 1");
}

TEST_F(UpdateManagerTest, FailuresLeaveTheListAndTellTheUserOnlyWhenAsked) {
  struct Case {
    const char* switches;  // nullptr: no configuration item
    const char* logLine;
  };
  for (const Case& c : std::vector<Case>{
           {"?omit=updateList", "response did not include array"},
           {"?fault=500", "server returned fault 500"},
           {"?status=500", "service failed"},
           {nullptr, "InitWebserviceRequest failed"},
       }) {
    for (const bool user : {false, true}) {
      SCOPED_TRACE(std::string(c.logLine) + (user ? " user" : ""));
      // The local manager takes the singleton's place from the fixture's m_updates, once for each
      // combination of failure and caller.
      testing::SingletonTestAccess<CUpdateManager>::Reset();
      CUpdateManager updates;
      ASSERT_EQ(updates.Init(nullptr), S_OK);
      // The list starts with one kept entry while the store offers a different game, so a failed
      // reply taken for a good one would show in the items.
      StoreLine(L"F100T1L1", L"2\t5\tKept\t2\t0\t0");
      updates.ReloadUpdateListFromPersist();
      UseStore(c.switches);
      WriteCatalogue({{"updates", {Update("F200T1L1", "2")}}});
      // The journal is cleared so that the wait and the comparison below see only the calls of
      // this request.
      m_journal.clear();
      test::SystemLogCapture log;
      updates.GetUpdateListFromServer(true, user);
      ASSERT_TRUE(WaitForNotifications(1));
      EXPECT_TRUE(log.Contains(c.logLine)) << ::testing::PrintToString(log.Texts());
      ASSERT_EQ(updates.GetItems().size(), 1u);
      EXPECT_EQ(updates.GetItems().begin()->second.GetState(), 0);
      // Even a failure sends the unchanged list to the page, and the user's error code comes after
      // it.
      Journal expected{"SetGameUpdates " + m_page.gameUpdates.dump()};
      if (user) expected.push_back("SetGameUpdateError 299");
      EXPECT_EQ(m_journal, expected);
      EXPECT_EQ(m_page.gameUpdates.size(), 1u);
    }
  }
}

TEST_F(UpdateManagerTest, NothingIsAskedForALimitedAccountOfflineOrWhenNotDue) {
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  m_client.limitedAccess = true;
  EXPECT_EQ(m_updates.GetUpdateListFromServer(true, true), S_FALSE);
  m_client.limitedAccess = false;
  m_network.connected = false;
  EXPECT_EQ(m_updates.GetUpdateListFromServer(true, true), S_FALSE);
  // A limited account and a missing connection end the call before the page hears anything, unlike
  // the case below, where the list is merely not due.
  EXPECT_TRUE(m_journal.empty());
  m_network.connected = true;
  CQORTimeStamp now;
  CQORTimeUtils::GetUTCAsTimestamp(now);
  CPreferences::GetInstance()->SetUpdatesTimeStamp(now);
  // With false as the first argument the time stamp decides. It was set just now, so no request
  // goes out, but the page still gets the current list.
  EXPECT_EQ(m_updates.GetUpdateListFromServer(false, true), S_FALSE);
  // The user-initiated flag of this call is not taken: no count.
  EXPECT_EQ(m_journal, (Journal{"SetGameUpdates []"}));
  EXPECT_TRUE(UpdateListCalls().empty());
}

// F300T1L1 fails on its four fields. The lower-case id and the two stamp names have well-formed
// lines, so their names alone must keep them out.
TEST_F(UpdateManagerTest, TheStoredListLoadsOnlyWellFormedUpperCaseEntries) {
  StoreLine(L"F100T1L1", L"2\t5\t...\t2\t0\t2");
  StoreLine(L"F200T1L1", L"2\t5\tFive fields\t2\t0");
  StoreLine(L"F300T1L1", L"2\t5\tFour\t2");
  StoreLine(L"f100t1l1", L"2\t5\tLower\t2\t0\t0");
  StoreLine(L"LastUpdate", L"2\t5\tStamp\t2\t0\t0");
  StoreLine(L"serverTimestamp", L"2\t5\tStamp\t2\t0\t0");
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  m_updates.ReloadUpdateListFromPersist();
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 2", "F200T1L1 0"}));
  EXPECT_TRUE(m_updates.GetItems().at(L"F100T1L1").GetDescription().IsEmpty());
}

TEST_F(UpdateManagerTest, ShutdownDropsTheSelectionAndKeepsADownloadAcrossARestart) {
  StoreLine(L"F100T1L1", L"2\t5\tSelected\t2\t0\t1");
  StoreLine(L"F200T1L1", L"2\t5\tLoading\t2\t0\t2");
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  // The stored list is loaded at this point, once the games are known.
  m_updates.OnGameDBInitialized();
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 1", "F200T1L1 2"}));
  // The manager shuts down while the database is still running. State 1 is a choice not yet acted
  // on and is stored as 0; state 2 is a running download and must survive.
  ASSERT_EQ(m_updates.Shutdown(), S_OK);
  m_db.Shutdown();

  // A new run over the files on disk.
  StopPreferences();
  Restart();
  StartPreferences();
  // m_db still exists but is shut down, so its slot is cleared for the database of the second run.
  testing::SingletonTestAccess<CGameDB>::Reset();
  CGameDB db;
  ASSERT_EQ(db.Init(nullptr), S_OK);
  for (const char* id : {"F100T1L1", "F200T1L1"}) {
    auto record = std::make_unique<CGameEntry>(GAME_STATE_INSTALLED);
    record->SetGameId(CStringW(id));
    record->SetBuildNumber(L"1");
    ASSERT_EQ(db.InsertGameEntry(CStringW(id), record), S_OK);
  }
  testing::SingletonTestAccess<CUpdateManager>::Reset();
  CUpdateManager next;
  ASSERT_EQ(next.Init(nullptr), S_OK);
  next.OnGameDBInitialized();
  std::vector<std::string> states;
  for (const auto& [id, item] : next.GetItems()) {
    states.push_back(test::Utf8(item.GetWrapId()) + " " + std::to_string(item.GetState()));
  }
  EXPECT_EQ(states, (std::vector<std::string>{"F100T1L1 0", "F200T1L1 2"}));
  db.Shutdown();
  testing::SingletonTestAccess<CGameDB>::Reset();
  // TearDown shuts m_db down again, so it is brought back up after the second database has given
  // up the slot.
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
}

TEST_F(UpdateManagerTest, ALimitedAccountLoadsNoStoredList) {
  StoreLine(L"F100T1L1", L"2\t5\tSelected\t2\t0\t1");
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  m_client.limitedAccess = true;
  m_updates.OnGameDBInitialized();
  EXPECT_TRUE(m_updates.GetItems().empty());
  // Besides having no items, the manager does not count as loaded, so an empty list for a limited
  // account can be told from one that was read.
  EXPECT_FALSE(m_updates.IsLoaded());
}

TEST_F(UpdateManagerTest, AnInstalledBuildDropsOrResetsTheEntry) {
  struct Case {
    std::uint32_t installed;
    bool skipCheck;
    std::vector<std::string> states;
  };
  // The stored update is version 5. Installing 4 leaves it on offer but resets its selection from
  // 1 to 0; installing 5 or 6 drops it. With the version check skipped, even build 1 drops it.
  for (const Case& c : std::vector<Case>{
           {4, false, {"F100T1L1 0"}}, {5, false, {}}, {6, false, {}}, {1, true, {}}}) {
    SCOPED_TRACE(std::to_string(c.installed) + (c.skipCheck ? " skip" : ""));
    {
      // The handle is confined to this block, so it is closed before the preferences are started
      // again.
      ScopedDataHandle client(ePersistentDataType_ClientData);
      client->SetBooleanValue(CStringW(c_skipGameUpdateVersionCheck), c.skipCheck);
    }
    StartPreferences();
    testing::SingletonTestAccess<CUpdateManager>::Reset();
    CUpdateManager updates;
    ASSERT_EQ(updates.Init(nullptr), S_OK);
    StoreLine(L"F100T1L1", L"5\t5\tFive\t2\t0\t1");
    updates.ReloadUpdateListFromPersist();
    m_journal.clear();
    // The records reach the manager through the catalogue's update seam.
    ASSERT_EQ(GetGameUpdateServices(), static_cast<IGameUpdateServices*>(&updates));
    GetGameUpdateServices()->OnGameInstalled(L"F100T1L1", c.installed);
    std::vector<std::string> states;
    for (const auto& [id, item] : updates.GetItems()) {
      states.push_back(test::Utf8(item.GetWrapId()) + " " + std::to_string(item.GetState()));
    }
    EXPECT_EQ(states, c.states);
    // The change must reach the store as well, or a dropped entry would return at the next load.
    EXPECT_EQ(StoredLines().size(), c.states.size());
    ASSERT_EQ(m_journal.size(), 1u);
    // A game without an entry changes nothing, so the page is not told a second time.
    updates.OnGameInstalled(L"F777T1L1", 1);
    EXPECT_EQ(m_journal.size(), 1u);
  }
}

TEST_F(UpdateManagerTest, TheListIsDueAfterTwelveHours) {
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  EXPECT_TRUE(m_updates.IsServerCallNeeded());  // no stamp
  g_now = 1767225600;
  // The clock is replaced before the stamp is taken, so the stamp and the later checks share one
  // time line.
  testing::SetTimeOfDaySourceForTesting(&FixedNow);
  CQORTimeStamp stamp;
  CQORTimeUtils::GetUTCAsTimestamp(stamp);
  CPreferences::GetInstance()->SetUpdatesTimeStamp(stamp);
  // 43200 seconds are 12 * 60 * 60. Exactly twelve hours is not yet due; one second more is.
  g_now += 43200;
  EXPECT_FALSE(m_updates.IsServerCallNeeded());
  g_now += 1;
  EXPECT_TRUE(m_updates.IsServerCallNeeded());
  CPreferences::GetInstance()->SetAutoGameUpdates(false);
  EXPECT_FALSE(m_updates.IsServerCallNeeded());
  CPersistenceManager::GetInstance()->DeleteDataHandle(ePersistentDataType_UpdateData);
  // With automatic updates off, the list does not become due even when the stored update data is
  // gone.
  EXPECT_FALSE(m_updates.IsServerCallNeeded());
}

TEST_F(UpdateManagerTest, TheCountIncludesHiddenEntries) {
  AddGame("F600T1L1", "1", GAME_STATE_DOWNLOADING);
  StoreLine(L"F100T1L1", L"2\t5\tShown\t2\t0\t0");
  StoreLine(L"F200T1L1", L"2\t5\tLoading\t2\t0\t2");
  StoreLine(L"F600T1L1", L"2\t5\tNot installed\t2\t0\t0");
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  m_updates.ReloadUpdateListFromPersist();
  // The count covers the whole map, although only F100T1L1 may be shown: F200T1L1 is downloading
  // and the game of F600T1L1 is not installed.
  EXPECT_EQ(m_updates.GetUpdateCount(), 3u);
  m_updates.SendUpdateNotification(true);
  std::vector<bool> shown;
  for (const json& row : m_page.gameUpdates) shown.push_back(row["displayable"]);
  EXPECT_EQ(shown, (std::vector<bool>{true, false, false}));
}

TEST_F(UpdateManagerTest, SelectionUndoAndRemovalFollowThePage) {
  StoreLine(L"F100T1L1", L"2\t5\tOne\t2\t0\t0");
  StoreLine(L"F200T1L1", L"2\t5\tTwo\t2\t0\t1");
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  m_updates.ReloadUpdateListFromPersist();
  // The page sends its complete selection, so an entry it does not name loses its own: F200T1L1
  // goes from 1 to 0.
  m_updates.QueueUpdatesForDownload({"F100T1L1"});
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 1", "F200T1L1 0"}));
  // Either id is enough: the first has no entry here, but the second is selected.
  EXPECT_TRUE(m_updates.IsRunningGameSelected(L"F999T1L1", L"F100T1L1"));
  EXPECT_FALSE(m_updates.IsRunningGameSelected(L"F200T1L1", L""));
  // Undo clears the selection and does not bring back the earlier one, so F200T1L1 stays at 0.
  m_updates.UndoOnUpdatesAccepted();
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 0", "F200T1L1 0"}));
  m_updates.DeleteUpdate("F200T1L1");
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 0"}));
  EXPECT_EQ(StoredLines().size(), 1u);
}

TEST_F(UpdateManagerTest, OverlappingRequestsAreEachAnswered) {
  WriteCatalogue({{"updates", {Update("F100T1L1", "2")}}});
  // The delay keeps the first request open while the second is made.
  UseStore("?delay=0.3");
  ASSERT_EQ(m_updates.Init(nullptr), S_OK);
  ASSERT_EQ(m_updates.GetUpdateListFromServer(true, false), S_OK);
  ASSERT_EQ(m_updates.GetUpdateListFromServer(true, true), S_OK);
  ASSERT_TRUE(WaitForNotifications(2));
  // The second call is neither merged with the first nor refused, and handling the same reply
  // twice still leaves a single entry.
  EXPECT_EQ(UpdateListCalls().size(), 2u);
  EXPECT_EQ(States(), (std::vector<std::string>{"F100T1L1 1"}));
}

}  // namespace
}  // namespace qor
