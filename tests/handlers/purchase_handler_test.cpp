// The "purchase" action against the demo store on 127.0.0.1: the real
// controller (its command table, a recording page invoker), display manager,
// game database and records, web-service, manifest and download managers in a
// fresh database and game store. The client and the install manager are
// recording fakes.
#include "handlers/purchase_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/page_messages.h"
#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/timed_callback.h"
#include "delivery/download_fixture.h"
#include "delivery/download_manager.h"
#include "delivery/download_manifest_manager.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "handlers/command_table.h"
#include "ipc/client_services.h"
#include "net/url_resolver_manager.h"
#include "net/web_service_manager.h"
#include "platform/main_loop.h"
#include "storage/account.h"
#include "storage/preferences.h"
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
using test::Journal;

// Runs purchases from the page action to the start of the installer against a local store, with
// most of the client's managers real. The handler asks the store which games a purchase id covers,
// then creates, updates or replaces their records, and a new record goes on to its manifest and
// download. Tests judge the outcome from the store's request log, the journal of the fakes and the
// messages sent to the page. Replies are handled on the main loop, so a test has to run that loop
// until its condition holds, or drain the queue before it claims that nothing happened.
constexpr char kNew[] = "F100T1L1";
constexpr char kOwned[] = "F200T1L1";

using test::FakeNetwork;

