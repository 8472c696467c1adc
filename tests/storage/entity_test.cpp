/*
 * Exercises CEntity through TestRecord, whose RecordShape supplies the SQL and the bind hooks. The
 * EntityValuesTest cases need no database: they cover the in-memory entries, merging JSON into
 * them and building error messages. The EntityTest cases run the save, update, select and delete
 * operations on a SQLite file, then compare what raw SQL reads back with what the record held, or
 * seed rows by raw SQL and read them through the entity. The connection is the state shared within
 * a test, so a statement left open by one step shows up in later checks and at closing.
 */
#include "storage/entity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_home.h"
#include "test_records.h"

namespace {

namespace fs = std::filesystem;
using qor::CEntity;
using qor::QORException;
using qor::test::EventShape;
using qor::test::GameShape;
using qor::test::MakeRecord;
using qor::test::RecordShape;
using qor::test::TestRecord;
using Values = CEntity::Values;

// A real database file per test with tables like the versioned database's.
// Closing it at the end fails while any statement is left unfinalised, so
// every test also checks that no path leaks one.
class EntityTest : public ::testing::Test {
 protected:
  // The file is named after the running test and removed before opening, so rows left by an
  // earlier run cannot be seen; removing a file that does not exist is no error. EXPECT is used
  // because ASSERT returns from the enclosing function, which GoogleTest does not allow in a
  // constructor.
  EntityTest() {
    const fs::path folder = qor::test::TestHome() / "entity";
    fs::create_directories(folder);
    m_path = folder / (std::string(CurrentTestName()) + ".db");
    fs::remove(m_path);
    EXPECT_EQ(sqlite3_open(m_path.c_str(), &m_database), SQLITE_OK);
    Exec(qor::test::kRecordTablesSQL);
  }
  // sqlite3_close returns SQLITE_BUSY when a prepared statement still exists, which is what turns
  // a leak into a test failure.
  ~EntityTest() override { EXPECT_EQ(sqlite3_close(m_database), SQLITE_OK); }

