#include "storage/qx_persistence.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>

#include "core/cstring.h"
#include "core/damaged_store.h"
#include "core/folder_layout.h"
#include "core/log.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "storage/persistence_test_hooks.h"
#include "storage/plist_file.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
using qor::PersistentDictionary;
using qor::PersistentDictionaryPtr;
using qor::PlistReadStatus;

// Created by the first sharedPersistence and intentionally never freed: it
// must outlive every thread that may still reach it while the process ends.
std::mutex g_sharedMutex;
QXPersistence* g_shared = nullptr;

std::string PlistFileName() {
  return std::string(qor::build::kBundleId) + ".plist";
}

// What is wrong with a store file that is there but cannot be used.
const wchar_t* Problem(PlistReadStatus status) {
  switch (status) {
    case PlistReadStatus::kUnreadable:
      return L"not a readable file";
    case PlistReadStatus::kUnparsable:
      return L"not a property list";
    case PlistReadStatus::kNotDictionary:
      return L"not a dictionary";
    case PlistReadStatus::kMissing:
    case PlistReadStatus::kDictionary:
      break;
  }
  return L"unusable";
}

// A store file's root dictionary, or null when there is none to use. A file
// that is there but unusable is moved aside; a parse error of the shared file
// is logged as such.
PersistentDictionaryPtr LoadStoreFile(const fs::path& path, bool logParseError) {
  // A write cut short by the end of its process leaves its temporary file.
  qor::RemoveInterruptedWrites(path);
  qor::PlistReadResult result = qor::ReadPlistFile(path);
  switch (result.status) {
    case PlistReadStatus::kDictionary:
      return result.dictionary;
    case PlistReadStatus::kMissing:
      return nullptr;
    case PlistReadStatus::kUnparsable:
      if (logParseError) {
        qor::LogQorErrorString(L"loadPrefs:  Failed to de-serialize plist from data.  Error: %s",
                               L"The data is not a property list in XML or binary form.");
      }
      break;
    case PlistReadStatus::kUnreadable:
    case PlistReadStatus::kNotDictionary:
      break;
  }
  // Renamed aside, so that no later write replaces it.
  qor::SetAsideDamagedStore(path, Problem(result.status));
  return nullptr;
}

}  // namespace

QXPersistence& QXPersistence::sharedPersistence() {
  std::lock_guard lock(g_sharedMutex);
  if (g_shared == nullptr) g_shared = new QXPersistence();
  return *g_shared;
}

fs::path QXPersistence::globalPlistFile() {
  return qor::platform::SharedRoot() / CStringA(qor::c_COMMON_PATH_BASEDIRECTORY).GetString() /
         CStringA(qor::c_COMMON_PATH_QXCACHEDIRECTORY).GetString() / PlistFileName();
}

fs::path QXPersistence::userPreferencesFile() {
  return qor::platform::UserPreferencesFile();
}

fs::path QXPersistence::legacyGlobalPlistFile() {
  return qor::platform::ConfigHome() / PlistFileName();
}

void QXPersistence::migrateGlobalPlistIfNeeded() {
  const fs::path older = legacyGlobalPlistFile();
  const qor::PlistReadResult old = qor::ReadPlistFile(older);
  if (old.status != PlistReadStatus::kDictionary) return;

  const fs::path shared = globalPlistFile();
  const qor::PlistReadResult current = qor::ReadPlistFile(shared);
  if (current.status != PlistReadStatus::kDictionary) {
    // Whatever sits at the shared path is kept aside, never overwritten; when
    // it cannot be moved the copy waits for the next start.
    if (current.status != PlistReadStatus::kMissing &&
        qor::SetAsideDamagedStore(shared, Problem(current.status)).empty()) {
      return;
    }
    if (!qor::WriteFileAtomically(shared, old.bytes)) return;
  }
  ::unlink(older.c_str());
}

QXPersistence::QXPersistence() : m_dict(PersistentDictionary::Make()) {
  loadPrefs();
}

