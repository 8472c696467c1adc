/*
 * Keeps a map of pending timers, each record owning the platform timer that will fire it. Arming
 * fills a record, killing erases it, and firing goes through HandleTimer, which erases the record
 * before calling the receiver. The lock guards the map and is released before that call.
 */
#include "core/timed_callback.h"

#include "platform/main_loop.h"
#include "platform/one_shot_timer.h"

namespace qor {

CTimedCallbackManager::CTimedCallbackManager() = default;

CTimedCallbackManager::~CTimedCallbackManager() = default;

HRESULT CTimedCallbackManager::Init() {
  if (FAILED(ISingletonPattern<CTimedCallbackManager>::Init())) return E_FAIL;
  m_lock.Initialize();
  return CThreadsafeMessageReceiver::Init("TimedCallbackManager") ? 1 : 0;
}

HRESULT CTimedCallbackManager::Shutdown() {
  std::map<Key, Pending> dropped;  // their platform timers are cancelled as they go
  {
    // Only the swap happens under the lock; the platform timers are destroyed after it is
    // released.
    CCriticalSectionLock lock(m_lock);
    dropped.swap(m_timers);
  }
  dropped.clear();
  CThreadsafeMessageReceiver::Shutdown();
  return S_OK;
}

void CTimedCallbackManager::SetCallbackTimer(unsigned int id, unsigned int milliseconds,
                                             ITimedCallbackReceiver& receiver) {
  QOR_ASSERT_MAIN_THREAD();
  CCriticalSectionLock lock(m_lock);
  Pending& pending = m_timers[Key(&receiver, id)];
  // Replacing the platform timer cancels the earlier one of this timer.
  pending.info = CTimerInfo{id, milliseconds, &receiver};
  // The callback refers to the receiver without keeping it alive, so the receiver must outlast the
  // pending timer.
  pending.timer = std::make_unique<platform::OneShotTimer>(
      milliseconds, [this, id, &receiver] { HandleTimer(id, receiver); });
}

void CTimedCallbackManager::KillCallbackTimer(unsigned int id, ITimedCallbackReceiver& receiver) {
  QOR_ASSERT_MAIN_THREAD();
  CCriticalSectionLock lock(m_lock);
  m_timers.erase(Key(&receiver, id));
}

void CTimedCallbackManager::HandleTimer(unsigned int id, ITimedCallbackReceiver& receiver) {
  QOR_ASSERT_MAIN_THREAD();
  ITimedCallbackReceiver* target = nullptr;
  {
    CCriticalSectionLock lock(m_lock);
    const auto found = m_timers.find(Key(&receiver, id));
    if (found == m_timers.end()) return;
    // The pointer is copied out because the erase destroys the record that holds it.
    target = found->second.info.m_receiver;
    m_timers.erase(found);
  }
  target->OnTimerCallback(static_cast<int>(id));
}

}  // namespace qor
