#include "delivery/game_play_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "catalogue/game_entry.h"
#include "core/log.h"
#include "core/threads.h"
#include "delivery/game_play_test_hooks.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "net/game_db_services.h"
#include "platform/child_process.h"
#include "platform/detached_thread.h"
#include "platform/window_activation.h"
#include "storage/plist_file.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr char kGamePlayWorkerName[] = "GamePlayManager";
// The one argument a wrapped game is started with.
constexpr char kLaunchArgument[] = "-QX";

// The running games and guides, shared by the main thread and the worker.
struct RunningGames {
  CCriticalSection lock;
  int games = 0;
  int guides = 0;
  CStringW gameId;
  CStringW guideId;
};

RunningGames& Running() {
  static RunningGames running;
  [[maybe_unused]] static const bool initialized = running.lock.Initialize();
  return running;
}

std::atomic<LaunchThreadStarter> g_threadStarter{nullptr};

bool StartLaunchThread(std::function<void()> work) {
  const LaunchThreadStarter starter = g_threadStarter.load();
  if (starter != nullptr) return starter(std::move(work));
  return platform::StartDetachedThread(std::move(work));
}

// Takes the launch's place in the running state; false (state unchanged)
// when a game, or a guide, runs already.
bool TakeRunningPlace(const CStringW& wrapId, bool isGuide) {
  RunningGames& running = Running();
  CCriticalSectionLock hold(running.lock);
  int& count = isGuide ? running.guides : running.games;
  if (count != 0) return false;
  ++count;
  (isGuide ? running.guideId : running.gameId) = wrapId;
  return true;
}

// Gives the place back at the game's end. The count never goes below 0, and
// a wrap id is cleared only by the end of its own game.
void ReleaseRunningPlace(const CStringW& wrapId, bool isGuide) {
  RunningGames& running = Running();
  CCriticalSectionLock hold(running.lock);
  int& count = isGuide ? running.guides : running.games;
  if (count > 0) --count;
  CStringW& id = isGuide ? running.guideId : running.gameId;
  if (id == wrapId) id.Empty();
}

// A bundle whose property list carries the lower-case name gets the name its
// readers look for first.
void RepairInfoPlistName(const CStringW& program) {
  const fs::path contents = fs::path(CStringA(program).GetString()).parent_path().parent_path();
  if (contents.empty()) return;
  if (ReadPlistFile(contents / "Info.plist").status == PlistReadStatus::kDictionary) return;
  std::rename((contents / "info.plist").c_str(), (contents / "Info.plist").c_str());
}

bool IsRunnableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The manager that hears of a game's end, from Init until Shutdown or its
// end. A launch thread outlives the manager when the application ends while
// a game runs; it then reports to nobody.
std::mutex g_endReceiverLock;
CGamePlayManager* g_endReceiver = nullptr;

void SetGameEndReceiver(CGamePlayManager* manager) {
  std::lock_guard hold(g_endReceiverLock);
  g_endReceiver = manager;
}

void ClearGameEndReceiver(const CGamePlayManager* manager) {
  std::lock_guard hold(g_endReceiverLock);
  if (g_endReceiver == manager) g_endReceiver = nullptr;
}

// The launch thread: runs the game to its end and reports it. A program that
// cannot be started is a failed launch, like a missing one.
void RunGame(const CStringW& program, const CStringW& wrapId, bool isGuide) {
  const std::string path = CStringA(program).GetString();
  bool failed = true;
  if (IsRunnableFile(path)) {
    int error = 0;
    // The game gets nothing of this process but its standard descriptors:
    // open transfers and stores are not its business.
    if (const std::optional<pid_t> child =
            platform::StartProcessWithStandardDescriptors(path, {kLaunchArgument}, &error)) {
      // The window comes forward on a thread of its own: a display server
      // that is slow or never answers must not keep an ended game's place
      // taken (the wait below would not begin, and the game would be left a
      // zombie that no process list shows).
      const pid_t game = *child;
      if (!platform::StartDetachedThread([game] { platform::ActivateProcessWindow(game); })) {
        LogQorErrorString(L"The window of game %s is not brought forward", wrapId.GetString());
      }
      platform::WaitForProcess(*child);
      failed = false;
    } else {
      LogQorErrorString(L"Game %s could not be started (error %d)", wrapId.GetString(), error);
    }
  }
  std::lock_guard hold(g_endReceiverLock);
  if (g_endReceiver != nullptr) g_endReceiver->HandleGameEnded(wrapId.GetString(), failed, isGuide);
}

