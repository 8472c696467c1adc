// Where the two database files live.
//
// The versioned database ("qo_db.db") lives in the folder of the resources the
// program writes (GetPath_CommonAppDataDirectory). The persistent database
// ("qo_persistent.db") lives in the client's local application-data folder,
// which on Linux is that same folder; PersistentDBFolder answers it until the
// application core offers its own.
#pragma once

#include "core/cstring.h"

namespace qor {

// The persistent database's folder; empty while it cannot be had.
const CStringW& PersistentDBFolder();

// folder + "/" + file name as UTF-8; empty when the folder is empty, so no
// database is ever opened relative to the root or the working folder.
CStringA DatabaseFilePath(const CStringW& folder, const wchar_t* fileName);

}  // namespace qor
