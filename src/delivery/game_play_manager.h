// CGamePlayManager: starts installed games and follows them until they end.
//
// The game record hands a launch message to HandleMessage on the main thread.
// The manager queues a CLaunchGameTask on its worker ("GamePlayManager"),
// which enforces one game and one strategy guide at a time (a refused launch
// becomes error 809 or 813 for the page), repairs the name of the bundle's
// property list and starts a detached launch thread. That thread starts the
// game's program with the single argument "-QX", has its window brought to
// the front by another detached thread (the display server is no part of
// the game's end), waits for its end and queues a CGameEndedTask; the ended task posts
// the end to the main thread, where the running-game state is cleared and a
// failed launch (814) or the end of a legacy game goes to the client core.
//
// Running-game state: how many games and guides run (0 or 1 each) and their
// wrap ids, kept under one lock. It is set on the worker before the launch
// thread starts and cleared on the main thread at the end, so a refused
// launch never touches it.
//
// Ownership: the client core owns the manager for the life of the process
// (GetInstance reaches it); the manager owns its tasks, each task its
// message. A started game keeps running when the manager shuts down.
//
// Threads: Init, Shutdown, HandleMessage, HandleLaunchGame,
// HandleGameRunningRequest, GetRunningGameIds and the payload handlers run on
// the main thread; the tasks on the worker; HandleGameEnded on a launch
// thread. Task ids are handed out atomically to both.
#pragma once

#include <atomic>
#include <memory>

#include "catalogue/catalogue_services.h"
#include "core/cstring.h"
#include "core/singleton.h"
#include "core/task_manager.h"

namespace qor {

class CIPCMessage;
class CLaunchGameMessage;
class CRequestRunningGameIdMessage;
class MessageHandler;

// A task of the game-play manager: an id and the message it came with.
class CGamePlayTask : public ITask {
 public:
  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return nullptr; }
  const wchar_t* get_type() const override { return L"CGamePlayTask"; }
  // A started game cannot be called back: nothing to do.
  HRESULT Cancel() override { return 0; }

 protected:
  int m_id = 0;
  std::unique_ptr<CIPCMessage> m_message;
};

// Checks the one-game rule and starts the launch thread of one game.
class CLaunchGameTask : public CGamePlayTask {
 public:
  // Takes id and message when the message is a launch message, reading its
  // game id, program path and guide flag; another message is ignored.
  void Init(int id, CIPCMessage* message);
  HRESULT Execute() override;

  const CStringW& GetGameId() const { return m_gameId; }
  const CStringW& GetBundlePath() const { return m_bundlePath; }
  bool IsStrategyGuide() const { return m_isStrategyGuide; }

 private:
  CStringW m_gameId;
  // The game's program in "Contents/MacOS" of its bundle.
  CStringW m_bundlePath;
  bool m_isStrategyGuide = false;
};

// Carries the end of a game from its launch thread to the main thread.
class CGameEndedTask : public CGamePlayTask {
 public:
  void Init(int id, const wchar_t* wrapId, bool launchFailed, bool isStrategyGuide);
  HRESULT Execute() override;

 private:
  CStringW m_wrapId;
  bool m_launchFailed = false;
  bool m_isStrategyGuide = false;
};

class CGamePlayManager : public CTaskManager,
                         public ISingletonPattern<CGamePlayManager>,
                         public IGamePlayServices {
 public:
  CGamePlayManager() = default;
  ~CGamePlayManager() override;

  // Registers the singleton (E_FAIL at once when one is registered), routes
  // the payloads to the handlers below and starts the worker; on success it
  // is the catalogue's game-play manager until Shutdown. The handler is not
  // used. The worker's start result.
  virtual HRESULT Init(MessageHandler* handler);
  // Asks the running task to stop (a no-op); 0. Started games run on.
  HRESULT Shutdown() override;

  // A launch message goes to HandleLaunchGame, a running-game request to
  // HandleGameRunningRequest; any other message is logged and gives 0.
  HRESULT HandleMessage(CIPCMessage* message) override;
  // Queues a launch task with a copy of the message. E_INVALIDARG for null,
  // E_OUTOFMEMORY without a task; else the queue's result.
  HRESULT HandleLaunchGame(CLaunchGameMessage* message);
  // Queues the end of a game (any thread). E_INVALIDARG for a null wrap id,
  // E_OUTOFMEMORY without a task; else the queue's result.
  HRESULT HandleGameEnded(const wchar_t* wrapId, bool launchFailed, bool isStrategyGuide);
  // Answers the request with the running game's and guide's wrap ids through
  // the client core. E_INVALIDARG for null; else the result of building the
  // answer.
  HRESULT HandleGameRunningRequest(CRequestRunningGameIdMessage* request);
  void GetRunningGameIds(CStringW& gameId, CStringW& guideId) override;

  bool OnTaskStart(IThreadsafeMessagePayload* payload) override;
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override;
  // A refused launch (809 or 813) goes to the client core as an error; false
  // for a payload of another kind.
  bool OnGameLaunchError(IThreadsafeMessagePayload* payload) override;
  // Clears the running state of the ended game or guide; a failed launch
  // goes to the client core as error 814, the end of a legacy game as a
  // legacy-game-ended notice.
  bool OnGameEnded(IThreadsafeMessagePayload* payload) override;

  // The running-game state as it is now (tests and diagnostics).
  struct RunningCounts {
    int games = 0;
    int guides = 0;
  };
  static RunningCounts GetRunningCounts();

 private:
  std::atomic<int> m_taskCount{0};  // the last task id handed out
};

}  // namespace qor
