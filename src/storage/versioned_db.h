// The versioned database: the file "qo_db.db" in the folder of the resources
// the program writes. It holds the record tables (upsells, games, events),
// created when the file is opened, and the key/value tables the page writes.
//
// One instance, owned by the application core, which opens it at start-up
// (Init registers it as the singleton) and closes it at shutdown; everything
// else reaches it through GetInstance() from any thread (see
// database_manager.h for the locks).
#pragma once

#include <sqlite3.h>

#include "core/cstring.h"
#include "core/singleton.h"
#include "storage/database_manager.h"

namespace qor {

class VersionedDB : public ISingletonPattern<VersionedDB>, public CDatabaseManager {
 public:
  VersionedDB() = default;
  // Closes a connection that is still open.
  ~VersionedDB() override;

  // Registers the singleton (E_FAIL when one is registered), then opens the
  // file; 0 or E_FAIL.
  HRESULT Init();
  HRESULT Shutdown();

  sqlite3* GetDataBase() override { return m_database; }
  void SetDataBase(sqlite3* database) override { m_database = database; }
  const char* GetDataBasePath() override { return m_path.GetString(); }
  int GetType() override { return kVersioned; }

 private:
  CStringA m_path;  // UTF-8, empty until Init
  sqlite3* m_database = nullptr;
};

}  // namespace qor
