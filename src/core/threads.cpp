/*
 * Backs three kinds of lock and a POSIX thread wrapper. A named wait builds the full name, fetches
 * that name's GameLock from the process-wide table and blocks on the lock itself, so the table's
 * mutex is held only for the lookup. Successful waits are recorded in m_holds, which the release
 * walks to undo them. A thread passes from Run through ThreadStart to the caller's function, until
 * Stop or Wait joins it.
 */
#include "core/threads.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <new>
#include <string>
#include <thread>

#include "core/win32_compat.h"

namespace qor {

// CCriticalSection ---------------------------------------------------------------

CCriticalSection::~CCriticalSection() = default;

bool CCriticalSection::Initialize() {
  if (!m_lock) {
    m_lock.reset(new (std::nothrow) std::recursive_mutex);
    // A failed allocation leaves this false, so Lock and Unlock stay inert and a later call tries
    // again.
    m_initialized = m_lock != nullptr;
  }
  return m_initialized;
}

void CCriticalSection::Lock() {
  if (m_initialized) m_lock->lock();
}

void CCriticalSection::Unlock() {
  if (m_initialized) m_lock->unlock();
}

// Spin lock --------------------------------------------------------------------------

void AcquireExclusiveLock(volatile int* lock) {
  // Only the caller that raises the count from 0 to 1 gets in. With the lock held, a waiter reads
  // 2, puts the count back to 1 and retries.
  if (lock == nullptr) return;
  while (InterlockedIncrement(lock) != 1) InterlockedDecrement(lock);
}

void ReleaseExclusiveLock(volatile int* lock) {
  if (lock == nullptr) return;
  // Subtracts rather than storing 0, because a waiter's increment may be pending: 2 becomes 1, and
  // its own decrement then gives 0.
  InterlockedDecrement(lock);
}

// CGameMutex --------------------------------------------------------------------------

// Re-entrant for the thread that holds it, with a deadline for the others.
// Built on a mutex and a condition variable rather than a timed mutex, whose
// clock-based wait the thread sanitizer cannot follow.
class GameLock {
 public:
  bool LockUntil(std::chrono::steady_clock::time_point deadline);
  // Only the holder's thread releases a hold.
  void Unlock();

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::thread::id m_owner;
  int m_depth = 0;
};

namespace {

// Full name -> lock. Entries are never removed, so a lock's address stays valid
// for the rest of the process.
class GameMutexTable {
 public:
  GameLock& Get(const std::string& fullName) {
    std::lock_guard guard(m_mutex);
    auto& slot = m_locks[fullName];
    if (!slot) slot = std::make_unique<GameLock>();
    return *slot;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<GameLock>> m_locks;
};

GameMutexTable& GameMutexes() {
  static GameMutexTable table;
  return table;
}

}  // namespace

bool GameLock::LockUntil(std::chrono::steady_clock::time_point deadline) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(m_mutex);
  // The holder never waits for itself: a second take raises the depth to 2, and two Unlocks are
  // then needed.
  if (m_depth > 0 && m_owner == self) {
    ++m_depth;
    return true;
  }
  // The condition is tested before any waiting, so a free lock is taken even when the deadline has
  // passed.
  if (!m_released.wait_until(guard, deadline, [&] { return m_depth == 0; })) return false;
  m_owner = self;
  m_depth = 1;
  return true;
}

void GameLock::Unlock() {
  std::lock_guard guard(m_mutex);
  if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;
  if (--m_depth == 0) {
    m_owner = {};
    m_released.notify_one();
  }
}

CGameMutex::~CGameMutex() {
  ReleaseGameMutex();
}

bool CGameMutex::WaitForGameMutex(const CStringW& name, int timeout) {
  CStringW fullName;
  fullName.Format(L"qorclient.game.%s.mutex", name.GetString());
  GameLock& lock = GameMutexes().Get(static_cast<const char*>(fullName));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  if (!lock.LockUntil(deadline)) return false;
  m_holds.push_back(&lock);
  return true;
}

void CGameMutex::ReleaseGameMutex() {
  for (auto hold = m_holds.rbegin(); hold != m_holds.rend(); ++hold) (*hold)->Unlock();
  m_holds.clear();
}

// CThread ------------------------------------------------------------------------------

CThread::~CThread() {
  if (m_joinable) Stop();
}

bool CThread::Run(unsigned int (*function)(void*), void* argument) {
  if (m_started) return false;
  m_function = function;
  m_argument = argument;
  // The function and argument are set first because the new thread reads them at once. A failed
  // creation leaves m_started false, so Run may be tried again.
  m_started = pthread_create(&m_thread, nullptr, &CThread::ThreadStart, this) == 0;
  m_joinable = m_started;
  return m_started;
}

void CThread::Stop() {
  m_stop.store(true);
  Wait();
  // Cleared only after the join, so the function cannot miss the request.
  m_stop.store(false);
}

void CThread::Wait() {
  if (!m_joinable) return;
  pthread_join(m_thread, nullptr);
  m_joinable = false;
}

bool CThread::TimeToStop() {
  return m_stop.load();
}

void* CThread::ThreadStart(void* self) {
  auto* thread = static_cast<CThread*>(self);
  thread->m_function(thread->m_argument);
  return nullptr;
}

}  // namespace qor
