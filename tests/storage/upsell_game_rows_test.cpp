// Upsell rows (one per promoted game and locale) and game rows (one per
// wrapping id) on a real versioned database file: saving, reading, replacing
// and clearing, the class-wide locale taken from the preferences, and ids and
// values that look like SQL stored literally.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/folder_layout.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "persistence_fixture.h"
#include "storage/game_row.h"
#include "storage/preferences.h"
#include "storage/upsell_item.h"
#include "storage/versioned_db.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// The explicit cast picks the directory object's conversion to const char*, and the temporary
// lives until fs::path has copied the text. The folder is asked for at each call.
fs::path UpsellVersionedFile() {
  return fs::path(static_cast<const char*>(GetPath_CommonAppDataDirectory())) / "qo_db.db";
}

// A fresh versioned database file, preferences over private stores, and a
// class-wide upsell locale not yet filled, as at the start of a process.
class UpsellGameRowTest : public test::PersistenceTest {
 protected:
  // The locale reset is needed because that value belongs to the class and outlives any one test
  // in the process. The old file must go before Init, so that the database starts without rows
  // from an earlier run.
  UpsellGameRowTest() {
    // Whoever asks this source for a hardware profile gets none, so the answer does not depend on
    // the machine that runs the tests.
    testing::SetHardwareProfileSourceForTesting(
        [](std::string_view) -> std::optional<platform::HardwareProfile> { return std::nullopt; });
    testing::ResetSoundManagerForTesting();
    RemoveFile();
    CUpsellItem::ResetLocaleForTesting();
    EXPECT_EQ(m_database.Init(), S_OK);
  }
  // The database is shut down before its file is removed. The empty function passed as the source
  // takes away the one set in the constructor, so the next test starts without it.
  ~UpsellGameRowTest() override {
    m_database.Shutdown();
    StopPreferences();
    CUpsellItem::ResetLocaleForTesting();
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
    RemoveFile();
  }

  // fs::remove treats a path that does not exist as no error, so this works before the first Init
  // too. SQLite names its rollback journal after the database file, and a leftover one would
  // belong to the removed database.
  static void RemoveFile() {
    fs::remove(UpsellVersionedFile());
    fs::remove(UpsellVersionedFile().string() + "-journal");
  }

  // Stores the language id and starts new preferences that read it.
  void StartPreferences(const wchar_t* langId) {
    // The old preferences go first, so two never exist side by side, and the handle is released
    // before the new ones are made.
    StopPreferences();
    auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    handle->SetStringValue(CStringW(L"LangID"), CStringW(langId));
    handle->Release();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
  }
  // Calling this with no preferences running is fine: resetting a null pointer does nothing. The
  // object is destroyed before the singleton's registration is cleared.
  void StopPreferences() {
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
  }

  // A failed statement is reported with its SQL but does not end the test. A statement that yields
  // no rows, such as an INSERT, gives an empty list, which callers compare with Rows{}.
  Rows Query(const std::string& sql, const SqlParameters& parameters = {}) {
    Rows rows;
    EXPECT_EQ(m_database.ExecuteSQL(sql, parameters, rows), 0) << sql;
    return rows;
  }
  // Each upsell row as "locale|wrapping id|json", in insertion order.
  Rows UpsellRows() {
    // The columns are joined into one text because a result row is held as one string. Ordering by
    // rowid makes the comparison independent of how SQLite walks the table.
    return Query("SELECT locale || '|' || wrapping_id || '|' || json FROM upsells ORDER BY rowid");
  }
  Rows GameRows() {
    // Sorted by id and not by rowid, since replacing a row deletes it and inserts a new one, which
    // can move it in rowid order.
    return Query("SELECT wrapping_id || '|' || json FROM games ORDER BY wrapping_id");
  }

