// Install folder and volume checks over a private removable-media tree and an
// injected mount list, so no test looks at or writes into the machine's /media.
#include "storage/install_folder_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/scoped_env.h"
#include "persistence_fixture.h"
#include "platform/child_process.h"
#include "platform/mounts.h"
#include "platform/mounts_test_hooks.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::SystemLogCapture;
using test::WriteText;
using Strings = std::vector<std::string>;

// Puts the removable-media folders below `root` and answers the mount list
// with `mounted`, counting how often it is asked.
class ScopedMounts {
 public:
  // The callback captures this object's address and reads its members on each call, so a later Set
  // changes the answer without installing the callback again.
  explicit ScopedMounts(const fs::path& root) {
    testing::SetMediaSystemRootForTesting(root);
    testing::SetMountListSourceForTesting([this] {
      ++m_asked;
      return m_mounted;
    });
  }
  // Both hooks are process-wide. Clearing them keeps later tests from calling into a destroyed
  // object or using this test's folder.
  ~ScopedMounts() {
    testing::SetMountListSourceForTesting(nullptr);
    testing::SetMediaSystemRootForTesting({});
  }
  // A copy would clear the hooks when destroyed, while the original is still in use.
  ScopedMounts(const ScopedMounts&) = delete;
  ScopedMounts& operator=(const ScopedMounts&) = delete;

  void Set(Strings mounted) { m_mounted = std::move(mounted); }
  int Asked() const { return m_asked; }

 private:
  Strings m_mounted;
  int m_asked = 0;
};

class InstallFolderTest : public test::PersistenceTest {
 protected:
  // Members are initialised in the order of their declaration, and the volume path and the mount
  // hooks are built from m_system, so it must stay declared first.
  InstallFolderTest()
      : m_system(m_folders.Root() / "system"),
        m_volume(m_system / "media" / platform::CurrentUserName() / "USB"),
        m_mounts(m_system) {
    // The volume's folder exists in every test. Whether it counts as mounted depends solely on the
    // list given to m_mounts.
    fs::create_directories(m_volume);
  }

  static CStringW Wide(const fs::path& path) { return CStringW(path.c_str()); }

  void StoreGameBasePath(const std::optional<fs::path>& base) {
    auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
    if (base) {
      config->SetStringValue(CStringW(L"GameBasePath"), Wide(*base));
    } else {
      // Deleting the value keeps a folder stored by an earlier table case from leaking into a case
      // that expects none.
      config->DeleteValue(CStringW(L"GameBasePath"));
    }
    config->Release();
  }

  const fs::path m_system;  // stands for "/" when removable media are located
  const fs::path m_volume;  // <system>/media/<user>/USB
  ScopedMounts m_mounts;
};

