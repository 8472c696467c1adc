// The client core with its real managers over real property lists and SQLite
// files in the test's XDG folders, the real controller (its page invoker
// records) and a recording main window: the start sequence and its failures
// (every started manager stopped, nothing written), a second client, the
// shutdown sequence, the page resource folders, resource strings, failure
// numbers and the first start after a self-update.
#include "app/client.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/client_user_interface.h"
#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "config/config_test_hooks.h"
#include "core/fixed_clock.h"
#include "core/folder_layout.h"
#include "core/localized_strings.h"
#include "core/log_test_hooks.h"
#include "core/sound_manager_test_hooks.h"
#include "ipc/client_services.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_peer_process.h"
#include "platform/folders.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_test_hooks.h"
#include "storage/preferences_keys.h"
#include "storage/qx_persistence.h"
#include "storage/storage_test_support.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "ui/handlers_task_manager.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::Journal;

constexpr std::int64_t kStart = 1700000000;

std::string Narrow(const CStringW& text) {
  return CStringA(text).GetString();
}

fs::path CommonAppData() {
  return fs::path(Narrow(GetPath_CommonAppDataDirectory()));
}

fs::path PageFolder(const std::string& brand = "default") {
  return CommonAppData() / "resources" / brand / "en_US";
}

// The names of the process's threads, sorted, without the library's own
// (GLib's main context, thread pool and settings threads, which live as long
// as the process once started).
std::vector<std::string> Threads() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    if (name == "gmain" || name == "gdbus" || name == "dconf worker" ||
        name.rfind("pool", 0) == 0) {
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t ThreadCount() {
  return Threads().size();
}

// The main window, the plug-in manager and the message handler, recording.
class RecordingWindow : public IClientUserInterface {
 public:
  explicit RecordingWindow(Journal& journal) : m_journal(journal) {}
  IPageController* GetPageController(DefaultController* controller) override { return controller; }
  bool ValidateWindowRect(int, int, unsigned int, unsigned int) override {
    m_journal.push_back("ValidateWindowRect");
    return true;
  }
  void SetWindowRect(int, int, unsigned int, unsigned int) override {
    m_journal.push_back("SetWindowRect");
  }
  void SetWindowMinMaxSizes(unsigned int, unsigned int, unsigned int, unsigned int) override {
    m_journal.push_back("SetWindowMinMaxSizes");
  }
  bool LoadHTMLDocument(const std::wstring& path) override {
    m_journal.push_back("LoadHTMLDocument " + Narrow(CStringW(path.c_str())));
    return true;
  }
  void BringWindowToFront() override { m_journal.push_back("BringWindowToFront"); }
  void RestoreWindow() override { m_journal.push_back("RestoreWindow"); }
  HRESULT InitPluginManager(DefaultController*) override {
    m_journal.push_back("InitPluginManager");
    return S_OK;
  }
  HRESULT ShutdownPluginManager() override {
    m_journal.push_back("ShutdownPluginManager");
    return S_OK;
  }
  void LinkMessageHandler(DefaultController*, CGameDB* gameDB) override {
    m_journal.push_back(std::string("LinkMessageHandler") + (gameDB ? " db" : ""));
  }
  void ShutdownHandlers(DefaultController* controller) override {
    m_journal.push_back("ShutdownHandlers");
    if (controller != nullptr) controller->Shutdown();
  }

 private:
  Journal& m_journal;
};

// Every singleton the client registers, cleared before and after a test.
struct SingletonResets {
  testing::ScopedSingletonReset<CClient> client;
  testing::ScopedSingletonReset<CPersistenceManager> persistence;
  testing::ScopedSingletonReset<CPreferences> preferences;
  testing::ScopedSingletonReset<VersionedDB> versioned;
  testing::ScopedSingletonReset<PersistentDB> persistent;
  testing::ScopedSingletonReset<CEventLogManager> events;
  testing::ScopedSingletonReset<CConfig> config;
  testing::ScopedSingletonReset<CWebServiceManager> webServices;
  testing::ScopedSingletonReset<CGameDB> gameDB;
  testing::ScopedSingletonReset<CTimedCallbackManager> timers;
  testing::ScopedSingletonReset<CDisplayManager> display;
  testing::ScopedSingletonReset<CAccount> account;
  testing::ScopedSingletonReset<CDownloadManifestManager> manifests;
  testing::ScopedSingletonReset<CInstallManager> installs;
  testing::ScopedSingletonReset<CURLResolverManager> urls;
  testing::ScopedSingletonReset<TaskManager> handlers;
};

// Writes stored values the way an earlier run would have left them.
void Store(ePersistentDataType type,
           const std::vector<std::pair<const wchar_t*, const wchar_t*>>& texts,
           const std::vector<std::pair<const wchar_t*, bool>>& flags = {}) {
  testing::ResetSharedPersistenceForTesting();
  {
    testing::ScopedSingletonReset<CPersistenceManager> reset;
    CPersistenceManager manager;
    ASSERT_EQ(manager.Init(), S_OK);
    auto handle = manager.OpenDataHandle(type, false);
    ASSERT_NE(handle, nullptr);
    for (const auto& [key, value] : texts) handle->SetStringValue(CStringW(key), CStringW(value));
    for (const auto& [key, value] : flags) handle->SetBooleanValue(CStringW(key), value);
    handle->Release();
    manager.Shutdown();
  }
  testing::ResetSharedPersistenceForTesting();
}

// One run of the application: the client, its controller and window.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : m_clock(kStart) {
    testing::ResetSharedPersistenceForTesting();
    testing::ForgetLogFileForTesting();
    std::error_code error;
    fs::remove(CommonAppData() / "qo_db.db", error);
    fs::remove(CommonAppData() / "qo_persistent.db", error);
    fs::remove_all(CommonAppData() / "resources", error);
    // The stores of an earlier test of this process.
    fs::remove(QXPersistence::globalPlistFile(), error);
    fs::remove(QXPersistence::userPreferencesFile(), error);
    WritePage("default");
    // The network check asks GLib's network monitor, which the runs here do
    // not need.
    Store(ePersistentDataType_UserData, {}, {{c_SkipConnectionCheck, true}});
    m_controller.set_js_invoker(&m_invoker);
    m_controller.Init();
    m_previousUI = SetClientUserInterface(&m_window);
  }
  ~ClientTest() override {
    SetClientUserInterface(m_previousUI);
    m_controller.Shutdown();
    m_client.reset();
    testing::SetConfigFileForTesting({});
    testing::ResetSharedPersistenceForTesting();
    testing::ResetSoundManagerForTesting();
    testing::ForgetLogFileForTesting();
  }

  static void WritePage(const std::string& brand) {
    fs::create_directories(PageFolder(brand));
    std::ofstream(PageFolder(brand) / "index.html") << "<html></html>";
  }
  // The debug lines of one sequence ("start" or "stop"), step names only.
  std::vector<std::string> Steps(const std::string& kind) const {
    const std::string prefix = "DEBUG: CClient " + kind + ": ";
    std::vector<std::string> names;
    for (const std::string& text : m_log.Texts()) {
      if (text.rfind(prefix, 0) != 0) continue;
      std::string name = text.substr(prefix.size());
      while (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  }
  // The usage rows of the shared database, read after the client is gone.
  static std::vector<std::string> UsageRows() {
    testing::ScopedSingletonReset<VersionedDB> reset;
    VersionedDB database;
    if (FAILED(database.Init())) return {};
    std::vector<std::string> rows;
    database.ExecuteSQL("SELECT json FROM events ORDER BY rowid", rows);
    database.Shutdown();
    return rows;
  }
  static bool ClientSocketExists() {
    std::error_code error;
    return fs::exists(platform::SocketDir() / Narrow(CStringW(IPCID_Client)), error);
  }

  test::FixedClock m_clock;
  test::SystemLogCapture m_log;
  SingletonResets m_resets;
  Journal m_journal;
  RecordingWindow m_window{m_journal};
  test::RecordingInvoker m_invoker;
  DefaultController m_controller;
  IClientUserInterface* m_previousUI = nullptr;
  std::unique_ptr<CClient> m_client = std::make_unique<CClient>();
};

TEST_F(ClientTest, InitStartsEveryStepInOrderAndShutdownStopsThemInOrder) {
  const std::size_t threadsBefore = ThreadCount();
  // An upgrade folder that is a link: the link goes, its target stays.
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  const fs::path sentinel = test::TestHome() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "keep") << "x";
  const fs::path upgrade = fs::path(Narrow(base)) / "Upgrade";
  std::error_code error;
  fs::remove_all(upgrade, error);
  fs::create_directory_symlink(sentinel, upgrade);

  ASSERT_EQ(m_client->Init(L"-x", &m_controller), S_OK);
  EXPECT_EQ(Steps("start"), CClient::StartStepNames());
  EXPECT_TRUE(m_client->IsInitialized());
  EXPECT_EQ(m_client->GetController(), &m_controller);
  EXPECT_EQ(m_client->GetUsageStartTime(), kStart);
  EXPECT_EQ(GetClientServices(), m_client.get());
  EXPECT_EQ(GetCatalogueClientServices(), m_client.get());
  EXPECT_EQ(GetDisplayManagerServices(), &m_client->GetDisplayManager());
  EXPECT_NE(m_client->GetMessenger(), nullptr);
  EXPECT_TRUE(ClientSocketExists());
  EXPECT_FALSE(fs::exists(fs::symlink_status(upgrade)));
  EXPECT_TRUE(fs::exists(sentinel / "keep"));
  EXPECT_EQ(m_journal, (Journal{"InitPluginManager", "ValidateWindowRect", "SetWindowRect",
                                "SetWindowMinMaxSizes",
                                "LoadHTMLDocument " + (PageFolder() / "index.html").string(),
                                "LinkMessageHandler db", "BringWindowToFront"}));
  EXPECT_GT(ThreadCount(), threadsBefore);

  m_journal.clear();
  m_clock.Set(kStart + 60);
  EXPECT_EQ(m_client->Shutdown(), S_OK);
  EXPECT_EQ(Steps("stop"), CClient::StopStepNames());
  EXPECT_EQ(m_journal, (Journal{"ShutdownHandlers", "ShutdownPluginManager"}));
  EXPECT_FALSE(m_client->IsInitialized());
  EXPECT_EQ(m_client->GetController(), nullptr);
  EXPECT_EQ(m_client->GetMessenger(), nullptr);
  EXPECT_EQ(GetClientServices(), nullptr);
  EXPECT_EQ(GetCatalogueClientServices(), nullptr);
  EXPECT_EQ(GetDisplayManagerServices(), nullptr);
  EXPECT_FALSE(ClientSocketExists());
  EXPECT_TRUE(m_log.Contains("CLIENT_SHUTDOWN"));
  // Every worker, the handlers' among them, is joined by now.
  EXPECT_LT(ThreadCount(), threadsBefore) << ::testing::PrintToString(Threads());
  const std::vector<std::string> rows = UsageRows();
  ASSERT_EQ(rows.size(), 1u);
  const nlohmann::json usage = nlohmann::json::parse(rows[0]);
  EXPECT_EQ(usage["startTime"], std::to_string(kStart));
  EXPECT_EQ(usage["endTime"], std::to_string(kStart + 60));
}