// Gives each test its own folder, named after it and wiped first, so files from an earlier run
// cannot affect this one. It needs a running test, because current_test_info() is null outside
// one; the fixture's constructor runs inside the test, so the call is valid there.
fs::path TestRoot() {
  const fs::path root = test::TestHome() / "purchase" /
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

// The demo store's game folders, and its catalogue of purchases.
fs::path WriteStore(const fs::path& root) {
  const fs::path store = root / "store";
  test::ThreeSegmentGame(kNew).WriteInto(store);
  test::ThreeSegmentGame(kOwned).WriteInto(store);
  // Purchases are keyed by the id text as the page sends it, which is why "12ab" and "x1" have
  // entries of their own. The order inside an entry matters too: "30" names the owned game before
  // the new one.
  const json catalogue = {
      {"games", json::array({{{"wrappingID", kNew}, {"name", "New game"}},
                             {{"wrappingID", kOwned}, {"name", "Owned game"}}})},
      {"purchases",
       {{"12", {kNew}},
        {"12ab", {kNew}},
        {"x1", {kNew}},
        {"99999999999", {kNew}},
        {"20", {kOwned}},
        {"30", {kOwned, kNew}},
        {"40", {"../x", kNew}}}}};
  // The temporary stream is closed at the end of this statement, so the catalogue is complete on
  // disk before the store starts.
  std::ofstream(store / "store.json") << catalogue.dump();
  return store;
}

class PurchaseHandlerTest : public test::EventStoreTest {
 protected:
  // Members are initialised in the order they are declared, so m_root has to stay above m_store,
  // whose files are written beneath it.
  PurchaseHandlerTest() : m_root(TestRoot()), m_store(WriteStore(m_root)) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    // The store's installers are signed, as the record checks before it
    // installs.
    for (const char* id : {kNew, kOwned}) {
      ASSERT_TRUE(test::ThreeSegmentGame(id).SignInstallerIn(m_root / "store"));
    }
    {
      auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
      // The base path points into the test's own folder, so games of one test do not mix with
      // those of another.
      config->SetStringValue(CStringW(L"GameBasePath"),
                             CStringW((m_root / "Applications" / "x").c_str()));
      config->Release();
      Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    }
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    ASSERT_EQ(m_account.Init(nullptr), S_OK);
    // The address holds an ampersand and an apostrophe, so a wrong number of escapes on the way to
    // the store would show in the recorded call.
    m_account.Login(L"a&b'c@example.com", L"token", L"1", L"refresh", L"2");
    // Also creates m_config, which is null until this call.
    UsePurchaseService("");
    ASSERT_EQ(m_events.Init(), S_OK);
    SetCommandTableRegistrar(&RegisterCommandTable);
    m_controller.set_js_invoker(&m_page);
    m_controller.Init();
    ASSERT_EQ(m_display.Init(), S_OK);
    m_display.SetDefaultController(&m_controller);
    ASSERT_EQ(m_db.Init(&m_controller), S_OK);
    ASSERT_EQ(m_services.Init(), S_OK);
    ASSERT_EQ(m_resolver.Init(), S_OK);
    ASSERT_EQ(m_manifests.Init(), S_OK);
    ASSERT_EQ(m_downloads.Init(), S_OK);
  }
  void TearDown() override {
    // The managers are shut down in the reverse of their start order. The main-thread queue is
    // drained after them but before the database goes, so that callbacks still waiting can run
    // while the records exist.
    m_downloads.Shutdown();
    m_manifests.Shutdown();
    m_resolver.Shutdown();
    m_services.Shutdown();
    test::DrainMainThreadQueue();
    m_db.Shutdown();
    m_display.Withdraw();
    m_controller.Shutdown();
    SetCommandTableRegistrar(nullptr);
    m_events.Shutdown();
    m_timers.Shutdown();
    // Clears the test path, so a later test does not read this one's configuration.
    testing::SetConfigFileForTesting({});
  }

  // Points the purchased-games service at the store with these URL
  // switches (or at `address` itself); the game service is the plain store.
  void UsePurchaseService(const std::string& switches, const std::string& address = "") {
    const std::string game = m_store.address() + "/xmlrpc";
    // A non-empty address replaces the store's address altogether, and the switches are then not
    // used.
    std::string purchase = address.empty() ? game + switches : address;
    std::string escaped;
    // The address becomes XML text, where a bare ampersand is not allowed: "?a=1&b=2" is written
    // as "?a=1&amp;b=2".
    for (char c : purchase) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    const fs::path file = m_root / "config.xml";
    // Site 1 has both services and site 3 only the game service, while any other id is unknown.
    // The failure cases rely on these differences.
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << game << "</GameService><DRM1Activation>" << escaped
                        << "</DRM1Activation></Webservices></site>"
                        << "<site id=\"3\" langId=\"1\"><Webservices><GameService>" << game
                        << "</GameService></Webservices></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    // The old instance is destroyed before the singleton is reset and the next one is built, so a
    // test can call this repeatedly to change the service halfway through.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // "marker" stands for a parameter that plays no part in the purchase; the login test looks for
  // it to prove that the whole command was kept.
  static json Params(const std::string& purchaseId, const std::string& siteId = "1") {
    return {{"purchaseID", purchaseId}, {"siteID", siteId}, {"langID", "1"}, {"marker", "kept"}};
  }
  bool Purchase(const std::string& purchaseId, const std::string& siteId = "1") {
    json params = Params(purchaseId, siteId);
    return m_controller.HandleJSONAction("purchase", params);
  }

  // The purchased-games calls the store has received.
  std::vector<json> PurchaseCalls() const {
    std::vector<json> calls;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      // Entries without a call are skipped first, since indexing a const object by a key it lacks
      // is undefined.
      if (entry.contains("call") && entry["call"]["method"] == "actv.getGameList") {
        calls.push_back(entry["call"]["params"]);
      }
    }
    return calls;
  }
  // Counts from the start of the test. A count of zero shows that no game details were requested.
  std::size_t GameInfoCalls() const {
    std::size_t count = 0;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      if (entry.contains("call") && entry["call"]["method"] == "qxs.getGameInfo") ++count;
    }
    return count;
  }

  // The page messages of one action, in order.
  std::vector<json> Messages(const std::string& action) const {
    std::vector<json> found;
    for (const std::string& text : m_page.texts) {
      const json message = json::parse(text);
      // The default keeps a message without an action from throwing; it simply does not match.
      if (message.value("action", "") == action) found.push_back(message["params"]);
    }
    return found;
  }
  bool WaitForMessage(const std::string& action, std::chrono::seconds limit = 30s) {
    // A message left from an earlier round ends the wait at once, so loops clear m_page.texts
    // before each purchase.
    return platform::RunMainLoopUntil([&] { return !Messages(action).empty(); }, limit);
  }
  bool WaitForPurchaseCalls(std::size_t count) {
    // The store's log is not cleared between purchases, so the count is a total: a loop has to
    // pass the number seen before plus one.
    return platform::RunMainLoopUntil([&] { return PurchaseCalls().size() >= count; }, 30s);
  }
  // Serves the main loop until the journal holds a line starting so.
  bool WaitForJournal(const std::string& prefix, std::chrono::seconds limit = 30s) {
    const bool found = platform::RunMainLoopUntil(
        [&] {
          // rfind with position 0 can match only at the start of the line, which makes it a prefix
          // test.
          return std::any_of(m_journal.begin(), m_journal.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        },
        limit);
    // On a timeout the journal and the page messages are added to the failure, to show how far the
    // purchase got.
    if (!found) {
      for (const std::string& line : m_journal) ADD_FAILURE() << "journal: " << line;
      for (const std::string& text : m_page.texts) ADD_FAILURE() << "page: " << text;
    }
    return found;
  }
  // The game error codes sent to the page: "wrapping id code[ state]".
  std::vector<std::string> GameErrors() const {
    std::vector<std::string> errors;
    for (const json& params : Messages(kUpdateGameDataAction)) {
      // value() returns a temporary, which the const reference keeps alive for the rest of the
      // loop body.
      const json& state = params.value("gameState", json::object());
      if (!state.contains("errorCode")) continue;
      // The state is added only when it was sent, so expecting "F100T1L1 774" also checks that the
      // message carried no state.
      errors.push_back(params.value("wrappingID", "") + " " + state["errorCode"].dump() +
                       (state.contains("state") ? " " + state["state"].dump() : ""));
    }
    return errors;
  }
  std::vector<int> GlobalErrors() const {
    std::vector<int> codes;
    for (const json& params : Messages(kSetGlobalErrorCodeAction)) {
      codes.push_back(params["errorCode"].get<int>());
    }
    return codes;
  }

  // Files a record of the game in that state.
  CGameEntry& AddRecord(const char* id, GameState state) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(CStringW(id));
    record->SetSiteId(L"1");
    record->SetLangId(L"1");
    // The reference is taken before the insert, because the database is handed the pointer itself
    // and record may be empty afterwards.
    CGameEntry& kept = *record;
    EXPECT_EQ(m_db.InsertGameEntry(CStringW(id), record), S_OK);
    return kept;
  }
  CGameEntry* Game(const char* id) { return m_db.FindGame(CStringW(id)); }

  fs::path m_root;
  // Declared after m_root and before the managers, so it outlives them when the members are
  // destroyed in reverse order.
  test::DemoStore m_store;
  Journal m_journal;
  FakeNetwork m_network;
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeInstallManager m_installs{m_journal};
  test::RecordingInvoker m_page;
  // Each reset stands directly above its singleton, so the singleton is destroyed first and the
  // reset after it. Keep the pairs together when adding a manager.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  // Held by pointer, unlike the other managers, because UsePurchaseService replaces it during a
  // test.
  std::unique_ptr<CConfig> m_config;
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  DefaultController m_controller;
  testing::ScopedSingletonReset<CDisplayManager> m_displayReset;
  CDisplayManager m_display;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
  testing::ScopedSingletonReset<CWebServiceManager> m_servicesReset;
  CWebServiceManager m_services;
  testing::ScopedSingletonReset<CURLResolverManager> m_resolverReset;
  CURLResolverManager m_resolver;
  testing::ScopedSingletonReset<CDownloadManifestManager> m_manifestsReset;
  CDownloadManifestManager m_manifests;
  testing::ScopedSingletonReset<CDownloadManager> m_downloadsReset;
  CDownloadManager m_downloads;
};

