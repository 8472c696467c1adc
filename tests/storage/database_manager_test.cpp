/*
 * Runs the SQLite-backed managers against real files in the application data folder and checks
 * result codes, stored rows and exact log text together. The fixture clears both database files
 * and their side files before and after a test, and holds a registration reset for each manager
 * plus a log capture. A test then builds a manager, calls Init, works through it, and may reopen
 * it or let a second raw connection interfere. Damage is written to disk before Init, and the test
 * looks at what was moved aside. Lock tests shorten the busy policy or install a counting busy
 * handler, so that contention ends quickly.
 */
#include "storage/database_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_layout.h"
#include "storage/database_folders.h"
#include "storage/database_test_hooks.h"
#include "storage/persistent_db.h"
#include "storage/versioned_db.h"
#include "support/as_other_user.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "test_records.h"

namespace {

namespace fs = std::filesystem;
using qor::CDatabaseManager;
using qor::CEntity;
using qor::PersistentDB;
using qor::SqlParameters;
using qor::VersionedDB;
using qor::test::EventShape;
using qor::test::GameShape;
using qor::test::MakeRecord;
using qor::test::RecordShape;
using qor::test::TestRecord;
using qor::testing::ScopedSingletonReset;
using Rows = std::vector<std::string>;

// Asks the program's own folder function, so the helpers below look where the managers write. The
// cast picks the narrow string form that fs::path accepts.
fs::path Folder() {
  return fs::path(static_cast<const char*>(qor::GetPath_CommonAppDataDirectory()));
}
// These two names must match the ones the managers use: the fixture's cleanup works from them, and
// a mismatch would let files leak from one test into the next.
fs::path VersionedFile() {
  return Folder() / "qo_db.db";
}
fs::path PersistentFile() {
  return Folder() / "qo_persistent.db";
}

// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask drops the
// file type bits: 0100600 becomes 0600. A missing file gives 0, which fails a comparison with 0600
// or 0700.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The first column of each row of a query run through the manager.
Rows Query(CDatabaseManager& database, const std::string& sql,
           const SqlParameters& parameters = {}) {
  // A failing query is reported with its SQL but does not end the test. Rows whose first column is
  // NULL do not appear in the result, so a query that must show them has to wrap the column in
  // ifnull.
  Rows rows;
  EXPECT_EQ(database.ExecuteSQL(sql, parameters, rows), 0) << sql;
  return rows;
}

// True when no statement of the connection is part way through its rows:
// kept statements are reset and hold no lock.
bool NoStatementRunning(sqlite3* database) {
  // Passing null asks SQLite for the connection's first prepared statement, and each later call
  // continues from the one before. Statements kept for reuse are in this list too, and count as
  // idle once they have been reset.
  for (sqlite3_stmt* statement = sqlite3_next_stmt(database, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(database, statement)) {
    if (sqlite3_stmt_busy(statement) != 0) return false;
  }
  return true;
}

// There is no filter on the type column, so indexes are listed beside tables. That is why the
// expected lists hold names such as sqlite_autoindex_games_1.
Rows TableNames(CDatabaseManager& database) {
  return Query(database, "SELECT name FROM sqlite_master ORDER BY name");
}

// A second connection to a file, as another process would hold it.
class OtherConnection {
 public:
  // sqlite3_open creates the file on first use if it is absent, which lets a test lay down a
  // foreign schema before the manager ever opens it. A failed open can still leave a handle
  // behind, so the destructor closes whatever is there; closing null does nothing.
  explicit OtherConnection(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &m_database), SQLITE_OK);
  }
  ~OtherConnection() { sqlite3_close(m_database); }
  // The object owns its handle, and a copy would close the same handle twice.
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // Runs a whole list of statements separated by semicolons and stops at the first that fails,
  // returning its code. A BEGIN in the text stays open after the call, which is how tests hold a
  // lock while the manager works.
  int Exec(const std::string& sql) {
    return sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* m_database = nullptr;
};

// Each test starts without database files or registered managers, and reads
// what the managers log.
class DatabaseTest : public ::testing::Test {
 protected:
  // Clearing on both sides means that a run that was cut short cannot spoil the next one. By the
  // time the destructor runs, the test body has returned and the managers it declared are gone, so
  // their files are closed.
  DatabaseTest() { RemoveFiles(); }
  ~DatabaseTest() override { RemoveFiles(); }

  // Two files, three name forms and four endings give 24 paths, among them "qo_db.db.corrupt-wal".
  // remove_all is needed because some tests put a folder in the file's place; it accepts a missing
  // path and removes a symbolic link without touching its target.
  static void RemoveFiles() {
    for (const fs::path& file : {VersionedFile(), PersistentFile()}) {
      for (const char* copy : {"", ".corrupt", ".corrupt-2"}) {
        for (const char* companion : {"", "-journal", "-wal", "-shm"}) {
          fs::remove_all(file.string() + copy + companion);
        }
      }
    }
  }

  std::vector<std::string> Logged() const { return m_log.Texts(); }

  ScopedSingletonReset<VersionedDB> m_versionedRegistration;
  ScopedSingletonReset<PersistentDB> m_persistentRegistration;
  // Collects for the whole test. Tests that need the text of a single step open a further capture
  // in a narrower scope.
  qor::test::SystemLogCapture m_log;
};

TEST_F(DatabaseTest, BothFilesLiveInTheWrittenResourcesFolderAsPrivateFiles) {
  VersionedDB versioned;
  PersistentDB persistent;
  ASSERT_EQ(versioned.Init(), S_OK);
  ASSERT_EQ(persistent.Init(), S_OK);
  // The registered instance is the very object on this test's stack, not one that GetInstance made
  // for itself.
  EXPECT_EQ(VersionedDB::GetInstance(), &versioned);
  EXPECT_EQ(PersistentDB::GetInstance(), &persistent);

  EXPECT_EQ(versioned.GetDataBasePath(), VersionedFile().string());
  EXPECT_EQ(persistent.GetDataBasePath(), PersistentFile().string());
  EXPECT_EQ(ModeOf(VersionedFile()), 0600u);
  EXPECT_EQ(ModeOf(PersistentFile()), 0600u);
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(versioned.GetType(), 0);
  EXPECT_EQ(persistent.GetType(), 1);

  // SQLite adds sqlite_autoindex_games_1 itself to enforce the primary key of games. The
  // persistent file starts with no tables at all, because a key/value table is made when it is
  // first written or removed from.
  EXPECT_EQ(TableNames(versioned),
            (Rows{"events", "games", "sqlite_autoindex_games_1", "upsells", "upsells_locale"}));
  EXPECT_EQ(TableNames(persistent), Rows{});
  EXPECT_EQ(Logged(), Rows{});
}

// The inner block ends the first pair of managers completely, so whatever the second pair reads
// must have come from the files.
TEST_F(DatabaseTest, RecordsAndValuesSurviveARestart) {
  {
    VersionedDB versioned;
    PersistentDB persistent;
    ASSERT_EQ(versioned.Init(), S_OK);
    ASSERT_EQ(persistent.Init(), S_OK);
    EXPECT_EQ(versioned.Save(*MakeRecord(GameShape(), "w1", {{"npv1", "7"}})), S_OK);
    EXPECT_EQ(versioned.Save(*MakeRecord(EventShape(), "", {{"eventType", "16"}})), S_OK);
    EXPECT_EQ(versioned.SetKeyValue("k", "versioned", ""), S_OK);
    EXPECT_EQ(persistent.SetKeyValue("k", "persistent", "named"), S_OK);
    EXPECT_EQ(persistent.Shutdown(), S_OK);
    EXPECT_EQ(versioned.Shutdown(), S_OK);
  }
  // Clears the registrations left by the first pair before the second pair is built, as a new
  // process would start without them.
  qor::testing::SingletonTestAccess<VersionedDB>::Reset();
  qor::testing::SingletonTestAccess<PersistentDB>::Reset();

  VersionedDB versioned;
  PersistentDB persistent;
  ASSERT_EQ(versioned.Init(), S_OK);
  ASSERT_EQ(persistent.Init(), S_OK);
  TestRecord gameKey(GameShape(), "w1");
  const std::unique_ptr<CEntity> game = versioned.SelectByKey(gameKey);
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->GetValues(), (CEntity::Values{{"npv1", "7"}}));
  TestRecord eventPrototype(EventShape());
  const CEntity::EntityMap events = versioned.SelectAll(eventPrototype);
  ASSERT_EQ(events.size(), 1u);
  // The event was saved with an empty key, yet it comes back under "1", the number of the first
  // row in its table.
  EXPECT_EQ(events.at("1")->GetValue("eventType"), "16");

