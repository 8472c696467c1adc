// The persistence query and the key/value actions on real SQLite files of
// both databases: exact replies, the default table, refused table names that
// never become tables, the record tables that a key/value request never
// reaches, and the reply's wrapping by callback id.
#include "handlers/data_query_handlers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "handlers/command_table.h"
#include "storage/persistence_fixture.h"
#include "storage/persistent_db.h"
#include "storage/versioned_db.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using nlohmann::json;
using test::RecordingInvoker;
using test::SystemLogCapture;

// A second connection to a database file, as another reader would open it.
class SqliteFile {
 public:
  // Opens the file at this path, creating an empty one if none is there, as sqlite3_open does. A
  // failure is reported with EXPECT because gtest's ASSERT macros return from the function and
  // cannot be used in a constructor.
  explicit SqliteFile(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK);
  }
  // sqlite3_close refuses to close while a statement is still open, so this relies on Rows
  // finalizing each statement it prepares.
  ~SqliteFile() { sqlite3_close(m_db); }
  // A copy would hold the same handle and close it a second time.
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // The first column of every row, as text.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    // Stays null when the prepare fails. The loop is then skipped, sqlite3_finalize accepts the
    // null, and the caller gets an empty list beside the reported failure.
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      // SQLite owns the text only until the next step, so it is copied here. A NULL column arrives
      // as a null pointer and is kept as "", which makes it look the same as an empty text.
      rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return rows;
  }
  void Run(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3* m_db = nullptr;
};

// Member order matters here. The three registration resets come before the databases, so they are
// constructed first and destroyed after them. The controller comes last, so it goes before the
// invoker whose address it was given.
class DataQueryTest : public test::PersistenceTest {
 protected:
  DataQueryTest() {
    EXPECT_EQ(m_versioned.Init(), S_OK);
    EXPECT_EQ(m_persistent.Init(), S_OK);
    controller.set_js_invoker(&invoker);
    RegisterCommandTable(controller);
  }
  // This body runs before any member is destroyed, so both databases are shut down while they, the
  // controller and the base fixture are still whole.
  ~DataQueryTest() override {
    m_versioned.Shutdown();
    m_persistent.Shutdown();
  }

  // Runs one action and answers the one message it sent.
  json Run(const std::string& action, const json& params) {
    // Messages of an earlier action are dropped, so the count of one below speaks for this action
    // alone.
    invoker.texts.clear();
    // The action gets its own copy, so the caller's params stay as they were whatever the call
    // does with its argument.
    json copy = params;
    EXPECT_TRUE(controller.HandleJSONAction(action, copy));
    EXPECT_EQ(invoker.texts.size(), 1u);
    // With no message sent, a null json is returned: back() on an empty vector would be undefined,
    // while a null simply fails the caller's comparison.
    return invoker.texts.empty() ? json() : json::parse(invoker.texts.back());
  }

  // A null value leaves "value" out of the request altogether, which differs from sending an empty
  // text. The get and remove requests of the round trip are made that way.
  static json KeyValue(const char* action, const char* table, const char* key,
                       const char* value = nullptr) {
    json params = {{"action", action}, {"table", table}, {"key", key}};
    if (value != nullptr) params["value"] = value;
    return params;
  }

  std::string PathOf(CDatabaseManager& database) { return database.GetDataBasePath(); }

  testing::ScopedSingletonReset<VersionedDB> m_versionedRegistration;
  testing::ScopedSingletonReset<PersistentDB> m_persistentRegistration;
  testing::ScopedSingletonReset<TaskManager> m_taskManagerRegistration;
  VersionedDB m_versioned;
  PersistentDB m_persistent;
  RecordingInvoker invoker;
  DefaultController controller;
};

