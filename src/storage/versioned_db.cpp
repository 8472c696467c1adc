/*
 * Initialises and shuts down the database manager for the file qo_db.db.
 */
#include "storage/versioned_db.h"

#include "core/folder_layout.h"
#include "storage/database_folders.h"

namespace qor {

VersionedDB::~VersionedDB() {
  if (m_database != nullptr) CDatabaseManager::Shutdown();
}

HRESULT VersionedDB::Init() {
  if (FAILED(ISingletonPattern<VersionedDB>::Init())) return E_FAIL;
  // Reached only once the singleton's Init succeeded, and set before CDatabaseManager::Init runs.
  m_path = DatabaseFilePath(GetPath_CommonAppDataDirectory(), L"qo_db.db");
  return CDatabaseManager::Init();
}

HRESULT VersionedDB::Shutdown() {
  return CDatabaseManager::Shutdown();
}

}  // namespace qor
