// Persistent data handles: open nodes of the persistence trees.
//
// A handle addresses one dictionary of a tree in one of three forms:
//   - top-level: the root of its data type's tree;
//   - keyed: the dictionary under a wrap id in the type's root (a game
//     record, for example); it never creates the type's root;
//   - child: the dictionary under a key in its parent handle's node.
// Through it callers read and write typed values (texts, numbers, booleans,
// binary blobs, time stamps), list value and child names, and delete values or
// the whole node.
//
// Two counts govern a handle. The reference count (AddRef/Release) opens the
// node at the first reference and closes it at the last; closing a top-level
// or keyed handle writes its data type when the manager's write rule allows
// it, and a child handle holds one reference on its parent while it is open.
// Memory is a separate matter: the persistence manager hands handles out as
// std::shared_ptr and keeps them listed, so a handle lives as long as the list
// or any caller holds it. When the manager deletes a handle (its node or type
// was deleted, or the manager shut down) the handle is detached: it leaves the
// list, its outstanding references leave the manager's write count, it drops
// its node and releases the reference it held on its parent. A detached handle
// stays valid for whoever still holds it: reads fail, writes reach nothing,
// Release only counts down, and it is freed with its last holder.
//
// Callers pair every reference they get (OpenDataHandle, OpenChildHandle,
// AddRef) with one Release, and never construct handles themselves.
//
// Thread safety: every operation takes the manager's lock (shared with its
// handles and outliving the manager), so handles may be used from the main
// thread and from worker threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/time.h"
#include "storage/persistence_types.h"
#include "storage/persistent_value.h"

namespace qor {

class CPersistenceManager;
class CPersistentDataHandle;

using PersistentDataHandlePtr = std::shared_ptr<CPersistentDataHandle>;
// The manager's lock: recursive, because a handle that closes writes through
// the manager and a child that closes releases its parent.
using PersistenceLock = std::recursive_mutex;

class IPersistentDataHandle {
 public:
  virtual ~IPersistentDataHandle();
  IPersistentDataHandle(const IPersistentDataHandle&) = delete;
  IPersistentDataHandle& operator=(const IPersistentDataHandle&) = delete;

  ePersistentDataType GetDataType() const { return m_dataType; }
  bool IsAsciiMode() const { return m_asciiMode; }
  const CStringW& GetWrapId() const { return m_wrapId; }
  const CStringW& GetKeyName() const { return m_keyName; }
  // Borrowed: the child owns a share of its parent for as long as it lives.
  CPersistentDataHandle* GetParentHandle() const { return m_parent.get(); }
  bool IsOpen() const;

  // Adds a reference (opening the node at the first one); returns the count.
  int AddRef();
  // Drops a reference when there is one; at a count of 0 (also when it
  // already was 0) the handle closes. Returns the count after the release.
  int Release();

  virtual bool GetTimeStamp(const CStringW& key, CQORTimeStamp& out, bool logMissing) const = 0;
  virtual bool SetTimeStamp(const CStringW& key, const CQORTimeStamp& value) = 0;
  virtual bool GetStringValue(const CStringW& key, CStringW& out, bool logMissing) const = 0;
  virtual bool SetStringValue(const CStringW& key, const CStringW& value) = 0;
  virtual bool GetStringValue(const CStringA& key, CStringA& out, bool logMissing) const = 0;
  virtual bool SetStringValue(const CStringA& key, const CStringA& value) = 0;
  virtual bool GetNumericValue(const CStringW& key, unsigned long& out, bool logMissing) const = 0;
  virtual bool SetNumericValue(const CStringW& key, unsigned long value) = 0;
  virtual bool GetNumericValue(const CStringW& key, int& out, bool logMissing) const = 0;
  virtual bool SetNumericValue(const CStringW& key, int value) = 0;
  virtual bool GetNumericValue(const CStringW& key, unsigned int& out, bool logMissing) const = 0;
  virtual bool SetNumericValue(const CStringW& key, unsigned int value) = 0;
  virtual bool GetBooleanValue(const CStringW& key, bool& out, bool logMissing) const = 0;
  virtual bool SetBooleanValue(const CStringW& key, bool value) = 0;
  virtual bool GetBinaryValue(const CStringW& key, unsigned char* buffer, unsigned long size,
                              unsigned long* copied, bool logMissing) const = 0;
  virtual bool SetBinaryValue(const CStringW& key, const unsigned char* data,
                              unsigned int length) = 0;
  virtual bool DeleteValue(const CStringW& key) = 0;
  virtual bool DeleteValue(const CStringA& key) = 0;
  virtual bool HandleAlreadyExisted() const = 0;
  virtual void GetChildHandleNames(std::vector<CStringW>& names) = 0;
  virtual bool HasChildHandle(const CStringW& name);
  virtual void GetValueNames(std::vector<CStringW>& names) = 0;
  virtual bool Delete() = 0;
  virtual bool Open() = 0;
  virtual bool Close();

 protected:
  IPersistentDataHandle(CPersistenceManager& manager, ePersistentDataType type, bool asciiMode,
                        const CStringW& wrapId, const CStringW& keyName,
                        PersistentDataHandlePtr parent);