TEST_F(InstallFolderTest, ValidatesTheInstallFolderOfAPath) {
  const fs::path root = m_folders.Root();
  const fs::path& usb = m_volume;                 // <system>/media/<user>/USB
  const fs::path media = m_volume.parent_path();  // <system>/media/<user>
  WriteText(root / "AFile", "not a folder");
  fs::create_directories(root / "Existing");
  // Just the start of the message is compared here; the test after this one checks the path that
  // follows it.
  const char* const kNotCreated =
      "ComputeAndValidateGameInstallDirectory - createDirectoryAtPath failed! Path=";
  const char* const kNoBase =
      "CPersistentDataHandle::GetStringValue() failed to read key GameBasePath";
  // A path on removable media is usable only when its own volume is listed. For "others", a
  // sibling volume and the parent folder are mounted, yet USB is not, so "Out" must not be
  // created. In "above any volume" the install folder is the parent of the volumes, which is
  // refused even when listed as a mount point. It exists already, so that case leaves "folder"
  // empty to skip the check for absence.
  const struct Case {
    const char* name;
    fs::path path;  // empty: the stored folder is used
    Strings mounted;
    std::optional<fs::path> stored;  // "GameBasePath" in the configuration data
    bool usable;
    fs::path folder;  // a folder afterwards when usable, else absent
    const char* logged;
  } cases[] = {
      {"fixed disk", root / "Games/Sub/Game.app", {}, {}, true, root / "Games/Sub", nullptr},
      {"existing folder", root / "Existing/Game.app", {}, {}, true, root / "Existing", nullptr},
      {"mounted", usb / "In/Game.app", {usb.string()}, {}, true, usb / "In", nullptr},
      {"unmounted", usb / "Out/Game.app", {}, {}, false, usb / "Out", nullptr},
      {"others", usb / "Out/Game.app", {media / "CD", media}, {}, false, usb / "Out", nullptr},
      {"above any volume", media / "Game.app", {media.string()}, {}, false, {}, nullptr},
      {"no stored folder", {}, {}, {}, false, {}, kNoBase},
      {"stored folder", {}, {}, root / "Stored", true, root / "Stored", nullptr},
      {"no parent folder", "Game.app", {}, {}, false, {}, nullptr},
      {"file at the base", root / "AFile/Game.app", {}, {}, false, {}, kNotCreated},
      {"file above the base", root / "AFile/Sub/Game.app", {}, {}, false, {}, kNotCreated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_mounts.Set(c.mounted);
    StoreGameBasePath(c.stored);
    // The capture starts after the case is set up, so messages from storing the configuration are
    // not counted, and each case gets a fresh one.
    SystemLogCapture log;
    EXPECT_EQ(ComputeAndValidateGameInstallDirectory(Wide(c.path)), c.usable);
    if (!c.folder.empty()) {
      // The two checks differ for a refused path: a plain file would satisfy the first, while the
      // second demands that nothing at all was created.
      EXPECT_EQ(fs::is_directory(c.folder), c.usable);
      EXPECT_EQ(fs::exists(c.folder), c.usable);
    }
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << ::testing::PrintToString(log.Texts());
    } else {
      // Cases without an expected message must log nothing, so a volume that is not mounted is
      // refused silently.
      EXPECT_TRUE(log.Texts().empty()) << ::testing::PrintToString(log.Texts());
    }
  }
  // The failed creations must leave the file that was in their way untouched.
  EXPECT_TRUE(fs::is_regular_file(root / "AFile"));
}

TEST_F(InstallFolderTest, ACreationFailureIsLoggedWithThePathAndTheSystemsReason) {
  WriteText(m_folders.Root() / "AFile", "");
  SystemLogCapture log;
  EXPECT_FALSE(ComputeAndValidateGameInstallDirectory(Wide(m_folders.Root() / "AFile/Game.app")));
  // The logged path is the install folder "AFile", not the full game path. The text stops at the
  // opening quote because the reason after it is worded by the system.
  const std::string expected =
      "ComputeAndValidateGameInstallDirectory - createDirectoryAtPath "
      "failed! Path=" +
      (m_folders.Root() / "AFile").string() + " Error=\"";
  EXPECT_TRUE(log.Contains(expected)) << ::testing::PrintToString(log.Texts());
}

