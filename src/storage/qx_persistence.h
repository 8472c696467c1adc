// QXPersistence: the one in-memory store of the twelve persistence trees, and
// the two stores on disk it is loaded from and written to.
//
//   - The shared property list, <shared root>/KeldrinGamesCache/Quaxel/
//     <bundle id>.plist: a dictionary from each machine-wide type's top-level
//     key to its tree.
//   - The per-user store, the user's preferences file (platform folders): a
//     dictionary holding the per-user tree under "qor_UserData".
//
// `m_dict` maps top-level keys to trees. After loading it holds whatever the
// shared file's root held, plus the per-user tree. Writing a machine-wide type
// writes every machine-wide tree in one file; writing type 1 writes the
// per-user store. Files are written atomically, 0600 in 0700 folders
// (plist_file.h).
//
// A store file that is present but cannot be used (unreadable, not a property
// list, a root that is no dictionary, a folder) is renamed aside with a
// ".corrupt" suffix and logged when it is found (core/damaged_store.h), so the
// next write never destroys what it held.
//
// One process-wide instance, created and loaded by the first call of
// sharedPersistence and never destroyed (handles on any thread may reach it
// until the process ends). The object has no lock of its own: the persistence
// manager's lock guards it, and everything but sharedPersistence and the path
// functions must be called with that lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_stamp.h"
#include "storage/persistence_types.h"
#include "storage/persistent_value.h"

class QXPersistence {
 public:
  // The process-wide store: created and loaded on the first call.
  static QXPersistence& sharedPersistence();

  // The shared property list's path.
  static std::filesystem::path globalPlistFile();
  // The per-user store's path.
  static std::filesystem::path userPreferencesFile();
  // The older shared file that a first start moves into place:
  // <config home>/<bundle id>.plist, the flat preferences folder without the
  // program's own sub-folder.
  static std::filesystem::path legacyGlobalPlistFile();

  // The one-time move of the older shared file: when it holds a dictionary
  // and the shared file does not, it is copied into place (a corrupt shared
  // file is moved aside first); it is deleted once the shared file holds a
  // dictionary. Failures are silent; the older file survives a failed copy.
  static void migrateGlobalPlistIfNeeded();

  // Creates the store and loads both files (init).
  QXPersistence();
  QXPersistence(const QXPersistence&) = delete;
  QXPersistence& operator=(const QXPersistence&) = delete;

  // Replaces m_dict with what the two stores hold.
  void loadPrefs();
  // Writes one data type's store, or every type's when `first` is -1 (the
  // shared file once, then the per-user store). Stops at the first failure,
  // which is logged; true when everything was written.
  bool syncPrefs(int first);
  // syncPrefs(-1), then loadPrefs().
  void reloadPrefs();
  // Replaces the type's tree with an empty dictionary and writes the type;
  // true whatever the write gave.
  bool deleteDataHandleImpl(qor::ePersistentDataType type);

  // An entry of m_dict (null when absent; valid until m_dict changes), and its
  // replacement.
  const qor::PersistentValue* objectForKey(const std::string& key) const;
  void setObject(qor::PersistentValue value, const std::string& key);

  // m_dict itself, for the handles that create and remove type roots.
  qor::PersistentDictionary& dictionary() { return *m_dict; }

  // Records that a tree of the type changed in memory; the change stays
  // pending until its store file is next written.
  void noteChanged(qor::ePersistentDataType type);
  bool hasPendingSharedChanges() const { return m_sharedFile.pending; }

 private:
  // A store file as this store last left it. Writing a file that still is
  // exactly what this store last wrote there, with nothing changed in
  // memory since, would put the same bytes in place again: that write is
  // left out.
  struct StoreFile {
    bool pending = false;                   // changed in memory since the last write
    std::optional<qor::FileStamp> written;  // the file this store last wrote
    bool UpToDate(const std::filesystem::path& path) const;
    void Loaded();
    void Wrote(const std::filesystem::path& path);
  };

  bool writeGlobalPlist();
  bool writeUserPreferences();

  qor::PersistentDictionaryPtr m_dict;
  StoreFile m_sharedFile;
  StoreFile m_userFile;
};