// Walks one key through set, get, remove and get again on each database. The replies are compared
// as parsed json, so the order of their fields does not matter.
TEST_F(DataQueryTest, KeyValueRoundTripOnBothDatabases) {
  for (const char* database : {"versioned_db", "persistent_db"}) {
    SCOPED_TRACE(database);
    // The value has double quotes in it, so it must survive both the SQL statement and the JSON
    // reply. The reply to a set repeats the key and table but not the value.
    EXPECT_EQ(Run(database, KeyValue("setkeyvalue", "Prefs", "k", "v \"1\"")),
              json::parse(std::string(R"({"action":")") + database +
                          R"(","params":{"action":"setkeyvalue","errorCode":0,)"
                          R"("key":"k","table":"Prefs"}})"));
    EXPECT_EQ(Run(database, KeyValue("getkeyvalue", "Prefs", "k")),
              json::parse(std::string(R"({"action":")") + database +
                          R"(","params":{"action":"getkeyvalue","errorCode":0,)"
                          R"("key":"k","table":"Prefs","value":"v \"1\""}})"));
    EXPECT_EQ(Run(database, KeyValue("removekeyvalue", "Prefs", "k"))["params"]["errorCode"], 0);
    // After the remove, the get reply still has a "value" field, now empty; only errorCode 1517
    // tells a missing row from a stored empty text.
    EXPECT_EQ(Run(database, KeyValue("getkeyvalue", "Prefs", "k")),
              json::parse(std::string(R"({"action":")") + database +
                          R"(","params":{"action":"getkeyvalue","errorCode":1517,)"
                          R"("key":"k","table":"Prefs","value":""}})"));
    // A table that was never made answers the same way.
    EXPECT_EQ(Run(database, KeyValue("getkeyvalue", "Never", "k"))["params"]["errorCode"], 1517);
  }
  // Each database has its own rows.
  Run("versioned_db", KeyValue("setkeyvalue", "", "only", "versioned"));
  // The same key and the same empty table name were written in the other database just before, so
  // finding a row here would mean that the two share storage.
  EXPECT_EQ(Run("persistent_db", KeyValue("getkeyvalue", "", "only"))["params"]["errorCode"], 1517);
}

TEST_F(DataQueryTest, AnEmptyTableNameWritesTheDefaultTable) {
  // The reply repeats the table name as it was sent, here "", although the row is written to
  // KeyValuePair. Both halves are checked: the reply first, then the file.
  const json reply = Run("persistent_db", KeyValue("setkeyvalue", "", "k", "v"));
  EXPECT_EQ(reply["params"]["table"], "");
  // Reading over a second connection shows that the row is really in the database file, not just
  // in the state of the object that wrote it.
  SqliteFile file(PathOf(m_persistent));
  EXPECT_EQ(file.Rows("SELECT Value FROM KeyValuePair WHERE Key = 'k'"),
            std::vector<std::string>{"v"});
}

TEST_F(DataQueryTest, RefusedTableNamesNeverBecomeTables) {
  SqliteFile file(PathOf(m_versioned));
  const std::string tables = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
  // The list of tables is taken before the requests and compared with the one after them. Sorting
  // by name makes the two lists comparable.
  const std::vector<std::string> before = file.Rows(tables);
  // One name for each kind of refusal: both quote characters, a space, a semicolon, a hyphen, a
  // leading digit, and a letter outside ASCII given as its two UTF-8 bytes.
  for (const char* table : {"a'b", "a b", "a;b", "1abc", "a-b", "t\xc3\xa9", "a\"b"}) {
    SCOPED_TRACE(table);
    for (const char* action : {"setkeyvalue", "getkeyvalue", "removekeyvalue"}) {
      const json reply = Run("versioned_db", KeyValue(action, table, "k", "v"));
      // A refused name answers 1502 and repeats key and table, but not the sub-action. The outer
      // parentheses keep the commas inside the braces from splitting the macro's arguments.
      EXPECT_EQ(reply, (json{{"action", "versioned_db"},
                             {"params", {{"errorCode", 1502}, {"key", "k"}, {"table", table}}}}));
    }
  }
  EXPECT_EQ(file.Rows(tables), before);
}

