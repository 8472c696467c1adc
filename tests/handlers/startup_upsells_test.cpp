// The start-up sequence's store promotions against the demo store on
// 127.0.0.1: the real start-up handler, controller (its handlers' worker and a
// recording page invoker), game database, web-service manager and versioned
// database file. The client is a recording fake.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/time.h"
#include "core/timed_callback.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "handlers/startup_handler.h"
#include "handlers/upsells.h"
#include "ipc/client_services.h"
#include "net/web_service_manager.h"
#include "platform/main_loop.h"
#include "storage/account.h"
#include "storage/game_row.h"
#include "storage/preferences.h"
#include "storage/upsell_item.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/fake_network.h"
#include "support/main_thread_drain.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

using test::FakeNetwork;

// --- the ordering -----------------------------------------------------------------

TEST(LesserCompare, IsAStrictWeakOrderingOverObjectsOfAnyShape) {
  // The entries cover ranked and unranked, named and unnamed, and empty objects. Two of them share
  // rank 2 and name "a" and differ only in wrappingID, so near-ties are compared too.
  const std::vector<json> objects = {
      {{"rank", 2}, {"gameName", "b"}, {"wrappingID", "A"}},
      {{"rank", 10}, {"gameName", "a"}, {"wrappingID", "B"}},
      {{"rank", 2}, {"gameName", "a"}, {"wrappingID", "C"}},
      {{"rank", 2}, {"gameName", "a"}, {"wrappingID", "D"}},
      {{"gameName", "a"}, {"wrappingID", "E"}},
      {{"rank", 5}, {"wrappingID", "F"}},
      {{"wrappingID", "G"}},
      json::object(),
      {{"rank", -1}, {"gameName", "z"}},
      {{"rank", "7"}, {"gameName", "q"}},  // a rank that is not a number counts as none
  };
  // Ten objects give a thousand triples, and each law of the ordering is checked over them.
  // Sorting with a comparison that breaks one of these laws is undefined behaviour, not merely a
  // wrong order.
  for (const json& a : objects) {
    EXPECT_FALSE(LesserCompare(a, a)) << a;
    for (const json& b : objects) {
      if (LesserCompare(a, b)) {
        EXPECT_FALSE(LesserCompare(b, a)) << a << " " << b;
      }
      for (const json& c : objects) {
        if (LesserCompare(a, b) && LesserCompare(b, c)) {
          EXPECT_TRUE(LesserCompare(a, c)) << a << " " << b << " " << c;
        }
        // The comparison has no equality of its own, so two objects count as equivalent when
        // neither precedes the other.
        const auto equivalent = [](const json& x, const json& y) {
          return !LesserCompare(x, y) && !LesserCompare(y, x);
        };
        // This law separates a weak ordering from a partial one. If an unranked object tied with
        // both rank 2 and rank 10, it would fail here, because 2 still precedes 10.
        if (equivalent(a, b) && equivalent(b, c)) {
          EXPECT_TRUE(equivalent(a, c)) << a << " " << b << " " << c;
        }
      }
    }
  }
  // Ranks compare as numbers; a ranked object precedes an unranked one.
  EXPECT_TRUE(LesserCompare(objects[0], objects[1]));
  // Both have rank 2, so the name decides: "a" comes before "b".
  EXPECT_TRUE(LesserCompare(objects[2], objects[0]));
  // Rank 10 still precedes an object with no rank at all, although both are named "a".
  EXPECT_TRUE(LesserCompare(objects[1], objects[4]));
}

