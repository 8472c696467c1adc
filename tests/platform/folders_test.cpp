/*
 * Checks how the program's folders follow from HOME and the XDG variables, and how bundled
 * resources are looked up. The first test relies on the environment of the test home, so tests
 * that change a variable do it through ScopedEnv, which puts the old state back at the end of its
 * scope.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::platform;

// Sets an environment variable for the scope of a test, restoring it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    // Null stands for "unset", since setenv needs a real string. The destructor makes the same
    // distinction, so a variable that was absent becomes absent again and not empty.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(FoldersTest, FollowTheTestsXdgFolders) {
  const fs::path home = qor::test::TestHome();
  EXPECT_EQ(HomeDir(), home);
  EXPECT_EQ(SharedRoot(), home / ".local/share");
  EXPECT_EQ(WritableResourcesDir(), home / ".local/share/quaxel/Resources");
  EXPECT_EQ(UserPreferencesFile(), home / ".config/quaxel/com.keldringames.qorclient.exe.plist");
  EXPECT_EQ(SocketDir(), home / "run/quaxel");
  EXPECT_EQ(DefaultInstallDir(), home / "Applications");
}

TEST(FoldersTest, UnsetEmptyOrRelativeVariablesFallBackToHome) {
  const fs::path home = qor::test::TestHome();
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv data("XDG_DATA_HOME", value);
    ScopedEnv config("XDG_CONFIG_HOME", value);
    ScopedEnv cache("XDG_CACHE_HOME", value);
    ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(DataHome(), home / ".local/share");
    EXPECT_EQ(ConfigHome(), home / ".config");
    EXPECT_EQ(CacheHome(), home / ".cache");
    // The runtime folder has no fallback below home. The user id keeps users apart in the shared
    // /tmp: user 1000 gets /tmp/quaxel-1000.
    EXPECT_EQ(SocketDir(), fs::path("/tmp") / ("quaxel-" + std::to_string(getuid())));
  }
}

TEST(FoldersTest, ExecutableAndResources) {
  // This ties the test to the name of its program, so renaming the build target breaks it.
  EXPECT_EQ(ExecutablePath().filename(), "platform_tests");
  // A build-folder run reads the resources of the source tree.
  EXPECT_EQ(ResourcesDir().filename(), "resources");
}

TEST(FoldersTest, BundleResourcesAreFoundByNameAndType) {
  EXPECT_EQ(FindBundleResource("config", "xml"), ResourcesDir() / "config.xml");
  EXPECT_TRUE(FindBundleResource("no-such-resource", "xml").empty());
  // Only plain names: nothing outside the resources folder is reached.
  EXPECT_TRUE(FindBundleResource("../resources/config", "xml").empty());
  EXPECT_TRUE(FindBundleResource("", "xml").empty());
}

}  // namespace
