// The page's game actions run through the real controller and its command
// table, over the real game database and records in the test's XDG tree, the
// real manifest, address and download managers with the demo store on
// 127.0.0.1 as game service and file server, the real display manager and
// event log. The page invoker records every page message; the timer manager
// records every timer and holds the find-games retry (timer 0) until a test
// fires it. The client, the install manager, the drive search and the record
// operations of installing from disc, removal and play are recording fakes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/timed_callback.h"
#include "delivery/download_fixture.h"
#include "delivery/download_manager.h"
#include "delivery/download_manifest_manager.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "handlers/command_table.h"
#include "ipc/client_services.h"
#include "net/url_resolver_manager.h"
#include "platform/main_loop.h"
#include "storage/account.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/fake_network.h"
#include "support/main_thread_drain.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "ui/default_controller.h"

namespace qor::test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

inline constexpr char kGame[] = "F100T1L1";
inline constexpr char kOther[] = "F200T1L1";

using test::FakeNetwork;

// Records every timer armed; timer 0 (the find-games retry) is held until
// Fire, every other one runs as usual.
class RecordingTimers : public CTimedCallbackManager {
 public:
  struct Armed {
    ITimedCallbackReceiver* receiver;
    unsigned int id;
    unsigned int milliseconds;
  };
  void SetCallbackTimer(unsigned int id, unsigned int milliseconds,
                        ITimedCallbackReceiver& receiver) override {
    armed.push_back({&receiver, id, milliseconds});
    if (id != kHeldTimer) {
      CTimedCallbackManager::SetCallbackTimer(id, milliseconds, receiver);
      return;
    }
    held[&receiver] = armed.back();
  }
  void KillCallbackTimer(unsigned int id, ITimedCallbackReceiver& receiver) override {
    if (id != kHeldTimer) {
      CTimedCallbackManager::KillCallbackTimer(id, receiver);
      return;
    }
    held.erase(&receiver);
  }
  // Fires the held timer of `receiver` as the manager does: forgotten first.
  bool Fire(ITimedCallbackReceiver* receiver) {
    const auto found = held.find(receiver);
    if (found == held.end()) return false;
    const Armed timer = found->second;
    held.erase(found);
    timer.receiver->OnTimerCallback(static_cast<int>(timer.id));
    return true;
  }

  static constexpr unsigned int kHeldTimer = 0;
  std::vector<Armed> armed;
  std::map<ITimedCallbackReceiver*, Armed> held;
};