// The record tables have no "Key" column: a statement naming one would not be
// about their rows (SQLite reads an unknown quoted column as a text), so a
// remove of the key "Key" would empty the table.
TEST_F(DataQueryTest, TheRecordTablesAreNeverReached) {
  SqliteFile file(PathOf(m_versioned));
  file.Run("INSERT INTO games (wrapping_id, json) VALUES ('F1T1L1', '{}')");
  file.Run("INSERT INTO events (json) VALUES ('{}')");
  file.Run("INSERT INTO upsells (locale, wrapping_id, json) VALUES ('en', 'F1T1L1', '{}')");
  // SQLite matches table names without regard to case, so "GAMES" would reach the same rows as
  // "games". The names starting with sqlite_ are SQLite's own and are refused in any case too.
  for (const char* table :
       {"games", "upsells", "events", "sqlite_master", "GAMES", "Sqlite_Temp"}) {
    SCOPED_TRACE(table);
    for (const char* action : {"setkeyvalue", "getkeyvalue", "removekeyvalue"}) {
      const json reply = Run("versioned_db", KeyValue(action, table, "Key", "x"));
      // Reserved names answer 1517, as a missing row does, and not the 1502 of a malformed name.
      // The sub-action is repeated as well, which a 1502 reply does not do.
      EXPECT_EQ(reply["params"]["errorCode"], 1517);
      EXPECT_EQ(reply["params"]["action"], action);
    }
  }
  // One row in each table shows that the removes deleted nothing and the sets added nothing; the
  // json column shows that no set replaced the stored text with "x".
  EXPECT_EQ(file.Rows("SELECT count(*) FROM games"), std::vector<std::string>{"1"});
  EXPECT_EQ(file.Rows("SELECT count(*) FROM events"), std::vector<std::string>{"1"});
  EXPECT_EQ(file.Rows("SELECT count(*) FROM upsells"), std::vector<std::string>{"1"});
  EXPECT_EQ(file.Rows("SELECT json FROM games"), std::vector<std::string>{"{}"});
}

