// CPersistenceManager: the system's small durable state, held as typed trees
// in the store object (qx_persistence.h) and reached through persistent data
// handles (persistent_data_handle.h).
//
// The application core creates the manager, initialises it before every other
// manager and shuts it down after them all. Init runs the one-time migration
// of the older shared file; the stores themselves are loaded when the first
// handle opens.
//
// The manager lists every handle it hands out and reuses top-level and keyed
// handles. It keeps the shared open-reference count: every reference added to
// a handle of a counted type raises it and every reference dropped lowers it,
// so it counts the outstanding references over all such handles (a child
// counting once for itself and once for the reference it holds on its
// parent). The write rule: a top-level or keyed handle that closes writes its
// data type when that count is 0; handles of types 1, 6 and 10 write at every
// close; child handles never write. Since writing one machine-wide type writes
// the whole shared file, changes made through several types reach the disk
// together when the last counted reference goes. Shutdown writes whatever
// machine-wide change is still pending, so changes made through a handle that
// was never released are not lost.
//
// ReloadPreferences replaces the trees with what the stores hold; a handle
// that is open across a reload keeps the dictionary it had until it closes,
// and handles opened afterwards address the reloaded trees.
//
// Handles are returned as std::shared_ptr: a caller's copy keeps the handle
// alive even when the manager deletes it (it is then detached, see the
// handle header). Every operation holds the manager's lock, which also guards
// the store object, the trees and the list, so any thread may call them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "storage/persistence_types.h"
#include "storage/persistent_data_handle.h"

class QXPersistence;

namespace qor {

class CPersistenceManager : public ISingletonPattern<CPersistenceManager> {
 public:
  CPersistenceManager();
  // Detaches every handle still listed; writes nothing.
  ~CPersistenceManager() override;

  // Runs the migration, then registers the singleton: S_OK, or E_FAIL when a
  // persistence manager is already registered.
  HRESULT Init();
  // Detaches and unlists every handle, then writes pending machine-wide
  // changes. Returns S_OK.
  HRESULT Shutdown();

  // Writes the data type's store; true on success.
  bool SyncPrefs(ePersistentDataType type);
  // Writes every type, then loads both stores again.
  void ReloadPreferences();
  // Replaces the type's tree with an empty dictionary and writes the type.
  bool DeleteDataHandleImpl(ePersistentDataType type);
  void MigrateGlobalPlistIfNeeded();

  // The shared open-reference count (types 1, 6 and 10 do not take part).
  void OnHandleOpened(ePersistentDataType type);
  void OnHandleClosed(ePersistentDataType type);
  // Whether a top-level handle of the type that has just closed writes now.
  bool IsHandleFree(ePersistentDataType type);

  // A referenced top-level handle of the type (reused when listed); null for
  // a value that is no data type. The caller releases it.
  PersistentDataHandlePtr OpenDataHandle(ePersistentDataType type, bool asciiMode);
  // A referenced keyed handle on the dictionary `key` of the type's root.
  PersistentDataHandlePtr OpenDataHandle(ePersistentDataType type, const CStringW& key,
                                         bool asciiMode);
  // A new referenced child handle on the dictionary `key` of the parent's node;
  // child handles are never reused. A null parent stops the program.
  PersistentDataHandlePtr OpenChildHandle(const PersistentDataHandlePtr& parent,
                                          const CStringW& key, bool asciiMode);
  // Deletes the handles on the parent's child `key` and the child node itself.
  bool DeleteChildHandle(const PersistentDataHandlePtr& parent, const CStringW& key);
  // Deletes the type's top-level and child handles and empties the type.
  bool DeleteDataHandle(ePersistentDataType type);
  // Deletes the same handles and the dictionary `key` of the type's root.
  bool DeleteDataHandle(ePersistentDataType type, const CStringW& key);

  // Reads the value a page path names (see persistence_path_query.h): true
  // with its text and kind, or false with both empty.
  bool GetValueAtPathAsString(std::string path, std::string& value, std::string& kind);

  // The store object, created and loaded on first use. Call with the lock held.
  QXPersistence& Store();
  // The manager's lock, shared with its handles.
  const std::shared_ptr<PersistenceLock>& Lock() const { return m_lock; }

  // The number of listed handles (for diagnostics and tests).
  std::size_t HandleCount() const;

 private:
  // Unlists and detaches every listed handle the predicate matches.
  template <class Predicate>
  void DeleteHandlesWhere(const Predicate& matches);
  void DetachHandles(const std::vector<PersistentDataHandlePtr>& handles);
  // The first listed handle without a parent that the finder matches.
  template <class Finder>
  PersistentDataHandlePtr FindListedHandle(const Finder& finder) const;

  std::vector<PersistentDataHandlePtr> m_handles;
  std::int32_t m_openCount = 0;
  std::shared_ptr<PersistenceLock> m_lock;
  QXPersistence* m_store = nullptr;  // the process-wide store, once asked for
};

}  // namespace qor
