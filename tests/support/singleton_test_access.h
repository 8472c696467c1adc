// Lets a test clear a singleton registration, so each test can register its
// own instance. Only tests include this.
#pragma once

#include "core/singleton.h"

namespace qor::testing {

template <class T>
struct SingletonTestAccess {
  static void Reset() { ISingletonPattern<T>::ms_pInstance.store(nullptr); }
  // Makes `instance` the registered one without its start-up.
  static void Register(T* instance) { ISingletonPattern<T>::ms_pInstance.store(instance); }
};

// Clears the registration of T when the test's scope ends.
template <class T>
class ScopedSingletonReset {
 public:
  ScopedSingletonReset() { SingletonTestAccess<T>::Reset(); }
  ~ScopedSingletonReset() { SingletonTestAccess<T>::Reset(); }
  ScopedSingletonReset(const ScopedSingletonReset&) = delete;
  ScopedSingletonReset& operator=(const ScopedSingletonReset&) = delete;
};

}  // namespace qor::testing