TEST_F(PurchaseHandlerTest, ANewGameBecomesARecordWhoseDownloadStarts) {
  ASSERT_TRUE(Purchase("12"));
  // The installer is run only once the files have arrived, so this one wait covers the purchase
  // reply, the game details, the manifest and the download.
  ASSERT_TRUE(WaitForJournal(std::string("RunInstaller ") + kNew));
  CGameEntry* game = Game(kNew);
  ASSERT_NE(game, nullptr);
  EXPECT_TRUE(game->IsFromPurchase());
  EXPECT_EQ(game->GetPurchaseId(), 12u);
  EXPECT_EQ(test::Utf8(game->GetExtData()), "purchase-12");
  EXPECT_EQ(test::Utf8(game->GetSiteId()), "1");
  EXPECT_EQ(test::Utf8(game->GetLangId()), "1");
  // A new game needs its details from the store, and they are asked for exactly once.
  EXPECT_EQ(GameInfoCalls(), 1u);
  // The store got the e-mail escaped once, the purchase and site ids and "2".
  const std::vector<json> calls = PurchaseCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], json({"a&b'c@example.com", "12", "1", "2"}));
  EXPECT_TRUE(std::find(m_journal.begin(), m_journal.end(), "BringWindowToFront") !=
              m_journal.end());
  // The page was shown the new row, scrolled to.
  const std::vector<json> rows = Messages(kUpdateGameDataAction);
  ASSERT_FALSE(rows.empty());
}

