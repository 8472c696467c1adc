/*
 * Answers from a type's value whether it is kept in the shared file and whether its handles are
 * counted, refusing out-of-range values before a table is indexed.
 */
#include "storage/persistence_types.h"

namespace qor {

bool BelongsInGlobalPlist(ePersistentDataType type) {
  if (!IsValidDataType(type)) return false;
  return gUserDomainsForDataTypes[type] == kCFPreferencesAnyUser &&
         gApplicationDomainsForDataTypes[type] == kCFPreferencesCurrentApplication;
}

bool IsCountedDataType(ePersistentDataType type) {
  if (!IsValidDataType(type)) return false;
  switch (type) {
    case ePersistentDataType_UserData:
    case ePersistentDataType_ClassData:
    case ePersistentDataType_QATestData:
      return false;
    default:
      return true;
  }
}

}  // namespace qor
