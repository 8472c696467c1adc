/*
 * Answers the page's requests for stored data: persistence paths, and key/value tables in two
 * databases. The persistence handler looks up its value and builds its reply itself. The two
 * database handlers share one path: _execute checks the request, calls the derived class's
 * executeSQL, which picks the database and passes it to ExecuteOn, and then turns the result into
 * a reply. Failures are reported to the page through the reply's error code, while Execute returns
 * true regardless.
 */
#include "handlers/data_query_handlers.h"

#include <cctype>
#include <optional>
#include <utility>

#include "core/log.h"
#include "storage/persistence_manager.h"
#include "storage/persistent_db.h"
#include "storage/versioned_db.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;

// Treats a member that is absent and one that is not a string alike, as nothing. An empty string
// does count as present, so callers testing the optional let it through.
std::optional<std::string> TextMember(const json& params, const char* key) {
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Lowers the case of `text` alone, so `other` must already be in lower case to match. The final
// length test rejects a longer text: "games2" agrees with "games" for five characters, but its
// size is 6.
bool EqualsIgnoringCase(const std::string& text, const char* other) {
  size_t index = 0;
  for (; other[index] != '\0'; ++index) {
    if (index >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[index])) != other[index]) {
      return false;
    }
  }
  return index == text.size();
}

}  // namespace

// persistenceQuery -------------------------------------------------------------------------

bool PersistenceHandler::Execute(json& params) {
  int code = kHandlerErrorGeneric;
  json result = json::object();
  const std::optional<std::string> callbackId = TextMember(params, kCallbackIdJSONKey);
  const std::optional<std::string> path = TextMember(params, kPersistencePathKey);
  // Without a callback id the reply is still sent, carrying the error code but no id.
  if (!callbackId) {
    LogQorErrorString(L"PersistenceHandler::Execute:  No callback function specified.");
    code = kHandlerErrorMissingParameter;
  } else if (!path) {
    LogQorErrorString(L"PersistenceHandler::Execute:  No persistence path specified.");
    code = kHandlerErrorMissingParameter;
  } else {
    result[kCallbackIdJSONKey] = *callbackId;
    std::string value;
    std::string kind;
    if (CPersistenceManager::GetInstance()->GetValueAtPathAsString(*path, value, kind)) {
      result[kPersistenceResponseValue] = std::move(value);
      result[kPersistenceResponseDataType] = std::move(kind);
      code = kHandlerErrorNone;
    } else {
      // The code keeps its initial generic value here; this text tells the page that the lookup
      // itself failed.
      result[kErrorJSONKey] = kPersistenceLookupFailed;
    }
  }
  result[kErrorCodeJSONKey] = code;
  if (GetController() != nullptr) {
    // Two envelopes are built: the response with its own action and parameters becomes the
    // parameters of an outer message asking the page to run a callback.
    const json reply = {{kActionJSONKey, kPersistenceQueryResponse},
                        {kParamsJSONKey, std::move(result)}};
    GetController()->NativeToJavaScript(
        json{{kActionJSONKey, kEvalCallbackJSONKey}, {kParamsJSONKey, reply}});
  }
  return true;
}

// Key/value tables -------------------------------------------------------------------------

bool IsAcceptedKeyValueTableName(const std::string& table) {
  // An empty name is accepted and passed on as it is. Otherwise the name must read as an ASCII
  // identifier: "_a1" passes, while "1a" and "a-b" do not.
  if (table.empty()) return true;
  const auto isStart = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
  // The 0x80 test is needed because isalpha follows the C locale and may accept letters beyond
  // ASCII.
  if (!isStart(static_cast<unsigned char>(table[0])) ||
      static_cast<unsigned char>(table[0]) >= 0x80) {
    return false;
  }
  for (const char c : table) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || !(std::isalnum(byte) || byte == '_')) return false;
  }
  return true;
}

bool IsReservedKeyValueTableName(const std::string& table) {
  for (const char* reserved : {"games", "upsells", "events"}) {
    if (EqualsIgnoringCase(table, reserved)) return true;
  }
  // Comparing the first seven characters makes this a prefix match, so "SQLite_master" is
  // reserved, while the names above must match in full.
  return table.size() >= 7 && EqualsIgnoringCase(table.substr(0, 7), "sqlite_");
}