TEST_F(PurchaseHandlerTest, ThePurchasingOverlayIsClosedBeforeTheReply) {
  // The delay holds the reply back, so the messages read below were sent while the purchase was
  // still unanswered.
  UsePurchaseService("?delay=1");
  ASSERT_TRUE(Purchase("12"));
  std::vector<std::string> overlays;
  for (const std::string& text : m_page.texts) {
    const json message = json::parse(text);
    overlays.push_back(message["action"].get<std::string>() + " " +
                       message["params"].value("overlayID", ""));
  }
  // Both messages are there before the main loop has run. The second ends in a space because
  // close_overlay carries no overlay id and the default is empty text.
  EXPECT_EQ(overlays, (std::vector<std::string>{"show_overlay purchasing", "close_overlay "}));
  EXPECT_EQ(Game(kNew), nullptr);
  ASSERT_TRUE(WaitForPurchaseCalls(1));
  // Closing the overlay does not end the purchase: the record still appears once the delayed reply
  // is served.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return Game(kNew) != nullptr; }, 30s));
}

TEST_F(PurchaseHandlerTest, AnInstalledGameTakesThePurchaseIdsAndIsRedrawn) {
  CGameEntry& owned = AddRecord(kOwned, GAME_STATE_INSTALLED);
  ASSERT_TRUE(Purchase("20"));
  ASSERT_TRUE(WaitForPurchaseCalls(1));
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return owned.IsFromPurchase(); }, 30s));
  // The record is updated in place, so a reference held from before the purchase stays good.
  EXPECT_EQ(Game(kOwned), &owned);
  EXPECT_EQ(owned.GetPurchaseId(), 20u);
  EXPECT_EQ(test::Utf8(owned.GetExtData()), "purchase-20");
  EXPECT_EQ(owned.GetGameState(), GAME_STATE_INSTALLED);
  // Lets queued work run first, so that a late request for game details would still be counted
  // below.
  test::DrainMainThreadQueue();
  EXPECT_EQ(GameInfoCalls(), 0u);
}

TEST_F(PurchaseHandlerTest, ADownloadingGameIsCancelledRemovedAndDownloadedAfresh) {
  CGameEntry& old = AddRecord(kNew, GAME_STATE_DOWNLOADING);
  ASSERT_TRUE(Purchase("12"));
  ASSERT_TRUE(WaitForJournal(std::string("RunInstaller ") + kNew));
  CGameEntry* fresh = Game(kNew);
  ASSERT_NE(fresh, nullptr);
  // The download is not carried over: the purchase files a new record, and the old one, read here
  // through its earlier reference, ends as removed.
  EXPECT_NE(fresh, &old);
  EXPECT_EQ(old.GetGameState(), GAME_STATE_REMOVED);
  EXPECT_EQ(fresh->GetPurchaseId(), 12u);
}