// Hands an error for the page to the client core.
void ReportError(IPCERROR code) {
  CErrorMessage error;
  if (FAILED(error.Init(IPCID_Client, code, nullptr, nullptr, nullptr, false))) return;
  if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
    client->HandleMessage(&error);
  }
}

}  // namespace

void SetLaunchThreadStarterForTesting(LaunchThreadStarter starter) {
  g_threadStarter.store(starter);
}

// Tasks ------------------------------------------------------------------------------------

void CLaunchGameTask::Init(int id, CIPCMessage* message) {
  auto* launch = dynamic_cast<CLaunchGameMessage*>(message);
  if (launch == nullptr) return;
  m_id = id;
  m_message = launch->Copy();
  launch->GetGameId(m_gameId);
  launch->GetBundlePath(m_bundlePath);
  signed char guide = 0;
  launch->GetIsStrategyGuide(&guide);
  m_isStrategyGuide = guide != 0;
}

HRESULT CLaunchGameTask::Execute() {
  if (!TakeRunningPlace(m_gameId, m_isStrategyGuide)) {
    const IPCERROR code =
        m_isStrategyGuide ? IPCERROR_GUIDE_ALREADY_RUNNING : IPCERROR_GAME_ALREADY_RUNNING;
    PostThreadsafeMessage(std::make_unique<CLaunchErrorMessage>(this, code));
    return 0;
  }
  RepairInfoPlistName(m_bundlePath);
  const bool started =
      StartLaunchThread([program = m_bundlePath, wrapId = m_gameId, guide = m_isStrategyGuide] {
        RunGame(program, wrapId, guide);
      });
  if (!started) {
    // Without its thread the game never ends on its own: its end is reported
    // now as a failed launch, which gives its place back.
    LogQorErrorString(L"No launch thread for game %s", m_gameId.GetString());
    PostThreadsafeMessage(
        std::make_unique<CGameEndedMessage>(this, m_gameId, true, m_isStrategyGuide));
  }
  return 0;
}

void CGameEndedTask::Init(int id, const wchar_t* wrapId, bool launchFailed, bool isStrategyGuide) {
  m_id = id;
  m_wrapId = wrapId != nullptr ? wrapId : L"";
  m_launchFailed = launchFailed;
  m_isStrategyGuide = isStrategyGuide;
}

HRESULT CGameEndedTask::Execute() {
  PostThreadsafeMessage(
      std::make_unique<CGameEndedMessage>(this, m_wrapId, m_launchFailed, m_isStrategyGuide));
  return 0;
}

// Manager ----------------------------------------------------------------------------------

CGamePlayManager::~CGamePlayManager() {
  if (GetGamePlayServices() == this) SetGamePlayServices(nullptr);
  ClearGameEndReceiver(this);
}

HRESULT CGamePlayManager::Init(MessageHandler* /*handler*/) {
  if (FAILED(ISingletonPattern<CGamePlayManager>::Init())) return E_FAIL;
  Running();
  RegisterHandlerFunc(eThreadsafeMessageTaskStart, &CGamePlayManager::OnTaskStart);
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CGamePlayManager::OnTaskComplete);
  RegisterHandlerFunc(eThreadsafeMessageGameLaunchError, &CGamePlayManager::OnGameLaunchError);
  RegisterHandlerFunc(eThreadsafeMessageGameEnded, &CGamePlayManager::OnGameEnded);
  const HRESULT result = CTaskManager::Init(kGamePlayWorkerName);
  if (SUCCEEDED(result)) {
    SetGamePlayServices(this);
    SetGameEndReceiver(this);
  }
  return result;
}

HRESULT CGamePlayManager::Shutdown() {
  if (GetGamePlayServices() == this) SetGamePlayServices(nullptr);
  ClearGameEndReceiver(this);
  Lock();
  if (m_runningTask != nullptr) m_runningTask->Cancel();
  Unlock();
  return 0;
}

