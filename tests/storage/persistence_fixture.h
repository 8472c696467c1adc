// A running persistence manager over private store files, with a way to
// restart it as a new run of the program would, and a counter of the writes
// each store receives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "storage/persistence_manager.h"
#include "storage/persistence_test_hooks.h"
#include "storage/plist_file.h"
#include "storage/plist_file_test_hooks.h"
#include "storage/qx_persistence.h"
#include "storage_test_support.h"
#include "support/singleton_test_access.h"

namespace qor::test {

// Counts the completed writes of the shared file and of the per-user store
// while it is in scope.
class ScopedWriteCounter {
 public:
  ScopedWriteCounter() {
    s_shared = 0;
    s_user = 0;
    m_previous = testing::SetPlistWriteHookForTesting(Count);
  }
  ~ScopedWriteCounter() { testing::SetPlistWriteHookForTesting(m_previous); }
  ScopedWriteCounter(const ScopedWriteCounter&) = delete;
  ScopedWriteCounter& operator=(const ScopedWriteCounter&) = delete;

  int Shared() const { return s_shared; }
  int User() const { return s_user; }

 private:
  static bool Count(const std::filesystem::path& target, testing::PlistWriteStep step) {
    if (step != testing::PlistWriteStep::kRename) return false;
    if (target == QXPersistence::globalPlistFile()) ++s_shared;
    if (target == QXPersistence::userPreferencesFile()) ++s_user;
    return false;
  }

  static inline std::atomic<int> s_shared{0};
  static inline std::atomic<int> s_user{0};
  testing::PlistWriteHook m_previous = nullptr;
};

class PersistenceTest : public ::testing::Test {
 protected:
  PersistenceTest() {
    testing::ResetSharedPersistenceForTesting();
    Start();
  }
  ~PersistenceTest() override {
    Stop();
    testing::ResetSharedPersistenceForTesting();
  }

  // Shuts the manager down and starts a new one over a freshly loaded store.
  void Restart() {
    Stop();
    testing::ResetSharedPersistenceForTesting();
    Start();
  }

  CPersistenceManager& Manager() { return *m_manager; }

  static std::filesystem::path SharedFile() { return QXPersistence::globalPlistFile(); }
  static std::filesystem::path UserFile() { return QXPersistence::userPreferencesFile(); }

  // The root dictionary of a store file as it is on disk now (null when none).
  static PersistentDictionaryPtr OnDisk(const std::filesystem::path& path) {
    return ReadPlistFile(path).dictionary;
  }
  // The tree of a data type in a store file (null when absent).
  static PersistentDictionaryPtr TreeOnDisk(const std::filesystem::path& path,
                                            ePersistentDataType type) {
    const PersistentDictionaryPtr root = OnDisk(path);
    const PersistentValue* tree = root ? root->Find(gKeysForDataTypes[type]) : nullptr;
    return tree ? tree->AsDictionary() : nullptr;
  }

  ScopedStoreFolders m_folders;

 private:
  void Start() {
    testing::SingletonTestAccess<CPersistenceManager>::Reset();
    m_manager = std::make_unique<CPersistenceManager>();
    ASSERT_EQ(m_manager->Init(), S_OK);
  }
  void Stop() {
    if (m_manager) m_manager->Shutdown();
    m_manager.reset();
    testing::SingletonTestAccess<CPersistenceManager>::Reset();
  }

  std::unique_ptr<CPersistenceManager> m_manager;
};

}  // namespace qor::test
