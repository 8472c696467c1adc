// A persistent data handle held for one scope.
//
// Opens a top-level handle of a data type through the registered persistence
// manager and releases it exactly once when the scope ends (or at Release),
// so every open is paired with one release whatever path the caller takes.
// A handle that could not be opened tests false; its operations must not be
// called then.
//
// Used on the thread that made it; the handle itself may be shared across
// threads (persistent_data_handle.h).
#pragma once

#include "storage/persistence_manager.h"

namespace qor {

class ScopedDataHandle {
 public:
  explicit ScopedDataHandle(ePersistentDataType type)
      : m_handle(CPersistenceManager::GetInstance()->OpenDataHandle(type, false)) {}
  ~ScopedDataHandle() { Release(); }
  ScopedDataHandle(const ScopedDataHandle&) = delete;
  ScopedDataHandle& operator=(const ScopedDataHandle&) = delete;

  explicit operator bool() const { return m_handle != nullptr; }
  CPersistentDataHandle* operator->() const { return m_handle.get(); }
  CPersistentDataHandle& operator*() const { return *m_handle; }

  // Drops the reference now; the handle then tests false.
  void Release() {
    if (m_handle) m_handle->Release();
    m_handle.reset();
  }

 private:
  PersistentDataHandlePtr m_handle;
};

}  // namespace qor