TEST_F(DataQueryTest, ParameterErrorsAndWrapping) {
  struct Case {
    const char* name;
    json params;
    const char* reply;
  };
  // Sub-actions are case-sensitive, so "setKeyValue" is unknown. A missing or non-text key or
  // table is repeated as "": the key 5 comes back as an empty text. An empty callback id counts as
  // none and leaves the reply unwrapped, while "cb7" puts the whole reply inside js_callback and
  // is repeated in the inner params.
  const Case cases[] = {
      {"unknown sub-action", KeyValue("setKeyValue", "t", "k", "v"),
       R"({"action":"versioned_db","params":{"errorCode":1502,"key":"k","table":"t"}})"},
      {"no key",
       {{"action", "setkeyvalue"}, {"table", "t"}},
       R"({"action":"versioned_db","params":{"errorCode":1502,"key":"","table":"t"}})"},
      {"no table",
       {{"action", "getkeyvalue"}, {"key", "k"}},
       R"({"action":"versioned_db","params":{"errorCode":1502,"key":"k","table":""}})"},
      {"key not a text",
       {{"action", "getkeyvalue"}, {"table", "t"}, {"key", 5}},
       R"({"action":"versioned_db","params":{"errorCode":1502,"key":"","table":"t"}})"},
      {"empty callback id",
       {{"action", "x"}, {"table", "t"}, {"key", "k"}, {"callback_id", ""}},
       R"({"action":"versioned_db","params":{"errorCode":1502,"key":"k","table":"t"}})"},
      {"callback id",
       {{"action", "setkeyvalue"},
        {"table", "t"},
        {"key", "k"},
        {"value", "v"},
        {"callback_id", "cb7"}},
       R"({"action":"js_callback","params":{"action":"versioned_db","params":{)"
       R"("action":"setkeyvalue","callback_id":"cb7","errorCode":0,"key":"k","table":"t"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run("versioned_db", c.params), json::parse(c.reply));
  }
}

TEST_F(DataQueryTest, PersistenceQuery) {
  // Stores one text directly under Config and one inside a child, so that the queries can meet a
  // plain value, a dictionary and a value one level further down.
  auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
  config->SetStringValue(CStringW(L"GameBasePath"), CStringW(L"/home/p/Applications"));
  auto child = Manager().OpenChildHandle(config, L"Folder", false);
  child->SetStringValue(CStringW(L"inner"), CStringW(L"x"));
  child->Release();
  config->Release();

  struct Case {
    const char* name;
    json params;
    const char* inner;  // the params of the wrapped reply
    const char* logged;
  };
  // A missing callback id or path gives a bare 1502 and a log line. An unknown prefix and a path
  // that ends on a dictionary both give 1500 with the inner error 1510. An empty callback id is
  // accepted here and repeated, unlike in the key/value actions, where it counts as absent.
  const Case cases[] = {
      {"install folder",
       {{"callback_id", "c1"}, {"path", "/Machine/Client/Config/GameBasePath"}},
       R"({"callback_id":"c1","errorCode":0,"persistenceQueryResponseDataType":"string",)"
       R"("persistenceQueryResponseValue":"/home/p/Applications"})",
       nullptr},
      {"no callback id",
       {{"path", "/Machine/Client/Config/GameBasePath"}},
       R"({"errorCode":1502})",
       "PersistenceHandler::Execute:  No callback function specified."},
      {"no path",
       {{"callback_id", "c1"}},
       R"({"errorCode":1502})",
       "PersistenceHandler::Execute:  No persistence path specified."},
      {"unknown prefix",
       {{"callback_id", "c1"}, {"path", "/User/Email"}},
       R"({"callback_id":"c1","error":1510,"errorCode":1500})",
       nullptr},
      {"a dictionary",
       {{"callback_id", "c1"}, {"path", "/Machine/Client/Config/Folder"}},
       R"({"callback_id":"c1","error":1510,"errorCode":1500})",
       nullptr},
      {"empty callback id",
       {{"callback_id", ""}, {"path", "/Machine/Client/Config/Folder/inner"}},
       R"({"callback_id":"","errorCode":0,"persistenceQueryResponseDataType":"string",)"
       R"("persistenceQueryResponseValue":"x"})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a line logged by an earlier case cannot satisfy this one.
    SystemLogCapture log;
    // The js_callback wrapping is expected for each case, even where no callback id was sent.
    const json expected = {
        {"action", "js_callback"},
        {"params", {{"action", "persistenceQueryResponse"}, {"params", json::parse(c.inner)}}}};
    EXPECT_EQ(Run("persistenceQuery", c.params), expected);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
}

TEST(KeyValueTableNameTest, AcceptedAndReservedNames) {
  // The empty name passes because it stands for the default table. Otherwise a letter or
  // underscore comes first, and digits may follow, as in "t_1".
  for (const char* name : {"", "a", "_", "KeyValuePair", "t_1", "Z9"}) {
    EXPECT_TRUE(IsAcceptedKeyValueTableName(name)) << name;
  }
  for (const char* name : {"1", "a b", "a;", "a'", "-", "\xc3\xa9"}) {
    EXPECT_FALSE(IsAcceptedKeyValueTableName(name)) << name;
  }
  // The record tables are matched as whole names and "sqlite_" as a prefix, both without regard to
  // case. So "gamesx" and "my_events" below are free, and so is "sqlite", which lacks the
  // underscore.
  for (const char* name : {"games", "Upsells", "EVENTS", "sqlite_master", "SQLITE_x"}) {
    EXPECT_TRUE(IsReservedKeyValueTableName(name)) << name;
  }
  for (const char* name : {"", "game", "gamesx", "sqlite", "my_events"}) {
    EXPECT_FALSE(IsReservedKeyValueTableName(name)) << name;
  }
}

}  // namespace
}  // namespace qor