// `value` works both ways: a set reads it, a get overwrites it on success alone, and a remove
// leaves it untouched. A reserved table is refused before the database is called.
HRESULT JavascriptToNativeDataBaseImpl::ExecuteOn(CDatabaseManager& database, sqlAction_t action,
                                                  const std::string& key, std::string& value,
                                                  const std::string& table) {
  // The record tables have no "Key" column; a statement naming one would not
  // be about their rows at all.
  if (IsReservedKeyValueTableName(table)) return E_FAIL;
  const CStringA keyText(key.c_str());
  const CStringA tableText(table.c_str());
  switch (action) {
    case kSqlActionSet:
      return database.SetKeyValue(keyText, CStringA(value.c_str()), tableText);
    case kSqlActionGet: {
      CStringA stored;
      const HRESULT result = database.GetKeyValue(keyText, stored, tableText);
      if (SUCCEEDED(result)) value = stored.GetString();
      return result;
    }
    case kSqlActionRemove:
      return database.RemoveKeyValue(keyText, tableText);
  }
  return E_FAIL;
}

// The generic code doubles as the mark that no check has failed yet. The optionals are
// dereferenced only under that mark, so a new check must change the code to keep the operation
// from running.
void JavascriptToNativeDataBaseImpl::_execute(const json& params) {
  int code = kHandlerErrorGeneric;
  json result = json::object();
  const std::optional<std::string> action = TextMember(params, kKeyValueDB_action);
  const std::optional<std::string> table = TextMember(params, kKeyValueDB_table);
  const std::optional<std::string> key = TextMember(params, kKeyValueDB_key);
  // A missing value becomes empty text, so a set request without one is not refused.
  std::string value = TextMember(params, kKeyValueDB_value).value_or("");
  if (!action || !table || !key) code = kHandlerErrorMissingParameter;
  if (table && !IsAcceptedKeyValueTableName(*table)) code = kHandlerErrorMissingParameter;

  if (code == kHandlerErrorGeneric) {
    // Notes the recognized action in the result before running it. An unknown action never gets
    // here, so its reply carries no action member from this function.
    const auto run = [&](const char* name, sqlAction_t operation) {
      result[kKeyValueDB_action] = name;
      return executeSQL(operation, *key, value, *table);
    };
    if (*action == kKeyValueDB_set_action) {
      code = run(kKeyValueDB_set_action, kSqlActionSet) == 0 ? kHandlerErrorNone
                                                             : kKeyValueDatabaseFailure;
    } else if (*action == kKeyValueDB_get_action) {
      // Drops whatever value the request carried, so that the reply can return nothing but what
      // the database supplied.
      value.clear();
      // Success means exactly 0 with a non-empty value. A key stored with empty text is thus
      // answered like a failed read, and so is S_FALSE, even though ExecuteOn copies the value for
      // it.
      const bool found = run(kKeyValueDB_get_action, kSqlActionGet) == 0 && !value.empty();
      result[kKeyValueDB_value] = found ? value : std::string();
      code = found ? kHandlerErrorNone : kKeyValueDatabaseFailure;
    } else if (*action == kKeyValueDB_remove_action) {
      code = run(kKeyValueDB_remove_action, kSqlActionRemove) == 0 ? kHandlerErrorNone
                                                                   : kKeyValueDatabaseFailure;
    } else {
      code = kHandlerErrorMissingParameter;
    }
  }

  // Table and key are echoed on failures too, as empty text when the request lacked them.
  result[kKeyValueDB_table] = table.value_or("");
  result[kKeyValueDB_key] = key.value_or("");
  if (m_controller != nullptr) {
    m_controller->NativeToJavaScript(
        BuildHandlerReply(params, getHandlerAction(), std::move(result), code));
  }
}

bool VersionedDataBaseHandler::Execute(json& params) {
  _execute(params);
  return true;
}

const char* VersionedDataBaseHandler::getHandlerAction() const {
  return kVersionedDBHandlerAction;
}

// This override and its persistent counterpart below are where the shared path divides: they
// differ in the database instance they hand to ExecuteOn.
HRESULT VersionedDataBaseHandler::executeSQL(sqlAction_t action, const std::string& key,
                                             std::string& value, const std::string& table) {
  return ExecuteOn(*VersionedDB::GetInstance(), action, key, value, table);
}

bool PersistentDataBaseHandler::Execute(json& params) {
  _execute(params);
  return true;
}

const char* PersistentDataBaseHandler::getHandlerAction() const {
  return kPersistentDBHandlerAction;
}

HRESULT PersistentDataBaseHandler::executeSQL(sqlAction_t action, const std::string& key,
                                              std::string& value, const std::string& table) {
  return ExecuteOn(*PersistentDB::GetInstance(), action, key, value, table);
}

}  // namespace qor
