/*
 * Checks where the program's cache, upgrade, add-on, install, plug-in and resource folders are,
 * which calls create them, and what comes back when that fails. The fixture points XDG_DATA_HOME
 * at a folder named after the test before the body runs, so the cache paths are expected below it.
 * One table of path functions drives both the success and the failure test. The written resources
 * folder is kept for the whole process, so its path may come from the root of an earlier test.
 */
#include "core/folder_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/folders.h"
#include "scoped_env.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/wide_text.h"

namespace {

using qor::test::Wide;

namespace fs = std::filesystem;
using qor::test::ScopedEnv;

// Overload for paths, so expected and returned values compare as the same type. The inner call
// passes a CStringW and therefore reaches the support helper, not this function again.
std::wstring Wide(const fs::path& path) {
  return Wide(CStringW(path.c_str()));
}

// A failed stat gives 0, so a missing folder fails a comparison with 0700 without a separate
// check.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

using PathFunction = std::function<void(CStringW&)>;

// Each row pairs a path function with the folder it must name. The upgrade folder appears twice
// because its flag decides only whether the folder is created, not which path is returned.
const struct {
  const char* name;
  PathFunction function;
  const char* below;  // below the base cache folder
  bool created;
} kCacheFolders[] = {
    {"product cache", qor::GetPath_QXCacheDirectory, "Quaxel", true},
    {"add-ons", qor::GetPath_AddonDirectory, "Quaxel/Addons", true},
    {"named sub-folder", [](CStringW& out) { qor::GetPath_Base_(L"Other", out); }, "Quaxel/Other",
     true},
    {"upgrade, not created", [](CStringW& out) { qor::GetPath_GetUpgradeDirectory(out, false); },
     "Upgrade", false},
    {"upgrade, created", [](CStringW& out) { qor::GetPath_GetUpgradeDirectory(out, true); },
     "Upgrade", true},
    {"persistence", qor::GetPath_PeristanceCacheDirectory, "Persistant", true},
};

// Each test gets its own shared root inside the test home.
class FolderLayoutTest : public ::testing::Test {
 protected:
  // m_sharedRoot must stay declared before m_dataHome: members are initialised in declaration
  // order, and the variable's value is taken from the path.
  FolderLayoutTest()
      : m_sharedRoot(qor::test::TestHome() /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() / "share"),
        m_dataHome("XDG_DATA_HOME", m_sharedRoot.c_str()) {}

  fs::path Base() const { return m_sharedRoot / "KeldrinGamesCache"; }