  CStringA value;
  // The value was written under the empty table name and is read under "KeyValuePair", so this
  // also shows that both names reach the same table after a reopen.
  EXPECT_EQ(versioned.GetKeyValue("k", value, "KeyValuePair"), S_OK);
  EXPECT_STREQ(value.GetString(), "versioned");
  EXPECT_EQ(persistent.GetKeyValue("k", value, "named"), S_OK);
  EXPECT_STREQ(value.GetString(), "persistent");
  EXPECT_EQ(Logged(), Rows{});
}

TEST_F(DatabaseTest, ASecondInitFailsAndKeepsTheOpenConnection) {
  VersionedDB versioned;
  ASSERT_EQ(versioned.Init(), S_OK);
  // The raw handle is remembered so that the test can tell a kept connection from one that was
  // closed and opened again. Reading the value back afterwards shows that the handle still works
  // as well.
  sqlite3* const connection = versioned.GetDataBase();
  ASSERT_EQ(versioned.SetKeyValue("k", "v", ""), S_OK);

  EXPECT_EQ(versioned.Init(), E_FAIL);
  EXPECT_EQ(versioned.GetDataBase(), connection);
  CStringA value;
  EXPECT_EQ(versioned.GetKeyValue("k", value, ""), S_OK);
  EXPECT_STREQ(value.GetString(), "v");
  EXPECT_EQ(Logged(), Rows{});
}

TEST_F(DatabaseTest, KeyValueTablesFollowTheirRules) {
  PersistentDB database;
  ASSERT_EQ(database.Init(), S_OK);
  CStringA value = "before";

  // A table never written: reading fails, removing creates it.
  EXPECT_EQ(database.GetKeyValue("k", value, "fresh"), E_FAIL);
  EXPECT_STREQ(value.GetString(), "before");
  EXPECT_EQ(database.RemoveKeyValue("k", "fresh"), S_OK);
  // A key that is not there counts as success and leaves the output alone, unlike a missing table,
  // which gives E_FAIL. A caller that must know whether the key existed has to put a marker in the
  // output first.
  EXPECT_EQ(database.GetKeyValue("k", value, "fresh"), S_OK);
  EXPECT_STREQ(value.GetString(), "before");

  // Setting twice keeps one row with the second value.
  EXPECT_EQ(database.SetKeyValue("k", "one", "A"), S_OK);
  EXPECT_EQ(database.SetKeyValue("k", "two", "A"), S_OK);
  // Query returns a single column, so key and value are joined into one string. One entry in the
  // result also proves that the second write replaced the row and did not add another.
  EXPECT_EQ(Query(database, R"(SELECT "Key" || '=' || "Value" FROM "A")"), Rows{"k=two"});

  // Alternating tables: each write lands in its own table.
  EXPECT_EQ(database.SetKeyValue("b", "in B", "B"), S_OK);
  EXPECT_EQ(database.SetKeyValue("a", "in A", "A"), S_OK);
  EXPECT_EQ(database.GetKeyValue("b", value, "B"), S_OK);
  EXPECT_STREQ(value.GetString(), "in B");
  // "k" is still in A from the writes above and "b" is absent, so switching to B and back neither
  // lost a row nor sent one to the wrong table.
  EXPECT_EQ(Query(database, R"(SELECT "Key" FROM "A" ORDER BY "Key")"), (Rows{"a", "k"}));
  EXPECT_EQ(Query(database, R"(SELECT "Key" FROM "B")"), Rows{"b"});

  // The empty name is the default table.
  EXPECT_EQ(database.SetKeyValue("d", "default", ""), S_OK);
  EXPECT_EQ(database.GetKeyValue("d", value, "KeyValuePair"), S_OK);
  EXPECT_STREQ(value.GetString(), "default");
  // The second removal finds no such key and still succeeds: removing is about the key being gone
  // afterwards, not about having found it.
  EXPECT_EQ(database.RemoveKeyValue("d", ""), S_OK);
  EXPECT_EQ(database.RemoveKeyValue("d", ""), S_OK);
  value = "kept";
  EXPECT_EQ(database.GetKeyValue("d", value, "KeyValuePair"), S_OK);
  EXPECT_STREQ(value.GetString(), "kept");

  // The stored schema: "Key" VARCHAR(255) NOT NULL as primary key, "Value" Text.
  EXPECT_EQ(Query(database, "SELECT sql FROM sqlite_master WHERE name = 'KeyValuePair'"),
            Rows{R"(CREATE TABLE "KeyValuePair" ("Key" VARCHAR(255) NOT NULL, "Value" Text, )"
                 R"(PRIMARY KEY ("Key")))"});
  // By now the default table exists, and asking for it again through the empty name gives E_FAIL.
  EXPECT_EQ(database.CreateKeyValueTable(""), E_FAIL);
}