  // Each call constructs its own item, and construction is the moment at which a locale that is
  // still empty gets filled from the preferences.
  HRESULT SaveUpsell(const std::string& id, const CEntity::Values& values) {
    CUpsellItem item(id);
    for (const auto& [name, value] : values) item.AddOrUpdateValue(name.c_str(), value);
    return m_database.Save(item);
  }
  HRESULT SaveGame(const std::string& id, const CEntity::Values& values) {
    CGame game(id);
    for (const auto& [name, value] : values) game.AddOrUpdateValue(name.c_str(), value);
    return m_database.Save(game);
  }
  CEntity::EntityMap SelectUpsells() {
    // The prototype has no id or values; it brings the statement and the locale to select by. The
    // resulting map is keyed by wrapping id.
    CUpsellItem prototype;
    return m_database.SelectAll(prototype);
  }

  // Declared before m_database, so it is constructed first and destroyed last and encloses the
  // database's whole lifetime.
  testing::ScopedSingletonReset<VersionedDB> m_registration;
  VersionedDB m_database;
  std::unique_ptr<CPreferences> m_prefs;
};

TEST_F(UpsellGameRowTest, UpsellRowsAreSavedReadAndClearedForTheProcessLocaleOnly) {
  StartPreferences(L"1");
  // The German row shares the id "w1" with a row saved below, so only the locale can keep the two
  // apart.
  ASSERT_EQ(Query("INSERT INTO upsells (locale, wrapping_id, json) VALUES (?, ?, ?)",
                  {"de_DE", "w1", R"({"gameName":"Spiel"})"}),
            Rows{});
  EXPECT_EQ(SaveUpsell("w1", {{"gameName", "Game"}, {"rank", "1"}}), S_OK);
  EXPECT_EQ(SaveUpsell("w2", {{"gameName", "Other"}}), S_OK);
  EXPECT_EQ(CUpsellItem::GetClassLocale(), "en_US");

  const CEntity::EntityMap upsells = SelectUpsells();
  ASSERT_EQ(upsells.size(), 2u);
  EXPECT_EQ(upsells.at("w1")->GetValues(), (CEntity::Values{{"gameName", "Game"}, {"rank", "1"}}));
  EXPECT_EQ(upsells.at("w1")->GetEntityName(), "CUpsellItem");
  EXPECT_EQ(upsells.at("w1")->GetPrimaryKey(), "w1");
  EXPECT_EQ(upsells.at("w2")->GetValue("gameName"), "Other");

  CUpsellItem all;
  EXPECT_EQ(m_database.DeleteAll(all), S_OK);
  EXPECT_TRUE(SelectUpsells().empty());
  // The other locale's row is untouched.
  EXPECT_EQ(UpsellRows(), Rows{R"(de_DE|w1|{"gameName":"Spiel"})"});

  // A new list after the clear replaces the old one.
  EXPECT_EQ(SaveUpsell("w3", {}), S_OK);
  // An item without values is stored as an empty JSON object. The German row still has the lowest
  // rowid, so it comes first.
  EXPECT_EQ(UpsellRows(), (Rows{R"(de_DE|w1|{"gameName":"Spiel"})", "en_US|w3|{}"}));
}

TEST_F(UpsellGameRowTest, TheUpsellLocaleIsFixedOnceFilled) {
  StartPreferences(L"2");
  // Constructing an item is enough to fix the locale; nothing has to be saved.
  CUpsellItem first;
  EXPECT_EQ(first.GetLocale(), "de_DE");
  StartPreferences(L"1");  // the language changes during the run
  EXPECT_EQ(SaveUpsell("w1", {}), S_OK);
  EXPECT_EQ(CUpsellItem::GetClassLocale(), "de_DE");
  // A filled locale is not asked for again: no preferences are needed now.
  StopPreferences();
  EXPECT_EQ(SaveUpsell("w2", {}), S_OK);
  EXPECT_EQ(UpsellRows(), (Rows{"de_DE|w1|{}", "de_DE|w2|{}"}));
  EXPECT_EQ(SelectUpsells().size(), 2u);
}

