/*
 * Opens and closes the persistent database through CDatabaseManager.
 */
#include "storage/persistent_db.h"

#include "storage/database_folders.h"

namespace qor {

PersistentDB::~PersistentDB() {
  if (m_database != nullptr) CDatabaseManager::Shutdown();
}

HRESULT PersistentDB::Init() {
  if (FAILED(ISingletonPattern<PersistentDB>::Init())) return E_FAIL;
  // Set before the base opens the database, because GetDataBasePath returns this member.
  m_path = DatabaseFilePath(PersistentDBFolder(), L"qo_persistent.db");
  return CDatabaseManager::Init();
}

HRESULT PersistentDB::Shutdown() {
  return CDatabaseManager::Shutdown();
}

}  // namespace qor
