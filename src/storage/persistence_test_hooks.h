// Test-only hook of the persistence store. The program itself never calls
// this.
#pragma once

namespace qor::testing {

// Destroys the process-wide store object, so that the next
// QXPersistence::sharedPersistence creates and loads a new one, as a new run
// of the program would. No handle or manager may still use the old one.
void ResetSharedPersistenceForTesting();

}  // namespace qor::testing