class FailedStartTest : public ClientTest {
 protected:
  void ExpectFailureAt(const std::string& failingStep) {
    const std::size_t threadsBefore = ThreadCount();
    EXPECT_EQ(m_client->Init(nullptr, &m_controller), E_FAIL);
    const std::vector<std::string> all = CClient::StartStepNames();
    const auto end = std::find(all.begin(), all.end(), failingStep);
    ASSERT_NE(end, all.end());
    EXPECT_EQ(Steps("start"), std::vector<std::string>(all.begin(), end + 1));
    const std::vector<std::string> stopped = Steps("stop");
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "preferences"), 0);
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "event log"), 0);
    EXPECT_FALSE(m_client->IsInitialized());
    EXPECT_EQ(m_client->GetMessenger(), nullptr);
    EXPECT_EQ(GetClientServices(), nullptr);
    EXPECT_EQ(GetCatalogueClientServices(), nullptr);
    EXPECT_EQ(GetDisplayManagerServices(), nullptr);
    // The managers' workers are joined, and so is the handlers' worker.
    EXPECT_LT(ThreadCount(), threadsBefore) << ::testing::PrintToString(Threads());
    EXPECT_EQ(std::count(m_journal.begin(), m_journal.end(), "BringWindowToFront"), 0);
    EXPECT_FALSE(m_log.Contains("CLIENT_SHUTDOWN"));
    EXPECT_TRUE(UsageRows().empty());
  }
};

