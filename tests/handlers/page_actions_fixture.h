// The page's account, promotion and list actions over real neighbours: a
// private persistence store with the preferences, a fresh versioned database
// file, the event log, the account, a configuration pointing at the demo
// store on the loopback interface, and the real controller with a recording
// page invoker.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "handlers/command_table.h"
#include "storage/account.h"
#include "support/demo_store.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "ui/default_controller.h"

namespace qor::test {

namespace fs = std::filesystem;

// An empty folder for the demo store to serve from (its built-in catalogue).
inline fs::path ListStoreRoot() {
  const fs::path root = TestHome() / "list-store";
  fs::create_directories(root);
  return root;
}

class PageActionsTest : public EventStoreTest {
 protected:
  PageActionsTest() : m_store(ListStoreRoot()) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    {
      // A writable install folder, so that a game download may start.
      auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
      config->SetStringValue(CStringW(L"GameBasePath"),
                             CStringW((TestHome() / "page-actions-apps" / "x").c_str()));
      config->Release();
    }
    StartPreferences();
    ASSERT_EQ(m_events.Init(), S_OK);
    ASSERT_EQ(m_account.Init(&m_controller), S_OK);
    UseStore();
    m_controller.set_js_invoker(&m_invoker);
  }
  void TearDown() override {
    m_events.Shutdown();
    testing::SetConfigFileForTesting({});
  }

  // Points the current site's account service and advertisement manifest at
  // the store; `accountSwitches` and `adSwitches` are "k=v" path segments
  // ("status=500/") put before the services' last segment.
  void UseStore(const std::string& accountSwitches = "", const std::string& adSwitches = "") {
    const fs::path file = TestHome() / "page-actions-config.xml";
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << m_store.address() << "/xmlrpc</GameService><Account>"
                        << m_store.address() << "/" << accountSwitches
                        << "json</Account></Webservices><Urls><AdManifest>" << m_store.address()
                        << "/files/ads/en-us/" << adSwitches
                        << "ad_manifest.xml</AdManifest></Urls></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // Fills the controller's table with the program's handlers.
  void RegisterCommandTableForTest() { RegisterCommandTable(m_controller); }

  // The "action" of every message the page received so far.
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const std::string& text : m_invoker.texts) {
      actions.push_back(nlohmann::json::parse(text).value("action", ""));
    }
    return actions;
  }
  nlohmann::json Message(std::size_t index) const {
    return index < m_invoker.texts.size() ? nlohmann::json::parse(m_invoker.texts[index])
                                          : nlohmann::json();
  }

  // The request targets (path and query as sent) the store has received.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const std::string& line : m_store.RequestLog()) {
      targets.push_back(nlohmann::json::parse(line).value("target", ""));
    }
    return targets;
  }

  DemoStore m_store;
  RecordingInvoker m_invoker;
  DefaultController m_controller;
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  std::unique_ptr<CConfig> m_config;
};

}  // namespace qor::test
