/*
 * Turns bundles found in known game folders into game records, either on a worker or on the
 * caller's thread. A request from the channel becomes a queued task; its Execute passes each
 * folder to SearchDirectory, and its completion makes the manager send the client a populate
 * message. SearchDrivesNow takes the same search path without queue or message. Init must have
 * registered the handlers and started the worker before requests can be served.
 */
#include "delivery/drive_search.h"

#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "catalogue/game_bundle.h"
#include "catalogue/game_entry.h"
#include "core/log.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "storage/preferences.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr char kDriveSearchWorkerName[] = "DriveSearchManager";
constexpr unsigned int kPopulateTimeout = 60000;  // milliseconds

std::string Utf8(const CStringW& text) {
  return std::string(CStringA(text).GetString());
}

// A "*.app" bundle that is a game: it has the resource bundle (a folder) or
// the legacy wrapper.ini.
bool IsGameBundle(const fs::path& bundle) {
  std::error_code error;
  return HasResourceBundle(bundle) || fs::is_regular_file(BundleWrapperIniPath(bundle), error);
}

}  // namespace

// Without a preferences instance both the path and the history stay empty, so nothing is searched
// and the result is still S_OK.
HRESULT CDriveSearchTask::Execute() {
  CStringW installPath;
  std::set<CStringW> history;
  if (const CPreferences* preferences = CPreferences::FindInstance()) {
    installPath = preferences->GetGameInstallPath();
    history = preferences->GetGameInstallPathHistory();
  }
  SearchDirectory(installPath);
  for (const CStringW& folder : history) SearchDirectory(folder);
  return S_OK;
}

void CDriveSearchTask::SearchDirectory(const CStringW& folder) {
  if (folder.IsEmpty()) return;
  const fs::path root(Utf8(folder));
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return;
  std::vector<fs::path> bundles;
  for (const fs::directory_entry& entry : entries) {
    // The comparison is case-sensitive: "Chess.app" is taken, "Chess.APP" is not. A folder named
    // just ".app" has no extension and is passed over too.
    if (entry.path().extension() == ".app") bundles.push_back(entry.path());
  }
  for (const fs::path& bundle : bundles) {
    const CStringW path((root / bundle.filename()).string().c_str());
    std::error_code kind;
    // symlink_status does not follow links, so a link to a bundle is logged and skipped like a
    // plain file. An entry that vanished since the listing also ends here, as its status is not a
    // directory.
    if (!fs::is_directory(fs::symlink_status(bundle, kind))) {
      LogQorErrorString(L"Cannot examine file %s", path.GetString());
      continue;
    }
    if (!IsGameBundle(bundle)) continue;
    const std::optional<std::string> identifier = ReadBundleIdentifier(bundle);
    if (!identifier) continue;
    // The wrap id keys the stored record: one that is not plain letters and
    // digits keys nothing.
    if (const std::optional<CStringW> wrapId = ReadBundleWrapId(bundle);
        wrapId && *wrapId != L"none" && !IsWrapIdUsableInPath(*wrapId)) {
      LogQorErrorString(L"Cannot examine file %s", path.GetString());
      continue;
    }
    // Also reached by a bundle with no wrap id or with "none"; only an unusable one is turned away
    // above.
    CGameEntry record(GAME_STATE_REMOVED);
    record.InitFromBundleId(CStringW(identifier->c_str()), path);
  }
}

// Covers a manager destroyed without Shutdown. After Shutdown m_messenger is null, so the channel
// is not stopped twice.
CDriveSearchManager::~CDriveSearchManager() {
  if (GetDriveSearchServices() == this) SetDriveSearchServices(nullptr);
  if (m_messenger) m_messenger->Stop();
}

// The order matters: a second manager fails before it opens a channel, the handlers stand before
// the worker can post to them, and the drive search service is published only once the worker has
// started.
HRESULT CDriveSearchManager::Init() {
  if (FAILED(ISingletonPattern<CDriveSearchManager>::Init())) return E_FAIL;
  m_messenger = CIPCFactory::CreateMessenger(IPCID_DriveSearch, this);
  if (m_messenger && FAILED(m_messenger->Run())) return E_FAIL;
  RegisterHandlerFunc(eThreadsafeMessageTaskStart, &CDriveSearchManager::OnTaskStart);
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CDriveSearchManager::OnTaskComplete);
  const HRESULT result = CTaskManager::Init(kDriveSearchWorkerName);
  if (SUCCEEDED(result)) SetDriveSearchServices(this);
  return result;
}

HRESULT CDriveSearchManager::Shutdown() {
  if (GetDriveSearchServices() == this) SetDriveSearchServices(nullptr);
  // No request is taken once the stop has begun.
  if (m_messenger) {
    m_messenger->Stop();
    // The null pointer also tells OnTaskComplete to send nothing for a search that finishes during
    // the stop.
    m_messenger.reset();
  }
  // Waits for a running search: it ends before the stores close.
  return CTaskManager::Shutdown();
}

// A null message fails the cast and is logged with empty texts and number 0.
HRESULT CDriveSearchManager::HandleMessage(CIPCMessage* message) {
  if (auto* search = dynamic_cast<CDriveSearchMessage*>(message)) return HandleDriveSearch(search);
  CStringW context;
  std::wstring sender;
  unsigned int id = 0;
  if (message != nullptr) {
    message->GetContext(context);
    message->GetSender(sender);
    message->GetId(&id);
  }
  dprintfwFunc(L"Unhandled message: %s from %s (#%d)\n", context.GetString(), sender.c_str(),
               static_cast<int>(id));
  return S_OK;
}

HRESULT CDriveSearchManager::HandleDriveSearch(CDriveSearchMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  std::unique_ptr<CDriveSearchTask> task(new (std::nothrow) CDriveSearchTask(++m_taskCount));
  if (!task) return E_OUTOFMEMORY;
  task->Init();
  // Must precede PushTask, which takes the task away and may let the worker start it at once.
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

// This task has no receiver and never enters the queue, so no populate message follows it.
HRESULT CDriveSearchManager::SearchDrivesNow() {
  CDriveSearchTask task;
  task.Init();
  return task.Execute();
}

bool CDriveSearchManager::OnTaskStart(IThreadsafeMessagePayload* /*payload*/) {
  return true;
}

bool CDriveSearchManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  CPopulateDBMessage populate;
  if (m_messenger && SUCCEEDED(populate.Init()) &&
      SUCCEEDED(populate.AddReceiver(IPCID_Client, true, 0))) {
    m_messenger->Execute(&populate, false, nullptr, kPopulateTimeout);
  }
  // Runs even when the populate message could not be built or there is no channel.
  payload->ClearTask();
  return true;
}

}  // namespace qor
