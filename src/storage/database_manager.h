// One SQLite database file behind a process-wide manager.
//
// CDatabaseManager owns what is common to the program's two databases (the
// versioned one and the persistent one, see versioned_db.h and
// persistent_db.h): opening and closing the connection, the database lock that
// serialises every use of it, the record operations of CEntity run under that
// lock with their exceptions turned into result codes, the key/value tables
// the page reads and writes, and the upsell lock that callers hold around each
// read-modify-write of upsell and game rows.
//
// Threads: the connection is shared by every thread. The database lock is
// re-entrant (key/value operations run ExecuteSQL while holding it) and covers
// each record operation as a whole. The upsell lock is always taken before the
// database lock, never while holding it. Both locks are inert until Init
// succeeds.
//
// Outside text never changes what a statement does: values and keys are bound
// as parameters, table names enter statements as quoted identifiers. A file
// that another connection keeps locked is waited for a bounded time
// (SqliteBusyPolicy), then the operation fails; the database lock is never
// held for longer.
//
// Records returned by SelectByKey and SelectAll belong to the caller.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/threads.h"
#include "storage/entity.h"
#include "storage/key_value_statements.h"
#include "storage/sqlite_statement.h"

namespace qor {

class ScopedUpsellLock;

// The versioned database's record tables, created in this order at opening.
extern const CStringA c_UpsellItemCreateTableSQL;
extern const CStringA c_UpsellItemCreateIndexSQL;
extern const CStringA c_GameCreateTableSQL;
extern const CStringA c_EventCreateTableSQL;

// Texts bound to a statement's parameters 1, 2, ... in order. A type of its
// own, so a list of parameters is never mistaken for the list of result rows.
class SqlParameters {
 public:
  SqlParameters(std::initializer_list<std::string> texts) : m_texts(texts) {}
  explicit SqlParameters(std::vector<std::string> texts) : m_texts(std::move(texts)) {}
  const std::vector<std::string>& Texts() const { return m_texts; }

 private:
  std::vector<std::string> m_texts;
};

class CDatabaseManager {
 public:
  enum Type { kVersioned = 0, kPersistent = 1 };

  CDatabaseManager();
  virtual ~CDatabaseManager();
  CDatabaseManager(const CDatabaseManager&) = delete;
  CDatabaseManager& operator=(const CDatabaseManager&) = delete;

  virtual sqlite3* GetDataBase() = 0;
  virtual void SetDataBase(sqlite3* database) = 0;
  virtual const char* GetDataBasePath() = 0;  // UTF-8
  virtual int GetType() = 0;

  // Opens (creating when missing) the file at GetDataBasePath(), checks it
  // is a sound database, creates the record tables of the versioned kind and
  // makes both locks ready. A damaged file (not a database, failing the
  // integrity check, a schema the tables cannot be created in, a folder or an
  // unreadable file in its place) is closed, moved aside with its journals
  // (core/damaged_store.h) and replaced by a new empty database; what it held
  // is rebuilt by its owners as after a first start. A file that is only
  // busy (another connection holds it) is never taken for damaged. 0, or
  // E_FAIL after a log line.
  HRESULT Init();
  // Closes the connection; 0, or E_FAIL after a log line.
  HRESULT Shutdown();

  // Record operations, each under the database lock as a whole. A record's
  // exception is logged with its text and becomes E_FAIL, null or an empty
  // map.
  HRESULT Save(CEntity& record);
  HRESULT Update(CEntity& record);
  HRESULT DeleteAll(CEntity& record);
  std::unique_ptr<CEntity> SelectByKey(CEntity& record);
  CEntity::EntityMap SelectAll(CEntity& record);

  // Key/value tables; texts are UTF-8 and an empty table name means
  // "KeyValuePair". Set and Remove create the table when missing, Get does not.
  // 0 or E_FAIL; a missing row is 0 with `value` unchanged.
  HRESULT SetKeyValue(const CStringA& key, const CStringA& value, const CStringA& table);
  HRESULT GetKeyValue(const CStringA& key, CStringA& value, const CStringA& table);
  HRESULT RemoveKeyValue(const CStringA& key, const CStringA& table);