inline fs::path ActionRoot() {
  const fs::path root =
      TestHome() / "actions" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

// A page message in short: "show_overlay <id>", "error <wrap id> <code>
// [<state>]", "row <wrap id>", "game_list", "remove_game <wrap id>",
// "global <code>", "isFTC <value>", else the action name.
inline std::string Summary(const json& message) {
  const std::string action = message.value("action", "");
  const json& params = message.contains("params") ? message["params"] : json();
  if (action == "show_overlay") return action + " " + params.value("overlayID", "");
  if (action == "remove_game") return action + " " + params.value("wrappingID", "");
  if (action == "set_global_error_code")
    return "global " + params.value("errorCode", json()).dump();
  if (action == "update_user_data" && params.contains("isFTC")) {
    return "isFTC " + params["isFTC"].dump();
  }
  if (action == "update_game_data") {
    if (!params.is_object() || !params.contains("wrappingID")) return "game_list";
    const std::string id = params["wrappingID"].get<std::string>();
    if (params.contains("name")) return "row " + id;
    const json& state = params["gameState"];
    return "error " + id + " " + state["errorCode"].dump() +
           (state.contains("state") ? " " + state["state"].dump() : "");
  }
  return action;
}

class GameActionsTest : public EventStoreTest {
 protected:
  GameActionsTest()
      : m_root(ActionRoot()),
        m_store((ThreeSegmentGame(kGame).WriteInto(m_root / "store"),
                 ThreeSegmentGame(kOther).WriteInto(m_root / "store"), m_root / "store")) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    // The store's installers are signed, as the record checks before it
    // installs.
    for (const char* id : {kGame, kOther}) {
      ASSERT_TRUE(ThreeSegmentGame(id).SignInstallerIn(m_root / "store"));
    }
    {
      auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
      config->SetStringValue(CStringW(L"GameBasePath"),
                             CStringW((m_root / "Applications" / "x").c_str()));
      config->Release();
      Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    }
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    ASSERT_EQ(m_account.Init(nullptr), S_OK);
    m_account.Login(L"user@example.com", L"token", L"1", L"refresh", L"2");
    UseStore("");
    ASSERT_EQ(m_events.Init(), S_OK);
    ASSERT_EQ(m_db.Init(&m_controller), S_OK);
    ASSERT_EQ(m_resolver.Init(), S_OK);
    ASSERT_EQ(m_manifests.Init(), S_OK);
    ASSERT_EQ(m_downloads.Init(), S_OK);
    ASSERT_EQ(m_display.Init(), S_OK);
    m_display.SetDefaultController(&m_controller);
    m_controller.set_js_invoker(&m_invoker);
    m_previousRegistrar = SetCommandTableRegistrar(&RegisterCommandTable);
    m_controller.Init();
  }
  void TearDown() override {
    m_controller.Shutdown();
    m_downloads.Shutdown();
    m_manifests.Shutdown();
    m_resolver.Shutdown();
    DrainMainThreadQueue();
    m_display.Withdraw();
    m_db.Shutdown();
    m_events.Shutdown();
    m_timers.Shutdown();
    SetCommandTableRegistrar(m_previousRegistrar);
    testing::SetConfigFileForTesting({});
  }

  // Points the game service at the store with these URL switches.
  void UseStore(const std::string& switches) {
    const fs::path file = m_root / "config.xml";
    std::string escaped;
    for (char c : m_store.address() + "/xmlrpc" + switches) {
      escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    }
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << escaped << "</GameService></Webservices></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // Runs the action through the controller's command table.
  bool Act(const char* action, json params) {
    return m_controller.HandleJSONAction(action, params);
  }
  // The page messages sent since the last call, in short.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    for (const std::string& text : m_invoker.texts) sent.push_back(Summary(json::parse(text)));
    m_invoker.texts.clear();
    return sent;
  }
  // The last page message sent whose action is `action` (null when none).
  json LastSent(const std::string& action) const {
    for (auto it = m_invoker.texts.rbegin(); it != m_invoker.texts.rend(); ++it) {
      const json message = json::parse(*it);
      if (message.value("action", "") == action) return message;
    }
    return json();
  }

  // Puts a game's files into the store, which serves them from then on.
  void AddStoreGame(const char* id) {
    ThreeSegmentGame(id).WriteInto(m_root / "store");
    ASSERT_TRUE(ThreeSegmentGame(id).SignInstallerIn(m_root / "store"));
  }

  CGameEntry* Game(const char* id = kGame) { return m_db.FindGame(CStringW(id)); }

  // A record filed in the catalogue and saved.
  CGameEntry& Insert(const char* id, GameState state) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(CStringW(id));
    record->SetName(CStringW(L"Demo game"));
    record->SetSiteId(L"1");
    record->SetLangId(L"1");
    CGameEntry* inserted = record.get();
    EXPECT_EQ(m_db.InsertGameEntry(CStringW(id), record), S_OK);
    inserted->SaveState();
    return *inserted;
  }
  // A bundle folder under the install folder; its path.
  fs::path MakeBundle(const std::string& name) {
    const fs::path bundle = m_root / "Applications" / (name + ".app");
    WriteFile(bundle / "Contents" / "MacOS" / "game", "#!/bin/sh\n");
    return bundle;
  }
  static fs::path TrashFiles() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return fs::path(data != nullptr ? data : "") / "Trash" / "files";
  }
  static fs::path RecordFolder(const char* id) {
    CStringW folder;
    CGameEntry::GetManifestDir(CStringW(id), folder);
    return fs::path(Utf8(folder));
  }

  // The struct of every game service call, in the order sent.
  std::vector<json> GameInfoCalls() const {
    std::vector<json> calls;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      if (!entry.contains("call") || !entry["call"].is_object() ||
          entry["call"].value("method", "") != "qxs.getGameInfo") {
        continue;
      }
      calls.push_back(entry["call"]["params"].empty() ? json() : entry["call"]["params"][0]);
    }
    return calls;
  }
  // The Range header of each request for a game file whose path ends in
  // `file` ("" without one).
  std::vector<std::string> FileRanges(const std::string& file) const {
    std::vector<std::string> ranges;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      const std::string path = entry.value("path", "");
      if (path.size() < file.size() || path.compare(path.size() - file.size(), file.size(), file)) {
        continue;
      }
      ranges.push_back(entry["range"].is_string() ? entry["range"].get<std::string>() : "");
    }
    return ranges;
  }

  bool Journaled(const std::string& prefix) const {
    return std::any_of(m_journal.begin(), m_journal.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  // Serves the main loop until the journal holds a line starting with
  // `prefix`.
  bool WaitForJournal(const std::string& prefix, std::chrono::seconds limit = 60s) {
    return platform::RunMainLoopUntil([&] { return Journaled(prefix); }, limit);
  }
  // Serves the main loop until the game's download has reached the
  // installer.
  bool WaitForInstaller(const char* id = kGame) {
    return WaitForJournal(std::string("RunInstaller ") + id);
  }
  // Serves the main loop until no download task reaches the record.
  bool WaitForTasksToLetGo(CGameEntry* record) {
    return platform::RunMainLoopUntil([&] { return !m_downloads.HasTaskReaching(record); }, 30s);
  }

  fs::path m_root;
  DemoStore m_store;
  Journal m_journal;
  FakeNetwork m_network;
  FakeCatalogueClient m_client{m_journal};
  FakeInstallManager m_installs{m_journal};
  FakeDriveSearch m_search{m_journal};
  FakeGameRecords m_records{m_journal};
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  RecordingTimers m_timers;
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  std::unique_ptr<CConfig> m_config;
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
  testing::ScopedSingletonReset<CURLResolverManager> m_resolverReset;
  CURLResolverManager m_resolver;
  testing::ScopedSingletonReset<CDownloadManifestManager> m_manifestsReset;
  CDownloadManifestManager m_manifests;
  testing::ScopedSingletonReset<CDownloadManager> m_downloadsReset;
  CDownloadManager m_downloads;
  testing::ScopedSingletonReset<CDisplayManager> m_displayReset;
  CDisplayManager m_display;
  RecordingInvoker m_invoker;
  CommandTableRegistrar m_previousRegistrar = nullptr;
  // Last: its handlers go first, while the timers they may kill still exist.
  DefaultController m_controller;
};

}  // namespace qor::test