TEST_F(InstallFolderTest, AFolderTheUserCannotWriteIntoIsNotUsable) {
  if (geteuid() == 0) {
    // Root may write into any folder: the test runs again in a process of
    // its own as nobody.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter limits the child to this one test. The child does not run as root, so it skips
    // this branch and does not start another process.
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    int error = 0;
    // The supplementary groups are cleared as well, since a group kept from root could still grant
    // access.
    const std::optional<pid_t> child = platform::StartProcess(
        "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", self, filter},
        &error);
    ASSERT_TRUE(child) << std::strerror(error);
    // A GoogleTest program normally exits with 0 only when its tests passed, so the child's result
    // becomes this test's result.
    EXPECT_EQ(platform::WaitForProcess(*child), 0);
    return;
  }
  const fs::path locked = m_folders.Root() / "Locked";
  fs::create_directories(locked);
  // The folder can be listed and entered but not written to. The first path below needs to write
  // into the folder itself, the second to create "Sub" inside it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(ComputeAndValidateGameInstallDirectory(Wide(locked / "Game.app")));
  EXPECT_FALSE(ComputeAndValidateGameInstallDirectory(Wide(locked / "Sub/Game.app")));
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(InstallFolderTest, TellsMountedAndFixedDrives) {
  const fs::path home = m_folders.Root() / "home/player";
  // The two answers are not opposites. A mounted volume is mounted but not fixed, an unmounted one
  // is neither, and a path outside the volumes is both. The mounted "/" does not make a volume
  // below it count, and "USB2" does not match "USB" although its path begins with the same text.
  const struct {
    const char* name;
    fs::path path;
    Strings mounted;
    bool mountedResult;
    bool fixed;
  } cases[] = {
      {"home folder", home / "Games", {}, true, true},
      {"mounted volume", m_volume / "Games", {m_volume.string()}, true, false},
      {"the volume's own folder", m_volume, {m_volume.string()}, true, false},
      {"unmounted volume", m_volume / "Games", {"/", m_system.string()}, false, false},
      // Mount points are compared whole, not as text prefixes.
      {"a longer mount point", m_volume / "Games", {m_volume.string() + "2"}, false, false},
      {"a shorter mount point",
       m_volume / "Games",
       {m_volume.parent_path().string()},
       false,
       false},
      {"the media folders themselves", m_system / "media", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_mounts.Set(c.mounted);
    EXPECT_EQ(IsDriveMounted(Wide(c.path)), c.mountedResult);
    EXPECT_EQ(IsDriveFixed(Wide(c.path)), c.fixed);
  }
}

TEST_F(InstallFolderTest, APathOnAFixedDiskIsMountedWithoutLookingAtTheVolumes) {
  EXPECT_TRUE(IsDriveMounted(Wide(m_folders.Root() / "Games")));
  EXPECT_TRUE(IsDriveMounted(L""));
  // Neither the fixed path nor the empty one consulted the mount list, which also means that an
  // empty path counts as fixed.
  EXPECT_EQ(m_mounts.Asked(), 0);
  EXPECT_FALSE(IsDriveMounted(Wide(m_volume / "Games")));
  EXPECT_EQ(m_mounts.Asked(), 1);
}

TEST_F(InstallFolderTest, GivesTheDriveRootAsWideText) {
  // The old text must be replaced, not appended to. For a path on a removable volume the drive is
  // the volume's folder; otherwise it is the first folder of the path, so "/home/player/Games"
  // gives "/home", and an empty path gives "/".
  CStringW drive = L"stale";
  QorGetDrive(Wide(m_volume / "Games/Game.app"), drive);
  EXPECT_EQ(drive, Wide(m_volume));
  QorGetDrive(CStringW(L"/home/player/Games"), drive);
  EXPECT_EQ(drive, CStringW(L"/home"));
  QorGetDrive(CStringW(L""), drive);
  EXPECT_EQ(drive, CStringW(L"/"));
}

TEST_F(InstallFolderTest, AsksWhetherTheUserMayWriteIntoTheDefaultInstallFolder) {
  const fs::path root = m_folders.Root();
  // The folder in question is "Applications" below HOME. In one home that name is taken by a file,
  // and "file-parent" is itself a file, so no home can exist below it.
  WriteText(root / "file-home/Applications", "");
  WriteText(root / "file-parent", "");
  fs::create_directories(root / "folder-home/Applications");
  fs::create_directories(root / "missing-home");
  const struct {
    const char* home;
    bool allowed;
  } cases[] = {
      {"folder-home", true},
      // A home without the folder yet: creating it is what counts.
      {"missing-home", true},
      {"missing-home/not/yet", true},
      // A file where the folder belongs, or above it, holds no games.
      {"file-home", false},
      {"file-parent/home", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    // HOME is set for one round at a time, so no case depends on the value used by the one before.
    test::ScopedEnv home("HOME", (root / c.home).c_str());
    EXPECT_EQ(UserHasPermissions(), c.allowed);
  }
}

}  // namespace
}  // namespace qor
