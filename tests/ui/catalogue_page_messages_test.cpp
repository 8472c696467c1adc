// The page messages that the game database sends through the real controller
// when a download cannot start and when an uninstallation reports a busy
// game or a missing permission, captured by a recording page invoker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "ipc/client_services.h"
#include "storage/persistence_fixture.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "ui/default_controller.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Puts itself in place as the process's client services for as long as it lives and hands the
// earlier ones back when destroyed, so instances must end in the reverse order of their making. It
// reports no connection and has no messenger to give.
class NoNetwork : public IClientServices {
 public:
  NoNetwork() : m_previous(SetClientServices(this)) {}
  ~NoNetwork() { SetClientServices(m_previous); }
  NoNetwork(const NoNetwork&) = delete;
  NoNetwork& operator=(const NoNetwork&) = delete;
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return false; }

 private:
  IClientServices* m_previous;
};

class CataloguePageMessagesTest : public test::PersistenceTest {
 protected:
  // Stores a GameBasePath under the test home first, then initialises the preferences and last the
  // database. The config handle is released before either of them starts.
  void SetUp() override {
    const fs::path home = test::TestHome() / "catalogue-page-messages";
    auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
    config->SetStringValue(CStringW(L"GameBasePath"), CStringW((home / "Apps" / "x").c_str()));
    config->Release();
    ASSERT_EQ(m_preferences.Init(), S_OK);
    m_controller.set_js_invoker(&m_invoker);
    ASSERT_EQ(m_db.Init(nullptr), S_OK);
  }
  void TearDown() override { m_db.Shutdown(); }

  testing::ScopedSingletonReset<TaskManager> m_taskManagerReset;
  test::RecordingInvoker m_invoker;
  DefaultController m_controller;
  test::ScopedRegistration<IControllerOverlayServices> m_overlays{&m_controller,
                                                                  &SetControllerOverlayServices};
  NoNetwork m_network;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  CPreferences m_preferences;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
};

// The error code has to reach the page before the overlay that displays it. The overlay names no
// game, and the refused download leaves no entry in the database.
TEST_F(CataloguePageMessagesTest, ADownloadWithoutNetworkShowsTheGlobalError299) {
  EXPECT_EQ(m_db.ProcessDownloadGame(L"F100T1L1", L"1", L"1", L"", L"0", false, nullptr), 1);
  EXPECT_EQ(m_invoker.texts, (std::vector<std::string>{
                                 R"({"action":"set_global_error_code","params":{"errorCode":299}})",
                                 R"({"action":"show_overlay","params":{"overlayID":"error"}})"}));
  EXPECT_EQ(m_db.FindGame(CStringW(L"F100T1L1")), nullptr);
}

// Uninstaller code 1101 becomes page error 346, and 1103 becomes 345. The update holds an
// errorCode but no state, and the entry can still be found afterwards.
TEST_F(CataloguePageMessagesTest, ABusyOrRefusedUninstallShowsTheGamesErrorAndKeepsIt) {
  const struct {
    unsigned code;
    int error;
  } kCases[] = {{1101, 346}, {1103, 345}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    auto record = std::make_unique<CGameEntry>(GAME_STATE_INSTALLED);
    record->SetGameId(L"F100T1L1");
    m_db.InsertGameEntry(L"F100T1L1", record);
    m_invoker.texts.clear();
    EXPECT_EQ(m_db.OnClientGameUninstalled(L"F100T1L1", c.code), S_OK);
    EXPECT_EQ(
        m_invoker.texts,
        (std::vector<std::string>{
            R"({"action":"update_game_data","params":{"gameState":{"errorCode":)" +
                std::to_string(c.error) + R"(},"wrappingID":"F100T1L1"}})",
            R"({"action":"show_overlay","params":{"overlayID":"error","wrappingID":"F100T1L1"}})"}));
    EXPECT_NE(m_db.FindGame(CStringW(L"F100T1L1")), nullptr);
  }
}

}  // namespace
}  // namespace qor