TEST_F(FailedStartTest, ConfigurationMissing) {
  testing::SetConfigFileForTesting(test::TestHome() / "no-such-config.xml");
  ExpectFailureAt("configuration");
  EXPECT_FALSE(ClientSocketExists());
}

TEST_F(FailedStartTest, ClientChannelHeldByALivePeer) {
  test::PeerProcess peer;
  ASSERT_EQ(peer.Start({"serve", Narrow(CStringW(IPCID_Client))}), "ready");
  ExpectFailureAt("messenger");
  // The peer's channel is the peer's: still there.
  EXPECT_TRUE(ClientSocketExists());
}

TEST_F(FailedStartTest, NoPage) {
  fs::remove(PageFolder() / "index.html");
  ExpectFailureAt("page");
  const std::string line = "File " + (PageFolder() / "index.html").string() + " does not exist.";
  EXPECT_TRUE(m_log.Contains(line));
  EXPECT_FALSE(ClientSocketExists());
}

TEST_F(ClientTest, TheUsageEventOfTheRunIsSentAtShutdown) {
  const fs::path root = test::TestHome() / "store";
  fs::create_directories(root);
  test::DemoStore store(root);
  ASSERT_TRUE(store.running());
  const fs::path config = root / "config.xml";
  std::ofstream(config) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << store.address()
                        << "/xmlrpc</GameService></Webservices><Urls><WebSite>"
                        // The store's time at shutdown agrees with ours: no offset.
                        << store.address() << "/now=" << kStart + 5
                        << "</WebSite></Urls></site></qorconfig>";
  testing::SetConfigFileForTesting(config);

  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  m_clock.Set(kStart + 5);
  m_client->Shutdown();
  std::vector<nlohmann::json> events;
  for (const std::string& line : store.RequestLog()) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry.contains("call") && entry["call"]["method"] == "qxs.sendEvents") {
      for (const auto& event : entry["call"]["params"][0]["eventList"]) events.push_back(event);
    }
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["eventTypeID"], 16);
  EXPECT_EQ(events[0]["startTime"], kStart);
  EXPECT_EQ(events[0]["endTime"], kStart + 5);
  // Sent, so no longer stored.
  EXPECT_TRUE(UsageRows().empty());
}

