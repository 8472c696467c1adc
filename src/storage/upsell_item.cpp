/*
 * Supplies the SQL and parameter values that delete, insert and select upsell rows of one locale.
 * Each record copies the class-wide locale when constructed and binds that copy from then on.
 */
#include "storage/upsell_item.h"

#include "core/cstring.h"
#include "storage/preferences.h"

namespace qor {

std::mutex CUpsellItem::c_LocaleLock;
std::string CUpsellItem::c_Locale;

CUpsellItem::CUpsellItem() : m_locale(FillLocale()) {}

CUpsellItem::CUpsellItem(const std::string& wrappingId)
    : m_wrappingId(wrappingId), m_locale(FillLocale()) {}

CUpsellItem::~CUpsellItem() = default;

std::string CUpsellItem::FillLocale() {
  // Held across the call into the preferences, so concurrent constructions fill the locale once.
  // That call must not construct a CUpsellItem, because the mutex is not recursive.
  std::lock_guard<std::mutex> guard(c_LocaleLock);
  if (c_Locale.empty()) {
    // Once non-empty it stays for the whole process, even when the
    // preferences' language changes; an empty current locale (an unknown
    // language id) is asked for again at the next construction.
    CStringW locale;
    CPreferences::GetInstance()->GetCurrentLocale(locale);
    c_Locale = CStringA(locale).GetString();
  }
  return c_Locale;
}

std::string CUpsellItem::GetClassLocale() {
  std::lock_guard<std::mutex> guard(c_LocaleLock);
  return c_Locale;
}

void CUpsellItem::ResetLocaleForTesting() {
  std::lock_guard<std::mutex> guard(c_LocaleLock);
  // Records that already exist keep the locale they copied.
  c_Locale.clear();
}

void CUpsellItem::BindDeleteAllParameters(sqlite3_stmt* statement) {
  BindTextParameter(statement, 1, m_locale, GetDeleteAllSQL());
}

void CUpsellItem::BindExtraInsertParameters(sqlite3_stmt* statement) {
  // Numbers follow the question marks in GetInsertSQL: wrapping_id is 2 and locale is 3. Parameter
  // 1, the json, is not bound here.
  BindTextParameter(statement, 2, m_wrappingId, GetInsertSQL());
  BindTextParameter(statement, 3, m_locale, GetInsertSQL());
}

void CUpsellItem::BindSelectAllParameters(sqlite3_stmt* statement) {
  BindTextParameter(statement, 1, m_locale, GetSelectAllSQL());
}

const char* CUpsellItem::GetDeleteAllSQL() const {
  return "DELETE FROM upsells WHERE locale = ?";
}

const char* CUpsellItem::GetInsertSQL() const {
  return "INSERT INTO upsells (json, wrapping_id, locale) VALUES (?, ?, ?)";
}

const char* CUpsellItem::GetSelectAllSQL() const {
  // Result columns count from 0: wrapping_id is 0 and json is 1.
  return "SELECT wrapping_id, json FROM upsells WHERE locale = ?";
}

std::string CUpsellItem::GetPrimaryKey() const {
  return m_wrappingId;
}

std::string CUpsellItem::GetEntityName() const {
  return "CUpsellItem";
}

std::unique_ptr<CEntity> CUpsellItem::InstantiateEntity(std::string key) {
  // The key becomes the wrapping id; the locale comes from the class, not from this record.
  return std::make_unique<CUpsellItem>(key);
}

}  // namespace qor
