// CURLResolverManager: resolves the download addresses of a game's manifest
// before its segmented download starts.
//
// ResolveURL queues one CURLResolverTask on the manager's worker thread
// ("URLResolverManager"); when the task has ended, the manager finds the game
// in the game database (game_db_services.h) on the main thread and hands it
// the base address, the address list, the manifest document and the result
// through BaseURLResolved. A game removed meanwhile is skipped silently; the
// task is freed either way.
//
// Threads: Init, Shutdown, ResolveURL and the completion handler run on the
// main thread. The application core owns the manager; everything else
// reaches it through GetInstance.
#pragma once

#include "core/cstring.h"
#include "core/singleton.h"
#include "core/task_manager.h"

namespace qor {

class CURLResolverManager : public CTaskManager, public ISingletonPattern<CURLResolverManager> {
 public:
  CURLResolverManager() = default;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL when one is registered already), routes
  // task completion to OnTaskComplete and starts the worker; the worker's
  // start result.
  virtual HRESULT Init();

  // Queues the resolution of one game's manifest; the queue's result, or
  // E_OUTOFMEMORY when no task can be made.
  HRESULT ResolveURL(const CStringW& gameId, const CStringW& manifestXml);

  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;

 private:
  int m_taskCounter = 0;  // the last id handed out; main thread only
};

}  // namespace qor
