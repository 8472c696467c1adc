/*
 * Runs SQLite statements either once or repeatedly through a cache keyed by their text. A kept
 * statement is reset or prepared again, then bound, stepped and read. Binding or stepping an empty
 * statement answers SQLITE_MISUSE without reaching SQLite.
 */
#include "storage/sqlite_statement.h"

#include <limits>

namespace qor {

int SqliteStatement::Prepare(sqlite3* database, std::string_view sql) {
  m_statement.reset();
  if (database == nullptr) return SQLITE_MISUSE;
  // The length goes to SQLite as an int. A larger size could turn negative, and SQLite would then
  // read up to a zero byte that a string_view need not have.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return SQLITE_TOOBIG;
  sqlite3_stmt* statement = nullptr;
  const int result =
      sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  // SQLite may hand back a statement even with an error; it is ours to free.
  m_statement.reset(statement);
  if (result != SQLITE_OK) m_statement.reset();
  return result;
}

int SqliteBindText(sqlite3_stmt* statement, int index, std::string_view value) {
  if (statement == nullptr) return SQLITE_MISUSE;
  return sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

int SqliteStatement::Step() {
  if (!m_statement) return SQLITE_MISUSE;
  return sqlite3_step(m_statement.get());
}

void SqliteStatement::Reset() {
  if (m_statement) sqlite3_reset(m_statement.get());
}

bool SqliteStatement::ReadyForReuse(sqlite3* database) {
  if (!m_statement || sqlite3_db_handle(m_statement.get()) != database) return false;
  sqlite3_reset(m_statement.get());
  // sqlite3_reset keeps the bindings, so without this a parameter left unbound would carry the
  // previous row's value.
  sqlite3_clear_bindings(m_statement.get());
  return true;
}

void SqliteStatement::Finalize() {
  m_statement.reset();
}

std::string SqliteStatement::ColumnText(int column) const {
  if (!m_statement) return {};
  const unsigned char* text = sqlite3_column_text(m_statement.get(), column);
  if (text == nullptr) return {};
  // Asked after the text, since sqlite3_column_text may convert the value and change its byte
  // count.
  const int length = sqlite3_column_bytes(m_statement.get(), column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

bool SqliteStatement::ColumnIsNull(int column) const {
  return !m_statement || sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

SqliteStatement& SqliteStatementCache::Get(sqlite3* database, std::string_view sql, int* result) {
  // Looked up by the text as it is: a row saved costs no copy of its
  // statement's text.
  auto found = m_statements.find(sql);
  if (found == m_statements.end())
    found = m_statements.emplace(std::string(sql), SqliteStatement()).first;
  // Map nodes do not move, so this reference outlives later insertions, until Clear.
  SqliteStatement& statement = found->second;
  *result = statement.ReadyForReuse(database) ? SQLITE_OK : statement.Prepare(database, sql);
  return statement;
}

}  // namespace qor