  // GoogleTest has a current test only while one runs. The fixture is constructed within that
  // time, so the pointer is not null here.
  static const char* CurrentTestName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // A failed ASSERT leaves Exec but not its caller, so the calling test carries on with the
  // failure recorded.
  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(m_database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // The first column of every row of a query.
  std::vector<std::string> Column(const std::string& sql) {
    // The text pointer is valid only until the next step, so each row is copied at once. SQL NULL
    // comes back as "", which makes it look the same as empty text to the caller. If preparing
    // fails, the statement stays null, the loop ends at its first step and the result is empty.
    std::vector<std::string> texts;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_database, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    // Without this the helper itself would hold a statement open, and both NoStatementOpen and the
    // closing check would fail.
    sqlite3_finalize(statement);
    return texts;
  }

  // Given a null statement, sqlite3_next_stmt returns the first one the connection still has, so
  // null means that none is left.
  bool NoStatementOpen() { return sqlite3_next_stmt(m_database, nullptr) == nullptr; }

  fs::path m_path;
  sqlite3* m_database = nullptr;
};

TEST(EntityValuesTest, SetReplaceAndReadValues) {
  TestRecord record(GameShape(), "g1");
  record.AddOrUpdateValue("a", "1");
  record.AddOrUpdateValue("b", "2");
  record.AddOrUpdateValue("a", "3");
  EXPECT_EQ(record.GetValue("a"), "3");
  EXPECT_EQ(record.GetValue("missing"), "");
  // Two entries remain after three additions and a failed lookup: the second "a" replaced the
  // first, and asking for "missing" did not create an entry.
  EXPECT_EQ(record.GetValues(), (Values{{"a", "3"}, {"b", "2"}}));
}

// Merging fills gaps and does not overwrite: "a" stays "mine" while "b" is added. An empty string
// is a value like the others, so "c" becomes an entry instead of being skipped.
TEST(EntityValuesTest, GetValuesFromJSONKeepsKeysAlreadyPresent) {
  TestRecord record(GameShape(), "g1");
  record.AddOrUpdateValue("a", "mine");
  record.GetValuesFromJSON(R"({"a":"theirs","b":"new","c":""})");
  EXPECT_EQ(record.GetValues(), (Values{{"a", "mine"}, {"b", "new"}, {"c", ""}}));
}

TEST(EntityValuesTest, GetValuesFromJSONRefusesAnythingButAnObjectOfStrings) {
  // These cover text that does not parse, roots other than an object, values other than strings,
  // and text after a complete object. In the sixth, the valid "b" comes before the numeric "a", so
  // adding entries while still reading would leave "b" behind when the number is refused.
  const char* const kTexts[] = {
      "",
      "not json",
      "[]",
      R"(["a","b"])",
      R"("text")",
      R"({"b":"fine","a":1})",
      R"({"a":null})",
      R"({"a":{"nested":"x"}})",
      R"({"a":"x"} trailing)",
  };
  for (const char* text : kTexts) {
    TestRecord record(GameShape(), "g1");
    record.AddOrUpdateValue("z", "kept");
    // The library's base exception type is expected because syntax errors and wrong types raise
    // different classes derived from it.
    EXPECT_THROW(record.GetValuesFromJSON(text), nlohmann::json::exception) << text;
    // Nothing of a refused text is added.
    EXPECT_EQ(record.GetValues(), (Values{{"z", "kept"}})) << text;
  }
}

TEST(EntityValuesTest, FormatErrorMessageCutsAt499Bytes) {
  const std::string longText(2000, 'x');
  const std::string message =
      CEntity::FormatErrorMessage(CEntity::c_StepErrorMessage, longText.c_str());
  // The fixed words with their trailing space take 26 bytes, so 473 of the 2000 x's fit before the
  // cut at 499.
  EXPECT_EQ(message.size(), 499u);
  EXPECT_EQ(message.substr(0, 26), "Error executing statement ");
  // The binding message takes its arguments in the order value, parameter number, SQL text.
  EXPECT_EQ(CEntity::FormatErrorMessage(CEntity::c_BindingErrorMessage, "v", 2, "S"),
            "Error binding value v to parameter 2 of S");
}

TEST_F(EntityTest, ARecordWithoutEntriesIsStoredAsAnEmptyObject) {
  TestRecord record(GameShape(), "g1");
  record.Save(m_database);
  // The key "g1" has its own column and does not appear in the row text, so a record with a key
  // but no entries still gives "{}".
  EXPECT_EQ(Column("SELECT json FROM games"), std::vector<std::string>{"{}"});
}

TEST_F(EntityTest, TheRowTextIsACompactObjectInKeyOrder) {
  MakeRecord(GameShape(), "g1", {{"b", "2"}, {"a", "1"}, {"c", "x\"y"}})->Save(m_database);
  EXPECT_EQ(Column("SELECT json FROM games"),
            std::vector<std::string>{R"({"a":"1","b":"2","c":"x\"y"})"});
}

// The row text is written without building a JSON tree for each row; it
// must stay byte for byte what the JSON library writes, and text that is not
// UTF-8 must still fail with the library's own exception.
TEST_F(EntityTest, TheRowTextIsWhatTheJsonLibraryWrites) {
  // The string starts with a NUL byte. Values are passed as std::string and can hold it, but names
  // are passed as C strings and would end there, so the key made from it below starts at the
  // second byte.
  std::string everyAsciiByte;
  for (int byte = 0; byte < 0x80; ++byte) everyAsciiByte += static_cast<char>(byte);
  // The "utf8" value holds the lowest and highest code points of the two, three and four byte
  // forms: U+0080 and U+07FF, U+0800 and U+FFFF, U+10000 and U+10FFFF. The "escapes next to text"
  // literal is split because a hex escape takes in all hex digits that follow: "\x01d" would be
  // read as one escape, not as a control byte and a "d".
  const std::vector<Values> written = {
      {{"ascii", everyAsciiByte}, {everyAsciiByte.substr(1), "as key"}},
      {{"utf8", "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"}},
      {{"escapes next to text",
        "a\"b\\c\x01"
        "d\x1f"
        "e\x7f\x08\x0c\n\r\t"}},
      {{"", ""}, {"only escapes", "\"\"\\\\"}},
  };
  for (const Values& values : written) {
    // Each round starts with an empty table, so the query below returns exactly the row just
    // saved.
    Exec("DELETE FROM games");
    TestRecord record(GameShape(), "g");
    for (const auto& [name, value] : values) record.AddOrUpdateValue(name.c_str(), value);
    // Confirms that the entries reached the record whole. A name cut short at a NUL would stop the
    // test here instead of appearing later as a difference in the JSON.
    ASSERT_EQ(record.GetValues(), values);
    record.Save(m_database);
    nlohmann::json library = nlohmann::json::object();
    for (const auto& [name, value] : values) library[name] = value;
    EXPECT_EQ(Column("SELECT json FROM games"), std::vector<std::string>{library.dump()});
  }

  // In order: a continuation byte on its own, an overlong form of NUL, a surrogate (U+D800), a
  // code point above U+10FFFF, and a three byte sequence cut off after two bytes.
  const std::vector<std::string> notUtf8 = {"\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                            "ok \xe2\x82"};
  for (const std::string& text : notUtf8) {
    // Names and values are both written into the row text, so each bad string is tried in both
    // places.
    for (const bool asKey : {false, true}) {
      TestRecord record(GameShape(), "g");
      record.AddOrUpdateValue(asKey ? text.c_str() : "v", asKey ? "v" : text);
      nlohmann::json library = nlohmann::json::object();
      for (const auto& [name, value] : record.GetValues()) library[name] = value;
      // The expected message is taken from the library's own dump of the same entries, not written
      // out here. Should the library accept the text, this stays empty and the comparison below
      // fails.
      std::string expected;
      try {
        library.dump();
      } catch (const nlohmann::json::type_error& error) {
        expected = error.what();
      }
      try {
        record.Save(m_database);
        ADD_FAILURE() << "saved text that is not UTF-8";
      } catch (const nlohmann::json::type_error& error) {
        EXPECT_EQ(error.what(), expected);
      }
      EXPECT_TRUE(NoStatementOpen());
    }
  }
}

TEST_F(EntityTest, AwkwardValuesSurviveASaveAndASelect) {
  // The "sql" and "format" values would do damage if a value were pasted into the statement or
  // used as a format string. The empty name checks that an entry without a name is kept too.
  const Values values = {
      {"quotes", R"(say "hi" and 'bye')"},
      {"backslashes", R"(C:\path\to\"file\\)"},
      {"lines", "one\ntwo\r\nthree\ttab"},
      {"control", std::string("nul\x01\x1f end")},
      {"unicode", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae"},
      {"sql", "'); DROP TABLE games; --"},
      {"format", "%s%n%d%%"},
      {"", "empty key"},
  };
  TestRecord record(GameShape(), "key 'with\" quotes");
  for (const auto& [name, value] : values) record.AddOrUpdateValue(name.c_str(), value);
  record.Save(m_database);

  const std::unique_ptr<CEntity> read =
      TestRecord(GameShape(), "key 'with\" quotes").SelectByKey(m_database);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetValues(), values);
  EXPECT_EQ(read->GetPrimaryKey(), "key 'with\" quotes");
  // The table is still listed in the schema, so the DROP TABLE text was stored as data and not
  // executed.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE name = 'games'"),
            std::vector<std::string>{"games"});
}

TEST_F(EntityTest, SelectByKeyWithoutARowIsNull) {
  MakeRecord(GameShape(), "g1", {{"a", "1"}})->Save(m_database);
  // A missing row is an ordinary result reported as null, in contrast to a failing statement or
  // unreadable row text, which throw.
  EXPECT_EQ(TestRecord(GameShape(), "g2").SelectByKey(m_database), nullptr);
  EXPECT_TRUE(NoStatementOpen());
}

TEST_F(EntityTest, UpdateRewritesTheRowOfItsKeyAndInsertsNothingWithoutOne) {
  MakeRecord(GameShape(), "g1", {{"a", "1"}})->Save(m_database);
  MakeRecord(GameShape(), "g1", {{"a", "2"}, {"b", "3"}})->Update(m_database);
  MakeRecord(GameShape(), "g2", {{"a", "9"}})->Update(m_database);
  // Joining key and JSON lets one comparison check three things: "g1" has its new entries, there
  // is still one row for it, and updating the absent "g2" neither threw nor added a row.
  EXPECT_EQ(Column("SELECT wrapping_id || '=' || json FROM games"),
            std::vector<std::string>{R"(g1={"a":"2","b":"3"})"});
}

TEST_F(EntityTest, SelectAllMapsEachKeyToANewRecord) {
  MakeRecord(GameShape(), "g2", {{"n", "two"}})->Save(m_database);
  MakeRecord(GameShape(), "g1", {{"n", "one"}})->Save(m_database);
  // The record asked to select has no key of its own. It supplies the query, and each result is a
  // separate record whose primary key comes from its row.
  const CEntity::EntityMap records = TestRecord(GameShape()).SelectAll(m_database);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.at("g1")->GetValue("n"), "one");
  EXPECT_EQ(records.at("g1")->GetPrimaryKey(), "g1");
  EXPECT_EQ(records.at("g2")->GetValue("n"), "two");
}

TEST_F(EntityTest, SelectAllKeepsTheLastRowOfARepeatedKey) {
  // The insert succeeds because this table accepts the same locale and key twice, so the map has
  // to settle the collision.
  Exec(R"(INSERT INTO upsells (locale, wrapping_id, json) VALUES
          ('en', 'w', '{"n":"first"}'), ('en', 'w', '{"n":"second"}'))");
  RecordShape shape = qor::test::UpsellShape("en");
  // SQL promises no row order without ORDER BY. Sorting by rowid makes "second" reliably the last
  // row read, and so the one that is kept.
  shape.selectAllSQL += " ORDER BY rowid";
  const CEntity::EntityMap records = TestRecord(shape).SelectAll(m_database);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at("w")->GetValue("n"), "second");
}