  std::int32_t m_refCount = 0;
  const ePersistentDataType m_dataType;
  const bool m_asciiMode;
  const CStringW m_wrapId;
  const CStringW m_keyName;
  const PersistentDataHandlePtr m_parent;
  // The handle lock: the manager's lock, shared so it outlives the manager.
  const std::shared_ptr<PersistenceLock> m_lock;
  // The manager that lists this handle; null once the handle is detached.
  CPersistenceManager* m_manager;
};

class CPersistentDataHandle : public IPersistentDataHandle {
 public:
  // Top-level: the root of the type's tree.
  CPersistentDataHandle(CPersistenceManager& manager, ePersistentDataType type, bool asciiMode);
  // Keyed: the dictionary under `wrapId` in the type's root.
  CPersistentDataHandle(CPersistenceManager& manager, ePersistentDataType type,
                        const CStringW& wrapId, bool asciiMode);
  // Child: the dictionary under `key` in the parent's node; the parent's type.
  // A null parent is a programming error and stops the program.
  CPersistentDataHandle(CPersistenceManager& manager, PersistentDataHandlePtr parent,
                        const CStringW& key, bool asciiMode);
  ~CPersistentDataHandle() override;

  bool GetTimeStamp(const CStringW& key, CQORTimeStamp& out, bool logMissing) const override;
  bool SetTimeStamp(const CStringW& key, const CQORTimeStamp& value) override;
  bool GetStringValue(const CStringW& key, CStringW& out, bool logMissing) const override;
  bool SetStringValue(const CStringW& key, const CStringW& value) override;
  bool GetStringValue(const CStringA& key, CStringA& out, bool logMissing) const override;
  bool SetStringValue(const CStringA& key, const CStringA& value) override;
  bool GetNumericValue(const CStringW& key, unsigned long& out, bool logMissing) const override;
  bool SetNumericValue(const CStringW& key, unsigned long value) override;
  bool GetNumericValue(const CStringW& key, int& out, bool logMissing) const override;
  bool SetNumericValue(const CStringW& key, int value) override;
  bool GetNumericValue(const CStringW& key, unsigned int& out, bool logMissing) const override;
  bool SetNumericValue(const CStringW& key, unsigned int value) override;
  bool GetBooleanValue(const CStringW& key, bool& out, bool logMissing) const override;
  bool SetBooleanValue(const CStringW& key, bool value) override;
  bool GetBinaryValue(const CStringW& key, unsigned char* buffer, unsigned long size,
                      unsigned long* copied, bool logMissing) const override;
  bool SetBinaryValue(const CStringW& key, const unsigned char* data, unsigned int length) override;
  bool DeleteValue(const CStringW& key) override;
  bool DeleteValue(const CStringA& key) override;
  bool HandleAlreadyExisted() const override;
  void GetChildHandleNames(std::vector<CStringW>& names) override;
  void GetValueNames(std::vector<CStringW>& names) override;
  bool Delete() override;
  bool Open() override;
  bool Close() override;

  // True once the manager has deleted this handle (see the header comment).
  bool IsDetached() const;

 private:
  friend class CPersistenceManager;

  // Where the node lives: the dictionary that holds it (null when there is
  // none) and its key there.
  struct Location {
    PersistentDictionary* container = nullptr;
    std::string key;
  };

  // Finds the node's container and key, creating the node when asked and
  // allowed; returns whether the node existed before.
  bool FindParentAndKey(bool create, Location& where);
  // The value under the key in the node, or null.
  const PersistentValue* Lookup(const CStringW& key) const;
  // Stores the value in the node; false when there is no node.
  bool Store(const CStringW& key, PersistentValue value);
  // Tells the store that this handle's tree changed.
  void NoteChanged();

  // Called by the manager with its lock held: leave the manager, drop the
  // node, and (in a second pass, once every handle deleted together is
  // detached) release the reference held on the parent.
  void DetachFromManager();
  void ReleaseHeldParent();

  PersistentDictionaryPtr m_node;  // the addressed dictionary while open
  bool m_existed = false;          // whether the node was there before the last Open
  bool m_holdsParent = false;      // whether this child holds a reference on its parent
};

// Finds handles in the manager's list.
class CFindDataHandleByType {
 public:
  // Without a wrap id it matches top-level handles and the type's child
  // handles (their wrap id is empty too).
  CFindDataHandleByType(ePersistentDataType type, bool asciiMode);
  CFindDataHandleByType(ePersistentDataType type, const CStringW& wrapId, bool asciiMode);
  bool operator()(const PersistentDataHandlePtr& handle) const;

 private:
  ePersistentDataType m_type;
  CStringW m_wrapId;
  bool m_asciiMode;
};

class CFindChildDataHandle {
 public:
  CFindChildDataHandle(const IPersistentDataHandle* parent, const CStringW& key, bool asciiMode);
  bool operator()(const PersistentDataHandlePtr& handle) const;

 private:
  const IPersistentDataHandle* m_parent;
  CStringW m_key;
  bool m_asciiMode;
};

}  // namespace qor