TEST_F(UpsellGameRowTest, AnEmptyUpsellLocaleIsAskedForAgainAtTheNextConstruction) {
  // Language ids of no known language give an empty current locale.
  const wchar_t* const langIds[] = {L"5", L"", L"01"};
  // "1" selects en_US elsewhere in these tests while "01" selects nothing, so ids are matched as
  // text and not by their numeric value.
  for (const wchar_t* langId : langIds) {
    SCOPED_TRACE(CStringA(langId).GetString());
    // The round before left es_ES in the class, and a filled locale would otherwise stay for this
    // round.
    CUpsellItem::ResetLocaleForTesting();
    StartPreferences(langId);
    EXPECT_EQ(SaveUpsell("empty", {}), S_OK);
    EXPECT_EQ(CUpsellItem::GetClassLocale(), "");
    EXPECT_EQ(SelectUpsells().size(), 1u);

    StartPreferences(L"3");
    EXPECT_EQ(SaveUpsell("filled", {}), S_OK);
    EXPECT_EQ(CUpsellItem::GetClassLocale(), "es_ES");
    EXPECT_EQ(UpsellRows(), (Rows{"|empty|{}", "es_ES|filled|{}"}));
    // Plain SQL clears the rows of both locales; DeleteAll would remove just those of es_ES and
    // leave a row for the next round to trip over.
    ASSERT_EQ(Query("DELETE FROM upsells"), Rows{});
  }
}

TEST_F(UpsellGameRowTest, UpsellRowsHaveNoSelectByKeyOrUpdate) {
  StartPreferences(L"1");
  ASSERT_EQ(SaveUpsell("w1", {{"gameName", "Game"}}), S_OK);
  // The capture starts after the successful save, so the messages it holds come from the rejected
  // calls below.
  test::SystemLogCapture log;
  CUpsellItem item("w1");
  item.AddOrUpdateValue("gameName", "Changed");
  EXPECT_EQ(m_database.SelectByKey(item), nullptr);
  EXPECT_EQ(m_database.Update(item), E_FAIL);
  EXPECT_FALSE(log.Texts().empty());
  EXPECT_EQ(UpsellRows(), Rows{R"(en_US|w1|{"gameName":"Game"})"});
}

TEST_F(UpsellGameRowTest, GameRowsAreInsertedOrReplacedSelectedAndUpdated) {
  EXPECT_EQ(SaveGame("w1", {{"npv1", "7"}, {"isCollectors", "false"}}), S_OK);
  EXPECT_EQ(SaveGame("w1", {{"npv1", "8"}}), S_OK);
  EXPECT_EQ(SaveGame("w2", {{"npi", "1"}}), S_OK);
  // The second save of "w1" replaces the whole row instead of merging: isCollectors is gone and
  // npv1 is 8.
  EXPECT_EQ(GameRows(), (Rows{R"(w1|{"npv1":"8"})", R"(w2|{"npi":"1"})"}));

  CGame key("w1");
  std::unique_ptr<CEntity> game = m_database.SelectByKey(key);
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->GetEntityName(), "CGame");
  EXPECT_EQ(game->GetPrimaryKey(), "w1");
  EXPECT_EQ(game->GetValues(), (CEntity::Values{{"npv1", "8"}}));

  game->AddOrUpdateValue("notInterested", "true");
  EXPECT_EQ(m_database.Update(*game), S_OK);
  // The update writes the values read from the row plus the added one. The JSON names come out
  // sorted, so notInterested precedes npv1 although it was added last.
  EXPECT_EQ(GameRows(), (Rows{R"(w1|{"notInterested":"true","npv1":"8"})", R"(w2|{"npi":"1"})"}));

  // Updating a game without a row writes nothing; selecting it gives null.
  CGame missing("w3");
  missing.AddOrUpdateValue("npi", "1");
  // An SQL UPDATE that matches no row is still a successful statement, hence S_OK here.
  EXPECT_EQ(m_database.Update(missing), S_OK);
  EXPECT_EQ(m_database.SelectByKey(missing), nullptr);
  EXPECT_EQ(GameRows().size(), 2u);
}

TEST_F(UpsellGameRowTest, GameRowsHaveNoDeleteAllOrSelectAll) {
  ASSERT_EQ(SaveGame("w1", {{"npv1", "7"}}), S_OK);
  test::SystemLogCapture log;
  CGame game("w1");
  EXPECT_EQ(m_database.DeleteAll(game), E_FAIL);
  // An empty map alone could also mean an empty table; the logged message and the surviving row
  // show that the call was refused.
  EXPECT_TRUE(m_database.SelectAll(game).empty());
  EXPECT_FALSE(log.Texts().empty());
  EXPECT_EQ(GameRows(), Rows{R"(w1|{"npv1":"7"})"});
}

