// Test-only hook of the databases. The program itself never calls this.
#pragma once

#include "storage/sqlite_statement.h"

namespace qor::testing {

// Replaces the busy policy of the files opened from now on (so a test of a
// locked file need not wait the program's full time) and returns the
// previous one.
SqliteBusyPolicy SetBusyPolicyForTesting(SqliteBusyPolicy policy);

}  // namespace qor::testing
