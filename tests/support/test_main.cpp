// Entry of every test executable: runs the tests with HOME and the XDG
// folders pointed into a fresh temporary folder, removed afterwards, so no test
// reads or writes the real home of whoever runs them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/folders.h"
#include "support/test_home.h"

namespace qor::test {
namespace {
std::filesystem::path g_home;
}

const std::filesystem::path& TestHome() {
  return g_home;
}

std::filesystem::path BesideTestProgram(const std::string& name) {
  return platform::ExecutablePath().parent_path() / name;
}

}  // namespace qor::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests fork and re-run this binary; the "threadsafe" style stays
  // correct when the tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  std::string pattern = (std::filesystem::temp_directory_path() / "quaxel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  namespace fs = std::filesystem;
  const fs::path home = pattern;
  qor::test::g_home = home;
  const struct {
    const char* name;
    fs::path path;
  } folders[] = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / ".local/share"},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_RUNTIME_DIR", home / "run"},
  };
  for (const auto& folder : folders) {
    fs::create_directories(folder.path);
    setenv(folder.name, folder.path.c_str(), 1);
  }
  fs::permissions(home / "run", fs::perms::owner_all);

  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return result;
}
