/*
 * Turns a record's text map into one JSON object per table row and back, and runs the statements
 * its subclass supplies. Each table operation fetches its SQL, prepares it, binds and steps; a
 * failed prepare, bind or step finalises the statement and throws. Both Save forms meet in
 * RunInsert and differ in where the statement lives: a local one for a single row, or one kept in
 * the caller's cache. The selects build new records through InstantiateEntity and fill them from
 * the stored row text.
 */
#include "storage/entity.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/utf_convert.h"
#include "storage/sqlite_statement.h"

namespace qor {

const std::string CEntity::c_StmtErrorMessage = "Error preparing statement %s";
const std::string CEntity::c_BindingErrorMessage = "Error binding value %s to parameter %d of %s";
const std::string CEntity::c_StepErrorMessage = "Error executing statement %s";

namespace {

const char* TextOrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// Appends the text as a JSON string, escaped exactly as the JSON library
// writes it: the two characters it must escape and the control characters
// (the five with short forms, the others as lower-case \u00xx); every other
// byte, 0x7F and UTF-8 sequences included, as it is. The text must be UTF-8.
void AppendJsonString(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr struct {
    unsigned char byte;
    std::string_view text;
  } kShortEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
                       {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative, pass for
    // a control character below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Plain bytes are copied in runs, not one by one. For a"b the quote at index 1 copies the a,
    // moves run to 2 and adds its escape; the append after the loop then copies the b.
    out.append(text.data() + run, i - run);
    run = i + 1;
    const auto shortForm = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                        [&](const auto& escape) { return escape.byte == byte; });
    if (shortForm != std::end(kShortEscapes)) {
      out += shortForm->text;
    } else {
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace

void CEntity::AddOrUpdateValue(const char* name, std::string value) {
  // A null name is stored under the empty key, and GetValue maps null the same way, so the two
  // agree.
  m_values.insert_or_assign(TextOrEmpty(name), std::move(value));
}

std::string CEntity::GetValue(const char* name) const {
  const auto found = m_values.find(TextOrEmpty(name));
  return found != m_values.end() ? found->second : std::string();
}

CEntity::Values CEntity::GetValues() const {
  return m_values;
}

void CEntity::GetValuesFromJSON(const std::string& json) {
  const nlohmann::json row = nlohmann::json::parse(json);
  // get_ref throws the library's type_error for anything but an object of
  // strings; every member is checked before any is added.
  Values members;
  for (const auto& [key, value] : row.get_ref<const nlohmann::json::object_t&>()) {
    members.emplace(key, value.get_ref<const std::string&>());
  }
  m_values.merge(members);  // keys already present keep their values
}

std::string CEntity::ToJSON() const {
  // Written here rather than through a JSON tree built and thrown away for
  // each row. Text that is not UTF-8 still goes through the library, which
  // refuses it with its own exception.
  std::size_t size = 2;
  for (const auto& [key, value] : m_values) {
    if (!utf::IsUtf8(key) || !utf::IsUtf8(value)) return ToJSONThroughLibrary();
    // The 6 covers four quotes, a colon and a comma; the initial 2 covers the braces. One member a
    // with value b reserves 2 + 1 + 1 + 6 = 10 bytes for the 9 of {"a":"b"}. Escapes can make the
    // row longer, in which case the string simply grows.
    size += key.size() + value.size() + 6;
  }
  std::string row;
  row.reserve(size);
  row += '{';
  for (const auto& [key, value] : m_values) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (row.size() > 1) row += ',';
    AppendJsonString(key, row);
    row += ':';
    AppendJsonString(value, row);
  }
  row += '}';
  return row;
}

std::string CEntity::ToJSONThroughLibrary() const {
  nlohmann::json row = nlohmann::json::object();
  for (const auto& [key, value] : m_values) row[key] = value;
  return row.dump();
}

void CEntity::Save(sqlite3* database) {
  const char* sql = TextOrEmpty(GetInsertSQL());
  SqliteStatement statement;
  PrepareOrThrow(statement, database, sql);
  RunInsert(statement, sql);
}

void CEntity::Save(sqlite3* database, SqliteStatementCache& statements) {
  const char* sql = TextOrEmpty(GetInsertSQL());
  int prepared = SQLITE_OK;
  SqliteStatement& statement = statements.Get(database, sql, &prepared);
  if (prepared != SQLITE_OK) {
    CleanUpAndThrowQORException(statement, FormatErrorMessage(c_StmtErrorMessage, sql));
  }
  // Reset on every path, so the kept statement holds no lock; a failure
  // below finalises it, and the next row prepares it again.
  const SqliteStatementReset reset(statement);
  RunInsert(statement, sql);
}

void CEntity::RunInsert(SqliteStatement& statement, const char* sql) {
  BindOrThrow(statement, 1, ToJSON(), sql);
  // The row text holds parameter 1, so the subclass's own parameters start at 2.
  RunBindHook(statement, [&] { BindExtraInsertParameters(statement.get()); });
  StepToDoneOrThrow(statement, sql);
}

void CEntity::Update(sqlite3* database) {
  const char* sql = TextOrEmpty(GetUpdateSQL());
  SqliteStatement statement;
  PrepareOrThrow(statement, database, sql);
  BindOrThrow(statement, 1, ToJSON(), sql);
  BindOrThrow(statement, 2, GetPrimaryKey(), sql);
  StepToDoneOrThrow(statement, sql);
}

void CEntity::DeleteAll(sqlite3* database) {
  const char* sql = TextOrEmpty(GetDeleteAllSQL());
  SqliteStatement statement;
  PrepareOrThrow(statement, database, sql);
  RunBindHook(statement, [&] { BindDeleteAllParameters(statement.get()); });
  StepToDoneOrThrow(statement, sql);
}

std::unique_ptr<CEntity> CEntity::SelectByKey(sqlite3* database) {
  const std::string key = GetPrimaryKey();
  const char* sql = TextOrEmpty(GetSelectByKeySQL());
  SqliteStatement statement;
  PrepareOrThrow(statement, database, sql);
  BindOrThrow(statement, 1, key, sql);

  const int result = statement.Step();
  // No row is an ordinary answer, returned as null; only a step that fails throws.
  if (result == SQLITE_DONE) return nullptr;
  if (result != SQLITE_ROW) {
    CleanUpAndThrowQORException(statement, FormatErrorMessage(c_StepErrorMessage, sql));
  }
  std::unique_ptr<CEntity> record = InstantiateEntity(key);
  // If the row text is rejected here, unwinding releases the half-made record.
  record->GetValuesFromJSON(statement.ColumnText(0));
  return record;
}

CEntity::EntityMap CEntity::SelectAll(sqlite3* database) {
  const char* sql = TextOrEmpty(GetSelectAllSQL());
  SqliteStatement statement;
  PrepareOrThrow(statement, database, sql);
  RunBindHook(statement, [&] { BindSelectAllParameters(statement.get()); });

  EntityMap records;
  int result = SQLITE_ROW;
  while ((result = statement.Step()) == SQLITE_ROW) {
    std::string key = statement.ColumnText(0);
    // InstantiateEntity takes the key by value and so gets a copy, which leaves the original free
    // to be moved into the map below.
    std::unique_ptr<CEntity> record = InstantiateEntity(key);
    record->GetValuesFromJSON(statement.ColumnText(1));
    records.insert_or_assign(std::move(key), std::move(record));
  }
  // The loop stops at anything that is not a row, including an error midway. Without this check a
  // partial result would look complete; throwing drops the records read so far.
  if (result != SQLITE_DONE) {
    CleanUpAndThrowQORException(statement, FormatErrorMessage(c_StepErrorMessage, sql));
  }
  return records;
}

// The default hooks bind nothing, so a subclass whose statement has no parameters of its own need
// not override them.
void CEntity::BindDeleteAllParameters(sqlite3_stmt*) {}
void CEntity::BindExtraInsertParameters(sqlite3_stmt*) {}
void CEntity::BindSelectAllParameters(sqlite3_stmt*) {}
const char* CEntity::GetDeleteAllSQL() const {
  return "";
}
const char* CEntity::GetInsertSQL() const {
  return "";
}
const char* CEntity::GetSelectAllSQL() const {
  return "";
}
const char* CEntity::GetSelectByKeySQL() const {
  return "";
}
const char* CEntity::GetUpdateSQL() const {
  return "";
}
std::string CEntity::GetPrimaryKey() const {
  return {};
}

void CEntity::CleanUpAndThrowQORException(SqliteStatement& statement, const std::string& message) {
  statement.Finalize();
  throw QORException(message);
}

void CEntity::CleanUpAndRethrowQORException(SqliteStatement& statement, const std::exception&) {
  statement.Finalize();
  // A bare throw needs an exception in flight, so this may be called only from inside a catch
  // block, as RunBindHook does; otherwise the program terminates.
  throw;  // the exception being handled, with its own type and text
}

void CEntity::BindTextParameter(sqlite3_stmt* statement, int index, const std::string& value,
                                const char* sql) {
  // Only the raw handle is available here, so a failure just throws and leaves finalising to
  // RunBindHook.
  if (SqliteBindText(statement, index, value) != SQLITE_OK) {
    throw QORException(
        FormatErrorMessage(c_BindingErrorMessage, value.c_str(), index, TextOrEmpty(sql)));
  }
}

void CEntity::PrepareOrThrow(SqliteStatement& statement, sqlite3* database, const char* sql) {
  if (statement.Prepare(database, sql) != SQLITE_OK) {
    CleanUpAndThrowQORException(statement, FormatErrorMessage(c_StmtErrorMessage, sql));
  }
}

void CEntity::BindOrThrow(SqliteStatement& statement, int index, const std::string& value,
                          const char* sql) {
  if (statement.BindText(index, value) != SQLITE_OK) {
    CleanUpAndThrowQORException(
        statement, FormatErrorMessage(c_BindingErrorMessage, value.c_str(), index, sql));
  }
}

template <class Hook>
void CEntity::RunBindHook(SqliteStatement& statement, Hook hook) {
  try {
    hook();
  } catch (const std::exception& error) {
    // The hook cannot reach the wrapper that owns the statement, so the clean-up happens here,
    // before the exception goes on.
    CleanUpAndRethrowQORException(statement, error);
  }
}

void CEntity::StepToDoneOrThrow(SqliteStatement& statement, const char* sql) {
  // A result row counts as failure too, so a statement run through here must return none.
  if (statement.Step() != SQLITE_DONE) {
    CleanUpAndThrowQORException(statement, FormatErrorMessage(c_StepErrorMessage, sql));
  }
}

}  // namespace qor
