/*
 * Supplies the SQL of the games table and the wrapping id as its key, while the base class
 * prepares, binds and steps.
 */
#include "storage/game_row.h"

namespace qor {

CGame::CGame(const std::string& wrappingId) : m_wrappingId(wrappingId) {}

CGame::~CGame() = default;

void CGame::BindExtraInsertParameters(sqlite3_stmt* statement) {
  // Follows the insert's column order: json is parameter 1, bound by the base class, and
  // wrapping_id is 2.
  BindTextParameter(statement, 2, m_wrappingId, GetInsertSQL());
}

const char* CGame::GetInsertSQL() const {
  return "INSERT OR REPLACE INTO games (json, wrapping_id) VALUES (?, ?)";
}

const char* CGame::GetSelectByKeySQL() const {
  return "SELECT json FROM games WHERE wrapping_id = ?";
}

const char* CGame::GetUpdateSQL() const {
  return "UPDATE games SET json = ? WHERE wrapping_id = ?";
}

std::string CGame::GetPrimaryKey() const {
  return m_wrappingId;
}

std::string CGame::GetEntityName() const {
  return "CGame";
}

std::unique_ptr<CEntity> CGame::InstantiateEntity(std::string key) {
  return std::make_unique<CGame>(key);
}

}  // namespace qor