TEST(UpsellRankFromText, ReadsSixtyFourBitsAndZeroForAnythingElse) {
  struct Case {
    const char* text;
    std::int64_t rank;
  };
  // 4294967295 does not fit a signed 32-bit integer, so a narrower parse would show. Leading
  // digits are enough ("12ab" gives 12), while a value one past the 64-bit maximum gives 0 and is
  // not clamped to the maximum.
  for (const Case& c :
       {Case{"2", 2}, Case{"4294967295", 4294967295LL}, Case{"-3", -3}, Case{"", 0}, Case{"x", 0},
        Case{"12ab", 12}, Case{"9223372036854775807", 9223372036854775807LL},
        Case{"9223372036854775808", 0}, Case{"99999999999999999999", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UpsellRankFromText(c.text), c.rank);
  }
}

// --- the start-up step ------------------------------------------------------------

constexpr char kFirst[] = "F300T1L1";
constexpr char kSecond[] = "F301T1L1";
constexpr char kThird[] = "F302T1L1";

// Gives each test a folder under its own name, emptied first so that files of an earlier run
// cannot leak in. It asks for the current test, so it may be called only while one is running; the
// fixture's constructor qualifies.
fs::path UpsellsTestRoot() {
  const fs::path root = test::TestHome() / "upsells" /
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(root);
  fs::create_directories(root / "store");
  return root;
}

// The store's promotions: kFirst ranked 10, kSecond ranked 2, kThird 5.
fs::path UpsellsWriteStore(const fs::path& root) {
  // The file order (ranks 10, 2, 5) differs from the rank order, so a list sent unsorted would be
  // noticed. The first name carries characters that need escaping, and the three
  // collector's-edition values differ in spelling.
  const json catalogue = {
      {"games", json::array({
                    {{"wrappingID", kFirst},
                     {"name", "First & <b>one</b>"},
                     {"upsell", {{"upsell_rank", 10}, {"isCollectorsEdition", "yes"}}}},
                    {{"wrappingID", kSecond},
                     {"name", "Second"},
                     {"upsell", {{"upsell_rank", 2}, {"isCollectorsEdition", "Yes"}}}},
                    {{"wrappingID", kThird},
                     {"name", "Third"},
                     {"upsell", {{"upsell_rank", 5}, {"isCollectorsEdition", "true"}}}},
                })}};
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its folder is handed on.
  std::ofstream(root / "store" / "store.json") << catalogue.dump();
  return root / "store";
}

class StartupUpsellsTest : public test::EventStoreTest {
 protected:
  // Members are built in the order they are declared, so m_root must stay declared before m_store:
  // the catalogue is written below the root before the demo store is given its folder.
  StartupUpsellsTest() : m_root(UpsellsTestRoot()), m_store(UpsellsWriteStore(m_root)) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    CUpsellItem::ResetLocaleForTesting();
    SetClientValue(L"SiteID", L"1");
    SetClientValue(L"LangID", L"1");
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    ASSERT_EQ(m_account.Init(nullptr), S_OK);
    // The address holds an ampersand and an apostrophe, so missing or doubled escaping would show
    // in the parameters the store logs.
    m_account.Login(L"a&b'c@example.com", L"token", L"1", L"refresh", L"2");
    // Creates the first CConfig; until this call m_config is null. It comes before the event log,
    // controller, database and web services are started.
    UseGameService("");
    ASSERT_EQ(m_events.Init(), S_OK);
    m_controller.set_js_invoker(&m_page);
    m_controller.Init();
    ASSERT_EQ(m_db.Init(&m_controller), S_OK);
    ASSERT_EQ(m_services.Init(), S_OK);
  }
  // The web services stop first and the main-thread queue is drained next, while the controller,
  // database and page invoker that a late completion may use are still up.
  void TearDown() override {
    m_services.Shutdown();
    test::DrainMainThreadQueue();
    m_controller.Shutdown();
    m_db.Shutdown();
    m_events.Shutdown();
    m_timers.Shutdown();
    testing::SetConfigFileForTesting({});
    CUpsellItem::ResetLocaleForTesting();
  }

  void UseGameService(const std::string& switches) {
    std::string address = m_store.address() + "/xmlrpc" + switches;
    std::string escaped;
    // The address becomes XML text, so a switch string with several parameters needs each
    // ampersand written as an entity, or the file would not parse.
    for (char c : address) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    const fs::path file = m_root / "config.xml";
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << escaped << "</GameService></Webservices><Urls><ShoppingCart>"
                        << "http://cart.example/buy</ShoppingCart></Urls></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    // The old configuration is destroyed and the singleton reset before another is built, so tests
    // can call this again midway to change the store's switches.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // Sets the freshness stamp `age` seconds back from now.
  void StampAge(int age) {
    CQORTimeStamp stamp;
    CQORTimeUtils::GetUTCAsTimestamp(stamp);
    stamp.time.tm_sec -= age;
    // Called for its side effect: it brings the out-of-range seconds back into a valid date in
    // place. With an age of 43201 at 12:00:00, tm_sec becomes -43201 and the result is 23:59:59 on
    // the day before.
    timegm(&stamp.time);
    ASSERT_TRUE(CPreferences::GetInstance()->SetUpsellTimeStamp(stamp));
  }

  std::vector<json> UpsellCalls() const {
    std::vector<json> calls;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      // The key is tested first because reading a missing key of a const JSON object is undefined;
      // log entries without a call are passed over.
      if (entry.contains("call") && entry["call"]["method"] == "qxs.getUpsellList") {
        calls.push_back(entry["call"]["params"]);
      }
    }
    return calls;
  }
  // The "upsells" of every "set_upsells" sent so far.
  std::vector<json> Sent() const {
    // Reads the whole history of page messages each time and removes nothing, so callers compare
    // counts or take the last list.
    std::vector<json> lists;
    for (const std::string& text : m_page.texts) {
      const json message = json::parse(text);
      if (message.value("action", "") == "set_upsells")
        lists.push_back(message["params"]["upsells"]);
    }
    return lists;
  }
  bool WaitForSent(std::size_t count) {
    // Returns false if the time runs out. A count already passed is accepted, so a test that needs
    // an exact number must check it afterwards.
    return platform::RunMainLoopUntil([&] { return Sent().size() >= count; }, 30s);
  }
  static std::vector<std::string> Ids(const json& list) {
    std::vector<std::string> ids;
    for (const json& object : list) ids.push_back(object.value("wrappingID", ""));
    return ids;
  }
  // Runs the step once against the store and waits for its list.
  json RunFromStore() {
    // Counting first keeps a list from an earlier run from being taken for this one's. The wait is
    // for a list, not for a store call, so this also serves runs answered from the database. On a
    // timeout the expectation fails and the previous list, or null, is returned.
    const std::size_t before = Sent().size();
    m_handler.GetUpsells();
    EXPECT_TRUE(WaitForSent(before + 1));
    return Sent().empty() ? json() : Sent().back();
  }
  void WriteGameRow(const char* id, const std::map<std::string, std::string>& values) {
    CGame row(id);
    for (const auto& [key, value] : values) row.AddOrUpdateValue(key.c_str(), value);
    ASSERT_EQ(m_database.Save(row), S_OK);
  }
  std::unique_ptr<CEntity> GameRow(const char* id) {
    CGame key(id);
    return m_database.SelectByKey(key);
  }

  fs::path m_root;
  test::DemoStore m_store;
  test::Journal m_journal;
  FakeNetwork m_network;
  test::FakeCatalogueClient m_client{m_journal};
  test::RecordingInvoker m_page;
  // Each reset guard is declared just ahead of its singleton, so it is built before the object and
  // destroyed after it.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  std::unique_ptr<CConfig> m_config;
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
  testing::ScopedSingletonReset<CWebServiceManager> m_servicesReset;
  CWebServiceManager m_services;
  testing::ScopedSingletonReset<TaskManager> m_tasksReset;
  DefaultController m_controller;
  // Holds a pointer to m_controller, so it is declared after it and destroyed first.
  StartupHandler m_handler{&m_controller};
};

