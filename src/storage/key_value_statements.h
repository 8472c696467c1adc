// The statements of a key/value table, kept prepared while that table is the
// one read and written.
//
// The page reads and writes one table at a time, often many keys in a row:
// each of its four statements (create the table when missing, insert or
// replace a row, select a value, delete a row) is prepared once for the table
// and then reused, reset and with nothing bound, instead of being built and
// prepared again for every key. A call for another table finalises the kept
// statements and prepares that table's as they are needed, so what is kept
// stays bounded whatever the page names. SQLite prepares a kept statement
// again by itself when the schema changes; one that failed to prepare is
// prepared again on the next call.
//
// Owned by the database manager, used under its database lock only. Clear
// finalises every kept statement and must run before the connection closes.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "storage/sqlite_statement.h"

namespace qor {

// The text as an SQL identifier: wrapped in double quotes, each double quote
// inside doubled, so any text names exactly one table or column.
std::string QuoteSqlIdentifier(std::string_view name);

class KeyValueStatements {
 public:
  enum Kind { kCreate, kInsert, kSelect, kDelete };
  static constexpr std::size_t kKindCount = 4;

  KeyValueStatements(std::string keyColumn, std::string valueColumn);

  // The kept statement of the kind for the table on the connection, prepared
  // when it is not kept yet; `result` receives SQLite's answer to the
  // preparation (SQLITE_OK when none was needed).
  SqliteStatement& Get(sqlite3* database, std::string_view table, Kind kind, int* result);
  void Clear();

  // The statement's text for the table: names enter as quoted identifiers,
  // the key and the value as parameters 1 and 2 (the key alone for select
  // and delete).
  std::string Sql(std::string_view table, Kind kind) const;

 private:
  const std::string m_keyColumn;
  const std::string m_valueColumn;
  std::string m_table;  // the table the kept statements are for
  std::array<SqliteStatement, kKindCount> m_statements;
};

}  // namespace qor
