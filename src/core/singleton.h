// The process-wide single instance of a manager.
//
// Every manager derives from ISingletonPattern<itself> and registers in its own
// Init; everything else reaches it through GetInstance(). The template never
// creates or deletes an instance: the application core owns the managers for
// the life of the process, and a registration stays until the process ends
// (shutting a manager down does not unregister it).
//
// Init runs on the main thread during start-up, before any worker thread
// exists; GetInstance may then be called from any thread.
#pragma once

#include <atomic>
#include <exception>

#include "core/result_codes.h"

namespace qor {

namespace testing {
template <class T>
struct SingletonTestAccess;  // lets tests clear a registration; not part of the product
}

template <class T>
class ISingletonPattern {
 public:
  ISingletonPattern() = default;
  virtual ~ISingletonPattern() = default;
  ISingletonPattern(const ISingletonPattern&) = delete;
  ISingletonPattern& operator=(const ISingletonPattern&) = delete;

  // Registers this object as the instance of T: E_FAIL when one is already
  // registered (the first stays), else S_OK. An object that is not a T
  // registers null.
  HRESULT Init() {
    T* self = dynamic_cast<T*>(this);
    T* expected = nullptr;
    if (!ms_pInstance.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) {
      return E_FAIL;
    }
    return S_OK;
  }

  // The registered instance, or null before any registration (for callers
  // that may run without the manager, such as a record used on its own).
  static T* FindInstance() { return ms_pInstance.load(std::memory_order_acquire); }

  // The registered instance. Calling it before any registration is a
  // programming error that ends the process at once.
  static T* GetInstance() {
    T* instance = ms_pInstance.load(std::memory_order_acquire);
    if (instance == nullptr) std::terminate();
    return instance;
  }

 private:
  friend struct testing::SingletonTestAccess<T>;

  // One pointer per T across the whole process, however many libraries use it.
  inline static std::atomic<T*> ms_pInstance{nullptr};
};

}  // namespace qor
