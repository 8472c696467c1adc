// The persistent database: the file "qo_persistent.db" in the client's local
// application-data folder (PersistentDBFolder). It holds only the key/value
// tables that the page writes; no record tables are created in it.
//
// One instance, owned by the application core, which opens it at start-up
// (Init registers it as the singleton) and closes it at shutdown, after the
// versioned database; everything else reaches it through GetInstance() from
// any thread (see database_manager.h for the locks).
#pragma once

#include <sqlite3.h>

#include "core/cstring.h"
#include "core/singleton.h"
#include "storage/database_manager.h"

namespace qor {

class PersistentDB : public ISingletonPattern<PersistentDB>, public CDatabaseManager {
 public:
  PersistentDB() = default;
  // Closes a connection that is still open.
  ~PersistentDB() override;

  // Registers the singleton (E_FAIL when one is registered), then opens the
  // file; 0 or E_FAIL.
  HRESULT Init();
  HRESULT Shutdown();

  sqlite3* GetDataBase() override { return m_database; }
  void SetDataBase(sqlite3* database) override { m_database = database; }
  const char* GetDataBasePath() override { return m_path.GetString(); }
  int GetType() override { return kPersistent; }

 private:
  CStringA m_path;  // UTF-8, empty until Init
  sqlite3* m_database = nullptr;
};

}  // namespace qor
