/*
 * Checks the fixed properties of the data types by comparing one row per type with the key and
 * domain tables and with the predicates that sort types into stores. A second test gives the
 * predicates numbers outside the enumeration. No store or handle is opened, so a failure here lies
 * in the tables or predicates themselves.
 */
#include "storage/persistence_types.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

// Every data type: its top-level key, whether it lives in the shared file and
// whether its handles take part in the shared open-reference count.
TEST(PersistenceTypesTest, EveryTypeHasItsKeyStoreAndCounting) {
  const struct {
    ePersistentDataType type;
    const char* key;
    bool shared;
    // Not the same as shared: ClassData and QATestData live in the shared file but stay out of the
    // count.
    bool counted;
  } cases[] = {
      {ePersistentDataType_ClientData, "qor_ClientData", true, true},
      {ePersistentDataType_UserData, "qor_UserData", false, false},
      {ePersistentDataType_GameData, "qor_GameData", true, true},
      {ePersistentDataType_InstallData, "qor_InstallData", true, true},
      {ePersistentDataType_UpdateData, "qor_UpdateData", true, true},
      {ePersistentDataType_UpsellData, "qor_UpsellData", true, true},
      {ePersistentDataType_ClassData, "qor_ClassData", true, false},
      {ePersistentDataType_ConfigData, "qor_ConfigData", true, true},
      {ePersistentDataType_EventData, "qor_EventData", true, true},
      {ePersistentDataType_PersistenceData, "qor_PersistenceData", true, true},
      {ePersistentDataType_QATestData, "qor_QATestData", true, false},
      {ePersistentDataType_ToolbarData, "qor_ToolbarData", true, true},
  };
  // Checked first, so a type added to the enumeration without a row here fails.
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kPersistentDataTypeCount));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(std::string(gKeysForDataTypes[c.type]), c.key);
    EXPECT_EQ(BelongsInGlobalPlist(c.type), c.shared);
    EXPECT_EQ(IsCountedDataType(c.type), c.counted);
    EXPECT_EQ(gApplicationDomainsForDataTypes[c.type], kCFPreferencesCurrentApplication);
    // User and host are paired: shared types use any user on this host, per-user data the current
    // user on any host.
    EXPECT_EQ(gUserDomainsForDataTypes[c.type],
              c.shared ? kCFPreferencesAnyUser : kCFPreferencesCurrentUser);
    EXPECT_EQ(gHostDomainsForDataTypes[c.type],
              c.shared ? kCFPreferencesCurrentHost : kCFPreferencesAnyHost);
  }
}

TEST(PersistenceTypesTest, ValuesOutsideTheTablesBelongNowhere) {
  // With twelve types, 12 is the first index past the end, and -1 must be refused before it
  // indexes a table.
  for (const int value : {-1, 12, 1000}) {
    const auto type = static_cast<ePersistentDataType>(value);
    EXPECT_FALSE(IsValidDataType(value));
    EXPECT_FALSE(BelongsInGlobalPlist(type));
    EXPECT_FALSE(IsCountedDataType(type));
  }
}

}  // namespace
}  // namespace qor