TEST_F(StartupUpsellsTest, AStoreCallIsStoredReloadedAndSentInRankOrder) {
  const json sent = RunFromStore();
  // Ranks 2, 5 and 10, lowest first.
  EXPECT_EQ(Ids(sent), (std::vector<std::string>{kSecond, kThird, kFirst}));
  ASSERT_EQ(sent.size(), 3u);
  const json& first = sent[2];
  EXPECT_EQ(first["siteID"], "1");
  EXPECT_EQ(first["rank"], 10);
  EXPECT_EQ(first["gameName"], "First &amp; &#60;b&#62;one&#60;/b&#62;");
  EXPECT_EQ(first["shoppingCartURL"], "http://cart.example/buy");
  EXPECT_EQ(first["npv1"], "demo-1");
  EXPECT_EQ(first["extData"], std::string("upsell-") + kFirst);
  EXPECT_EQ(first["desc"], "A demo game");
  // "isCollectorsEdition": exactly "yes" is a collector's edition.
  EXPECT_EQ(first["isCollectors"], true);
  EXPECT_EQ(sent[0]["isCollectors"], false);  // "Yes"
  EXPECT_EQ(sent[1]["isCollectors"], false);  // "true"
  // Nothing played yet: "NULL"; the e-mail reaches the store escaped once.
  const std::vector<json> calls = UpsellCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Comparing the whole array fixes the order and the types as well: the ids must arrive as
  // numbers, not text.
  EXPECT_EQ(calls[0], json({"NULL", 1, 1, 2, "a&b'c@example.com"}));
}

TEST_F(StartupUpsellsTest, TheStampDecidesBetweenTheStoreAndTheDatabase) {
  // Fills the table first, since with no stored rows even a fresh stamp leads to a store call.
  RunFromStore();
  struct Case {
    int age;
    std::size_t calls;  // store calls made by this run
  };
  // The limit is twelve hours, 43200 seconds: a stamp exactly that old is still fresh, and one
  // second more calls the store.
  for (const Case& c : {Case{43200, 0}, Case{43201, 1}, Case{10, 0}}) {
    SCOPED_TRACE(c.age);
    StampAge(c.age);
    const std::size_t before = UpsellCalls().size();
    const json sent = RunFromStore();
    EXPECT_EQ(Ids(sent), (std::vector<std::string>{kSecond, kThird, kFirst}));
    EXPECT_EQ(UpsellCalls().size(), before + c.calls);
  }
}

TEST_F(StartupUpsellsTest, AFreshStampOverAnEmptyTableCallsTheStore) {
  StampAge(0);
  const json sent = RunFromStore();
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(UpsellCalls().size(), 1u);
}

