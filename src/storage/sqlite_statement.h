// Owning wrappers of SQLite's statement handle and the busy policy shared by
// every statement the storage layer runs.
//
// A SqliteStatement finalises its statement when it goes out of scope, so no
// error path can leak one. A statement that is kept and reused (the key/value
// insert) is reset by a SqliteStatementReset guard, so no path leaves it
// holding a lock on the database file.
//
// A statement object is used by one thread at a time; the database manager's
// lock orders all use of one connection.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qor {

// Binds the UTF-8 text with its byte length to the 1-based parameter of a
// statement; SQLite keeps its own copy. A null statement gives SQLITE_MISUSE.
int SqliteBindText(sqlite3_stmt* statement, int index, std::string_view value);

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(SqliteStatement&&) noexcept = default;
  SqliteStatement& operator=(SqliteStatement&&) noexcept = default;

  // Prepares the whole text on the connection, finalising any statement held
  // before. A null connection gives SQLITE_MISUSE. A text without a statement
  // (empty, or only comments) prepares with SQLITE_OK but leaves no statement;
  // binding or stepping it then gives SQLITE_MISUSE, so it cannot run.
  int Prepare(sqlite3* database, std::string_view sql);

  int BindText(int index, std::string_view value) {
    return SqliteBindText(m_statement.get(), index, value);
  }
  int Step();
  void Reset();
  // Readies a kept statement for another run: true, reset and with no value
  // bound, when it is prepared on this connection; false when it must be
  // prepared (again).
  bool ReadyForReuse(sqlite3* database);
  void Finalize();

  // The column's text; a null column reads as empty text.
  std::string ColumnText(int column) const;
  bool ColumnIsNull(int column) const;

  sqlite3_stmt* get() const { return m_statement.get(); }
  explicit operator bool() const { return m_statement != nullptr; }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

// Resets a kept statement when the scope ends, on every path.
class SqliteStatementReset {
 public:
  explicit SqliteStatementReset(SqliteStatement& statement) : m_statement(statement) {}
  ~SqliteStatementReset() { m_statement.Reset(); }
  SqliteStatementReset(const SqliteStatementReset&) = delete;
  SqliteStatementReset& operator=(const SqliteStatementReset&) = delete;

 private:
  SqliteStatement& m_statement;
};

// Prepared statements kept for reuse on one connection, by their text: a
// statement run for every row is prepared once, not once per row. Each one
// handed out has been reset and has no value bound, as if just prepared; one
// left empty (finalised after an error) is prepared again. Finalise them all
// (Clear) before the connection closes.
class SqliteStatementCache {
 public:
  // The kept statement for the text on the connection, prepared when there
  // is none yet, and SQLite's answer to the preparation (SQLITE_OK when
  // none was needed).
  SqliteStatement& Get(sqlite3* database, std::string_view sql, int* result);
  void Clear() { m_statements.clear(); }

 private:
  std::map<std::string, SqliteStatement, std::less<>> m_statements;
};

// How long SQLite itself waits for another connection's lock before a step
// reports SQLITE_BUSY, and how many such steps a statement gets before it
// fails. Together they bound how long a busy file can hold the database lock.
struct SqliteBusyPolicy {
  int timeoutMilliseconds = 1000;
  int attempts = 3;
};

// Calls `step` until it answers something other than SQLITE_BUSY or the
// attempts are used up; calls `beforeRetry` before each further attempt.
// Returns the last answer.
template <class Step, class BeforeRetry>
int RetryWhileBusy(int attempts, Step step, BeforeRetry beforeRetry) {
  int result = step();
  for (int attempt = 1; result == SQLITE_BUSY && attempt < attempts; ++attempt) {
    beforeRetry();
    result = step();
  }
  return result;
}

}  // namespace qor