  const fs::path m_sharedRoot;
  ScopedEnv m_dataHome;
  qor::test::SystemLogCapture m_log;
};

TEST_F(FolderLayoutTest, TheSharedRootAndBaseCacheFolderAreCreatedPrivate) {
  // Starting without even the parent folder proves that all three levels checked below are made by
  // the call.
  ASSERT_FALSE(fs::exists(m_sharedRoot.parent_path()));
  CStringW out;
  qor::GetPath_BaseCacheDirectory(out);
  EXPECT_EQ(Wide(out), Wide(Base()));
  for (const fs::path& folder : {m_sharedRoot.parent_path(), m_sharedRoot, Base()}) {
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  }
}

TEST_F(FolderLayoutTest, CacheFoldersAreComposedAndCreatedOnDemand) {
  for (const auto& folder : kCacheFolders) {
    SCOPED_TRACE(folder.name);
    // Rows share parent folders, so what an earlier row created is removed; otherwise a function
    // that creates nothing could pass.
    fs::remove_all(m_sharedRoot);
    CStringW out(L"sentinel");
    folder.function(out);
    EXPECT_EQ(Wide(out), Wide(Base() / folder.below));
    // The path is returned either way; for "upgrade, not created" the folder must be absent.
    EXPECT_EQ(fs::is_directory(Base() / folder.below), folder.created);
  }
}

TEST_F(FolderLayoutTest, DefaultInstallFolderIsNotCreated) {
  CStringW out;
  qor::GetPath_DefaultGameInstallDirectory(out);
  EXPECT_EQ(Wide(out), Wide(qor::test::TestHome() / "Applications"));
  EXPECT_FALSE(fs::exists(qor::test::TestHome() / "Applications"));
}

// A shared root below a regular file cannot be created (whoever runs the
// test): the base cache folder's output stays as it was, every other output is
// empty rather than a path that does not exist, and nothing is made anywhere.
TEST_F(FolderLayoutTest, AnUncreatableRootLeavesOutputsEmptyOrUntouched) {
  const fs::path blocker = m_sharedRoot.parent_path() / "blocker";
  fs::create_directories(blocker.parent_path());
  std::ofstream(blocker) << "a file, not a folder";
  // This hides the value set by the fixture. It is destroyed at the end of the body, before the
  // fixture's own member, so the two are undone in reverse order.
  ScopedEnv dataHome("XDG_DATA_HOME", (blocker / "share").c_str());

  CStringW base(L"sentinel");
  qor::GetPath_BaseCacheDirectory(base);
  EXPECT_EQ(Wide(base), L"sentinel");
  EXPECT_TRUE(m_log.Contains("CreateDirectoryIfNeeded - createDirectoryAtPath failed! Path=" +
                             (blocker / "share").string() + " Error=\"Not a directory\""));

  for (const auto& folder : kCacheFolders) {
    SCOPED_TRACE(folder.name);
    // If a function appended its part to an empty base, it would end up at the top of the file
    // system, for example "/Quaxel/Addons".
    const fs::path atRoot = fs::path("/") / folder.below;
    // The machine may already have such a folder, so only one that was absent before the call is
    // checked.
    const bool existedAtRoot = fs::exists(atRoot);
    CStringW out(L"sentinel");
    folder.function(out);
    EXPECT_EQ(Wide(out), L"");
    if (!existedAtRoot) {
      EXPECT_FALSE(fs::exists(atRoot));
    }
  }
}

TEST_F(FolderLayoutTest, ABaseCacheFolderThatIsAFileIsReported) {
  fs::create_directories(m_sharedRoot);
  std::ofstream(Base()) << "not a folder";
  CStringW out(L"sentinel");
  qor::GetPath_BaseCacheDirectory(out);
  EXPECT_EQ(Wide(out), L"sentinel");
  EXPECT_TRUE(m_log.Contains("CreateDirectoryIfNeeded - path exists but is not a directory! " +
                             Base().string()));
  // The same failure shows in two ways: the base function leaves "sentinel" in place, while a
  // function that builds on it clears the output.
  qor::GetPath_QXCacheDirectory(out);
  EXPECT_EQ(Wide(out), L"");
}

TEST_F(FolderLayoutTest, TheWrittenResourcesFolderIsMadeOnceAndKept) {
  const fs::path expected = qor::platform::WritableResourcesDir();
  const CStringW& first = qor::GetPath_CommonAppDataDirectory();
  EXPECT_EQ(Wide(first), Wide(expected));
  EXPECT_EQ(ModeOf(expected), 0700u);
  // Equal addresses show that both calls return the same stored object, so callers may hold on to
  // the reference.
  EXPECT_EQ(&qor::GetPath_CommonAppDataDirectory(), &first);
}

TEST_F(FolderLayoutTest, ResourcesFolder) {
  const fs::path resources = qor::platform::ResourcesDir();
  const CStringW& found = qor::GetPath_AppBundleResourcesDirectory();
  // Whether the resources folder exists depends on where the test program runs, so both outcomes
  // are covered: its path, or an empty path and a log message.
  if (fs::is_directory(resources)) {
    EXPECT_EQ(Wide(found), Wide(resources));
  } else {
    EXPECT_EQ(Wide(found), L"");
    EXPECT_TRUE(m_log.Contains(
        "GetPath_AppBundleResourcesDirectory - Failed to get path to main bundle Resources "
        "directory."));
  }
}

// Plug-ins are downloaded at the page's request: their folder is among the
// written resources, never the read-only ones.
TEST_F(FolderLayoutTest, ThePlugInsFolderIsMadeAmongTheWrittenResources) {
  // The written resources folder is found once per process: an earlier test
  // of this program may have found it under its own shared root.
  const std::wstring written = Wide(qor::GetPath_CommonAppDataDirectory());
  // Stopping here matters: with an empty text, "expected" would be the relative path "PlugIns",
  // and remove_all would delete that from the working folder.
  ASSERT_FALSE(written.empty());
  const fs::path expected = fs::path(written) / "PlugIns";
  // Removed first, so that finding the folder afterwards proves this call created it.
  fs::remove_all(expected);
  CStringW plugIns(L"sentinel");
  qor::GetPath_PluginDirectory(plugIns);
  EXPECT_EQ(Wide(plugIns), Wide(expected));
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_NE(expected.parent_path(), qor::platform::ResourcesDir());
}

}  // namespace