// Outside text is stored as it stands and never changes a statement.
TEST_F(DatabaseTest, HostileTableNamesKeysAndValuesAreStoredLiterally) {
  // SQLite can bind keys and values as parameters but not a table name, which has to be quoted
  // into the statement, with a double quote inside it doubled: a"b is written as "a""b". The
  // percent signs would come out changed if the text were ever used as a printf format.
  const struct {
    const char* table;
    const char* key;
    const char* value;
  } kCases[] = {
      {"it's", "k'1", "v'1"},
      {"a\"b", "say \"hi\"", "\"quoted\""},
      {"t; DROP TABLE events; --", "k; DELETE FROM games", "'); DROP TABLE games; --"},
      {"\"); DROP TABLE \"events", "\" OR 1=1 --", "x\"; DROP TABLE \"KeyValuePair"},
      {"KeyValuePair\" WHERE 1=1; --", "%s%n", "%d%%"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9", "line\nbreak"},
      {"[bracketed]", "`tick`", ""},
  };
  VersionedDB database;
  ASSERT_EQ(database.Init(), S_OK);
  ASSERT_EQ(database.Save(*MakeRecord(GameShape(), "w", {})), S_OK);
  ASSERT_EQ(database.SetKeyValue("default", "untouched", ""), S_OK);

  // This loop removes nothing, so all the oddly named tables exist side by side before the second
  // loop starts. Looking the name up in sqlite_master through a bound parameter checks the stored
  // name itself, not just that reads and writes agree with each other.
  for (const auto& test : kCases) {
    EXPECT_EQ(database.SetKeyValue(test.key, test.value, test.table), S_OK) << test.table;
    CStringA value;
    EXPECT_EQ(database.GetKeyValue(test.key, value, test.table), S_OK) << test.table;
    EXPECT_STREQ(value.GetString(), test.value) << test.table;
    EXPECT_EQ(Query(database, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?",
                    SqlParameters{test.table}),
              Rows{test.table});
  }
  for (const auto& test : kCases) {
    EXPECT_EQ(database.RemoveKeyValue(test.key, test.table), S_OK) << test.table;
    // The marker survives because the key is gone while its table still exists. An E_FAIL here
    // would mean that the table had been lost.
    CStringA value = "gone";
    EXPECT_EQ(database.GetKeyValue(test.key, value, test.table), S_OK) << test.table;
    EXPECT_STREQ(value.GetString(), "gone") << test.table;
  }
  // Nothing else changed: the record tables and the default table are whole.
  EXPECT_EQ(Query(database, "SELECT wrapping_id FROM games"), Rows{"w"});
  EXPECT_EQ(Query(database, "SELECT name FROM sqlite_master WHERE name = 'events'"),
            Rows{"events"});
  EXPECT_EQ(Query(database, R"(SELECT "Key" || '=' || "Value" FROM "KeyValuePair")"),
            Rows{"default=untouched"});
}

TEST_F(DatabaseTest, ExecuteSQLBindsParametersAndCollectsTheFirstColumn) {
  PersistentDB database;
  ASSERT_EQ(database.Init(), S_OK);
  ASSERT_EQ(database.ExecuteSQL("CREATE TABLE t (a TEXT, b TEXT)"), 0);
  // Parameters fill the question marks from left to right across the rows: the first two make row
  // one, and "3" becomes column a of row three. The middle row has NULL in column a for the next
  // check.
  ASSERT_EQ(database.ExecuteSQL("INSERT INTO t VALUES (?, ?), (NULL, 'x'), (?, NULL)",
                                SqlParameters{"1'; DROP TABLE t; --", "y", "3"}),
            0);

  // Results are appended to what the vector already holds, and the NULL of the second row is
  // skipped, so three rows add two entries.
  Rows rows{"already"};
  EXPECT_EQ(database.ExecuteSQL("SELECT a FROM t ORDER BY rowid", rows), 0);
  EXPECT_EQ(rows, (Rows{"already", "1'; DROP TABLE t; --", "3"}));

  // An empty text compiles to no statement, and a surplus parameter has no question mark to bind
  // to. In the last case the first row succeeds and the second overflows, since the smallest
  // 64-bit integer has no positive counterpart. It is written as a subtraction because SQLite
  // would read 9223372036854775808 as a floating-point number.
  const struct {
    const char* sql;
    std::vector<std::string> parameters;
    int result;
  } kFailures[] = {
      {"SELEKT a FROM t", {}, SQLITE_ERROR},
      {"SELECT a FROM missing", {}, SQLITE_ERROR},
      {"", {}, SQLITE_MISUSE},
      {"SELECT a FROM t WHERE a = ?", {"1", "surplus"}, SQLITE_RANGE},
      {"SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775807 - 1)",
       {},
       SQLITE_ERROR},
  };
  for (const auto& failure : kFailures) {
    // For the abs() case this shows that rows are handed over just when the whole statement
    // succeeds: the 1 from its first row must not show up beside "kept".
    Rows unchanged{"kept"};
    EXPECT_EQ(database.ExecuteSQL(failure.sql, SqlParameters(failure.parameters), unchanged),
              failure.result)
        << failure.sql;
    EXPECT_EQ(unchanged, Rows{"kept"}) << failure.sql;
  }
}

TEST_F(DatabaseTest, GetErrorCodeNamesThePrimaryResultCodes) {
  // SQLITE_ROW has a name but still counts as a failure, while SQLITE_DONE gives 0 like SQLITE_OK.
  // SQLITE_BUSY_RECOVERY is an extended code, 5 plus 256, and is not reduced to SQLITE_BUSY: it
  // gets an empty name, as unknown numbers do.
  const struct {
    int sqliteResult;
    const wchar_t* name;
    int result;
  } kCases[] = {
      {SQLITE_OK, L"SQLITE_OK", 0},
      {SQLITE_ERROR, L"SQLITE_ERROR", E_FAIL},
      {SQLITE_BUSY, L"SQLITE_BUSY", E_FAIL},
      {SQLITE_CANTOPEN, L"SQLITE_CANTOPEN", E_FAIL},
      {SQLITE_NOTADB, L"SQLITE_NOTADB", E_FAIL},
      {27, L"", E_FAIL},
      {SQLITE_ROW, L"SQLITE_ROW", E_FAIL},
      {SQLITE_DONE, L"SQLITE_DONE", 0},
      {SQLITE_BUSY_RECOVERY, L"", E_FAIL},
      {-1, L"", E_FAIL},
      {E_FAIL, L"", E_FAIL},
  };
  for (const auto& test : kCases) {
    // Both outputs start with values that no case expects, so a call that left one of them unset
    // would be caught. The empty name in particular has to overwrite "previous".
    CStringW name = L"previous";
    int result = 12345;
    EXPECT_EQ(CDatabaseManager::GetErrorCode(test.sqliteResult, name, &result), test.result);
    EXPECT_EQ(result, test.result) << test.sqliteResult;
    EXPECT_STREQ(name.GetString(), test.name) << test.sqliteResult;
  }
}

// A record's failure is logged with its own text, verbatim, and becomes the
// operation's failure value; the database stays usable.
TEST_F(DatabaseTest, RecordFailuresBecomeResultCodesWithTheirTextLogged) {
  VersionedDB database;
  ASSERT_EQ(database.Init(), S_OK);
  // The row is written with plain SQL because its JSON is an array, not the object that records
  // are stored as. Reading it back then fails while the JSON is interpreted, after SQLite has done
  // its part.
  ASSERT_EQ(database.ExecuteSQL(R"(INSERT INTO games VALUES ('array', '["x"]'))"), 0);
  // The SQL carries %s and %n in a comment, and its table does not exist. The text therefore
  // reaches the log through the prepare error and must arrive there unformatted.
  RecordShape percent = GameShape();
  percent.insertSQL = "INSERT INTO nowhere VALUES (?) -- 100%s%n";
  // An empty shape has no SQL of its own. Preparing nothing yields no statement, so the failure
  // appears at the bind or execute step and the logged statement text is empty.
  TestRecord bare({}, "k");
  TestRecord percentRecord(percent, "k");
  TestRecord arrayRow(GameShape(), "array");

  // Each function runs one operation and tells whether it gave that operation's own failure value:
  // E_FAIL for writes, null for a single record, an empty map for a list.
  const struct {
    const char* name;
    std::function<bool()> failed;
    std::string logged;
  } kCases[] = {
      {"save", [&] { return database.Save(bare) == E_FAIL; },
       "Error binding value {} to parameter 1 of \n"},
      {"update", [&] { return database.Update(bare) == E_FAIL; },
       "Error binding value {} to parameter 1 of \n"},
      {"delete all", [&] { return database.DeleteAll(bare) == E_FAIL; },
       "Error executing statement \n"},
      {"select by key", [&] { return database.SelectByKey(bare) == nullptr; },
       "Error binding value k to parameter 1 of \n"},
      {"select all", [&] { return database.SelectAll(bare).empty(); },
       "Error executing statement \n"},
      {"percent", [&] { return database.Save(percentRecord) == E_FAIL; },
       "Error preparing statement INSERT INTO nowhere VALUES (?) -- 100%s%n\n"},
      {"json", [&] { return database.SelectByKey(arrayRow) == nullptr; },
       "[json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is "
       "array\n"},
  };
  for (const auto& test : kCases) {
    // A new capture for each case allows an exact comparison: one failure must log one line, and
    // no text from an earlier case can hide a missing one.
    qor::test::SystemLogCapture log;
    EXPECT_TRUE(test.failed()) << test.name;
    EXPECT_EQ(log.Texts(), Rows{test.logged}) << test.name;
  }
  // After all those failures an ordinary save must still work, and no failed statement may be left
  // part way through, where it would keep its lock.
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "fine", {})), S_OK);
  EXPECT_TRUE(NoStatementRunning(database.GetDataBase()));
}