HRESULT CGamePlayManager::HandleMessage(CIPCMessage* message) {
  if (auto* launch = dynamic_cast<CLaunchGameMessage*>(message)) return HandleLaunchGame(launch);
  if (auto* request = dynamic_cast<CRequestRunningGameIdMessage*>(message)) {
    return HandleGameRunningRequest(request);
  }
  if (message != nullptr) {
    CStringW context;
    std::wstring sender;
    unsigned int number = 0;
    message->GetContext(context);
    message->GetSender(sender);
    message->GetId(&number);
    dprintfwFunc(L"Unhandled message: %s from %s (#%d)\n", context.GetString(), sender.c_str(),
                 static_cast<int>(number));
  }
  return 0;
}

HRESULT CGamePlayManager::HandleLaunchGame(CLaunchGameMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  std::unique_ptr<CLaunchGameTask> task(new (std::nothrow) CLaunchGameTask());
  if (!task) return E_OUTOFMEMORY;
  task->Init(++m_taskCount, message);
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

HRESULT CGamePlayManager::HandleGameEnded(const wchar_t* wrapId, bool launchFailed,
                                          bool isStrategyGuide) {
  if (wrapId == nullptr) return E_INVALIDARG;
  std::unique_ptr<CGameEndedTask> task(new (std::nothrow) CGameEndedTask());
  if (!task) return E_OUTOFMEMORY;
  task->Init(++m_taskCount, wrapId, launchFailed, isStrategyGuide);
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

HRESULT CGamePlayManager::HandleGameRunningRequest(CRequestRunningGameIdMessage* request) {
  if (request == nullptr) return E_INVALIDARG;
  CStringW gameId;
  CStringW guideId;
  GetRunningGameIds(gameId, guideId);
  CRequestRunningGameIdResponse response;
  const HRESULT result = response.Init(gameId.GetString(), guideId.GetString());
  if (SUCCEEDED(result) && SUCCEEDED(CIPCFactory::FormatResponse(&response, request))) {
    if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
      client->HandleMessage(&response);
    }
  }
  return result;
}

void CGamePlayManager::GetRunningGameIds(CStringW& gameId, CStringW& guideId) {
  RunningGames& running = Running();
  CCriticalSectionLock hold(running.lock);
  gameId = running.gameId;
  guideId = running.guideId;
}

CGamePlayManager::RunningCounts CGamePlayManager::GetRunningCounts() {
  RunningGames& running = Running();
  CCriticalSectionLock hold(running.lock);
  return {running.games, running.guides};
}

bool CGamePlayManager::OnTaskStart(IThreadsafeMessagePayload* /*payload*/) {
  return true;
}

bool CGamePlayManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload != nullptr) payload->ClearTask();
  return true;
}

bool CGamePlayManager::OnGameLaunchError(IThreadsafeMessagePayload* payload) {
  auto* error = dynamic_cast<CLaunchErrorMessage*>(payload);
  if (error == nullptr) return false;
  ReportError(static_cast<IPCERROR>(error->GetErrorCode()));
  return true;
}

bool CGamePlayManager::OnGameEnded(IThreadsafeMessagePayload* payload) {
  auto* ended = dynamic_cast<CGameEndedMessage*>(payload);
  if (ended == nullptr) return true;
  const CStringW& wrapId = ended->GetWrapId();
  IGameDBServices* gameDb = GetGameDBServices();
  auto* record = dynamic_cast<CGameEntry*>(gameDb != nullptr ? gameDb->FindGame(wrapId) : nullptr);
  const bool legacy = record != nullptr && record->IsLegacyGame();
  ReleaseRunningPlace(wrapId, ended->IsStrategyGuide());

  if (ended->GetLaunchFailed()) {
    ReportError(IPCERROR_GAME_LAUNCH_FAILED);
    return true;
  }
  if (legacy) {
    CLegacyGameEndedMessage notice;
    if (SUCCEEDED(notice.Init(wrapId.GetString()))) {
      if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
        client->HandleMessage(&notice);
      }
    }
  }
  return true;
}

}  // namespace qor
