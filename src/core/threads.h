// Locks and threads of the core.
//
// CCriticalSection is the re-entrant lock that every manager embeds. It is
// inert until its owner calls Initialize (from its own Init or constructor):
// before that, Lock and Unlock return at once and exclude nothing.
//
// The spin lock (AcquireExclusiveLock / ReleaseExclusiveLock) works on a plain
// int owned by the caller, 0 when free. Waiters spin at full speed, so it only
// guards short updates of a few fields.
//
// CGameMutex takes a named, re-entrant lock that is visible inside this
// process only. The locks live in one process-wide table, created on first use
// and never removed.
//
// CThread runs one function on a POSIX thread. The function polls TimeToStop
// and returns when it is set; Stop sets the flag and joins. A CThread is not
// restarted. Its owner calls Run, Stop and Wait from one thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/cstring.h"

namespace qor {

class ICriticalSection {
 public:
  ICriticalSection() = default;
  virtual ~ICriticalSection() = default;
  ICriticalSection(const ICriticalSection&) = delete;
  ICriticalSection& operator=(const ICriticalSection&) = delete;

  virtual bool Initialize() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  bool m_initialized = false;
};

class CCriticalSection : public ICriticalSection {
 public:
  CCriticalSection() = default;
  ~CCriticalSection() override;

  // Creates the lock on the first call; answers whether it exists.
  bool Initialize() override;
  // Each Lock needs its Unlock; the holder may lock again. Both do nothing
  // until Initialize has succeeded.
  void Lock() override;
  void Unlock() override;

 private:
  std::unique_ptr<std::recursive_mutex> m_lock;
};

// Holds a critical section for the life of a scope.
class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(ICriticalSection& section) : m_section(section) {
    m_section.Lock();
  }
  ~CCriticalSectionLock() { m_section.Unlock(); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  ICriticalSection& m_section;
};

// The spin lock. A null pointer is ignored.
void AcquireExclusiveLock(volatile int* lock);
void ReleaseExclusiveLock(volatile int* lock);

class IGameMutex {
 public:
  virtual ~IGameMutex() = default;
  // Takes the lock "qorclient.game.<name>.mutex", waiting at most `timeout`
  // milliseconds; true when it was taken.
  virtual bool WaitForGameMutex(const CStringW& name, int timeout) = 0;
  virtual void ReleaseGameMutex() = 0;
};

class GameLock;  // one named lock of the process-wide table

// The holds are per thread: the thread that took a lock releases it.
// ReleaseGameMutex (and the destructor) gives back every hold this object
// took, so a repeated wait cannot leave the lock held for good.
class CGameMutex : public IGameMutex {
 public:
  CGameMutex() = default;
  ~CGameMutex() override;
  CGameMutex(const CGameMutex&) = delete;
  CGameMutex& operator=(const CGameMutex&) = delete;

  bool WaitForGameMutex(const CStringW& name, int timeout) override;
  void ReleaseGameMutex() override;

 private:
  std::vector<GameLock*> m_holds;  // not owned: the table owns the locks
};

class IThread {
 public:
  virtual ~IThread() = default;
  virtual bool Run(unsigned int (*function)(void*), void* argument) = 0;
  virtual void Stop() = 0;
  virtual void Wait() = 0;
  virtual bool TimeToStop() = 0;
};

class CThread : public IThread {
 public:
  CThread() = default;
  // Stops a thread that is still running, since its function usually works
  // on the object that owns this one.
  ~CThread() override;
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the thread; true when it was created. Refused once a thread was
  // started.
  bool Run(unsigned int (*function)(void*), void* argument) override;
  // Sets the stop flag, joins the thread, clears the flag.
  void Stop() override;
  // Joins the thread; does nothing when none is running or it was joined.
  void Wait() override;
  // The stop flag; read by the thread's function from its own thread.
  bool TimeToStop() override;

 private:
  static void* ThreadStart(void* self);

  pthread_t m_thread{};
  unsigned int (*m_function)(void*) = nullptr;
  void* m_argument = nullptr;
  std::atomic<bool> m_stop{false};
  bool m_started = false;
  bool m_joinable = false;
};

}  // namespace qor