void QXPersistence::loadPrefs() {
  PersistentDictionaryPtr loaded = LoadStoreFile(globalPlistFile(), true);
  m_dict = loaded ? std::move(loaded) : PersistentDictionary::Make();
  // What the files hold now need not be what this store would write there.
  m_sharedFile.Loaded();
  m_userFile.Loaded();

  PersistentDictionaryPtr user;
  bool userLoaded = false;
  for (int type = 0; type < qor::kPersistentDataTypeCount; ++type) {
    if (qor::BelongsInGlobalPlist(static_cast<qor::ePersistentDataType>(type))) continue;
    if (!userLoaded) {
      user = LoadStoreFile(userPreferencesFile(), false);
      userLoaded = true;
    }
    if (!user) continue;
    const std::string key = qor::gKeysForDataTypes[type];
    if (const qor::PersistentValue* value = user->Find(key)) m_dict->Set(key, *value);
  }
}

bool QXPersistence::syncPrefs(int first) {
  if (first != -1 && !qor::IsValidDataType(first)) return false;
  const int last = first == -1 ? qor::kPersistentDataTypeCount - 1 : first;
  bool sharedWritten = false;
  for (int type = first == -1 ? 0 : first; type <= last; ++type) {
    if (qor::BelongsInGlobalPlist(static_cast<qor::ePersistentDataType>(type))) {
      // Writing one machine-wide type writes them all; once is enough.
      if (sharedWritten) continue;
      if (!writeGlobalPlist()) {
        qor::LogQorErrorString(L"syncPrefs:  Failed to write global plist.  Data type = %d", type);
        return false;
      }
      sharedWritten = true;
    } else if (!writeUserPreferences()) {
      qor::LogQorErrorString(L"syncPrefs:  CFPreferencesSynchronize failed.  Data type = %d", type);
      return false;
    }
  }
  return true;
}

void QXPersistence::reloadPrefs() {
  syncPrefs(-1);
  loadPrefs();
}

bool QXPersistence::deleteDataHandleImpl(qor::ePersistentDataType type) {
  if (!qor::IsValidDataType(type)) return false;
  m_dict->Set(qor::gKeysForDataTypes[type], PersistentDictionary::Make());
  noteChanged(type);
  syncPrefs(type);
  return true;
}

const qor::PersistentValue* QXPersistence::objectForKey(const std::string& key) const {
  return m_dict->Find(key);
}

void QXPersistence::setObject(qor::PersistentValue value, const std::string& key) {
  m_dict->Set(key, std::move(value));
}

void QXPersistence::noteChanged(qor::ePersistentDataType type) {
  if (!qor::IsValidDataType(type)) return;
  (qor::BelongsInGlobalPlist(type) ? m_sharedFile : m_userFile).pending = true;
}

bool QXPersistence::StoreFile::UpToDate(const fs::path& path) const {
  return !pending && written && qor::StampOfFile(path) == written;
}

void QXPersistence::StoreFile::Loaded() {
  pending = false;
  written.reset();
}

void QXPersistence::StoreFile::Wrote(const fs::path& path) {
  pending = false;
  written = qor::StampOfFile(path);
}

bool QXPersistence::writeGlobalPlist() {
  const fs::path path = globalPlistFile();
  if (m_sharedFile.UpToDate(path)) return true;
  // Only the machine-wide types' trees go to the shared file, in type order.
  PersistentDictionary root;
  for (int type = 0; type < qor::kPersistentDataTypeCount; ++type) {
    if (!qor::BelongsInGlobalPlist(static_cast<qor::ePersistentDataType>(type))) continue;
    const std::string key = qor::gKeysForDataTypes[type];
    if (const qor::PersistentValue* tree = m_dict->Find(key)) root.Set(key, *tree);
  }
  if (!qor::WritePlistFile(path, root)) {
    m_sharedFile.written.reset();
    return false;
  }
  m_sharedFile.Wrote(path);
  return true;
}

bool QXPersistence::writeUserPreferences() {
  const fs::path path = userPreferencesFile();
  if (m_userFile.UpToDate(path)) return true;
  // No per-user tree leaves the store without the value.
  PersistentDictionary root;
  const std::string key = qor::gKeysForDataTypes[qor::ePersistentDataType_UserData];
  if (const qor::PersistentValue* tree = m_dict->Find(key)) root.Set(key, *tree);
  if (!qor::WritePlistFile(path, root)) {
    m_userFile.written.reset();
    return false;
  }
  m_userFile.Wrote(path);
  return true;
}

namespace qor::testing {

void ResetSharedPersistenceForTesting() {
  std::lock_guard lock(g_sharedMutex);
  std::unique_ptr<QXPersistence> old(std::exchange(g_shared, nullptr));
}

}  // namespace qor::testing