TEST_F(UpsellGameRowTest, OneGameRowServesUpsellsOfEveryLocale) {
  StartPreferences(L"4");
  ASSERT_EQ(Query("INSERT INTO upsells (locale, wrapping_id, json) VALUES ('en_US', 'w1', '{}')"),
            Rows{});
  EXPECT_EQ(SaveUpsell("w1", {{"gameName", "Jeu"}}), S_OK);
  EXPECT_EQ(SaveGame("w1", {{"npv1", "3"}}), S_OK);
  EXPECT_EQ(UpsellRows(), (Rows{"en_US|w1|{}", R"(fr_FR|w1|{"gameName":"Jeu"})"}));
  EXPECT_EQ(GameRows(), Rows{R"(w1|{"npv1":"3"})"});
  CGame key("w1");
  std::unique_ptr<CEntity> game = m_database.SelectByKey(key);
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->GetValue("npv1"), "3");
}

TEST_F(UpsellGameRowTest, HostileIdsAndValuesAreStoredLiterally) {
  StartPreferences(L"1");
  const std::string ids[] = {
      "'; DROP TABLE games; --", "w1' OR '1'='1", "\" OR 1=1 --", "", "%s%n%d", "日本語 ü",
      "line\nbreak\\",
  };
  // The raw string does not end at its first closing parenthesis, because a semicolon follows it
  // and not a quote.
  const std::string value = R"('); DELETE FROM upsells; -- "quoted" \ {"a":"b"} %s)";
  // This row is the control: the id "w1' OR '1'='1" would match it if ids were pasted into the SQL
  // text.
  ASSERT_EQ(SaveGame("w1", {{"npv1", "safe"}}), S_OK);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // The id also serves as a value name, so names in the JSON have to survive quotes, backslashes
    // and line breaks as well as values do.
    EXPECT_EQ(SaveUpsell(id, {{"gameName", value}, {id, id}}), S_OK);
    EXPECT_EQ(SaveGame(id, {{"extData", value}}), S_OK);
    CGame key(id);
    std::unique_ptr<CEntity> game = m_database.SelectByKey(key);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->GetValues(), (CEntity::Values{{"extData", value}}));
    EXPECT_EQ(Query("SELECT json FROM games WHERE wrapping_id = ?", {id}).size(), 1u);
  }
  // The row of "w1" was neither matched nor changed by an id quoting it.
  EXPECT_EQ(Query("SELECT json FROM games WHERE wrapping_id = 'w1'"), Rows{R"({"npv1":"safe"})"});
  // Seven ids plus the control row make eight.
  EXPECT_EQ(GameRows().size(), std::size(ids) + 1);

  const CEntity::EntityMap upsells = SelectUpsells();
  ASSERT_EQ(upsells.size(), std::size(ids));
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(upsells.count(id), 1u);
    EXPECT_EQ(upsells.at(id)->GetValues(), (CEntity::Values{{"gameName", value}, {id, id}}));
  }
  EXPECT_EQ(Query("SELECT count(*) FROM upsells WHERE locale = 'en_US'"), Rows{"7"});
}

TEST_F(UpsellGameRowTest, RecordsMadeOnSeveralThreadsAgreeOnOneLocale) {
  StartPreferences(L"8");
  // The vector has its full size before the threads start, so each writes its own element and
  // nothing is reallocated meanwhile.
  std::vector<std::string> seen(8);
  {
    // The jthreads join when this block ends, so the results are complete before they are read.
    // The locale is still unfilled at the start, so the threads may all try to fill it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // The index is captured by value because the loop goes on changing its own copy while the
      // thread runs.
      threads.emplace_back([&seen, i] { seen[i] = CUpsellItem("w").GetLocale(); });
    }
  }
  for (const std::string& locale : seen) EXPECT_EQ(locale, "ja_JP");
}

}  // namespace
}  // namespace qor