// Rows saved inside one transaction share one prepared statement: each row
// starts from no bound value (a row binding fewer parameters stores NULL, not
// the row before's key), a row that fails leaves the next ones working, and
// once no transaction is open no statement is left running.
TEST_F(DatabaseTest, RowsOfOneTransactionShareTheirStatement) {
  VersionedDB database;
  ASSERT_EQ(database.Init(), S_OK);
  RecordShape throwing = GameShape();
  throwing.insertHook = [] { throw std::runtime_error("hook failed"); };
  // The insert binds the JSON first and the key second, so this shape leaves the second parameter
  // unset. SQLite keeps bound values across a reset. Without clearing them, this row would be
  // stored under "a", the key of the row before.
  RecordShape keyless = GameShape();
  keyless.keyIsSecondInsertParameter = false;
  ASSERT_EQ(database.ExecuteSQL("BEGIN"), 0);
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "a", {{"n", "1"}})), S_OK);
  EXPECT_EQ(database.Save(*MakeRecord(keyless, "unbound", {{"n", "2"}})), S_OK);
  {
    qor::test::SystemLogCapture log;
    // The hook throws out of the save. The exception must not reach the test: it becomes E_FAIL
    // with its text in the log, and the open transaction goes on.
    EXPECT_EQ(database.Save(*MakeRecord(throwing, "lost", {})), E_FAIL);
    EXPECT_EQ(log.Texts(), Rows{"hook failed\n"});
  }
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "c", {{"n", "3"}})), S_OK);
  ASSERT_EQ(database.ExecuteSQL("COMMIT"), 0);
  // The ifnull is needed because joining NULL to text gives NULL, and Query would drop that row
  // without a word. The order by rowid shows that "lost" left no row between its neighbours.
  EXPECT_EQ(Query(database,
                  "SELECT ifnull(wrapping_id, 'NULL') || ' ' || json FROM games "
                  "ORDER BY rowid"),
            (Rows{"a {\"n\":\"1\"}", "NULL {\"n\":\"2\"}", "c {\"n\":\"3\"}"}));
  // One more save with no transaction open, so the statement must also work after the COMMIT and
  // be idle again afterwards.
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "d", {})), S_OK);
  EXPECT_TRUE(NoStatementRunning(database.GetDataBase()));
}

// Rows saved one per transaction, as the event log saves them, share the
// kept statement too; it stays right after a failed row, after its table is
// dropped and made again with other columns, and after another connection
// changes the schema.
TEST_F(DatabaseTest, AStatementKeptOutsideTransactionsSurvivesErrorsAndSchemaChanges) {
  VersionedDB database;
  ASSERT_EQ(database.Init(), S_OK);
  RecordShape throwing = GameShape();
  throwing.insertHook = [] { throw std::runtime_error("hook failed"); };
  // Reads the table afresh at each call, because the test compares its contents at several stages.
  const auto rows = [&] {
    return Query(database, "SELECT wrapping_id || ' ' || json FROM games ORDER BY rowid");
  };

  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "a", {{"n", "1"}})), S_OK);
  {
    qor::test::SystemLogCapture log;
    EXPECT_EQ(database.Save(*MakeRecord(throwing, "lost", {})), E_FAIL);
  }
  // The insert is an INSERT OR REPLACE, so saving "a" again leaves one row with n at 2. It also
  // shows that the kept statement recovered from the exception just before.
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "a", {{"n", "2"}})), S_OK);
  EXPECT_EQ(rows(), (Rows{"a {\"n\":\"2\"}"}));

  // The table goes: the row fails and is logged, and nothing is left running.
  ASSERT_EQ(database.ExecuteSQL("DROP TABLE games"), 0);
  {
    qor::test::SystemLogCapture log;
    // The kept statement was compiled against the table that is now gone. Exactly one line is
    // expected, so the failure may not be logged a second time by a retry.
    EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "b", {})), E_FAIL);
    EXPECT_EQ(log.Texts().size(), 1u);
  }
  EXPECT_TRUE(NoStatementRunning(database.GetDataBase()));
  // Made again with a column more (and in another order): the next row lands.
  ASSERT_EQ(
      database.ExecuteSQL(
          "CREATE TABLE games (extra TEXT DEFAULT 'x', json TEXT, wrapping_id TEXT PRIMARY KEY)"),
      0);
  // SQLite compiles a kept statement again when the schema has changed. The insert names its
  // columns, so their new order does not matter and the extra column takes its default.
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "c", {{"n", "3"}})), S_OK);
  EXPECT_EQ(Query(database, "SELECT wrapping_id || ' ' || json || ' ' || extra FROM games"),
            (Rows{"c {\"n\":\"3\"} x"}));

  // Another connection (another process) changes the schema between rows.
  {
    // The block closes the second connection before the next save, so that row meets a changed
    // schema but no lock.
    OtherConnection other(VersionedFile());
    ASSERT_EQ(other.Exec("CREATE INDEX games_json ON games (json); CREATE TABLE more (a)"),
              SQLITE_OK);
  }
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "d", {{"n", "4"}})), S_OK);
  EXPECT_EQ(rows(), (Rows{"c {\"n\":\"3\"}", "d {\"n\":\"4\"}"}));
  EXPECT_TRUE(NoStatementRunning(database.GetDataBase()));
}

