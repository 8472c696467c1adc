// A record class for tests, shaped by data: its statements and the texts its
// bind hooks bind. Shapes for game-like rows (keyed, insert or replace) and
// event-like rows (row id as key) use the versioned database's own tables.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/entity.h"

namespace qor::test {

// Tables with the versioned database's record schema.
inline constexpr char kRecordTablesSQL[] =
    "CREATE TABLE upsells (locale TEXT, wrapping_id TEXT, json TEXT);"
    "CREATE INDEX upsells_locale ON upsells (locale, wrapping_id);"
    "CREATE TABLE games (wrapping_id TEXT PRIMARY KEY, json TEXT);"
    "CREATE TABLE events (json TEXT);";

struct RecordShape {
  std::string insertSQL;
  std::string updateSQL;
  std::string selectByKeySQL;
  std::string selectAllSQL;
  std::string deleteAllSQL;
  bool keyIsSecondInsertParameter = false;
  std::vector<std::string> extraInsertTexts;  // bound after the key, if any
  std::vector<std::string> selectAllTexts;    // bound from parameter 1
  std::vector<std::string> deleteAllTexts;    // bound from parameter 1
  std::function<void()> insertHook;           // runs before the extra insert binds
};

class TestRecord : public CEntity {
 public:
  explicit TestRecord(RecordShape shape, std::string key = {})
      : m_shape(std::move(shape)), m_key(std::move(key)) {}

  void BindExtraInsertParameters(sqlite3_stmt* statement) override {
    if (m_shape.insertHook) m_shape.insertHook();
    int index = 2;
    if (m_shape.keyIsSecondInsertParameter) Bind(statement, index++, m_key, GetInsertSQL());
    for (const std::string& text : m_shape.extraInsertTexts) {
      Bind(statement, index++, text, GetInsertSQL());
    }
  }
  void BindSelectAllParameters(sqlite3_stmt* statement) override {
    BindAll(statement, m_shape.selectAllTexts, GetSelectAllSQL());
  }
  void BindDeleteAllParameters(sqlite3_stmt* statement) override {
    BindAll(statement, m_shape.deleteAllTexts, GetDeleteAllSQL());
  }
  const char* GetInsertSQL() const override { return m_shape.insertSQL.c_str(); }
  const char* GetUpdateSQL() const override { return m_shape.updateSQL.c_str(); }
  const char* GetSelectByKeySQL() const override { return m_shape.selectByKeySQL.c_str(); }
  const char* GetSelectAllSQL() const override { return m_shape.selectAllSQL.c_str(); }
  const char* GetDeleteAllSQL() const override { return m_shape.deleteAllSQL.c_str(); }
  std::string GetPrimaryKey() const override { return m_key; }
  std::string GetEntityName() const override { return "TestRecord"; }
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override {
    return std::make_unique<TestRecord>(m_shape, std::move(key));
  }

 private:
  static void Bind(sqlite3_stmt* statement, int index, const std::string& text, const char* sql) {
    BindTextParameter(statement, index, text, sql);
  }
  static void BindAll(sqlite3_stmt* statement, const std::vector<std::string>& texts,
                      const char* sql) {
    int index = 1;
    for (const std::string& text : texts) Bind(statement, index++, text, sql);
  }

  RecordShape m_shape;
  std::string m_key;
};

// A row of the games table keyed by its wrapping id.
inline RecordShape GameShape() {
  RecordShape shape;
  shape.insertSQL = "INSERT OR REPLACE INTO games (json, wrapping_id) VALUES (?, ?)";
  shape.updateSQL = "UPDATE games SET json = ? WHERE wrapping_id = ?";
  shape.selectByKeySQL = "SELECT json FROM games WHERE wrapping_id = ?";
  shape.selectAllSQL = "SELECT wrapping_id, json FROM games";
  shape.deleteAllSQL = "DELETE FROM games";
  shape.keyIsSecondInsertParameter = true;
  return shape;
}

// A row of the upsells table of one locale.
inline RecordShape UpsellShape(const std::string& locale) {
  RecordShape shape;
  shape.insertSQL = "INSERT INTO upsells (json, wrapping_id, locale) VALUES (?, ?, ?)";
  shape.selectAllSQL = "SELECT wrapping_id, json FROM upsells WHERE locale = ?";
  shape.deleteAllSQL = "DELETE FROM upsells WHERE locale = ?";
  shape.keyIsSecondInsertParameter = true;
  shape.extraInsertTexts = {locale};
  shape.selectAllTexts = {locale};
  shape.deleteAllTexts = {locale};
  return shape;
}

// A row of the events table; its key is the row id.
inline RecordShape EventShape() {
  RecordShape shape;
  shape.insertSQL = "INSERT INTO events (json) values (?)";
  shape.selectAllSQL = "SELECT CAST(ROWID AS TEXT), json FROM events";
  shape.deleteAllSQL = "DELETE FROM events";
  return shape;
}

inline std::unique_ptr<TestRecord> MakeRecord(
    RecordShape shape, std::string key,
    const std::vector<std::pair<std::string, std::string>>& values) {
  auto record = std::make_unique<TestRecord>(std::move(shape), std::move(key));
  for (const auto& [name, value] : values) record->AddOrUpdateValue(name.c_str(), value);
  return record;
}

}  // namespace qor::test
