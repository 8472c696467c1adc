// "tryUpsell", "removeUpsell", "openUrl" and "ExternalLink" over a real
// versioned database file, the real game database and controller, a
// recording self-update and the address launcher's seam.
#include "handlers/promotion_handlers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "app/client.h"
#include "ipc/client_services.h"
#include "page_actions_fixture.h"
#include "platform/open_uri.h"
#include "storage/game_row.h"
#include "support/catalogue_fakes.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using nlohmann::json;
using test::SystemLogCapture;

// Sends the promotion actions through the real controller and checks what they leave in the games
// table, the self-update, the page and the address launcher. A test usually saves a row, runs an
// action and reads the row back through a separate SQLite connection. For an upsell the row is
// written first and an update check follows; its result, given at once or later through the kept
// callback, leads to a global error, an application download or the start of the game. SetUp links
// the recording fakes into process-wide places, so TearDown has to unlink them again.
constexpr char kWrap[] = "F2001T1L1";

// The self-update as the handler sees it: records each call, answers a check
// with `immediate` and keeps the callback for a later result.
class RecordingAutoUpdate : public IClientAutoUpdate {
 public:
  void OnLaunchCountdownTimer() override {}
  void OnLaunchVerifyTimer() override {}
  eAutoUpdateResult CheckForUpdate(IAutoUpdateCallback* callback, bool userRequested) override {
    calls.push_back(std::string("CheckForUpdate ") + (userRequested ? "1" : "0"));
    lastCallback = callback;
    return immediate;
  }
  // The id is narrowed to plain text, so a test can compare the whole call as one line, such as
  // "DownloadUpdate F2001T1L1 0".
  int DownloadUpdate(const CStringW& gameId, bool flag) override {
    calls.push_back("DownloadUpdate " + std::string(CStringA(gameId).GetString()) +
                    (flag ? " 1" : " 0"));
    return 0;
  }
  std::vector<std::string> calls;
  IAutoUpdateCallback* lastCallback = nullptr;
  // With this default the check itself puts nothing on the page, so a test that wants an immediate
  // error has to set another value first.
  eAutoUpdateResult immediate = eAutoUpdateNoNewerVersion;
};

class ConnectedNetwork : public IClientServices {
 public:
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return true; }
};

// The addresses handed to the system's launcher.
std::vector<std::string> g_opened;
// Writes to a namespace-level list because the launcher is set as a plain function, which has no
// fixture to reach. It reports success without opening anything.
bool RecordOpened(const std::string& uri) {
  g_opened.push_back(uri);
  return true;
}

class PromotionTest : public test::PageActionsTest {
 protected:
  void SetUp() override {
    PageActionsTest::SetUp();
    // The client core, registered only, carries the link to the self-update.
    ASSERT_EQ(m_client->ISingletonPattern<CClient>::Init(), S_OK);
    m_client->SetAutoUpdate(&m_updates);
    // The earlier services are kept for TearDown to put back, since m_network dies with the
    // fixture and must not stay installed.
    m_previousNetwork = SetClientServices(&m_network);
    ASSERT_EQ(m_client->GetGameDB().Init(nullptr), S_OK);
    RegisterCommandTableForTest();
  }
  void TearDown() override {
    // The game database goes down while the client, the network fake and the self-update are still
    // linked; the base fixture is taken down last.
    m_client->GetGameDB().Shutdown();
    SetClientServices(m_previousNetwork);
    m_client->SetAutoUpdate(nullptr);
    PageActionsTest::TearDown();
  }

