// The app-data handlers over a real download manager and the demo store
// serving the demo's app-data packages (built and signed by
// demo-store/make_games.py when the tests are built), with add-ons and
// plug-ins folders of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/timed_callback.h"
#include "delivery/download_manager.h"
#include "handlers/app_data_handlers.h"
#include "handlers/app_data_test_hooks.h"
#include "ipc/client_services.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "support/demo_store.h"
#include "support/main_thread_drain.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor::test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class FakeClient : public IClientServices {
 public:
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return connected; }
  bool connected = true;
};

// Counts the download completions it handles on the main thread.
class CountingDownloadManager : public CDownloadManager {
 public:
  bool OnDownloadComplete(IThreadsafeMessagePayload* payload) override {
    ++completions;
    return CDownloadManager::OnDownloadComplete(payload);
  }
  int completions = 0;
};

// Every file and folder below `root`, relative to it ("a/", "a/b.txt").
inline std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = fs::relative(it->path(), root).string();
    names.insert(it->is_directory() ? name + "/" : name);
  }
  return names;
}

// The demo's store folder: the build makes it beside the test program, and
// each test process serves a copy of its own (the store logs beside it).
inline const fs::path& DemoStoreRoot() {
  static const fs::path root = [] {
    const fs::path folder = TestHome() / "demo-store";
    fs::remove_all(folder);
    std::error_code error;
    fs::copy(BesideTestProgram("demo-store"), folder, fs::copy_options::recursive, error);
    return error ? fs::path() : folder;
  }();
  return root;
}

class AppDataTest : public ::testing::Test {
 protected:
  AppDataTest() : m_store(DemoStoreRoot()) {}

  void SetUp() override {
    ASSERT_FALSE(DemoStoreRoot().empty());
    ASSERT_TRUE(m_store.running());
    ASSERT_EQ(m_persistence.Init(), S_OK);
    m_preferences = std::make_unique<CPreferences>();
    ASSERT_EQ(m_preferences->Init(), S_OK);
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    ASSERT_EQ(m_manager.Init(), S_OK);
    m_previousClient = SetClientServices(&m_client);
    m_home = TestHome() / "appdata-home" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_home);
    m_addons = m_home / "Cache/Addons";
    m_plugins = m_home / "Resources/PlugIns";
    fs::create_directories(m_addons);
    fs::create_directories(m_plugins);
    testing::SetAppDataFoldersForTesting(m_addons, m_plugins);
    testing::SetAppDataSignersFileForTesting(DemoStoreRoot() / "keys/installer-signers.pem");
    m_controller.set_js_invoker(&m_invoker);
    // Packages are unpacked on the handlers' worker, which starts here.
    BeforeTheHandlersWorkerStarts();
    ASSERT_EQ(m_controller.GetTaskManager().Init(), S_OK);
    m_download = std::make_unique<DownloadAppDataHandler>(&m_controller);
  }
  void TearDown() override {
    // As in the program, the handlers' worker ends before the handlers go.
    m_controller.GetTaskManager().Shutdown();
    m_download.reset();
    m_manager.Shutdown();
    DrainMainThreadQueue();
    testing::SetAppDataFoldersForTesting({}, {});
    testing::SetAppDataSignersFileForTesting({});
    SetClientServices(m_previousClient);
    m_timers.Shutdown();
    m_preferences.reset();
    m_persistence.Shutdown();
  }

  // What a test needs its handlers' worker to start with (that thread
  // takes the mount namespace of the main thread as it is then).
  virtual void BeforeTheHandlersWorkerStarts() {}

  std::string Packages(const std::string& switches = "") const {
    return m_store.address() + "/files/" + (switches.empty() ? "" : "~" + switches + "/") +
           "appdata";
  }

  // The request of an add-on download; members of `changes` replace the
  // defaults (a null member removes one).
  json Request(const json& changes = json::object()) const {
    json params = {{"appdata_url", Packages()},
                   {"category", "Addons"},
                   {"file_folder", "DemoAddonApp"},
                   {"file_name", "DemoAddonApp.zip"},
                   {"appdata_key", "key1"}};
    for (const auto& [name, value] : changes.items()) {
      if (value.is_null()) {
        params.erase(name);
      } else {
        params[name] = value;
      }
    }
    return params;
  }

  // Hands the request to the download handler; the immediate reply, or the
  // later one once the main loop has brought it (null when none came).
  json Download(json params) {
    const std::size_t before = m_invoker.texts.size();
    EXPECT_TRUE(m_download->Execute(params));
    platform::RunMainLoopUntil([&] { return m_invoker.texts.size() > before; }, 60s);
    return m_invoker.texts.size() > before ? json::parse(m_invoker.texts.back()) : json();
  }
  // The "errorCode" of a reply, wrapped or not.
  static int Code(const json& reply) {
    const json& inner = reply.value("action", "") == "js_callback" ? reply["params"] : reply;
    return inner.contains("params") ? inner["params"].value("errorCode", -1) : -1;
  }

  // Files that show something is left over beside the add-ons and plug-ins.
  std::set<std::string> Leftovers() const {
    std::set<std::string> found;
    for (const fs::path& folder : {m_addons, m_plugins.parent_path()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".appdata-") != std::string::npos) found.insert(name);
      }
    }
    return found;
  }

  testing::ScopedSingletonReset<CPersistenceManager> m_persistenceReset;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  testing::ScopedSingletonReset<CDownloadManager> m_managerReset;
  testing::ScopedSingletonReset<TaskManager> m_taskManagerReset;
  DemoStore m_store;
  CPersistenceManager m_persistence;
  std::unique_ptr<CPreferences> m_preferences;
  CTimedCallbackManager m_timers;
  CountingDownloadManager m_manager;
  FakeClient m_client;
  IClientServices* m_previousClient = nullptr;
  fs::path m_home;
  fs::path m_addons;
  fs::path m_plugins;
  RecordingInvoker m_invoker;
  DefaultController m_controller;
  std::unique_ptr<DownloadAppDataHandler> m_download;
};

}  // namespace qor::test