// The key/value statements are kept for the table in use: they stay right
// after a failed write, after their table is dropped and made again (here or
// by another connection, with its columns in another order) and after the
// page turns to a table that does not exist and back.
TEST_F(DatabaseTest, KeptKeyValueStatementsSurviveErrorsAndSchemaChanges) {
  PersistentDB database;
  ASSERT_EQ(database.Init(), S_OK);
  CStringA value;
  // Folds three outcomes into one string: the stored value, "unread" when the key is missing, and
  // "E_FAIL" when the call failed. It also checks after each read that the kept statement was
  // reset, since a read left open would block writers.
  const auto read = [&](const char* key, const char* table) {
    value = "unread";
    const HRESULT result = database.GetKeyValue(key, value, table);
    EXPECT_TRUE(NoStatementRunning(database.GetDataBase()));
    return result == S_OK ? std::string(value.GetString()) : "E_FAIL";
  };

  ASSERT_EQ(database.SetKeyValue("k", "one", "T"), S_OK);
  // The trigger refuses one key and lets others through, so a write can fail while the table and
  // the kept statement stay valid. It disappears with the table when that is dropped below.
  ASSERT_EQ(database.ExecuteSQL(R"(CREATE TRIGGER refuse BEFORE INSERT ON "T" )"
                                R"(WHEN NEW."Key" = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); END)"),
            0);
  EXPECT_EQ(database.SetKeyValue("bad", "x", "T"), E_FAIL);
  EXPECT_EQ(database.SetKeyValue("k", "two", "T"), S_OK);
  EXPECT_EQ(read("k", "T"), "two");
  EXPECT_EQ(read("bad", "T"), "unread");

  ASSERT_EQ(database.ExecuteSQL(R"(DROP TABLE "T")"), 0);
  // Reading does not bring the table back, so this fails. The write on the next line creates it
  // again and then succeeds.
  EXPECT_EQ(read("k", "T"), "E_FAIL");
  EXPECT_EQ(database.SetKeyValue("k", "three", "T"), S_OK);
  EXPECT_EQ(read("k", "T"), "three");

  {
    OtherConnection other(PersistentFile());
    // The replacement table is empty and has its columns in another order, so the kept read must
    // find no key and must not pick a value by its old position.
    ASSERT_EQ(other.Exec(R"(DROP TABLE "T"; CREATE TABLE "T" (extra TEXT DEFAULT 'x', )"
                         R"("Value" Text, "Key" VARCHAR(255) NOT NULL PRIMARY KEY))"),
              SQLITE_OK);
  }
  EXPECT_EQ(read("k", "T"), "unread");
  EXPECT_EQ(database.SetKeyValue("k", "four", "T"), S_OK);
  // The "x" is the default of the extra column. It shows that the value went to the right columns
  // of the other connection's table.
  EXPECT_EQ(Query(database, R"(SELECT "Key" || '=' || "Value" || ' ' || extra FROM "T")"),
            Rows{"k=four x"});
  // A failed switch to a table that does not exist must not leave the kept statements half
  // changed, so the same read of T has to work directly afterwards.
  EXPECT_EQ(read("missing table", "none"), "E_FAIL");
  EXPECT_EQ(read("k", "T"), "four");
  EXPECT_EQ(database.RemoveKeyValue("k", "T"), S_OK);
  EXPECT_EQ(read("k", "T"), "unread");
  // Success here means that no prepared statement is outstanding: with one left, SQLite would
  // refuse to close.
  EXPECT_EQ(database.Shutdown(), S_OK);
}

TEST_F(DatabaseTest, SomethingElseInTheFilesPlaceIsMovedAsideNeverFollowed) {
  // A folder in the file's place, and a symbolic link to a file elsewhere.
  const fs::path elsewhere = Folder().parent_path() / "elsewhere.db";
  // The target lies one folder up, out of reach of RemoveFiles, so the test deletes it at the end.
  // The unnamed stream closes at the semicolon, and the text is on disk before any link points to
  // it.
  std::ofstream(elsewhere) << "not to be touched";
  const struct {
    const char* name;
    std::function<void()> prepare;
    fs::file_type kept;
  } kCases[] = {
      {"folder", [] { fs::create_directory(VersionedFile()); }, fs::file_type::directory},
      {"symlink", [&] { fs::create_symlink(elsewhere, VersionedFile()); }, fs::file_type::symlink},
  };
  for (const auto& test : kCases) {
    // The order matters: the previous case's files go first, then its registration, and then the
    // obstacle is put in place, just before the manager is built.
    RemoveFiles();
    qor::testing::SingletonTestAccess<VersionedDB>::Reset();
    test.prepare();
    qor::test::SystemLogCapture log;
    VersionedDB database;
    EXPECT_EQ(database.Init(), S_OK) << test.name;
    const std::string aside = VersionedFile().string() + ".corrupt";
    EXPECT_EQ(
        log.Texts(),
        (Rows{
            "Error opening SQLITE database at " + VersionedFile().string() + ".  Error code: 14.\n",
            "The damaged file " + VersionedFile().string() +
                " (not a file the program can read and write) was moved aside to " + aside + "\n"}))
        << test.name;
    // symlink_status does not follow links, so this shows that the link itself was renamed and not
    // replaced by a copy of its target.
    EXPECT_EQ(fs::symlink_status(aside).type(), test.kept) << test.name;
    EXPECT_EQ(database.SetKeyValue("k", "v", ""), S_OK) << test.name;
  }
  // The target still has its text, so neither opening the database nor moving the link wrote
  // through it.
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not to be touched");
  fs::remove(elsewhere);
}

// A manager whose file path a test chooses.
class PathDatabase : public CDatabaseManager {
 public:
  explicit PathDatabase(std::string path) : m_path(std::move(path)) {}
  // Shutdown has to run here because it relies on the overrides below. In the base destructor they
  // would no longer be reachable, and m_database would already be gone.
  ~PathDatabase() override { Shutdown(); }
  sqlite3* GetDataBase() override { return m_database; }
  void SetDataBase(sqlite3* database) override { m_database = database; }
  const char* GetDataBasePath() override { return m_path.c_str(); }
  int GetType() override { return kPersistent; }

 private:
  std::string m_path;
  sqlite3* m_database = nullptr;
};

TEST_F(DatabaseTest, AFolderThatCannotBeHadOpensNothing) {
  // An empty folder must give an empty path. Joining the parts regardless would give "/qo_db.db",
  // a file in the root of the file system.
  EXPECT_TRUE(qor::DatabaseFilePath(L"", L"qo_db.db").IsEmpty());
  EXPECT_STREQ(qor::DatabaseFilePath(L"/a/b", L"qo_db.db").GetString(), "/a/b/qo_db.db");

  // SQLite itself accepts an empty name and opens a temporary database for it, where data would
  // vanish on closing. Init has to fail instead and leave no handle. The gap between "at" and the
  // full stop in the log is the empty path.
  PathDatabase database("");
  EXPECT_EQ(database.Init(), E_FAIL);
  EXPECT_EQ(database.GetDataBase(), nullptr);
  EXPECT_EQ(Logged(), Rows{"Error opening SQLITE database at .  Error code: 14.\n"});
}

