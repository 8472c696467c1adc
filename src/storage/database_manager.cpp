/*
 * Opens one SQLite file, checks it, and runs record operations, key-value access and plain SQL on
 * that connection, serialised by m_databaseLock. A file found damaged during Init is set aside and
 * a fresh one opened in its place. One-off and kept key-value statements both end in RunPrepared,
 * which binds the texts, steps through the rows and retries while the file is busy. Record
 * operations instead hand the connection to the CEntity and turn its exceptions into failure
 * values. Shutdown releases the kept statements before it closes the connection.
 */
#include "storage/database_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <mutex>
#include <utility>

#include "core/damaged_store.h"
#include "core/log.h"
#include "platform/set_aside.h"
#include "storage/database_test_hooks.h"

namespace qor {

// IF NOT EXISTS lets these statements run at each opening without touching existing rows. A
// wrapping_id is unique in games, but may repeat in upsells.
const CStringA c_UpsellItemCreateTableSQL =
    "CREATE TABLE IF NOT EXISTS upsells (locale TEXT, wrapping_id TEXT, json TEXT)";
const CStringA c_UpsellItemCreateIndexSQL =
    "CREATE INDEX IF NOT EXISTS upsells_locale ON upsells (locale, wrapping_id)";
const CStringA c_GameCreateTableSQL =
    "CREATE TABLE IF NOT EXISTS games (wrapping_id TEXT PRIMARY KEY, json TEXT)";
const CStringA c_EventCreateTableSQL = "CREATE TABLE IF NOT EXISTS events (json TEXT)";

namespace {

// Guards the shared policy only. Each manager takes a copy when it opens its file, so a later
// change does not reach connections already open.
std::mutex g_busyPolicyLock;
SqliteBusyPolicy g_busyPolicy;

SqliteBusyPolicy CurrentBusyPolicy() {
  std::lock_guard lock(g_busyPolicyLock);
  return g_busyPolicy;
}

// The symbolic names SQLite documents for its primary result codes.
const wchar_t* PrimaryResultName(int result) {
  // The position in the array is the result code, so the order must not change: index 5 is
  // SQLITE_BUSY and index 26 SQLITE_NOTADB. SQLITE_ROW and SQLITE_DONE lie far outside and are
  // handled below. An extended code such as 266 gets an empty name.
  static constexpr std::array<const wchar_t*, 27> kNames = {
      L"SQLITE_OK",       L"SQLITE_ERROR",     L"SQLITE_INTERNAL", L"SQLITE_PERM",
      L"SQLITE_ABORT",    L"SQLITE_BUSY",      L"SQLITE_LOCKED",   L"SQLITE_NOMEM",
      L"SQLITE_READONLY", L"SQLITE_INTERRUPT", L"SQLITE_IOERR",    L"SQLITE_CORRUPT",
      L"SQLITE_NOTFOUND", L"SQLITE_FULL",      L"SQLITE_CANTOPEN", L"SQLITE_PROTOCOL",
      L"SQLITE_EMPTY",    L"SQLITE_SCHEMA",    L"SQLITE_TOOBIG",   L"SQLITE_CONSTRAINT",
      L"SQLITE_MISMATCH", L"SQLITE_MISUSE",    L"SQLITE_NOLFS",    L"SQLITE_AUTH",
      L"SQLITE_FORMAT",   L"SQLITE_RANGE",     L"SQLITE_NOTADB",
  };
  if (result >= 0 && result < static_cast<int>(kNames.size())) return kNames[result];
  if (result == SQLITE_ROW) return L"SQLITE_ROW";
  if (result == SQLITE_DONE) return L"SQLITE_DONE";
  return L"";
}

void LogRecordFailure(const std::exception& error) {
  // The text is an argument, never the format: a "%" in it stays as it is.
  LogQorErrorString(L"%s", CStringW(error.what()).GetString());
}

}  // namespace

CDatabaseManager::CDatabaseManager() = default;
CDatabaseManager::~CDatabaseManager() = default;

HRESULT CDatabaseManager::Init() {
  const char* path = GetDataBasePath();
  const wchar_t* damage = nullptr;
  HRESULT result = OpenDatabase(path, damage);
  // A reason is set only when the file itself is to blame. A busy file or a full disk leaves it
  // null, and then the data stays where it is.
  if (FAILED(result) && damage != nullptr) {
    // The connection lets go of the file before it is moved.
    Shutdown();
    // If nothing could be set aside, a second opening would meet the same file, so it is skipped.
    // Otherwise the path is free and the opening creates a new database; it is tried once, with no
    // further round.
    if (!SetAsideDamagedStore(path, damage, platform::kSqliteCompanions).empty()) {
      result = OpenDatabase(path, damage);
    }
  }
  if (FAILED(result)) return E_FAIL;
  m_databaseLock.Initialize();
  m_upsellLock.Initialize();
  return S_OK;
}

HRESULT CDatabaseManager::OpenDatabase(const char* path, const wchar_t*& damage) {
  // Cleared first, because Init passes the same variable again and an old reason must not outlive
  // its attempt.
  damage = nullptr;
  const int result = OpenFile(path);
  if (result != SQLITE_OK) {
    LogQorErrorString(L"Error opening SQLITE database at %s.  Error code: %d.",
                      CStringW(path != nullptr ? path : "").GetString(), result);
    if (path != nullptr && platform::IsUnusableFileAt(path)) {
      damage = L"not a file the program can read and write";
    }
    return E_FAIL;
  }
  // The check comes before the tables are created, so nothing is written into a file already known
  // to be damaged.
  damage = IntegrityProblem();
  if (damage != nullptr) return E_FAIL;
  // The record tables belong to the versioned database alone; key-value tables are created when
  // first written to.
  if (GetType() != kVersioned) return S_OK;
  const int schema = CreateRecordTables();
  if (schema == SQLITE_OK) return S_OK;
  // A schema the tables cannot be made in is not this program's database;
  // a busy or full disk says nothing about the file.
  const int primary = schema & 0xff;
  // The low byte of an extended code is its primary code: 267 becomes 11, SQLITE_CORRUPT. Without
  // the mask, extended forms would not match here.
  if (primary == SQLITE_ERROR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    damage = L"the record tables cannot be created in it";
  }
  return E_FAIL;
}

const wchar_t* CDatabaseManager::IntegrityProblem() {
  // A file with a sound header but damaged pages opens without complaint
  // and fails only when those pages are read; the check reads them all (the
  // database holds small tables, so this stays cheap).
  std::vector<std::string> rows;
  const int result = ExecuteSQL("PRAGMA quick_check", rows);
  const int primary = result & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return L"not a sound database";
  // A sound database answers with the single row "ok"; otherwise the rows describe the problems
  // found.
  if (result == SQLITE_OK && rows != std::vector<std::string>{"ok"}) {
    return L"fails the integrity check";
  }
  // Other failures, such as a busy file, end here as well: they are no verdict on the file, and
  // reporting one would get a good database set aside.
  return nullptr;
}

int CDatabaseManager::OpenFile(const char* path) {
  // An empty path would open a temporary database that vanishes at close.
  if (path == nullptr || *path == '\0') return SQLITE_CANTOPEN;
  // A new file is made private before SQLite opens it; its journal takes the
  // same mode. The open below reports whatever stops this.
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The descriptor served only to create the file with its mode. Without O_TRUNC an existing file
  // keeps its contents, and its mode is not changed either.
  if (descriptor >= 0) close(descriptor);

  sqlite3* database = nullptr;
  const int result = sqlite3_open_v2(
      path, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  SetDataBase(database);  // also on failure: Shutdown closes the handle
  if (result != SQLITE_OK) return result;
  m_busyPolicy = CurrentBusyPolicy();
  // SQLite waits up to this long by itself before it reports busy; the attempts of RetryWhileBusy
  // come on top of that.
  sqlite3_busy_timeout(database, m_busyPolicy.timeoutMilliseconds);
  return SQLITE_OK;
}

int CDatabaseManager::CreateRecordTables() {
  // The order counts: the index needs the upsells table to exist. The entries refer to the
  // constants above and copy no SQL.
  const struct {
    const CStringA& sql;
    const wchar_t* message;
    const wchar_t* name;
  } kSchema[] = {
      {c_UpsellItemCreateTableSQL, L"Error creating table %s", L"upsells"},
      {c_UpsellItemCreateIndexSQL, L"Error creating index %s", L"upsells_locale"},
      {c_GameCreateTableSQL, L"Error creating table %s", L"games"},
      {c_EventCreateTableSQL, L"Error creating table %s", L"events"},
  };
  for (const auto& step : kSchema) {
    const int result = ExecuteSQL(step.sql.GetString());
    if (result != SQLITE_OK) {
      LogQorErrorString(step.message, step.name);
      // Stops at the first failure and returns the raw SQLite code, from which OpenDatabase judges
      // whether the file is at fault.
      return result;
    }
  }
  return SQLITE_OK;
}

HRESULT CDatabaseManager::Shutdown() {
  CCriticalSectionLock lock(m_databaseLock);
  // Both caches must be emptied before the close, since sqlite3_close refuses with SQLITE_BUSY
  // while a prepared statement is left.
  m_keyValueStatements.Clear();
  m_recordStatements.Clear();
  sqlite3* database = GetDataBase();
  // Forgotten before closing, so no later call can pick up the old handle. A second Shutdown then
  // passes null to sqlite3_close, which is a harmless no-op.
  SetDataBase(nullptr);
  const int result = sqlite3_close(database);
  if (result == SQLITE_OK) return S_OK;
  LogQorErrorString(L"Error closing SQLITE database.  returnCode=%d", result);
  // Still open because a statement outlives it: SQLite frees the connection
  // when that statement is finalised, so it is not leaked.
  sqlite3_close_v2(database);
  return E_FAIL;
}

// Runs one record operation under the lock and keeps exceptions from reaching the caller: the text
// is logged and failure() supplies the result. The return type is deduced from both, so the two
// callables must return exactly the same type.
template <class Operation, class Failure>
auto CDatabaseManager::RunRecordOperation(Operation operation, Failure failure) {
  CCriticalSectionLock lock(m_databaseLock);
  try {
    return operation(GetDataBase());
  } catch (const std::exception& error) {
    LogRecordFailure(error);
    return failure();
  }
}

HRESULT CDatabaseManager::Save(CEntity& record) {
  return RunRecordOperation(
      [&](sqlite3* database) {
        // The insert is kept prepared, inside a transaction or not: the
        // event log saves one row per transaction. A kept statement is reset
        // after each row, so it holds no lock and SQLite prepares it again
        // itself when the schema changes.
        record.Save(database, m_recordStatements);
        return S_OK;
      },
      [] { return E_FAIL; });
}

HRESULT CDatabaseManager::Update(CEntity& record) {
  return RunRecordOperation(
      [&](sqlite3* database) {
        record.Update(database);
        return S_OK;
      },
      [] { return E_FAIL; });
}

HRESULT CDatabaseManager::DeleteAll(CEntity& record) {
  return RunRecordOperation(
      [&](sqlite3* database) {
        record.DeleteAll(database);
        return S_OK;
      },
      [] { return E_FAIL; });
}

std::unique_ptr<CEntity> CDatabaseManager::SelectByKey(CEntity& record) {
  // The failure value names its type because a bare nullptr would not match the type the operation
  // returns.
  return RunRecordOperation([&](sqlite3* database) { return record.SelectByKey(database); },
                            [] { return std::unique_ptr<CEntity>(); });
}

CEntity::EntityMap CDatabaseManager::SelectAll(CEntity& record) {
  // An exception ends in an empty map, so an empty result alone does not prove that the table has
  // no rows.
  return RunRecordOperation([&](sqlite3* database) { return record.SelectAll(database); },
                            [] { return CEntity::EntityMap(); });
}

void CDatabaseManager::LockUpsellMutex() {
  // Separate from m_databaseLock and taken by no other method here: a caller can hold it across
  // several operations while each of them still locks the connection for itself. Each Lock needs
  // its Unlock on every path.
  m_upsellLock.Lock();
}

void CDatabaseManager::UnlockUpsellMutex() {
  m_upsellLock.Unlock();
}

HRESULT CDatabaseManager::SetKeyValue(const CStringA& key, const CStringA& value,
                                      const CStringA& table) {
  // The helpers below take this lock again on the same thread, so it has to be re-entrant. Holding
  // it here keeps creating the table and inserting the row together.
  CCriticalSectionLock lock(m_databaseLock);
  const std::string_view name = TableOrDefault(table);
  int result = CreateKeyValueTable(std::string(name));
  if (result == SQLITE_OK) {
    // These are views into the caller's strings, which outlive the call. As they are built from C
    // strings, a text ends at its first NUL.
    const std::string_view parameters[] = {key.GetString(), value.GetString()};
    result = RunKeyValueStatement(name, KeyValueStatements::kInsert, parameters);
  }
  CStringW ignored;
  // The code is passed by value, so the same variable can receive the converted result. Only the
  // returned HRESULT is used.
  return GetErrorCode(result, ignored, &result);
}

HRESULT CDatabaseManager::GetKeyValue(const CStringA& key, CStringA& value, const CStringA& table) {
  CCriticalSectionLock lock(m_databaseLock);
  std::vector<std::string> rows;
  const std::string_view parameters[] = {key.GetString()};
  int result =
      RunKeyValueStatement(TableOrDefault(table), KeyValueStatements::kSelect, parameters, &rows);
  // A key that is not there gives SQLITE_OK without rows and falls through to the conversion: the
  // caller gets S_OK and an unchanged value. No table is created for reading, so a missing one is
  // reported as E_FAIL.
  if (result == SQLITE_OK && !rows.empty()) {
    value = rows.front().c_str();
    return S_OK;
  }
  CStringW ignored;
  return GetErrorCode(result, ignored, &result);
}

HRESULT CDatabaseManager::RemoveKeyValue(const CStringA& key, const CStringA& table) {
  CCriticalSectionLock lock(m_databaseLock);
  const std::string_view name = TableOrDefault(table);
  // Creating the table first makes removal from one that never existed succeed instead of failing
  // when the statement is prepared.
  int result = CreateKeyValueTable(std::string(name));
  if (result == SQLITE_OK) {
    const std::string_view parameters[] = {key.GetString()};
    result = RunKeyValueStatement(name, KeyValueStatements::kDelete, parameters);
  }
  CStringW ignored;
  return GetErrorCode(result, ignored, &result);
}

int CDatabaseManager::CreateKeyValueTable(const std::string& table) {
  // E_FAIL is no SQLite code, but it differs from SQLITE_OK, which is all the callers compare
  // before they convert it.
  if (table.empty()) return E_FAIL;
  return RunKeyValueStatement(table, KeyValueStatements::kCreate, {});
}

int CDatabaseManager::PrecompileStatements(const std::string& table) {
  CCriticalSectionLock lock(m_databaseLock);
  return RetryWhileBusy(
      m_busyPolicy.attempts,
      [&] {
        // Prepares the insert ahead of its first use. SQLite resolves the table name at this
        // point, so the table must already exist.
        int result = SQLITE_OK;
        m_keyValueStatements.Get(GetDataBase(), table, KeyValueStatements::kInsert, &result);
        return result;
      },
      [] {});
}

int CDatabaseManager::RunKeyValueStatement(std::string_view table, KeyValueStatements::Kind kind,
                                           std::span<const std::string_view> parameters,
                                           std::vector<std::string>* rows) {
  CCriticalSectionLock lock(m_databaseLock);
  SqliteStatement* statement = nullptr;
  const int result = RetryWhileBusy(
      m_busyPolicy.attempts,
      [&] {
        int prepared = SQLITE_OK;
        // The statement belongs to m_keyValueStatements and is only borrowed here; the lock held
        // above keeps Shutdown from clearing it during the run.
        statement = &m_keyValueStatements.Get(GetDataBase(), table, kind, &prepared);
        return prepared;
      },
      [] {});
  if (result != SQLITE_OK) return result;
  // Reset on every path, so the kept statement holds no lock on the file.
  const SqliteStatementReset reset(*statement);
  return RunPrepared(*statement, parameters, rows);
}

int CDatabaseManager::ExecuteSQL(const std::string& sql) {
  return RunStatement(sql, {}, nullptr);
}

int CDatabaseManager::ExecuteSQL(const std::string& sql, std::vector<std::string>& rows) {
  return RunStatement(sql, {}, &rows);
}

int CDatabaseManager::ExecuteSQL(const std::string& sql, const SqlParameters& parameters) {
  return RunStatement(sql, parameters.Texts(), nullptr);
}

int CDatabaseManager::ExecuteSQL(const std::string& sql, const SqlParameters& parameters,
                                 std::vector<std::string>& rows) {
  return RunStatement(sql, parameters.Texts(), &rows);
}

int CDatabaseManager::RunStatement(const std::string& sql,
                                   const std::vector<std::string>& parameters,
                                   std::vector<std::string>* rows) {
  CCriticalSectionLock lock(m_databaseLock);
  // Lives for this one call and is finalised on return, unlike the kept key-value statements.
  // Preparing can already meet a busy file because SQLite may have to read the schema, hence the
  // retry.
  SqliteStatement statement;
  const int result = RetryWhileBusy(
      m_busyPolicy.attempts, [&] { return statement.Prepare(GetDataBase(), sql); }, [] {});
  if (result != SQLITE_OK) return result;
  const std::vector<std::string_view> views(parameters.begin(), parameters.end());
  return RunPrepared(statement, views, rows);
}

int CDatabaseManager::RunPrepared(SqliteStatement& statement,
                                  std::span<const std::string_view> parameters,
                                  std::vector<std::string>* rows) {
  int result = SQLITE_OK;
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    // SQLite counts parameters from 1, so parameters[0] goes to the first placeholder.
    result = statement.BindText(static_cast<int>(index) + 1, parameters[index]);
    if (result != SQLITE_OK) return result;
  }

  std::vector<std::string> collected;
  const auto stepToEnd = [&] {
    int step = SQLITE_ROW;
    while ((step = statement.Step()) == SQLITE_ROW) {
      // Only the first column is read, and a NULL there adds nothing: the rows "a", NULL, "b" give
      // two texts. The caller cannot match texts to row numbers.
      if (rows != nullptr && !statement.ColumnIsNull(0))
        collected.push_back(statement.ColumnText(0));
    }
    return step;
  };
  // A retried statement starts again from its first row.
  result = RetryWhileBusy(m_busyPolicy.attempts, stepToEnd, [&] {
    // Without clearing, rows read before the interruption would appear twice: "a", "b", busy, then
    // "a", "b", "c" would give five texts instead of three.
    statement.Reset();
    collected.clear();
  });
  if (result != SQLITE_DONE) return result;
  // Rows are handed over only after a complete run, so a failure leaves the caller's list as it
  // was. They are added behind what it already holds.
  if (rows != nullptr) rows->insert(rows->end(), collected.begin(), collected.end());
  return SQLITE_OK;
}

HRESULT CDatabaseManager::GetErrorCode(int sqliteResult, CStringW& name, int* result) {
  name = PrimaryResultName(sqliteResult);
  // Both "no error" and "no more rows" count as success; SQLITE_ROW does not.
  const HRESULT code = (sqliteResult == SQLITE_OK || sqliteResult == SQLITE_DONE) ? S_OK : E_FAIL;
  if (result != nullptr) *result = code;
  return code;
}

std::string_view CDatabaseManager::TableOrDefault(const CStringA& table) const {
  // The view points into m_defaultTable or into the caller's string, so it must not be kept longer
  // than the argument lives.
  return table.IsEmpty() ? std::string_view(m_defaultTable) : std::string_view(table.GetString());
}

namespace testing {

SqliteBusyPolicy SetBusyPolicyForTesting(SqliteBusyPolicy policy) {
  std::lock_guard lock(g_busyPolicyLock);
  // Hands back the previous policy so that a test can restore it afterwards.
  return std::exchange(g_busyPolicy, policy);
}

}  // namespace testing

}  // namespace qor