TEST_F(StartupUpsellsTest, NothingHappensOfflineForALimitedAccountOrWhenSwitchedOff) {
  struct Case {
    const char* name;
    bool connected;
    bool limited;
    bool shown;
  };
  for (const Case& c : {Case{"offline", false, false, true}, Case{"limited", true, true, true},
                        Case{"switched off", true, false, false}}) {
    SCOPED_TRACE(c.name);
    m_network.connected = c.connected;
    m_client.limitedAccess = c.limited;
    {
      auto data = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
      data->SetBooleanValue(CStringW(L"UpsellFlag"), c.shown);
      data->Release();
    }
    // Preferences are started again after the flag is written, so that the step sees the new
    // value.
    StartPreferences();
    m_handler.GetUpsells();
    // No list is expected, so there is nothing to wait for. The queue is drained instead, and both
    // records must be empty over all the cases run so far.
    test::DrainMainThreadQueue();
    EXPECT_TRUE(UpsellCalls().empty());
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(StartupUpsellsTest, GamesEverInstalledOrNotWantedAreLeftOut) {
  {
    auto installs = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
    auto game = Manager().OpenChildHandle(installs, CStringW(kThird), false);
    game->SetStringValue(CStringW(L"GamePath00"), CStringW(L"/games"));
    game->Release();
    installs->Release();
  }
  m_db.Populate(false);
  WriteGameRow(kFirst, {{"notInterested", "true"}});
  // An explicit "false" does not exclude a game, and the row's own values travel with the
  // promotion.
  WriteGameRow(kSecond, {{"notInterested", "false"}, {"npi", "page7"}});
  const json sent = RunFromStore();
  EXPECT_EQ(Ids(sent), std::vector<std::string>{kSecond});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["npi"], "page7");
  EXPECT_EQ(sent[0]["notInterested"], "false");
  // The stored rows keep what the promotion actions wrote.
  const std::unique_ptr<CEntity> first = GameRow(kFirst);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetValue("notInterested"), "true");
  // The row written above had no npv1, so this value came with the store's reply: a promotion that
  // is left out of the list still updates its game row.
  EXPECT_EQ(first->GetValue("npv1"), "demo-1");
}

TEST_F(StartupUpsellsTest, AFailedReplySendsTheRowsOfAnEarlierRun) {
  RunFromStore();
  // A fault reply is a call that worked: its missing "games" is logged.
  for (const char* switches : {"?omit=games", "?fault=500"}) {
    SCOPED_TRACE(switches);
    UseGameService(switches);
    // Without an expired stamp the run would be answered from the database, and the failing reply
    // would never be asked for.
    StampAge(43201);
    const json sent = RunFromStore();
    EXPECT_EQ(Ids(sent), (std::vector<std::string>{kSecond, kThird, kFirst}));
  }
}

TEST_F(StartupUpsellsTest, ANewListReplacesTheLocalesRows) {
  RunFromStore();
  // "old" differs from the "demo-1" the store supplies, so the check at the end shows that the row
  // of a game missing from the new list was not rewritten.
  WriteGameRow(kFirst, {{"npi", "page1"}, {"notInterested", "no"}, {"npv1", "old"}});
  // The store's next list holds only kSecond: the other promotion rows go,
  // the game rows stay with what the promotion actions wrote.
  const json catalogue = {
      {"games", json::array({{{"wrappingID", kSecond}, {"upsell", {{"upsell_rank", 4}}}}})}};
  std::ofstream(m_root / "store" / "store.json") << catalogue.dump();
  StampAge(43201);
  const json sent = RunFromStore();
  EXPECT_EQ(Ids(sent), std::vector<std::string>{kSecond});
  ASSERT_EQ(sent.size(), 1u);
  // The first list gave this game rank 2, so 4 proves its promotion row was replaced and not
  // merely kept.
  EXPECT_EQ(sent[0]["rank"], 4);
  CUpsellItem all;
  EXPECT_EQ(m_database.SelectAll(all).size(), 1u);
  const std::unique_ptr<CEntity> first = GameRow(kFirst);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetValue("npi"), "page1");
  EXPECT_EQ(first->GetValue("notInterested"), "no");
  EXPECT_EQ(first->GetValue("npv1"), "old");
}

TEST_F(StartupUpsellsTest, TwoRunsBackToBackEachSendTheirListOnce) {
  // The delay makes the store slow to answer, and both runs are started before the main loop is
  // served.
  UseGameService("?delay=1");
  m_handler.GetUpsells();
  m_handler.GetUpsells();
  ASSERT_TRUE(WaitForSent(2));
  // The wait accepts two or more lists, so anything still queued is handled before the exact count
  // is checked.
  test::DrainMainThreadQueue();
  const std::vector<json> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const json& list : sent) {
    EXPECT_EQ(Ids(list), (std::vector<std::string>{kSecond, kThird, kFirst}));
  }
  EXPECT_EQ(UpsellCalls().size(), 2u);
}

}  // namespace
}  // namespace qor
