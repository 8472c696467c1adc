// One row of the upsells table: the texts and images of one promoted game in
// the process's locale, stored as a JSON object text.
//
// All upsell rows of a process share one locale, read once from the
// preferences' current locale. A row supports save, delete-all and select-all
// for that locale; select-by-key and update have no statement and fail.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>

#include "storage/entity.h"

namespace qor {

class CUpsellItem : public CEntity {
 public:
  // No wrapping id: the prototype for delete-all and select-all.
  CUpsellItem();
  explicit CUpsellItem(const std::string& wrappingId);
  ~CUpsellItem() override;

  void BindDeleteAllParameters(sqlite3_stmt* statement) override;
  void BindExtraInsertParameters(sqlite3_stmt* statement) override;
  void BindSelectAllParameters(sqlite3_stmt* statement) override;
  const char* GetDeleteAllSQL() const override;
  const char* GetInsertSQL() const override;
  const char* GetSelectAllSQL() const override;
  std::string GetPrimaryKey() const override;
  std::string GetEntityName() const override;
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;

  // The class-wide locale as it is now (empty until a construction found a
  // non-empty current locale).
  static std::string GetClassLocale();
  // The locale this record binds: the class-wide locale at its construction.
  const std::string& GetLocale() const { return m_locale; }

  // Forgets the class-wide locale, as at the start of a process. Tests only.
  static void ResetLocaleForTesting();

 private:
  // Fills c_Locale from the preferences when it is empty, and returns it.
  // Records are made on the worker thread that saves upsells and on the main
  // thread, so c_Locale is read and written only under c_LocaleLock.
  static std::string FillLocale();

  static std::mutex c_LocaleLock;
  static std::string c_Locale;

  std::string m_wrappingId;
  std::string m_locale;
};

}  // namespace qor
