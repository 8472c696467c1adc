/*
 * Joins a folder and a file name into a database path: "/data" and "qo_db.db" give
 * "/data/qo_db.db".
 */
#include "storage/database_folders.h"

#include "core/folder_layout.h"

namespace qor {

const CStringW& PersistentDBFolder() {
  return GetPath_CommonAppDataDirectory();
}

CStringA DatabaseFilePath(const CStringW& folder, const wchar_t* fileName) {
  if (folder.IsEmpty()) return CStringA();
  CStringW path;
  path.Format(L"%s/%s", folder.GetString(), fileName);
  return CStringA(path);
}

}  // namespace qor
