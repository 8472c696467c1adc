// A running persistence manager and preferences with a chosen current site
// and language, and a configuration read from a document the test writes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "storage/persistence_fixture.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "support/empty_hardware_profile.h"
#include "support/singleton_test_access.h"
#include "support/text_files.h"

namespace qor::test {

class ConfigTest : public PersistenceTest {
 protected:
  ConfigTest() {
    // No sound device: the preferences' sound switch asks for one.
    test::UseEmptyHardwareProfile();
  }
  ~ConfigTest() override {
    m_config.reset();
    m_prefs.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SetConfigFileForTesting({});
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
  }

  // Preferences whose current site and language are the given texts.
  CPreferences& StartPreferences(const wchar_t* siteId, const wchar_t* langId) {
    auto data = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
    data->SetStringValue(CStringW(c_PrefsDefaultSiteIDKey), CStringW(siteId));
    data->SetStringValue(CStringW(c_PrefsDefaultLanguageKey), CStringW(langId));
    data->Release();
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    return *m_prefs;
  }

  // A new configuration over the document, written to a file of the test;
  // returns Init's result.
  HRESULT StartConfig(const std::string& xml) {
    const fs::path file = m_folders.Root() / "config.xml";
    WriteText(file, xml);
    testing::SetConfigFileForTesting(file);
    return StartConfigFromCurrentFile();
  }

  HRESULT StartConfigFromCurrentFile() {
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    return m_config->Init();
  }

  CConfig& Config() { return *m_config; }

  std::unique_ptr<CPreferences> m_prefs;
  std::unique_ptr<CConfig> m_config;
};

}  // namespace qor::test