// A schema that is not this program's (an index or view under a table's
// name) makes the file unusable: the failing statement is named, and the
// file is moved aside for a new one.
TEST_F(DatabaseTest, ASchemaStatementThatFailsNamesItsTableOrIndex) {
  // Tables, indexes and views share one set of names in SQLite. An index in the way stops the
  // table of that name from being created. The view case gets past the table step and fails one
  // step later, since a view cannot be indexed, so the index is named in the log.
  const struct {
    const char* existing;
    const char* logged;
  } kCases[] = {
      {"CREATE TABLE other (x); CREATE INDEX upsells ON other (x);",
       "Error creating table upsells\n"},
      {"CREATE VIEW upsells AS SELECT 1 AS locale, 2 AS wrapping_id;",
       "Error creating index upsells_locale\n"},
      {"CREATE TABLE other (x); CREATE INDEX games ON other (x);", "Error creating table games\n"},
      {"CREATE TABLE other (x); CREATE INDEX events ON other (x);",
       "Error creating table events\n"},
  };
  for (const auto& test : kCases) {
    RemoveFiles();
    qor::testing::SingletonTestAccess<VersionedDB>::Reset();
    // The unnamed connection creates the file, runs the statements and closes again within this
    // line, so Init finds a finished file that nobody holds.
    ASSERT_EQ(OtherConnection(VersionedFile()).Exec(test.existing), SQLITE_OK);
    qor::test::SystemLogCapture log;
    VersionedDB database;
    EXPECT_EQ(database.Init(), S_OK) << test.existing;
    EXPECT_EQ(log.Texts(), (Rows{test.logged, "The damaged file " + VersionedFile().string() +
                                                  " (the record tables cannot be created in "
                                                  "it) was moved aside to " +
                                                  VersionedFile().string() + ".corrupt\n"}));
    // The full list of names shows that the new file got its whole schema and that nothing of the
    // foreign one, such as "other", came along.
    EXPECT_EQ(TableNames(database),
              (Rows{"events", "games", "sqlite_autoindex_games_1", "upsells", "upsells_locale"}));
  }
}

TEST_F(DatabaseTest, ACloseThatFailsIsLoggedAndTheConnectionFreedLater) {
  PersistentDB database;
  ASSERT_EQ(database.Init(), S_OK);
  // This statement is prepared directly on the handle, so the manager does not know of it and
  // cannot finalize it. SQLite then answers the close with SQLITE_BUSY, the 5 in the log.
  sqlite3_stmt* outliving = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(database.GetDataBase(), "SELECT 1", -1, &outliving, nullptr),
            SQLITE_OK);

  EXPECT_EQ(database.Shutdown(), E_FAIL);
  // The handle is given up even though closing failed, so later calls see a closed database and
  // not one that is half closed.
  EXPECT_EQ(database.GetDataBase(), nullptr);
  EXPECT_EQ(Logged(), Rows{"Error closing SQLITE database.  returnCode=5\n"});
  // The last statement takes the connection with it (the leak checker sees it).
  sqlite3_finalize(outliving);
}

TEST_F(DatabaseTest, AClosedDatabaseFailsEveryOperation) {
  VersionedDB database;
  ASSERT_EQ(database.Init(), S_OK);
  ASSERT_EQ(database.SetKeyValue("k", "v", ""), S_OK);
  ASSERT_EQ(database.Shutdown(), S_OK);

  CStringA value = "unchanged";
  EXPECT_EQ(database.SetKeyValue("k", "v", ""), E_FAIL);
  EXPECT_EQ(database.GetKeyValue("k", value, ""), E_FAIL);
  EXPECT_EQ(database.RemoveKeyValue("k", ""), E_FAIL);
  EXPECT_STREQ(value.GetString(), "unchanged");
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "w", {})), E_FAIL);
  TestRecord prototype(GameShape());
  // An empty map is also what an empty table gives, so a caller of SelectAll cannot tell a closed
  // database from one without rows.
  EXPECT_TRUE(database.SelectAll(prototype).empty());
  // Shutting down a second time finds nothing to close and succeeds, so an explicit Shutdown can
  // be followed by another one.
  EXPECT_EQ(database.Shutdown(), S_OK);
}

// ---- damaged files ---------------------------------------------------------------