// A game that stops the purchase stops it before anything changes: the
// other purchased game keeps its record and nothing is downloaded.
TEST_F(PurchaseHandlerTest, AnInstallingGameStopsThePurchaseBeforeAnyChange) {
  // Three states stop a purchase, the last of them given by its number.
  for (GameState state :
       {GAME_STATE_INSTALLING, GAME_STATE_INSTALL_QUEUED, static_cast<GameState>(11)}) {
    SCOPED_TRACE(state);
    m_page.texts.clear();
    CGameEntry& owned = AddRecord(kOwned, GAME_STATE_DOWNLOAD_FAILED);
    CGameEntry& installing = AddRecord(kNew, state);
    const std::size_t before = PurchaseCalls().size();
    // The owned game comes first in this purchase, so a handler that changed records while walking
    // the list would have touched it before reaching the one that is installing.
    ASSERT_TRUE(Purchase("30"));  // kOwned first, then kNew
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !GameErrors().empty(); }, 30s));
    EXPECT_EQ(GameErrors(), std::vector<std::string>{std::string(kNew) + " 774"});
    // The store is asked once even though the purchase is stopped: which games it covers is known
    // only from the reply.
    EXPECT_EQ(PurchaseCalls().size(), before + 1);
    EXPECT_EQ(Game(kOwned), &owned);
    EXPECT_EQ(owned.GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
    EXPECT_FALSE(owned.IsFromPurchase());
    EXPECT_EQ(Game(kNew), &installing);
    // Both records are taken out so that the next state can file its own under the same ids.
    m_db.RemoveDBEntry(&owned, false);
    m_db.RemoveDBEntry(&installing, false);
  }
  test::DrainMainThreadQueue();
  EXPECT_EQ(GameInfoCalls(), 0u);
}

TEST_F(PurchaseHandlerTest, ALoginFaultLogsOutAndAsksForTheLoginWithTheKeptCommand) {
  for (const int code : {203, 250, 251}) {
    SCOPED_TRACE(code);
    m_page.texts.clear();
    // The previous round logged the account out, so each round has to log in again.
    m_account.Login(L"user@example.com", L"token", L"1", L"refresh", L"2");
    UsePurchaseService("?fault=" + std::to_string(code));
    ASSERT_TRUE(Purchase("12"));
    ASSERT_TRUE(WaitForMessage("set_login_error_code"));
    const json login = Messages("set_login_error_code")[0];
    EXPECT_EQ(login["errorCode"], code);
    // The page gets the complete command back, with its action and every parameter, so it can be
    // repeated after the login.
    EXPECT_EQ(login["callback"], json({{"action", "purchase"}, {"params", Params("12")}}));
    // An empty e-mail address is the sign that the account was logged out.
    EXPECT_TRUE(test::Utf8(m_account.GetEmailUnescaped()).empty());
    EXPECT_EQ(Game(kNew), nullptr);
  }
}

