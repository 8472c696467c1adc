// Every singleton a started client registers, cleared before and after a
// test, so the client tests can run one after another in one process.
#pragma once

#include "app/client.h"
#include "support/singleton_test_access.h"
#include "ui/handlers_task_manager.h"

namespace qor::test {

// Declare one before anything that starts the client: locals declared later are destroyed first,
// so they are gone when these guards end. Members are built in the order written and destroyed in
// reverse, so client is the first guard built and the last destroyed, and moving a member changes
// both sequences. A singleton newly registered at client start needs a member here, or its
// instance carries over into the next test of the process.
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

}  // namespace qor::test
