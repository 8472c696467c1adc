// What the tests of a started client share: the singletons it registers,
// a window that does nothing, and stored flags written as an earlier run
// would have left them.
#pragma once

#include <gtest/gtest.h>

#include "app/client.h"
#include "app/client_user_interface.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_test_hooks.h"
#include "support/singleton_test_access.h"
#include "ui/default_controller.h"
#include "ui/handlers_task_manager.h"

namespace qor::test {

// Every singleton a started client registers, cleared before and after a
// test, so the client tests can run one after another in one process.

struct ClientSingletonResets {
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
  testing::ScopedSingletonReset<CAutoUpdate> autoUpdate;
  testing::ScopedSingletonReset<CUpdateManager> updates;
  testing::ScopedSingletonReset<CDownloadManager> downloads;
  testing::ScopedSingletonReset<CGamePlayManager> gamePlay;
  testing::ScopedSingletonReset<CDriveSearchManager> driveSearch;
};

// The main window, doing what the client asks and nothing more.
class QuietWindow : public IClientUserInterface {
 public:
  IPageController* GetPageController(DefaultController* controller) override { return controller; }
  bool ValidateWindowRect(int, int, unsigned int, unsigned int) override { return true; }
  void SetWindowRect(int, int, unsigned int, unsigned int) override {}
  void SetWindowMinMaxSizes(unsigned int, unsigned int, unsigned int, unsigned int) override {}
  bool LoadHTMLDocument(const std::wstring&) override { return true; }
  void BringWindowToFront() override {}
  void RestoreWindow() override {}
  HRESULT InitPluginManager(DefaultController*) override { return S_OK; }
  HRESULT ShutdownPluginManager() override { return S_OK; }
  void LinkMessageHandler(DefaultController*, CGameDB*) override {}
  void ShutdownHandlers(DefaultController* controller) override {
    if (controller != nullptr) controller->Shutdown();
  }
};

// Writes a stored flag the way an earlier run would have left it.
inline void StoreFlag(ePersistentDataType type, const wchar_t* key, bool value) {
  testing::ResetSharedPersistenceForTesting();
  {
    testing::ScopedSingletonReset<CPersistenceManager> reset;
    CPersistenceManager manager;
    ASSERT_EQ(manager.Init(), S_OK);
    auto handle = manager.OpenDataHandle(type, false);
    ASSERT_NE(handle, nullptr);
    handle->SetBooleanValue(CStringW(key), value);
    handle->Release();
    manager.Shutdown();
  }
  testing::ResetSharedPersistenceForTesting();
}

}  // namespace qor::test