std::string ReadBytes(const fs::path& path) {
  // A file that is missing or cannot be opened reads as an empty string, with no error. Callers
  // that need to tell the cases apart must check for the file themselves.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // The unnamed stream is flushed and closed at the semicolon, so the bytes are on disk when the
  // next line runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes no reader takes for anything, the same in every run.
std::string Noise(std::size_t size) {
  // The state must not start at zero, because shifts and exclusive-ors of zero stay zero and the
  // result would be blank. The cast keeps the low eight bits of each state.
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// A database of both kinds, opened on its own connection.
std::unique_ptr<CDatabaseManager> MakeDatabase(CDatabaseManager::Type type) {
  // Both registrations are cleared whichever type is wanted, so a caller can build one database
  // after another in the same test.
  qor::testing::SingletonTestAccess<VersionedDB>::Reset();
  qor::testing::SingletonTestAccess<PersistentDB>::Reset();
  if (type == CDatabaseManager::kVersioned) return std::make_unique<VersionedDB>();
  return std::make_unique<PersistentDB>();
}

HRESULT InitDatabase(CDatabaseManager& database) {
  // Init is called through the concrete class. Anything that is not a VersionedDB is taken to be a
  // PersistentDB without a check, so a PathDatabase must not be passed in.
  if (auto* versioned = dynamic_cast<VersionedDB*>(&database)) return versioned->Init();
  return static_cast<PersistentDB&>(database).Init();
}

// A file of many pages, as a store in use for a while holds.
void FillDatabase(CDatabaseManager::Type type) {
  // An ASSERT that fails in this helper ends the helper, not the calling test.
  const std::unique_ptr<CDatabaseManager> database = MakeDatabase(type);
  ASSERT_EQ(InitDatabase(*database), S_OK);
  ASSERT_EQ(database->ExecuteSQL("BEGIN"), SQLITE_OK);
  // 200 values of 1000 bytes make the file at least 200,000 bytes long, well beyond the 40,000
  // that one of the damage cases requires. A single transaction spares a commit for each row.
  for (int row = 0; row < 200; ++row) {
    ASSERT_EQ(database->SetKeyValue(std::to_string(row).c_str(), std::string(1000, 'v').c_str(),
                                    "Filled"),
              S_OK);
  }
  ASSERT_EQ(database->ExecuteSQL("COMMIT"), SQLITE_OK);
  ASSERT_EQ(database->Shutdown(), S_OK);
}

// Every kind of damage a database file meets on disk: each start still
// opens a working database, keeps what was there beside it as
// "<name>.corrupt" (with its journal) and says so in the log. A file that is
// missing or empty is simply a new database, and nothing is moved.
TEST_F(DatabaseTest, ADamagedFileIsMovedAsideAndANewDatabaseOpens) {
  enum Fill { kNone, kFilled };
  const struct {
    const char* name;
    Fill fill;
    std::function<void(const fs::path&)> damage;
    const char* problem;  // null: nothing is moved aside
    bool denied = false;  // needs a user that a file's mode can deny
  } kCases[] = {
      {"missing", kNone, [](const fs::path&) {}, nullptr},
      {"empty", kNone, [](const fs::path& p) { WriteBytes(p, ""); }, nullptr},
      {"truncated", kFilled, [](const fs::path& p) { fs::resize_file(p, 2048); },
       "not a sound database"},
      {"random bytes", kNone, [](const fs::path& p) { WriteBytes(p, Noise(16384)); },
       "not a sound database"},
      {"text", kNone, [](const fs::path& p) { WriteBytes(p, std::string(4096, 'x')); },
       "not a sound database"},
      {"damaged pages behind a sound header", kFilled,
       [](const fs::path& p) {
         std::string bytes = ReadBytes(p);
         ASSERT_GT(bytes.size(), 40000u);
         // Replaces bytes 8192 to 32767 and leaves the start of the file alone, so the header
         // still looks right and the damage shows up when later pages are read.
         bytes.replace(8192, 24576, Noise(24576));
         WriteBytes(p, bytes);
       },
       "not a sound database"},
      {"a page no table uses", kFilled,
       [](const fs::path& p) {
         // The header's page count (big-endian at offset 28) takes in one
         // more page, which nothing refers to.
         std::string bytes = ReadBytes(p);
         // The page size is stored in two bytes, high byte first: 0x10 and 0x00 give 4096.
         const std::size_t pageSize =
             (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
         // With 4096-byte pages, a file of 204,800 bytes has 50 pages, so the header is made to
         // say 51 and its four count bytes become 0, 0, 0 and 51.
         const std::uint32_t pages = static_cast<std::uint32_t>(bytes.size() / pageSize) + 1;
         for (int index = 0; index < 4; ++index) {
           bytes[28 + index] = static_cast<char>(pages >> (8 * (3 - index)));
         }
         // The extra page is really appended. Were the count raised alone, the file would be
         // shorter than its header says, which is a different kind of damage.
         WriteBytes(p, bytes + std::string(pageSize, '\0'));
       },
       "fails the integrity check"},
      {"damaged file with a write-ahead log", kNone,
       [](const fs::path& p) {
         WriteBytes(p, Noise(8192));
         WriteBytes(p.string() + "-wal", Noise(600));
       },
       "not a sound database"},
      {"folder", kNone, [](const fs::path& p) { fs::create_directories(p / "inner"); },
       "not a file the program can read and write"},
      {"unreadable", kFilled, [](const fs::path& p) { fs::permissions(p, fs::perms::none); },
       "not a file the program can read and write", true},
  };
  for (const CDatabaseManager::Type type :
       {CDatabaseManager::kVersioned, CDatabaseManager::kPersistent}) {
    const fs::path file = type == CDatabaseManager::kVersioned ? VersionedFile() : PersistentFile();
    for (const auto& test : kCases) {
      SCOPED_TRACE(std::string(test.name) + " " + file.filename().string());
      RemoveFiles();
      if (test.fill == kFilled) FillDatabase(type);
      test.damage(file);
      // Stays empty where there is no regular file to compare later, such as a folder or a missing
      // file. It is read before the manager starts, since starting moves the file.
      const std::string before =
          fs::is_regular_file(fs::symlink_status(file)) ? ReadBytes(file) : std::string();

      const fs::path aside = file.string() + ".corrupt";
      const std::string expected = test.problem == nullptr
                                       ? std::string()
                                       : "The damaged file " + file.string() + " (" + test.problem +
                                             ") was moved aside to " + aside.string() + "\n";
      // Opens and uses the database, and reads what it logged: in a child of
      // another user for the row that needs rights root ignores.
      const auto start = [&] {
        // The capture and the database both live inside the function, so it works unchanged in a
        // child process. Results are returned as numbers because a failed EXPECT in the child
        // would not reach this process: 1 is Init, 2 key/value access, 3 saving a record and 4 the
        // log.
        qor::test::SystemLogCapture log;
        const std::unique_ptr<CDatabaseManager> database = MakeDatabase(type);
        if (InitDatabase(*database) != S_OK) return 1;
        CStringA value;
        if (database->SetKeyValue("after", "works", "") != S_OK ||
            database->GetKeyValue("after", value, "") != S_OK || value != "works") {
          return 2;
        }
        const bool versioned = type == CDatabaseManager::kVersioned;
        if (versioned && database->Save(*MakeRecord(GameShape(), "w", {{"n", "1"}})) != S_OK) {
          return 3;
        }
        // A new or empty file must log nothing at all. For a damaged one it is enough that the
        // expected line is present, because the attempt to open it may have logged an error first.
        const bool logged = expected.empty() ? log.Texts().empty() : log.Contains(expected);
        if (!logged) {
          std::cerr << "logged: " << ::testing::PrintToString(log.Texts()) << "\n";
          return 4;
        }
        return 0;
      };
      EXPECT_EQ(test.denied ? qor::test::RunAsOtherUser(start) : start(), 0);
      if (test.problem == nullptr) {
        // Asking for the status of the link itself means that even a link with no target would
        // count as something moved aside.
        EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
        continue;
      }
      ASSERT_TRUE(fs::exists(fs::symlink_status(aside)));
      // The unreadable case keeps its empty mode when it is moved, so access is restored before
      // the bytes are compared.
      fs::permissions(aside, fs::perms::owner_all);
      if (!before.empty()) {
        EXPECT_EQ(ReadBytes(aside), before);
      }
      // A log of the old file (unless SQLite dropped it on closing) goes with
      // it: it must never meet the new one.
      EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    }
  }
}

// A file another connection holds is busy, not damaged: it stays where it is.
TEST_F(DatabaseTest, ABusyFileIsNeverTakenForADamagedOne) {
  FillDatabase(CDatabaseManager::kVersioned);
  const std::string before = ReadBytes(VersionedFile());
  // The call returns the policy it replaces, which is put back below before the first check that
  // could end the test early.
  const qor::SqliteBusyPolicy previous = qor::testing::SetBusyPolicyForTesting({1, 3});
  OtherConnection other(VersionedFile());
  // An exclusive transaction keeps readers out as well, so Init cannot even look at the file. It
  // stays open until the ROLLBACK further down.
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE; CREATE TABLE held (x)"), SQLITE_OK);
  {
    const std::unique_ptr<CDatabaseManager> database = MakeDatabase(CDatabaseManager::kVersioned);
    EXPECT_EQ(InitDatabase(*database), E_FAIL);
  }
  qor::testing::SetBusyPolicyForTesting(previous);
  EXPECT_FALSE(fs::exists(VersionedFile().string() + ".corrupt"));
  ASSERT_EQ(other.Exec("ROLLBACK"), SQLITE_OK);
  // Equal bytes after the rollback show that the failed Init changed nothing in the file, in
  // addition to leaving it in place.
  EXPECT_EQ(ReadBytes(VersionedFile()), before);
}

// The third case has a fourth answer that is never asked for, because three attempts are used up.
// The last case shows that zero attempts still make one step. The retry callback runs between
// steps and not after the last: three steps make two retries.
TEST(RetryWhileBusyTest, StopsAtTheFirstOtherAnswerOrAfterTheAttempts) {
  const struct {
    std::vector<int> answers;  // what each step answers, in turn
    int attempts;
    int result;
    int steps;
  } kCases[] = {
      {{SQLITE_DONE}, 3, SQLITE_DONE, 1},
      {{SQLITE_BUSY, SQLITE_DONE}, 3, SQLITE_DONE, 2},
      {{SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_DONE}, 3, SQLITE_BUSY, 3},
      {{SQLITE_BUSY, SQLITE_ERROR}, 3, SQLITE_ERROR, 2},
      {{SQLITE_BUSY, SQLITE_DONE}, 1, SQLITE_BUSY, 1},
      {{SQLITE_BUSY, SQLITE_DONE}, 0, SQLITE_BUSY, 1},
  };
  for (const auto& test : kCases) {
    int steps = 0;
    int retries = 0;
    const int result = qor::RetryWhileBusy(
        test.attempts, [&] { return test.answers.at(steps++); }, [&] { ++retries; });
    EXPECT_EQ(result, test.result);
    EXPECT_EQ(steps, test.steps);
    EXPECT_EQ(retries, test.steps - 1);
  }
}

int RefuseAndCount(void* count, int) {
  ++*static_cast<int*>(count);
  return 0;  // no waiting: report busy at once
}

// Another connection holds the write lock: each statement the manager runs is
// stepped a bounded number of times, then fails.
TEST_F(DatabaseTest, ALockedFileIsRetriedABoundedNumberOfTimes) {
  VersionedDB database;
  ASSERT_EQ(database.Init(), S_OK);
  // The table is created before the lock is taken, so the write below has to wait for the insert
  // alone and not for a new table.
  ASSERT_EQ(database.SetKeyValue("k", "v", "existing"), S_OK);
  int busy = 0;
  // A connection has one busy handler, so this replaces whatever waiting was set up while opening.
  // It has to come after Init, when the handle exists.
  sqlite3_busy_handler(database.GetDataBase(), &RefuseAndCount, &busy);
  OtherConnection other(VersionedFile());
  // BEGIN IMMEDIATE takes the write lock but still lets others read, which the last check of this
  // test depends on.
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE; INSERT INTO events VALUES ('{}')"), SQLITE_OK);

  const int attempts = qor::SqliteBusyPolicy().attempts;
  EXPECT_EQ(database.SetKeyValue("k", "w", "existing"), E_FAIL);
  // The handler refuses at once, so each attempt adds exactly one to the count, and the count
  // equals the number of attempts.
  EXPECT_EQ(busy, attempts);
  busy = 0;
  // This table does not exist, so the removal would have to create it first. The count is again
  // one round of attempts, so the operation ends at the statement that failed and does not go on
  // to a second one.
  EXPECT_EQ(database.RemoveKeyValue("k", "new table"), E_FAIL);
  EXPECT_EQ(busy, attempts);
  busy = 0;
  // ExecuteSQL passes on SQLite's own code, whereas the key/value calls turn it into E_FAIL.
  EXPECT_EQ(database.ExecuteSQL("DELETE FROM games"), SQLITE_BUSY);
  EXPECT_EQ(busy, attempts);

  // Readers still read while the other connection only writes.
  CStringA value;
  EXPECT_EQ(database.GetKeyValue("k", value, "existing"), S_OK);
  EXPECT_STREQ(value.GetString(), "v");
}

// The same with SQLite's own waiting: every operation fails instead of
// waiting for ever, and nothing stays held, so all works once the other
// connection lets go, also from another thread.
TEST_F(DatabaseTest, ALockedFileFailsEveryOperationAndReleasesEverything) {
  // The short policy is in force while the connection opens and is put back before the first
  // assertion, so an early exit cannot leave it set for other tests.
  const qor::SqliteBusyPolicy previous = qor::testing::SetBusyPolicyForTesting({1, 3});
  VersionedDB database;
  const HRESULT opened = database.Init();
  qor::testing::SetBusyPolicyForTesting(previous);
  ASSERT_EQ(opened, S_OK);
  ASSERT_EQ(database.SetKeyValue("k", "v", ""), S_OK);
  OtherConnection other(VersionedFile());
  // Unlike BEGIN IMMEDIATE, this shuts out readers too, so GetKeyValue and SelectByKey have to
  // fail along with the writes.
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE; INSERT INTO events VALUES ('{}')"), SQLITE_OK);

  CStringA value = "unchanged";
  EXPECT_EQ(database.SetKeyValue("k", "w", ""), E_FAIL);
  EXPECT_EQ(database.GetKeyValue("k", value, ""), E_FAIL);
  EXPECT_STREQ(value.GetString(), "unchanged");
  EXPECT_EQ(database.RemoveKeyValue("k", ""), E_FAIL);
  EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "w", {})), E_FAIL);
  TestRecord key(GameShape(), "w");
  EXPECT_EQ(database.SelectByKey(key), nullptr);
  // Two lines are expected for five failures: the record operations log their statement, while the
  // key/value calls report through their result alone.
  EXPECT_EQ(Logged(), (Rows{"Error executing statement INSERT OR REPLACE INTO games (json, "
                            "wrapping_id) VALUES (?, ?)\n",
                            "Error executing statement SELECT json FROM games WHERE wrapping_id "
                            "= ?\n"}));

  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  // A lock still held by the main thread after one of the failures would leave this thread waiting
  // and the join would never return. The main thread then reads what the other one wrote.
  std::thread([&] {
    EXPECT_EQ(database.SetKeyValue("k", "w", ""), S_OK);
    EXPECT_EQ(database.Save(*MakeRecord(GameShape(), "w", {})), S_OK);
  }).join();
  EXPECT_EQ(database.GetKeyValue("k", value, ""), S_OK);
  EXPECT_STREQ(value.GetString(), "w");
  // The one row comes from the other connection's transaction, which committed unharmed by the
  // failed attempts around it.
  EXPECT_EQ(Query(database, "SELECT count(*) FROM events"), Rows{"1"});
}

