// The page's read access to the persisted settings ("persistenceQuery") and
// its own key/value tables in the two SQLite databases ("versioned_db" for
// qo_db.db, "persistent_db" for qo_persistent.db).
//
// Every request gets exactly one reply. A persistence query's reply is always
// wrapped as "js_callback"; a key/value reply only when the request carried a
// non-empty "callback_id". Table names are checked before any statement is
// made from them, and the tables of the program's own records are never
// reached through a key/value request. Main thread only; the database
// operations take the database's own lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/result_codes.h"
#include "storage/persistence_path_query.h"
#include "ui/handler.h"

namespace qor {

class CDatabaseManager;

inline constexpr char kPersistencePathKey[] = "path";
inline constexpr char kPersistenceQueryResponse[] = "persistenceQueryResponse";
inline constexpr char kPersistenceResponseValue[] = "persistenceQueryResponseValue";
inline constexpr char kPersistenceResponseDataType[] = "persistenceQueryResponseDataType";
inline constexpr char kErrorJSONKey[] = "error";
inline constexpr char kKeyValueDB_action[] = "action";
inline constexpr char kKeyValueDB_table[] = "table";
inline constexpr char kKeyValueDB_key[] = "key";
inline constexpr char kKeyValueDB_value[] = "value";
inline constexpr char kKeyValueDB_set_action[] = "setkeyvalue";
inline constexpr char kKeyValueDB_get_action[] = "getkeyvalue";
inline constexpr char kKeyValueDB_remove_action[] = "removekeyvalue";

// "error" of a persistence query whose path names no value.
inline constexpr int kPersistenceLookupFailed = 1510;
// "errorCode" of a key/value operation the database refused.
inline constexpr int kKeyValueDatabaseFailure = 1517;

class PersistenceHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

enum sqlAction_t { kSqlActionSet = 0, kSqlActionGet = 1, kSqlActionRemove = 2 };

// The key/value logic both database handlers share.
class JavascriptToNativeDataBaseImpl {
 public:
  explicit JavascriptToNativeDataBaseImpl(DefaultController* controller)
      : m_controller(controller) {}
  virtual ~JavascriptToNativeDataBaseImpl() = default;
  JavascriptToNativeDataBaseImpl(const JavascriptToNativeDataBaseImpl&) = delete;
  JavascriptToNativeDataBaseImpl& operator=(const JavascriptToNativeDataBaseImpl&) = delete;

  // The reply's action.
  virtual const char* getHandlerAction() const = 0;
  // One operation on the handler's database; 0 on success. Get fills `value`.
  virtual HRESULT executeSQL(sqlAction_t action, const std::string& key, std::string& value,
                             const std::string& table) = 0;

  // Answers one request.
  void _execute(const nlohmann::json& params);

 protected:
  // executeSQL over the given database. A table of the program's own
  // records, or of SQLite's, is refused (E_FAIL) before any statement runs.
  static HRESULT ExecuteOn(CDatabaseManager& database, sqlAction_t action, const std::string& key,
                           std::string& value, const std::string& table);

 private:
  DefaultController* const m_controller;  // not owned
};

// True for a table name a key/value request may use: empty (the default
// table) or an ASCII letter or underscore followed by letters, digits and
// underscores.
bool IsAcceptedKeyValueTableName(const std::string& table);
// True for the tables a key/value request never reaches: the record tables
// ("games", "upsells", "events") and SQLite's own ("sqlite_..."), in any case.
bool IsReservedKeyValueTableName(const std::string& table);

class VersionedDataBaseHandler : public Handler, public JavascriptToNativeDataBaseImpl {
 public:
  explicit VersionedDataBaseHandler(DefaultController* controller)
      : Handler(controller), JavascriptToNativeDataBaseImpl(controller) {}
  bool Execute(nlohmann::json& params) override;
  const char* getHandlerAction() const override;
  HRESULT executeSQL(sqlAction_t action, const std::string& key, std::string& value,
                     const std::string& table) override;
};

class PersistentDataBaseHandler : public Handler, public JavascriptToNativeDataBaseImpl {
 public:
  explicit PersistentDataBaseHandler(DefaultController* controller)
      : Handler(controller), JavascriptToNativeDataBaseImpl(controller) {}
  bool Execute(nlohmann::json& params) override;
  const char* getHandlerAction() const override;
  HRESULT executeSQL(sqlAction_t action, const std::string& key, std::string& value,
                     const std::string& table) override;
};

}  // namespace qor
