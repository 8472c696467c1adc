/*
 * Hands out reference-counted handles on the stored trees, keeps them in one list and counts the
 * open references of the counted types. Opening looks for a listed handle or adds one, then takes
 * a reference for the caller. Deleting first unlists and detaches the handles concerned and then
 * removes the stored data, so no listed handle it matched stays attached to what is removed.
 * Methods that hold the lock call others that take it again, so the lock has to allow re-entry by
 * its own thread.
 */
#include "storage/persistence_manager.h"

#include <algorithm>

#include "core/log.h"
#include "storage/qx_persistence.h"

namespace qor {
namespace {

using Guard = std::lock_guard<PersistenceLock>;

}  // namespace

CPersistenceManager::CPersistenceManager() : m_lock(std::make_shared<PersistenceLock>()) {}

CPersistenceManager::~CPersistenceManager() {
  Guard lock(*m_lock);
  // The local vector keeps the handles alive while they are detached with the member list already
  // empty. Being declared after the guard, it is destroyed first, so handles nobody else holds go
  // while the lock is still held.
  const std::vector<PersistentDataHandlePtr> handles = std::move(m_handles);
  m_handles.clear();
  DetachHandles(handles);
}

HRESULT CPersistenceManager::Init() {
  {
    Guard lock(*m_lock);
    m_openCount = 0;
  }
  MigrateGlobalPlistIfNeeded();
  dprintfwFunc(L"entered CPersistenceManager::Init()\n");
  return ISingletonPattern<CPersistenceManager>::Init();
}

HRESULT CPersistenceManager::Shutdown() {
  Guard lock(*m_lock);
  const std::vector<PersistentDataHandlePtr> handles = std::move(m_handles);
  m_handles.clear();
  DetachHandles(handles);
  // Changes made through handles that were never released would otherwise be
  // lost with the process.
  if (m_store != nullptr && m_store->hasPendingSharedChanges()) {
    // Client data stands in for every machine-wide type here, because writing one of them writes
    // the shared file whole.
    SyncPrefs(ePersistentDataType_ClientData);
  }
  return S_OK;
}

QXPersistence& CPersistenceManager::Store() {
  Guard lock(*m_lock);
  // The store is borrowed, not owned, and the pointer is kept from the first call on, so the store
  // must outlive the manager's use of it.
  if (m_store == nullptr) m_store = &QXPersistence::sharedPersistence();
  return *m_store;
}

bool CPersistenceManager::SyncPrefs(ePersistentDataType type) {
  Guard lock(*m_lock);
  if (!IsValidDataType(type)) return false;
  return Store().syncPrefs(type);
}

void CPersistenceManager::ReloadPreferences() {
  Guard lock(*m_lock);
  Store().reloadPrefs();
}

bool CPersistenceManager::DeleteDataHandleImpl(ePersistentDataType type) {
  Guard lock(*m_lock);
  return Store().deleteDataHandleImpl(type);
}

void CPersistenceManager::MigrateGlobalPlistIfNeeded() {
  Guard lock(*m_lock);
  QXPersistence::migrateGlobalPlistIfNeeded();
}

void CPersistenceManager::OnHandleOpened(ePersistentDataType type) {
  Guard lock(*m_lock);
  // The count stops at its limits instead of overflowing here or going negative in OnHandleClosed.
  // It is one number for all counted types: two client-data references and one event-data
  // reference make 3, and IsHandleFree answers true for either type only after all three are
  // closed.
  if (IsCountedDataType(type) && m_openCount < INT32_MAX) ++m_openCount;
}

void CPersistenceManager::OnHandleClosed(ePersistentDataType type) {
  Guard lock(*m_lock);
  if (IsCountedDataType(type) && m_openCount > 0) --m_openCount;
}

bool CPersistenceManager::IsHandleFree(ePersistentDataType type) {
  Guard lock(*m_lock);
  return !IsCountedDataType(type) || m_openCount == 0;
}

std::size_t CPersistenceManager::HandleCount() const {
  Guard lock(*m_lock);
  return m_handles.size();
}

template <class Finder>
PersistentDataHandlePtr CPersistenceManager::FindListedHandle(const Finder& finder) const {
  // Only handles without a parent: a child handle of the type has an empty
  // wrap id too, and handing it out as the type's root would send the
  // caller's values into the child's dictionary.
  const auto found =
      std::find_if(m_handles.begin(), m_handles.end(), [&](const PersistentDataHandlePtr& handle) {
        return handle->GetParentHandle() == nullptr && finder(handle);
      });
  return found == m_handles.end() ? nullptr : *found;
}

PersistentDataHandlePtr CPersistenceManager::OpenDataHandle(ePersistentDataType type,
                                                            bool asciiMode) {
  if (!IsValidDataType(type)) return nullptr;
  Guard lock(*m_lock);
  PersistentDataHandlePtr handle = FindListedHandle(CFindDataHandleByType(type, asciiMode));
  if (!handle) {
    handle = std::make_shared<CPersistentDataHandle>(*this, type, asciiMode);
    m_handles.push_back(handle);
  }
  // Reused or new, the handle gains one reference per call, which the caller has to release.
  handle->AddRef();
  return handle;
}

PersistentDataHandlePtr CPersistenceManager::OpenDataHandle(ePersistentDataType type,
                                                            const CStringW& key, bool asciiMode) {
  if (!IsValidDataType(type)) return nullptr;
  Guard lock(*m_lock);
  PersistentDataHandlePtr handle = FindListedHandle(CFindDataHandleByType(type, key, asciiMode));
  if (!handle) {
    handle = std::make_shared<CPersistentDataHandle>(*this, type, key, asciiMode);
    m_handles.push_back(handle);
  }
  handle->AddRef();
  return handle;
}

PersistentDataHandlePtr CPersistenceManager::OpenChildHandle(const PersistentDataHandlePtr& parent,
                                                             const CStringW& key, bool asciiMode) {
  Guard lock(*m_lock);
  auto handle = std::make_shared<CPersistentDataHandle>(*this, parent, key, asciiMode);
  m_handles.push_back(handle);
  handle->AddRef();
  return handle;
}

template <class Predicate>
void CPersistenceManager::DeleteHandlesWhere(const Predicate& matches) {
  // Copies of the matched handles are collected so that detaching starts only after erase_if has
  // finished; whatever the detaching sets off then finds the list whole.
  std::vector<PersistentDataHandlePtr> deleted;
  std::erase_if(m_handles, [&](const PersistentDataHandlePtr& handle) {
    if (!matches(handle)) return false;
    deleted.push_back(handle);
    return true;
  });
  DetachHandles(deleted);
}

void CPersistenceManager::DetachHandles(const std::vector<PersistentDataHandlePtr>& handles) {
  // The references still held on a deleted handle leave the count, or the
  // shared file would not be written again for the rest of the run.
  for (const PersistentDataHandlePtr& handle : handles) {
    // The handle's own count is only read: with 3 references on it, a shared count of 5 drops to
    // 2. For uncounted types the calls change nothing.
    for (std::int32_t i = 0; i < handle->m_refCount; ++i) OnHandleClosed(handle->GetDataType());
    handle->DetachFromManager();
  }
  // Only once all of them are detached, so that a parent deleted together
  // with its child does not close and write on the way.
  for (const PersistentDataHandlePtr& handle : handles) handle->ReleaseHeldParent();
}

bool CPersistenceManager::DeleteChildHandle(const PersistentDataHandlePtr& parent,
                                            const CStringW& key) {
  if (!parent) return false;
  Guard lock(*m_lock);
  // The finder takes the ASCII mode as part of its match, hence one pass for each mode.
  DeleteHandlesWhere(CFindChildDataHandle(parent.get(), key, true));
  DeleteHandlesWhere(CFindChildDataHandle(parent.get(), key, false));
  // A key that is not there counts as deleted. Otherwise a temporary child handle is opened to
  // remove the node, and its reference is given back once the result is known.
  if (!parent->HasChildHandle(key)) return true;
  const PersistentDataHandlePtr child = OpenChildHandle(parent, key, parent->IsAsciiMode());
  const bool result = child->Delete();
  child->Release();
  return result;
}

bool CPersistenceManager::DeleteDataHandle(ePersistentDataType type) {
  if (!IsValidDataType(type)) return false;
  Guard lock(*m_lock);
  // Unlike FindListedHandle, these passes do not skip handles that have a parent, so matching
  // child handles are deleted too.
  DeleteHandlesWhere(CFindDataHandleByType(type, true));
  DeleteHandlesWhere(CFindDataHandleByType(type, false));
  return DeleteDataHandleImpl(type);
}

bool CPersistenceManager::DeleteDataHandle(ePersistentDataType type, const CStringW& key) {
  if (!IsValidDataType(type)) return false;
  Guard lock(*m_lock);
  DeleteHandlesWhere(CFindDataHandleByType(type, true));
  DeleteHandlesWhere(CFindDataHandleByType(type, false));
  const PersistentDataHandlePtr root = OpenDataHandle(type, false);
  const bool result = DeleteChildHandle(root, key);
  // Child handles never write, so releasing the root is what can save the removal: at once for
  // uncounted types, otherwise only if no other counted reference is open. The result tells about
  // the removal, not the write.
  root->Release();
  return result;
}

}  // namespace qor