TEST_F(ClientTest, ASecondInitChangesNothingOfTheRunningClient) {
  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  m_clock.Set(kStart + 100);
  DefaultController other;
  CClient second;
  EXPECT_EQ(static_cast<std::uint32_t>(second.Init(nullptr, &other)), 0x80004005u);
  EXPECT_EQ(second.GetController(), nullptr);
  EXPECT_EQ(m_client->GetController(), &m_controller);
  EXPECT_EQ(m_client->GetUsageStartTime(), kStart);
  EXPECT_EQ(GetClientServices(), m_client.get());
  EXPECT_TRUE(m_client->IsInitialized());
  m_client->Shutdown();
}

TEST_F(ClientTest, ShutdownWithoutAStartStoresNoUsageEvent) {
  // The managers start, but the client does not count as initialised.
  ASSERT_EQ(m_client->InitializeManagers(), S_OK);
  EXPECT_TRUE(ClientSocketExists());
  m_client->Shutdown();
  EXPECT_EQ(Steps("stop"), CClient::StopStepNames());
  EXPECT_FALSE(ClientSocketExists());
  EXPECT_TRUE(UsageRows().empty());
}

// The client's questions, answered over the real preferences without
// starting the managers.
class ClientQuestionsTest : public ClientTest {
 protected:
  void StartPreferences() {
    m_persistence = std::make_unique<CPersistenceManager>();
    ASSERT_EQ(m_persistence->Init(), S_OK);
    m_preferences = std::make_unique<CPreferences>();
    ASSERT_EQ(m_preferences->Init(), S_OK);
  }
  ~ClientQuestionsTest() override {
    m_preferences.reset();
    if (m_persistence) m_persistence->Shutdown();
    m_persistence.reset();
  }

