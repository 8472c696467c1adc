// One-shot timers in milliseconds, delivered on the main thread to the object
// that armed them.
//
// One process-wide manager, CTimedCallbackManager, keeps the pending timers.
// A timer is named by its receiver and a number that the receiver chooses, the
// two together: receivers pick their numbers independently (the inter-process
// messenger uses its transaction numbers), so the same number armed by two
// receivers makes two timers. Arming a pending timer again replaces it: only
// the new one fires, after the new interval. When a timer fires its record is
// removed first, and then the receiver's OnTimerCallback runs outside the lock,
// so a receiver may arm or kill timers (its own included) from the callback.
//
// Threads: timers are armed, killed and fired on the main thread. The manager
// does not own the receivers: a receiver kills its pending timers before it
// goes away.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "core/result_codes.h"
#include "core/singleton.h"
#include "core/threads.h"
#include "core/threadsafe_message.h"

namespace qor {

namespace platform {
class OneShotTimer;
}

class ITimedCallbackReceiver {
 public:
  virtual void OnTimerCallback(int id) = 0;

 protected:
  ~ITimedCallbackReceiver() = default;
};

class ITimedCallbackManager {
 public:
  ITimedCallbackManager() = default;
  virtual ~ITimedCallbackManager() = default;
  ITimedCallbackManager(const ITimedCallbackManager&) = delete;
  ITimedCallbackManager& operator=(const ITimedCallbackManager&) = delete;

  // Arms (or re-arms) the receiver's timer `id`.
  virtual void SetCallbackTimer(unsigned int id, unsigned int milliseconds,
                                ITimedCallbackReceiver& receiver) = 0;
  // Cancels the receiver's timer `id`; nothing when it is not pending.
  virtual void KillCallbackTimer(unsigned int id, ITimedCallbackReceiver& receiver) = 0;

 protected:
  CCriticalSection m_lock;
};

struct CTimerInfo {
  unsigned int m_id;
  unsigned int m_interval;             // milliseconds
  ITimedCallbackReceiver* m_receiver;  // not owned
};

class CTimedCallbackManager : public ITimedCallbackManager,
                              public CThreadsafeMessageReceiver,
                              public ISingletonPattern<CTimedCallbackManager> {
 public:
  CTimedCallbackManager();
  ~CTimedCallbackManager() override;

  void SetCallbackTimer(unsigned int id, unsigned int milliseconds,
                        ITimedCallbackReceiver& receiver) override;
  void KillCallbackTimer(unsigned int id, ITimedCallbackReceiver& receiver) override;

  // Registers the singleton (E_FAIL when another instance is registered) and
  // publishes the manager's receiver as "TimedCallbackManager": 1 when that
  // worked, 0 when not (neither is a failure).
  virtual HRESULT Init();
  // Drops every pending timer and forgets the receiver's name; S_OK.
  virtual HRESULT Shutdown();

  // A timer fired: forgets it, then calls its receiver. Nothing when the timer
  // is no longer pending.
  void HandleTimer(unsigned int id, ITimedCallbackReceiver& receiver);

 private:
  using Key = std::pair<ITimedCallbackReceiver*, unsigned int>;
  struct Pending {
    CTimerInfo info;
    std::unique_ptr<platform::OneShotTimer> timer;
  };

  std::map<Key, Pending> m_timers;
};

}  // namespace qor