TEST_F(EntityTest, EventRowsAreKeyedByRowId) {
  // Events are saved with an empty key. SQLite numbers the rows of the new table 1 and 2, and
  // those numbers, as text, become the map keys.
  MakeRecord(EventShape(), "", {{"eventType", "16"}})->Save(m_database);
  MakeRecord(EventShape(), "", {{"eventType", "17"}})->Save(m_database);
  const CEntity::EntityMap records = TestRecord(EventShape()).SelectAll(m_database);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records.at("1")->GetValue("eventType"), "16");
  EXPECT_EQ(records.at("2")->GetValue("eventType"), "17");
}

TEST_F(EntityTest, DeleteAllRemovesOnlyTheRowsItsParametersSelect) {
  MakeRecord(qor::test::UpsellShape("en"), "w1", {})->Save(m_database);
  MakeRecord(qor::test::UpsellShape("de"), "w2", {})->Save(m_database);
  TestRecord(qor::test::UpsellShape("en")).DeleteAll(m_database);
  EXPECT_EQ(Column("SELECT locale FROM upsells"), std::vector<std::string>{"de"});
}

// Each failing operation throws its own message and leaves no statement open.
TEST_F(EntityTest, FailuresThrowTheirMessageAndFinaliseTheStatement) {
  Exec(R"(INSERT INTO games (wrapping_id, json) VALUES ('taken', '{}'), ('array', '["x"]'))");
  // A plain INSERT, unlike the INSERT OR REPLACE of the game shape, so saving the key "taken"
  // again fails when the statement is stepped.
  const std::string kInsert = "INSERT INTO games (json, wrapping_id) VALUES (?, ?)";

  RecordShape missingTable = GameShape();
  // The table does not exist, so preparing fails. The "%s" in the trailing SQL comment must appear
  // unchanged in the message, which shows that the SQL is inserted as an argument and not used as
  // the format.
  missingTable.insertSQL = "INSERT INTO nowhere (json) VALUES (?) -- 100%s";
  RecordShape duplicate = GameShape();
  duplicate.insertSQL = kInsert;
  RecordShape tooManyTexts = GameShape();
  // The statement has two placeholders, filled by the JSON and the key, so one more text is bound
  // to parameter 3 and is out of range.
  tooManyTexts.extraInsertTexts = {"surplus"};
  RecordShape wrongColumnCount = GameShape();
  wrongColumnCount.selectAllSQL = "SELECT wrapping_id FROM games";

  // The cases with a default RecordShape get past preparing and fail at the next call. Insert and
  // update fail binding the JSON "{}" as parameter 1, select by key fails binding the key "k", and
  // the two operations that bind nothing fail at the step.
  const struct {
    const char* name;
    RecordShape shape;
    std::string key;
    std::function<void(TestRecord&, sqlite3*)> operation;
    std::string message;
  } kCases[] = {
      {"prepare", missingTable, "k", [](TestRecord& r, sqlite3* db) { r.Save(db); },
       "Error preparing statement INSERT INTO nowhere (json) VALUES (?) -- 100%s"},
      {"step", duplicate, "taken", [](TestRecord& r, sqlite3* db) { r.Save(db); },
       "Error executing statement " + kInsert},
      {"hook bind", tooManyTexts, "k", [](TestRecord& r, sqlite3* db) { r.Save(db); },
       "Error binding value surplus to parameter 3 of INSERT OR REPLACE INTO games (json, "
       "wrapping_id) VALUES (?, ?)"},
      {"empty insert", RecordShape{}, "k", [](TestRecord& r, sqlite3* db) { r.Save(db); },
       "Error binding value {} to parameter 1 of "},
      {"empty update", RecordShape{}, "k", [](TestRecord& r, sqlite3* db) { r.Update(db); },
       "Error binding value {} to parameter 1 of "},
      {"empty select by key", RecordShape{}, "k",
       [](TestRecord& r, sqlite3* db) { r.SelectByKey(db); },
       "Error binding value k to parameter 1 of "},
      {"empty select all", RecordShape{}, "", [](TestRecord& r, sqlite3* db) { r.SelectAll(db); },
       "Error executing statement "},
      {"empty delete all", RecordShape{}, "", [](TestRecord& r, sqlite3* db) { r.DeleteAll(db); },
       "Error executing statement "},
  };
  for (const auto& test : kCases) {
    TestRecord record(test.shape, test.key);
    try {
      test.operation(record, m_database);
      ADD_FAILURE() << test.name << ": nothing thrown";
    } catch (const QORException& error) {
      EXPECT_EQ(std::string(error.what()), test.message) << test.name;
    }
    EXPECT_TRUE(NoStatementOpen()) << test.name;
  }
}

