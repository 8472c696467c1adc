// Records kept in an SQLite table as one JSON object text per row.
//
// A CEntity is a map from text keys to text values. The base class writes the
// map as a compact JSON object (members in key order, every value a string)
// and reads it back, and runs the five table operations with the statements
// its subclass supplies:
//   insert        parameter 1 the row text, then the subclass's parameters
//   update        parameter 1 the row text, parameter 2 the primary key
//   select by key parameter 1 the primary key; column 0 the row text
//   select all    the subclass's parameters; column 0 the key, column 1 the row
//   delete all    the subclass's parameters
// A statement the subclass leaves empty cannot run: the operation fails at its
// first bind, or at its step when it binds nothing.
//
// Failures are thrown as QORException (or, for row text that is not an object
// of strings, as the JSON library's exception). The table operations are meant
// to be called only through the database manager, which holds its lock around
// each one, catches the exception, logs its text and turns it into a result
// code, so no exception leaves the storage layer. Every statement is finalised
// and every record made so far released before an exception leaves an
// operation.
//
// A record has no lock of its own and is used by one thread at a time.
// Records returned by SelectByKey, SelectAll and InstantiateEntity belong to
// the caller.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/cstring.h"

namespace qor {

class SqliteStatement;
class SqliteStatementCache;

// The exception of the record layer: one message, returned by what().
class QORException : public std::exception {
 public:
  explicit QORException(std::string message) : m_message(std::move(message)) {}
  ~QORException() override = default;
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

class CEntity {
 public:
  using Values = std::map<std::string, std::string>;
  using EntityMap = std::map<std::string, std::unique_ptr<CEntity>>;

  // printf formats of the failure messages.
  static const std::string c_StmtErrorMessage;     // statement text
  static const std::string c_BindingErrorMessage;  // value, 1-based parameter, statement
  static const std::string c_StepErrorMessage;     // statement text

  CEntity() = default;
  virtual ~CEntity() = default;
  CEntity(const CEntity&) = delete;
  CEntity& operator=(const CEntity&) = delete;

  // Values.
  void AddOrUpdateValue(const char* name, std::string value);
  std::string GetValue(const char* name) const;  // empty when absent
  Values GetValues() const;
  // Adds each member of the JSON object text; a key already present keeps its
  // value. Text that is not an object whose members are all strings throws
  // the JSON library's exception and changes nothing.
  void GetValuesFromJSON(const std::string& json);

  // Table operations on an open connection; each throws on failure.
  void Save(sqlite3* database);
  // The same, with the insert statement kept in `statements` for the next
  // row instead of prepared and finalised for this one.
  void Save(sqlite3* database, SqliteStatementCache& statements);
  // Rewrites the row of the primary key; a key without a row changes nothing.
  void Update(sqlite3* database);
  void DeleteAll(sqlite3* database);
  // A new record of the same class filled from the primary key's row; null
  // when there is none.
  std::unique_ptr<CEntity> SelectByKey(sqlite3* database);
  // Each row's key mapped to a new record filled from its row; a later row
  // with the same key replaces the earlier record.
  EntityMap SelectAll(sqlite3* database);

  // What a subclass supplies. The bind hooks bind on the statement handle and
  // throw (BindTextParameter does) when a bind fails.
  virtual void BindDeleteAllParameters(sqlite3_stmt* statement);
  virtual void BindExtraInsertParameters(sqlite3_stmt* statement);
  virtual void BindSelectAllParameters(sqlite3_stmt* statement);
  virtual const char* GetDeleteAllSQL() const;
  virtual const char* GetInsertSQL() const;
  virtual const char* GetSelectAllSQL() const;
  virtual const char* GetSelectByKeySQL() const;
  virtual const char* GetUpdateSQL() const;
  virtual std::string GetPrimaryKey() const;
  virtual std::string GetEntityName() const = 0;
  virtual std::unique_ptr<CEntity> InstantiateEntity(std::string key) = 0;

  // The printf-style formatting of the arguments, cut to 499 bytes. Strings
  // are passed as const char*.
  template <FormatArgument... Args>
  static std::string FormatErrorMessage(const std::string& format, Args... args);
  // Finalise the statement, then throw QORException(message) / rethrow the
  // exception being handled unchanged.
  [[noreturn]] static void CleanUpAndThrowQORException(SqliteStatement& statement,
                                                       const std::string& message);
  [[noreturn]] static void CleanUpAndRethrowQORException(SqliteStatement& statement,
                                                         const std::exception& error);

 protected:
  // Binds the text to the 1-based parameter; a failure throws QORException
  // with c_BindingErrorMessage (value, parameter, statement text `sql`).
  static void BindTextParameter(sqlite3_stmt* statement, int index, const std::string& value,
                                const char* sql);

 private:
  // The row text: the values as a compact JSON object of strings.
  std::string ToJSON() const;
  std::string ToJSONThroughLibrary() const;
  // Binds the row and steps the prepared insert statement `sql`.
  void RunInsert(SqliteStatement& statement, const char* sql);
  // Prepares `sql`; a failure throws with c_StmtErrorMessage.
  static void PrepareOrThrow(SqliteStatement& statement, sqlite3* database, const char* sql);
  static void BindOrThrow(SqliteStatement& statement, int index, const std::string& value,
                          const char* sql);
  // Runs a subclass's bind hook; its exception is rethrown after finalising.
  template <class Hook>
  static void RunBindHook(SqliteStatement& statement, Hook hook);
  // Steps once; anything but SQLITE_DONE throws with c_StepErrorMessage.
  static void StepToDoneOrThrow(SqliteStatement& statement, const char* sql);

  Values m_values;
};

template <FormatArgument... Args>
std::string CEntity::FormatErrorMessage(const std::string& format, Args... args) {
  char buffer[500] = {};
  if constexpr (sizeof...(Args) == 0) {
    std::snprintf(buffer, sizeof buffer, "%s", format.c_str());
  } else {
    std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
  }
  return buffer;
}

}  // namespace qor
