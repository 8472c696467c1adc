/*
 * Turns a resolve request into a queued task and the task's completion message into a
 * BaseURLResolved call on the game. The task carries the data both ways: game id and manifest in,
 * addresses and result out.
 */
#include "net/url_resolver_manager.h"

#include <memory>
#include <new>

#include "net/game_db_services.h"
#include "net/url_resolver_task.h"

namespace qor {
namespace {

constexpr char kWorkerName[] = "URLResolverManager";

}  // namespace

HRESULT CURLResolverManager::Init() {
  // Registers first, so a second instance fails before it starts a worker.
  if (FAILED(ISingletonPattern<CURLResolverManager>::Init())) return E_FAIL;
  RegisterHandlerFunc(eThreadsafeMessageTaskComplete, &CURLResolverManager::OnTaskComplete);
  return CTaskManager::Init(kWorkerName);
}

HRESULT CURLResolverManager::ResolveURL(const CStringW& gameId, const CStringW& manifestXml) {
  // Null when memory runs out, so the caller gets E_OUTOFMEMORY instead of an
  // unwinding.
  std::unique_ptr<CURLResolverTask> task(new (std::nothrow) CURLResolverTask());
  if (!task) return E_OUTOFMEMORY;
  if (const HRESULT result = task->Init(++m_taskCounter, gameId, manifestXml); FAILED(result)) {
    return result;
  }
  // PushTask takes the pointer, so the receiver has to be registered before it.
  task->RegisterReceiver(this);
  return PushTask(std::move(task));
}

bool CURLResolverManager::OnTaskComplete(IThreadsafeMessagePayload* payload) {
  if (payload == nullptr) return true;
  auto* task = dynamic_cast<CURLResolverTask*>(payload->GetTask());
  if (task == nullptr) {
    payload->ClearTask();  // a task of another kind is still ours to free
    return true;
  }
  IGameDBServices* gameDB = GetGameDBServices();
  if (IGameEntryServices* game = gameDB ? gameDB->FindGame(task->GetGameId()) : nullptr) {
    game->BaseURLResolved(task->GetGameId(), task->GetBaseURL(), task->GetURLList(),
                          task->GetManifest(), task->GetResult());
  }
  // The getters above return references into the task, so it is freed after the game has been
  // called, for failed results too.
  payload->ClearTask();
  return true;
}

}  // namespace qor
