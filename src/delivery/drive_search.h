// Finding games already on disk.
//
// CDriveSearchTask lists the game install folder and every folder used for
// games before, and writes a record into the game data for each game bundle
// directly inside one of them ("*.app" with the resource bundle
// MonitorResources.bundle or a legacy Contents/Resources/wrapper.ini).
// Sub-folders are not searched. The search touches no main-thread object: it
// reads the file system and the preferences (copies under their lock) and
// writes records through the persistence manager.
//
// CDriveSearchManager runs searches that other processes ask for with
// "SearchDrive" on its own channel, one task per request on its worker
// "DriveSearchManager", and tells the client's channel "PopulateDB" when a
// search is done. It is also the catalogue's drive search, run on the
// caller's thread.
//
// Threads: Init, Shutdown, HandleMessage and the task completion run on the
// main thread; a queued search runs on the worker. Shutdown stops the
// channel and waits for a running search before it returns, so no search
// writes records after the stores close.
#pragma once

#include <memory>

#include "catalogue/catalogue_services.h"
#include "core/cstring.h"
#include "core/singleton.h"
#include "core/task_manager.h"
#include "ipc/ipc_messenger.h"

namespace qor {

class CDriveSearchMessage;

class CDriveSearchTask : public ITask {
 public:
  CDriveSearchTask() = default;
  explicit CDriveSearchTask(int id) : m_id(id) {}

  HRESULT Init() { return S_OK; }
  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return nullptr; }
  const wchar_t* get_type() const override { return L"CDriveSearchTask"; }
  // Searches the install folder, then each folder of the history; S_OK.
  HRESULT Execute() override;
  // A running search is not interrupted (it lists a few folders): E_FAIL
  // says that the cancel did not stop it.
  HRESULT Cancel() override { return E_FAIL; }

  // Writes a record for every game bundle directly in the folder; nothing for
  // an empty text or a folder that cannot be listed.
  static void SearchDirectory(const CStringW& folder);

 private:
  int m_id = 0;
};

class CDriveSearchManager : public CTaskManager,
                            public IIPCMessageHandler,
                            public ISingletonPattern<CDriveSearchManager>,
                            public IDriveSearchServices {
 public:
  CDriveSearchManager() = default;
  ~CDriveSearchManager() override;

  using CTaskManager::Init;
  // Registers the singleton (E_FAIL when one is registered), opens the
  // channel (E_FAIL when it opens but cannot run; without one the manager
  // works without outside requests) and starts the worker.
  virtual HRESULT Init();
  // Stops the channel (its socket goes), then lets a running search end and
  // stops the worker; queued searches are dropped. S_OK.
  HRESULT Shutdown() override;

  // "SearchDrive" queues a search; any other message is logged and ignored.
  HRESULT HandleMessage(CIPCMessage* message) override;
  // E_INVALIDARG for null; else queues a search of its own: the queue's
  // result.
  HRESULT HandleDriveSearch(CDriveSearchMessage* message);

  // IDriveSearchServices: the search on the calling thread.
  HRESULT SearchDrivesNow() override;

  bool OnTaskStart(IThreadsafeMessagePayload* payload) override;
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;

 private:
  std::unique_ptr<IIPCMessenger> m_messenger;
  int m_taskCount = 0;  // main thread only
};

}  // namespace qor
