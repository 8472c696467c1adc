#include "core/threads.h"

#include <chrono>
#include <map>
#include <new>
#include <string>

#include "core/win32_compat.h"

namespace qor {

// CCriticalSection ---------------------------------------------------------------

CCriticalSection::~CCriticalSection() = default;

bool CCriticalSection::Initialize() {
  if (!m_lock) {
    m_lock.reset(new (std::nothrow) std::recursive_mutex);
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
  if (lock == nullptr) return;
  while (InterlockedIncrement(lock) != 1) InterlockedDecrement(lock);
}

void ReleaseExclusiveLock(volatile int* lock) {
  if (lock == nullptr) return;
  InterlockedDecrement(lock);
}

// CGameMutex --------------------------------------------------------------------------

namespace {

// Full name -> lock. Entries are never removed, so a lock's address stays valid
// for the rest of the process.
class GameMutexTable {
 public:
  std::recursive_timed_mutex& Get(const std::string& fullName) {
    std::lock_guard guard(m_mutex);
    auto& slot = m_locks[fullName];
    if (!slot) slot = std::make_unique<std::recursive_timed_mutex>();
    return *slot;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<std::recursive_timed_mutex>> m_locks;
};

GameMutexTable& GameMutexes() {
  static GameMutexTable table;
  return table;
}

}  // namespace

CGameMutex::~CGameMutex() {
  ReleaseGameMutex();
}

bool CGameMutex::WaitForGameMutex(const CStringW& name, int timeout) {
  CStringW fullName;
  fullName.Format(L"qorclient.game.%s.mutex", name.GetString());
  std::recursive_timed_mutex& lock = GameMutexes().Get(static_cast<const char*>(fullName));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  if (!lock.try_lock_until(deadline)) return false;
  m_holds.push_back(&lock);
  return true;
}

void CGameMutex::ReleaseGameMutex() {
  for (auto hold = m_holds.rbegin(); hold != m_holds.rend(); ++hold) (*hold)->unlock();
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
  m_started = pthread_create(&m_thread, nullptr, &CThread::ThreadStart, this) == 0;
  m_joinable = m_started;
  return m_started;
}

void CThread::Stop() {
  m_stop.store(true);
  Wait();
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
