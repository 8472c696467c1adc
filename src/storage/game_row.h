// One row of the games table: what the store told about one game (by its
// wrapping id) across locales, stored as a JSON object text. A row supports
// save (insert or replace), select-by-key and update; delete-all and
// select-all have no statement and fail.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "storage/entity.h"

namespace qor {

class CGame : public CEntity {
 public:
  explicit CGame(const std::string& wrappingId);
  ~CGame() override;

  void BindExtraInsertParameters(sqlite3_stmt* statement) override;
  const char* GetInsertSQL() const override;
  const char* GetSelectByKeySQL() const override;
  const char* GetUpdateSQL() const override;
  std::string GetPrimaryKey() const override;
  std::string GetEntityName() const override;
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;

 private:
  std::string m_wrappingId;
};

}  // namespace qor