// Writers on several threads share the kept insert statement, switching it
// between two tables; the database lock keeps every write whole.
TEST_F(DatabaseTest, WritersOnSeveralThreadsKeepEveryValue) {
  PersistentDB database;
  ASSERT_EQ(database.Init(), S_OK);
  constexpr int kThreads = 4;
  constexpr int kWrites = 20;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value, because the loop variable goes on changing while the
    // threads run.
    threads.emplace_back([&database, thread] {
      for (int write = 0; write < kWrites; ++write) {
        // Keys are unique across the threads, so no write replaces another: thread 2 stores its
        // write 7 as "2-7" in "odd". All 80 values must therefore survive, 40 in each table.
        const std::string key = std::to_string(thread) + "-" + std::to_string(write);
        const char* table = write % 2 == 0 ? "even" : "odd";
        EXPECT_EQ(database.SetKeyValue(key.c_str(), key.c_str(), table), S_OK);
      }
    });
  }
  // All writers must have finished before the first read, or a value could be missing merely
  // because it had not been written yet.
  for (std::thread& thread : threads) thread.join();

  for (int thread = 0; thread < kThreads; ++thread) {
    for (int write = 0; write < kWrites; ++write) {
      const std::string key = std::to_string(thread) + "-" + std::to_string(write);
      CStringA value;
      // Reading in the same alternating order makes the read side switch tables at each call too.
      // The value equals its key, so a mixed-up row would be seen as well as a lost one.
      EXPECT_EQ(database.GetKeyValue(key.c_str(), value, write % 2 == 0 ? "even" : "odd"), S_OK);
      EXPECT_EQ(std::string(value.GetString()), key);
    }
  }
}

}  // namespace