  void SaveRow(const std::string& id, const std::string& npv1) {
    CGame row(id);
    row.AddOrUpdateValue("name", "Promoted");
    // An empty npv1 leaves the key out of the row altogether, which is what the "no npv1" case
    // relies on.
    if (!npv1.empty()) row.AddOrUpdateValue("npv1", npv1);
    // A failed ASSERT here leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_EQ(m_database.Save(row), S_OK);
  }
  // The stored row of a game as JSON read through a second connection (null
  // when there is none).
  json Row(const std::string& id) {
    sqlite3* file = nullptr;
    json row;
    if (sqlite3_open(DatabaseFile().c_str(), &file) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(file, "SELECT json FROM games WHERE wrapping_id = ?", -1, &statement,
                         nullptr);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the id.
      sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        // The column text belongs to the statement, so it is parsed into its own value before the
        // statement is finalized.
        row = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
    // Closed outside the branch because a failed sqlite3_open can still hand back a handle that
    // has to be released; closing null does nothing.
    sqlite3_close(file);
    return row;
  }
  // Takes the parameters by value, so that a braced list or an entry of a const table becomes a
  // copy the controller may change. The action has to report true even for a malformed id or
  // address: bad input still counts as handled.
  void Run(const char* action, json params) {
    EXPECT_TRUE(m_controller.HandleJSONAction(action, params));
  }
  // "set_global_error_code <code>" and "show_overlay <id>" lines of the page.
  std::vector<std::string> ErrorMessages() const {
    // Other page actions are skipped. An overlay that names a game gets the suffix " with game",
    // so a test expecting plain "show_overlay error" also checks that no game was attached.
    std::vector<std::string> lines;
    for (const std::string& text : m_invoker.texts) {
      const json message = json::parse(text);
      const json& params = message["params"];
      if (message["action"] == "set_global_error_code") {
        lines.push_back("set_global_error_code " + params["errorCode"].dump());
      } else if (message["action"] == "show_overlay") {
        lines.push_back("show_overlay " + params["overlayID"].get<std::string>() +
                        (params.contains("wrappingID") ? " with game" : ""));
      }
    }
    return lines;
  }

  RecordingAutoUpdate m_updates;
  ConnectedNetwork m_network;
  IClientServices* m_previousNetwork = nullptr;
  test::Journal m_journal;
  // Holds a reference to the journal, so m_journal has to be declared above it.
  test::FakeManifestManager m_manifests{m_journal};
  // Members are destroyed in reverse order, so the client declared below is gone by the time this
  // reset is destroyed.
  testing::ScopedSingletonReset<CClient> m_clientReset;
  testing::ScopedSingletonReset<CGameDB> m_gameDBReset;
  std::unique_ptr<CClient> m_client = std::make_unique<CClient>();
};

TEST_F(PromotionTest, TryUpsellWritesThePageValueIntoTheRow) {
  struct Case {
    const char* name;
    json params;
    const char* npv1;
    bool row;
    const char* npi;      // expected; null: the row is untouched
    const char* extData;  // expected
  };
  // The expected extData is "qx0", the page value, "0" and then npv1: "home" and "77" give
  // "qx0home077", no page value gives "qx0077", and a missing npv1 gives "qx0home0". When both are
  // present, page wins over the npi sent with the request.
  const Case cases[] = {
      {"page and npi",
       {{"wrappingID", kWrap}, {"page", "home"}, {"npi", "old"}},
       "77",
       true,
       "home",
       "qx0home077"},
      {"npi only", {{"wrappingID", kWrap}, {"npi", "old"}}, "77", true, "old", "qx0old077"},
      {"neither", {{"wrappingID", kWrap}}, "77", true, "", "qx0077"},
      {"no npv1", {{"wrappingID", kWrap}, {"page", "home"}}, "", true, "home", "qx0home0"},
      {"empty id", {{"wrappingID", ""}, {"page", "home"}}, "77", true, nullptr, nullptr},
      {"no row", {{"wrappingID", kWrap}, {"page", "home"}}, "77", false, nullptr, nullptr},
      {"not a plain id", {{"wrappingID", "../x"}, {"page", "home"}}, "77", true, nullptr, nullptr},
      {"id not a text", {{"wrappingID", 7}, {"page", "home"}}, "77", true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the table so that a value written by the previous case cannot pass for this one's.
    m_database.ExecuteSQL("DELETE FROM games");
    if (c.row) SaveRow(kWrap, c.npv1);
    m_updates.calls.clear();
    SystemLogCapture log;
    Run("tryUpsell", c.params);
    const json row = Row(kWrap);
    if (c.npi != nullptr) {
      // The default "-" tells a missing key from the empty text that the "neither" case expects.
      EXPECT_EQ(row.value("npi", "-"), c.npi);
      EXPECT_EQ(row.value("extData", "-"), c.extData);
      EXPECT_EQ(m_updates.calls, std::vector<std::string>{"CheckForUpdate 0"});
    } else {
      // Row gives null when there is no row, and contains() is false on null, so this check also
      // serves the case without one.
      EXPECT_FALSE(row.contains("npi"));
      EXPECT_TRUE(m_updates.calls.empty());
    }
    if (!c.row) {
      EXPECT_TRUE(log.Contains(
          std::string("TryUpsellHandler::Execute - cannot find game entry for ") + kWrap));
    }
  }
  // The messages are not cleared between cases, so this one check covers the whole table.
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(PromotionTest, AnImmediateCheckFailureShowsTheGlobalError) {
  // Each pair is the immediate answer and the error code the page should get; no network and a
  // failed check share 299.
  const std::pair<eAutoUpdateResult, int> cases[] = {{eAutoUpdateNoNetwork, 299},
                                                     {eAutoUpdateCheckFailed, 299},
                                                     {eAutoUpdateInvalidVersion, 2},
                                                     {eAutoUpdateNotSetUp, 1}};
  SaveRow(kWrap, "77");
  for (const auto& [result, code] : cases) {
    SCOPED_TRACE(code);
    m_updates.immediate = result;
    // Cleared each round because ErrorMessages reads every text recorded so far.
    m_invoker.texts.clear();
    Run("tryUpsell", {{"wrappingID", kWrap}});
    EXPECT_EQ(ErrorMessages(),
              (std::vector<std::string>{"set_global_error_code " + std::to_string(code),
                                        "show_overlay error"}));
  }
  // Without the self-update linked the check counts as not set up.
  m_client->SetAutoUpdate(nullptr);
  m_invoker.texts.clear();
  Run("tryUpsell", {{"wrappingID", kWrap}});
  EXPECT_EQ(ErrorMessages(),
            (std::vector<std::string>{"set_global_error_code 1", "show_overlay error"}));
}

TEST_F(PromotionTest, TheCheckResultStartsTheGameOrTheApplicationUpdate) {
  SaveRow(kWrap, "77");
  Run("tryUpsell", {{"wrappingID", kWrap}, {"page", "home"}});
  ASSERT_NE(m_updates.lastCallback, nullptr);
  IAutoUpdateCallback* callback = m_updates.lastCallback;

  // The results are plain numbers, cast at the call: 1 and 2 lead to code 299, 10 to code 1, and
  // both -1 and 4 to code 2.
  const std::pair<int, int> failures[] = {{1, 299}, {2, 299}, {10, 1}, {-1, 2}, {4, 2}};
  for (const auto& [result, code] : failures) {
    SCOPED_TRACE(result);
    m_invoker.texts.clear();
    callback->OnCheckUpdateResults(static_cast<eAutoUpdateResult>(result), false);
    EXPECT_EQ(ErrorMessages(),
              (std::vector<std::string>{"set_global_error_code " + std::to_string(code),
                                        "show_overlay error"}));
  }
  m_updates.calls.clear();
  callback->OnCheckUpdateResults(eAutoUpdateNewerVersion, true);
  // The failures before this did not drop the pending game, so the newer version is still
  // downloaded for kWrap. The callback's second argument was true, yet the download flag is 0.
  EXPECT_EQ(m_updates.calls,
            std::vector<std::string>{std::string("DownloadUpdate ") + kWrap + " 0"});

  callback->OnCheckUpdateResults(eAutoUpdateNoNewerVersion, false);
  const CGameEntry* record = m_client->GetGameDB().FindGame(std::string(kWrap));
  ASSERT_NE(record, nullptr);
  // The record carries the extData that tryUpsell wrote into the row, so the value survives the
  // way from the page through the database to the started game.
  EXPECT_EQ(std::string(CStringA(record->GetExtData()).GetString()), "qx0home077");
  EXPECT_NE(std::find(m_journal.begin(), m_journal.end(), std::string("DownloadManifest ") + kWrap),
            m_journal.end());
}

TEST_F(PromotionTest, OverlappingChecksCompleteForTheLatestGame) {
  SaveRow(kWrap, "77");
  SaveRow("F2002T1L1", "78");
  Run("tryUpsell", {{"wrappingID", kWrap}});
  IAutoUpdateCallback* first = m_updates.lastCallback;
  Run("tryUpsell", {{"wrappingID", "F2002T1L1"}});
  m_updates.calls.clear();
  // The pending game is not tied to the callback: even the one kept from the first run now starts
  // the download for F2002T1L1, the game asked for last.
  first->OnCheckUpdateResults(eAutoUpdateNewerVersion, false);
  EXPECT_EQ(m_updates.calls, std::vector<std::string>{"DownloadUpdate F2002T1L1 0"});
}

TEST_F(PromotionTest, RemoveUpsellStoresTheEventAndMarksTheRow) {
  SaveRow(kWrap, "77");
  // The first id has a row, the second has none, and the last three calls carry an id that is
  // malformed, empty or absent.
  Run("removeUpsell", {{"wrappingID", kWrap}});
  Run("removeUpsell", {{"wrappingID", "F2003T1L1"}});
  Run("removeUpsell", {{"wrappingID", "../x"}});
  Run("removeUpsell", {{"wrappingID", ""}});
  Run("removeUpsell", json::object());

  const json existing = Row(kWrap);
  EXPECT_EQ(existing.value("notInterested", ""), "true");
  // The mark is added to the stored row, so values already there have to survive it.
  EXPECT_EQ(existing.value("npv1", ""), "77");
  // A game without a row gets one holding nothing but the mark.
  EXPECT_EQ(Row("F2003T1L1"), (json{{"notInterested", "true"}}));
  std::vector<std::string> ids;
  m_database.ExecuteSQL("SELECT wrapping_id FROM games ORDER BY wrapping_id", ids);
  // Exactly two ids show that the three unusable calls created no row.
  EXPECT_EQ(ids, (std::vector<std::string>{kWrap, "F2003T1L1"}));

  std::vector<std::string> events;
  for (const std::string& row : Rows()) {
    const json event = json::parse(row);
    // Stored events without a wrapping id are passed over, so only those naming a game are
    // compared, in the order they were stored.
    if (event.contains("wrappingID")) events.push_back(event["wrappingID"].get<std::string>());
  }
  EXPECT_EQ(events, (std::vector<std::string>{kWrap, "F2003T1L1"}));
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(PromotionTest, LinksOpenOnlyWebAndMailAddresses) {
  const platform::UriLauncher previous = platform::SetUriLauncher(&RecordOpened);
  // The list outlives a single test, so it starts out empty here.
  g_opened.clear();
  const char* addresses[] = {"https://example.com/a",      "http://example.com/b",
                             "mailto:someone@example.com", "file:///etc/passwd",
                             "javascript:alert(1)",        "quaxel-game://run"};
  for (const char* action : {"openUrl", "ExternalLink"}) {
    for (const char* address : addresses) Run(action, {{"url", address}});
    // A url that is a number and one that is missing are both handled without reaching the
    // launcher.
    Run(action, {{"url", 5}});
    Run(action, json::object());
  }
  // Put back before the checks, so the recording launcher does not stay set for later tests.
  platform::SetUriLauncher(previous);
  const std::vector<std::string> web = {"https://example.com/a", "http://example.com/b",
                                        "mailto:someone@example.com"};
  // Both action names follow the same rule, so the three accepted addresses appear twice, once for
  // each action.
  std::vector<std::string> expected = web;
  expected.insert(expected.end(), web.begin(), web.end());
  EXPECT_EQ(g_opened, expected);
}

}  // namespace
}  // namespace qor
