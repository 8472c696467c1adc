// A private persistence store, preferences and a fresh versioned database
// file, as at the start of a run, for the event tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_layout.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "events/event.h"
#include "storage/persistence_fixture.h"
#include "storage/preferences.h"
#include "storage/versioned_db.h"
#include "support/singleton_test_access.h"

namespace qor::test {

// Gives each test a clean event store: the constructor puts process-wide state at known values and
// opens a new database, and the destructor shuts the database down before deleting its file.
// Preferences stay off until a test calls StartPreferences. Tests work on the shared members and
// look at the stored events through Rows.
class EventStoreTest : public PersistenceTest {
 protected:
  EventStoreTest() {
    testing::SetHardwareProfileSourceForTesting(
        [](std::string_view) -> std::optional<platform::HardwareProfile> { return std::nullopt; });
    testing::ResetSoundManagerForTesting();
    // Must come before Init, so that rows left by a run that never reached the destructor cannot
    // show up in Rows. A missing file is no error here: remove just returns false.
    RemoveDatabaseFile();
    CEvent::timestamp_offset_ = 0;
    SetClientValue(L"InstallationVersion", L"1.2.3");
    EXPECT_EQ(m_database.Init(), S_OK);
  }
  ~EventStoreTest() override {
    m_database.Shutdown();
    StopPreferences();
    CEvent::timestamp_offset_ = 0;
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
    RemoveDatabaseFile();
  }

  static std::filesystem::path DatabaseFile() {
    return std::filesystem::path(static_cast<const char*>(GetPath_CommonAppDataDirectory())) /
           "qo_db.db";
  }
  static void RemoveDatabaseFile() {
    std::filesystem::remove(DatabaseFile());
    std::filesystem::remove(DatabaseFile().string() + "-journal");
  }

  void SetClientValue(const wchar_t* key, const wchar_t* value) {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    handle->SetStringValue(CStringW(key), CStringW(value));
    handle->Release();
  }

  CPreferences& StartPreferences() {
    StopPreferences();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    return *m_prefs;
  }
  void StopPreferences() {
    // The object goes before the singleton state is reset. StartPreferences calls this first, so a
    // restart never has two CPreferences from this fixture alive at once.
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
  }

  // The stored rows' JSON texts in row id order.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    EXPECT_EQ(m_database.ExecuteSQL("SELECT json FROM events ORDER BY rowid", rows), 0);
    return rows;
  }

  // Declared before m_database, so it is constructed before the database and destroyed after it.
  testing::ScopedSingletonReset<VersionedDB> m_registration;
  VersionedDB m_database;
  std::unique_ptr<CPreferences> m_prefs;
};

}  // namespace qor::test