  std::unique_ptr<CPersistenceManager> m_persistence;
  std::unique_ptr<CPreferences> m_preferences;
};

TEST_F(ClientQuestionsTest, TheBaseResourcePath) {
  struct Case {
    const char* name;
    const wchar_t* langId;
    const wchar_t* brand;  // null: as stored by default
    std::string expected;
    bool fallbackLine;
    bool brandLine;
  };
  const std::string resources = Narrow(GetPath_AppBundleResourcesDirectory());
  const Case cases[] = {
      {"brand folder present", L"1", nullptr, PageFolder().string(), false, false},
      {"brand folder missing", L"1", L"blue", resources + "/QXResources/blue/en_US", true, false},
      {"brand that leaves the folder", L"1", L"../x", PageFolder().string(), false, true},
      {"brand with a slash", L"1", L"a/b", PageFolder().string(), false, true},
      {"unknown language", L"5", nullptr, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_preferences.reset();
    if (m_persistence) m_persistence->Shutdown();
    m_persistence.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SingletonTestAccess<CPersistenceManager>::Reset();
    Store(ePersistentDataType_ClientData, {{c_PrefsDefaultLanguageKey, c.langId}});
    StartPreferences();
    if (c.brand != nullptr) m_preferences->SetAssetBrand(CStringW(c.brand));
    CClient client;
    test::SystemLogCapture log;
    EXPECT_EQ(Narrow(client.GetBaseResourcePath()), c.expected);
    EXPECT_EQ(log.Contains("Falling back to QXResources."), c.fallbackLine);
    EXPECT_EQ(log.Contains("is not a folder name.  Using default."), c.brandLine);
  }
}

TEST_F(ClientQuestionsTest, ResourcePathsAreCachedOnceNotEmpty) {
  StartPreferences();
  m_preferences->SetAssetBrand(L"green");
  CClient client;
  const std::string fallback = Narrow(client.GetBaseResourcePath());
  EXPECT_NE(fallback.find("/QXResources/green/en_US"), std::string::npos);
  // The folder appears later in the run: the first path stays.
  WritePage("green");
  EXPECT_EQ(Narrow(client.GetBaseResourcePath()), fallback);
  EXPECT_EQ(Narrow(client.GetRootResourcePath()), (CommonAppData() / "resources").string());
  EXPECT_EQ(Narrow(client.GetResourceStagingAreaPath()),
            (CommonAppData() / "QXResourceStaging").string());
  EXPECT_EQ(Narrow(client.GetLocalAppDataPath(false)), CommonAppData().string());
  EXPECT_EQ(Narrow(client.GetResourceBackupPath()),
            Narrow(GetPath_AppBundleResourcesDirectory()) + "/QXResources");
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  EXPECT_EQ(Narrow(client.GetAssetBundleDownloadPath()), Narrow(base) + "/AssetDownloads");
}

TEST_F(ClientQuestionsTest, ResourceStringsByLanguage) {
  struct Case {
    const wchar_t* langId;
    int id;
    const char* expected;
  };
  const Case cases[] = {
      {L"1", 311, "english"}, {L"2", 311, "german"}, {L"13", 311, "portuguese"},
      {L"x", 311, "english"}, {L"1", 312, ""},       {L"2", 312, ""},
  };
  SetLocalizedStrings({{"311", "english"}, {"2311", "german"}, {"13311", "portuguese"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(CStringW(c.langId)) + " " + std::to_string(c.id));
    m_preferences.reset();
    if (m_persistence) m_persistence->Shutdown();
    m_persistence.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SingletonTestAccess<CPersistenceManager>::Reset();
    Store(ePersistentDataType_ClientData, {{c_PrefsDefaultLanguageKey, c.langId}});
    StartPreferences();
    CClient client;
    CStringW text(L"old");
    EXPECT_EQ(Narrow(CStringW(client.GetResourceString(c.id, text))), c.expected);
    EXPECT_EQ(Narrow(text), c.expected);
  }
  // The application's own table.
  SetLocalizedStrings({});
  ASSERT_TRUE(LoadLocalizedStrings());
  for (const char* key : {"104", "105", "141", "311", "2311", "13311"}) {
    EXPECT_TRUE(FindLocalizedString(key).has_value()) << key;
  }
  SetLocalizedStrings({});
}

TEST_F(ClientQuestionsTest, StoredFlags) {
  Store(ePersistentDataType_UserData, {}, {{c_SkipConnectionCheck, true}});
  Store(ePersistentDataType_ClientData, {}, {{L"InstallFromCD", true}});
  StartPreferences();
  CClient client;
  EXPECT_TRUE(client.IsNetworkConnected());
  EXPECT_TRUE(client.IsFromCD());
  float value = 7;
  EXPECT_EQ(CClient::CStringWToFloat(L"2.5", value), S_OK);
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(CClient::CStringWToFloat(L"x", value), E_FAIL);
  EXPECT_EQ(value, 2.5f);
}

TEST_F(ClientQuestionsTest, TheFirstStartAfterASelfUpdate) {
  struct Case {
    const char* name;
    bool restart;
    const wchar_t* latest;
    Journal expected;
  };
  const Case cases[] = {
      {"no restart", false, L"65535.0.0.0", {}},
      {"restart, still older",
       true,
       L"65535.0.0.0",
       {"ShowOptionsOverlay about", "SetQXUpdateError 911"}},
      {"restart, applied",
       true,
       L"0.0.0.0",
       {"ShowOptionsOverlay about", "SetQXUpdateAvailable applied"}},
  };
  StartPreferences();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    test::FakeControllerOverlays overlays(journal);
    test::SystemLogCapture log;
    m_preferences->SetAutoupdateRestart(c.restart);
    m_preferences->SetLatestAvailableVersion(CStringW(c.latest));
    CClient client;
    client.OnGameDBLoadComplete();
    EXPECT_EQ(journal, c.expected);
    EXPECT_FALSE(m_preferences->GetAutoupdateRestart());
    EXPECT_EQ(log.Contains("detected autoupdate restart"), c.restart);
  }
}

TEST_F(ClientTest, FailureNumbersReachTheRecord) {
  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  auto record = std::make_unique<CGameEntry>(GAME_STATE_DOWNLOADING);
  record->SetGameId(L"F12T1L1");
  CGameEntry* game = record.get();
  ASSERT_EQ(m_client->GetGameDB().InsertGameEntry(L"F12T1L1", record), S_OK);
  m_client->SetFailCode(98, L"F12T1L1");
  EXPECT_EQ(game->GetFailCode(), 98);
  m_client->SetFailCode(97, L"F99T1L1");
  EXPECT_EQ(game->GetFailCode(), 98);
  EXPECT_EQ(m_client->GetLastFailCode(), 97);
  m_client->Shutdown();
}

}  // namespace
}  // namespace qor