  // Creates the key/value table when missing: E_FAIL for an empty name, else
  // SQLite's result (0 on success).
  int CreateKeyValueTable(const std::string& table);
  // Prepares, and keeps for reuse, the key/value insert for the table;
  // SQLite's result.
  int PrecompileStatements(const std::string& table);

  // Runs one statement under the database lock. The forms with rows append the
  // first column of each result row as text (null columns skipped), and only
  // when the statement ran to its end. 0 when it did, else SQLite's result.
  int ExecuteSQL(const std::string& sql);
  int ExecuteSQL(const std::string& sql, std::vector<std::string>& rows);
  int ExecuteSQL(const std::string& sql, const SqlParameters& parameters);
  int ExecuteSQL(const std::string& sql, const SqlParameters& parameters,
                 std::vector<std::string>& rows);

  // `result` receives 0 for SQLITE_OK and SQLITE_DONE and E_FAIL otherwise
  // (also returned); `name` the primary result code's symbolic name, empty
  // for a code SQLite does not document as primary.
  static HRESULT GetErrorCode(int sqliteResult, CStringW& name, int* result);

 private:
  // The upsell lock is taken only through ScopedUpsellLock, so no path can
  // leave it held.
  friend class ScopedUpsellLock;
  void LockUpsellMutex();
  void UnlockUpsellMutex();

  // Opens the file and makes it ready for use: 0, or E_FAIL after a log
  // line, with `damage` saying what is wrong with the file when it is the
  // file's own fault (null otherwise).
  HRESULT OpenDatabase(const char* path, const wchar_t*& damage);
  // Opens the file with the modes the program's stores use; SQLite's result.
  int OpenFile(const char* path);
  // What SQLite's integrity check finds wrong with the open file, or null.
  const wchar_t* IntegrityProblem();
  // SQLite's result of the first schema statement that failed, or SQLITE_OK.
  int CreateRecordTables();
  // Runs the table's kept statement of the kind with the parameters bound.
  int RunKeyValueStatement(std::string_view table, KeyValueStatements::Kind kind,
                           std::span<const std::string_view> parameters,
                           std::vector<std::string>* rows = nullptr);
  int RunStatement(const std::string& sql, const std::vector<std::string>& parameters,
                   std::vector<std::string>* rows);
  // Binds the parameters and steps the prepared statement to its end,
  // collecting the first column of each row when `rows` is given; 0 when it
  // ran to its end, else SQLite's result.
  int RunPrepared(SqliteStatement& statement, std::span<const std::string_view> parameters,
                  std::vector<std::string>* rows);
  std::string_view TableOrDefault(const CStringA& table) const;
  template <class Operation, class Failure>
  auto RunRecordOperation(Operation operation, Failure failure);

  CCriticalSection m_databaseLock;
  CCriticalSection m_upsellLock;
  SqliteStatementCache m_recordStatements;  // the records' insert statements
  SqliteBusyPolicy m_busyPolicy;            // taken when the file is opened
  const std::string m_defaultTable = "KeyValuePair";
  const std::string m_keyColumn = "Key";
  const std::string m_valueColumn = "Value";
  KeyValueStatements m_keyValueStatements{m_keyColumn, m_valueColumn};
};

// Holds a database's upsell lock for its scope.
class ScopedUpsellLock {
 public:
  explicit ScopedUpsellLock(CDatabaseManager& database) : m_database(database) {
    m_database.LockUpsellMutex();
  }
  ~ScopedUpsellLock() { m_database.UnlockUpsellMutex(); }
  ScopedUpsellLock(const ScopedUpsellLock&) = delete;
  ScopedUpsellLock& operator=(const ScopedUpsellLock&) = delete;

 private:
  CDatabaseManager& m_database;
};

}  // namespace qor