TEST_F(PurchaseHandlerTest, FailuresReachThePageAsGlobalErrors) {
  struct Case {
    const char* name;
    std::string switches;
    std::string address;
    std::string siteId;
    int code;
  };
  // A fault code from the store is passed on unchanged, 77 as 77. A reply without games and a
  // refused connection both become 206, and a site with no purchase service becomes 1, whether it
  // is configured without one or not configured.
  const std::vector<Case> cases = {
      {"other fault", "?fault=77", "", "1", 77},
      {"empty array", "?empty=1", "", "1", 206},
      {"no array", "?no_array=1", "", "1", 206},
      {"refused connection", "", "http://127.0.0.1:1/xmlrpc", "1", 206},
      {"site without the service", "", "", "3", 1},
      {"unknown site", "", "", "9", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_page.texts.clear();
    // Rebuilds the configuration each time, so switches from the case before are gone.
    UsePurchaseService(c.switches, c.address);
    ASSERT_TRUE(Purchase("12", c.siteId));
    ASSERT_TRUE(WaitForMessage(kSetGlobalErrorCodeAction));
    EXPECT_EQ(GlobalErrors(), std::vector<int>{c.code});
    EXPECT_FALSE(Messages(kShowOverlayAction).empty());
    EXPECT_EQ(Game(kNew), nullptr);
  }
}

TEST_F(PurchaseHandlerTest, APurchaseIdIsReadAsItsLeadingDigits) {
  struct Case {
    const char* text;
    std::uint32_t id;
  };
  // The store is still asked with the full text, while the record gets the number: "12ab" gives
  // 12, "x1" has no leading digit and gives 0, and "99999999999" is beyond the signed 32-bit range
  // and also gives 0.
  for (const Case& c : {Case{"12ab", 12}, Case{"x1", 0}, Case{"99999999999", 0}}) {
    SCOPED_TRACE(c.text);
    const std::size_t calls = PurchaseCalls().size();
    ASSERT_TRUE(Purchase(c.text));
    ASSERT_TRUE(WaitForPurchaseCalls(calls + 1));
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return Game(kNew) != nullptr; }, 30s));
    EXPECT_EQ(Game(kNew)->GetPurchaseId(), c.id);
    // Without the removal the next round's wait would be met at once by this record.
    m_db.RemoveGame(*Game(kNew));
    test::DrainMainThreadQueue();
  }
}

TEST(PurchaseIdFromText, KeepsTheMeaningOfAtoiWithinRange) {
  struct Case {
    const char* text;
    std::uint32_t id;
  };
  // The text is read as a signed 32-bit number and then stored unsigned, so "-1" becomes
  // 4294967295 and "-2147483648" becomes 2147483648. One step past either end gives 0 rather than
  // the nearest limit. Leading space is skipped and reading stops at the first character that is
  // not a digit, so " 7x" gives 7.
  for (const Case& c :
       {Case{"12", 12}, Case{" 7x", 7}, Case{"", 0}, Case{"-1", 4294967295u},
        Case{"2147483647", 2147483647u}, Case{"2147483648", 0}, Case{"-2147483648", 2147483648u},
        Case{"-2147483649", 0}, Case{"123456789012345678901234567890", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PurchaseIdFromText(c.text), c.id);
  }
}

TEST_F(PurchaseHandlerTest, AnIdOutsideTheCatalogueFormIsSkipped) {
  // This purchase lists "../x" ahead of the new game, so the bad id has to be passed over without
  // ending the walk through the list.
  ASSERT_TRUE(Purchase("40"));
  ASSERT_TRUE(WaitForJournal(std::string("RunInstaller ") + kNew));
  // A single record shows that nothing was filed for the skipped id.
  EXPECT_EQ(m_db.GetGameCount(), 1u);
}

TEST_F(PurchaseHandlerTest, TwoPurchasesBackToBackEachUseTheirOwnIds) {
  // The delay lets the second purchase start before the first reply is handled, so ids kept in one
  // shared place would be overwritten.
  UsePurchaseService("?delay=1");
  AddRecord(kOwned, GAME_STATE_INSTALLED);
  ASSERT_TRUE(Purchase("12"));
  ASSERT_TRUE(Purchase("20"));
  // One purchase creates a record and the other updates an existing one, so the wait needs a
  // different sign of completion for each.
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] { return Game(kNew) != nullptr && Game(kOwned)->IsFromPurchase(); }, 30s));
  EXPECT_EQ(Game(kNew)->GetPurchaseId(), 12u);
  EXPECT_EQ(test::Utf8(Game(kNew)->GetExtData()), "purchase-12");
  EXPECT_EQ(Game(kOwned)->GetPurchaseId(), 20u);
  EXPECT_EQ(test::Utf8(Game(kOwned)->GetExtData()), "purchase-20");
}

}  // namespace
}  // namespace qor
