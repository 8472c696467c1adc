// The persistence data types and where each one is kept.
//
// The system's small durable state is twelve trees of nested dictionaries, one
// per data type. Each type has a top-level key, and the preference domains of
// the type decide its store: type 1 (per-user data) lives in the current
// user's preferences, every other type in the shared property list. Handles of
// most types take part in the shared open-reference count that decides when
// the shared file is written; types 1, 6 and 10 do not and are written at
// every close instead.
//
// Plain constant tables: any thread may read them.
#pragma once

#include <cstdint>

namespace qor {

enum ePersistentDataType : std::int32_t {
  ePersistentDataType_ClientData = 0,
  ePersistentDataType_UserData = 1,
  ePersistentDataType_GameData = 2,
  ePersistentDataType_InstallData = 3,
  ePersistentDataType_UpdateData = 4,
  ePersistentDataType_UpsellData = 5,
  ePersistentDataType_ClassData = 6,
  ePersistentDataType_ConfigData = 7,
  ePersistentDataType_EventData = 8,
  ePersistentDataType_PersistenceData = 9,
  ePersistentDataType_QATestData = 10,
  ePersistentDataType_ToolbarData = 11,
};

inline constexpr int kPersistentDataTypeCount = 12;

// The key of each type's tree, in the store object and in the files.
inline constexpr const char* gKeysForDataTypes[kPersistentDataTypeCount] = {
    "qor_ClientData", "qor_UserData",        "qor_GameData",   "qor_InstallData",
    "qor_UpdateData", "qor_UpsellData",      "qor_ClassData",  "qor_ConfigData",
    "qor_EventData",  "qor_PersistenceData", "qor_QATestData", "qor_ToolbarData",
};

// The preference domains a type is kept under. Only the combination matters
// here: any-user data of the current application is machine-wide and goes to
// the shared file; current-user data goes to the per-user store.
enum ePreferencesDomain : std::int32_t {
  kCFPreferencesCurrentApplication,
  kCFPreferencesCurrentUser,
  kCFPreferencesAnyUser,
  kCFPreferencesCurrentHost,
  kCFPreferencesAnyHost,
};

inline constexpr ePreferencesDomain gApplicationDomainsForDataTypes[kPersistentDataTypeCount] = {
    kCFPreferencesCurrentApplication, kCFPreferencesCurrentApplication,
    kCFPreferencesCurrentApplication, kCFPreferencesCurrentApplication,
    kCFPreferencesCurrentApplication, kCFPreferencesCurrentApplication,
    kCFPreferencesCurrentApplication, kCFPreferencesCurrentApplication,
    kCFPreferencesCurrentApplication, kCFPreferencesCurrentApplication,
    kCFPreferencesCurrentApplication, kCFPreferencesCurrentApplication,
};
inline constexpr ePreferencesDomain gUserDomainsForDataTypes[kPersistentDataTypeCount] = {
    kCFPreferencesAnyUser, kCFPreferencesCurrentUser, kCFPreferencesAnyUser, kCFPreferencesAnyUser,
    kCFPreferencesAnyUser, kCFPreferencesAnyUser,     kCFPreferencesAnyUser, kCFPreferencesAnyUser,
    kCFPreferencesAnyUser, kCFPreferencesAnyUser,     kCFPreferencesAnyUser, kCFPreferencesAnyUser,
};
inline constexpr ePreferencesDomain gHostDomainsForDataTypes[kPersistentDataTypeCount] = {
    kCFPreferencesCurrentHost, kCFPreferencesAnyHost,     kCFPreferencesCurrentHost,
    kCFPreferencesCurrentHost, kCFPreferencesCurrentHost, kCFPreferencesCurrentHost,
    kCFPreferencesCurrentHost, kCFPreferencesCurrentHost, kCFPreferencesCurrentHost,
    kCFPreferencesCurrentHost, kCFPreferencesCurrentHost, kCFPreferencesCurrentHost,
};

// True for the values 0 to 11; every table above is indexed only by these.
constexpr bool IsValidDataType(int type) {
  return type >= 0 && type < kPersistentDataTypeCount;
}

// True when the type is kept in the shared file: its user domain is any-user
// and its application domain the current application. False for type 1 and
// for a value that is no data type.
bool BelongsInGlobalPlist(ePersistentDataType type);

// True when handles of the type take part in the shared open-reference count:
// every valid type but 1, 6 and 10.
bool IsCountedDataType(ePersistentDataType type);

}  // namespace qor