TEST_F(EntityTest, RowTextThatIsNotAnObjectOfStringsFailsTheSelectWithTheLibrarysException) {
  // The readable row is inserted first, so that SelectAll can already hold a finished record when
  // a later row throws. A NULL column counts as unreadable text and not as an empty record.
  Exec(R"(INSERT INTO games (wrapping_id, json) VALUES ('good', '{"a":"1"}'),
          ('array', '["x"]'), ('number', '{"a":1}'), ('null', NULL))");
  for (const char* key : {"array", "number", "null"}) {
    EXPECT_THROW(TestRecord(GameShape(), key).SelectByKey(m_database), nlohmann::json::exception)
        << key;
    EXPECT_TRUE(NoStatementOpen()) << key;
  }
  // The records made from earlier rows are released with the statement.
  EXPECT_THROW(TestRecord(GameShape()).SelectAll(m_database), nlohmann::json::exception);
  EXPECT_TRUE(NoStatementOpen());
}

// A type used nowhere else, so catching it proves that Save neither translated nor wrapped the
// exception.
struct HookFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(EntityTest, AnExceptionFromABindHookPassesUnchanged) {
  RecordShape shape = GameShape();
  shape.insertHook = [] { throw HookFailure("hook said no"); };
  TestRecord record(shape, "k");
  try {
    record.Save(m_database);
    ADD_FAILURE() << "nothing thrown";
  } catch (const HookFailure& error) {
    EXPECT_EQ(std::string(error.what()), "hook said no");
  }
  EXPECT_TRUE(NoStatementOpen());
  // The exception stopped the save before a row was written.
  EXPECT_TRUE(Column("SELECT json FROM games").empty());
}

}  // namespace
