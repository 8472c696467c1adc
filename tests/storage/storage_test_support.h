// Helpers shared by the storage tests: a private set of XDG folders per test,
// and small file utilities.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/scoped_env.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor::test {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME and XDG_CONFIG_HOME at fresh folders named after the
// running test, so no test sees another's stores.
class ScopedStoreFolders {
 public:
  ScopedStoreFolders()
      : m_root(Fresh(TestHome() / "storage" /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        m_data("XDG_DATA_HOME", (m_root / "share").c_str()),
        m_config("XDG_CONFIG_HOME", (m_root / "config").c_str()) {}

  const fs::path& Root() const { return m_root; }

 private:
  static fs::path Fresh(const fs::path& path) {
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
  }

  fs::path m_root;
  ScopedEnv m_data;
  ScopedEnv m_config;
};

inline mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The names in a folder, sorted.
inline std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qor::test
