/*
 * Builds the SQL text for a two-column table and keeps one statement per kind for a single table.
 * Get drops the kept statements when another table is asked for, then prepares from Sql only the
 * one that is needed and not ready for reuse.
 */
#include "storage/key_value_statements.h"

#include <utility>

namespace qor {

KeyValueStatements::KeyValueStatements(std::string keyColumn, std::string valueColumn)
    : m_keyColumn(std::move(keyColumn)), m_valueColumn(std::move(valueColumn)) {}

SqliteStatement& KeyValueStatements::Get(sqlite3* database, std::string_view table, Kind kind,
                                         int* result) {
  if (table != m_table) {
    Clear();
    // Remembered before anything is prepared, so after a failed preparation the next call for this
    // table keeps the other kinds.
    m_table = table;
  }
  SqliteStatement& statement = m_statements[kind];
  *result =
      statement.ReadyForReuse(database) ? SQLITE_OK : statement.Prepare(database, Sql(table, kind));
  return statement;
}

void KeyValueStatements::Clear() {
  for (SqliteStatement& statement : m_statements) statement.Finalize();
  m_table.clear();
}

std::string KeyValueStatements::Sql(std::string_view table, Kind kind) const {
  const std::string name = QuoteSqlIdentifier(table);
  const std::string key = QuoteSqlIdentifier(m_keyColumn);
  const std::string value = QuoteSqlIdentifier(m_valueColumn);
  switch (kind) {
    case kCreate:
      return "CREATE TABLE IF NOT EXISTS " + name + " (" + key + " VARCHAR(255) NOT NULL, " +
             value + " Text, PRIMARY KEY (" + key + "))";
    // The primary key on the key column is what makes this replace an existing key's row instead
    // of adding a second one.
    case kInsert:
      return "INSERT OR REPLACE INTO " + name + " (" + key + ", " + value + ") VALUES (?, ?)";
    case kSelect:
      return "SELECT " + value + " FROM " + name + " WHERE " + key + " = ?";
    case kDelete:
      return "DELETE FROM " + name + " WHERE " + key + " = ?";
  }
  return {};
}

std::string QuoteSqlIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char character : name) {
    // The name a"b becomes "a""b"; undoubled, the quote would end the identifier early.
    if (character == '"') quoted += '"';
    quoted += character;
  }
  quoted += '"';
  return quoted;
}

}  // namespace qor
