// Every path that unpacks an archive from outside, driven as the program
// drives it, over one table of archives: a game (the install task), an
// app-data package (unpacked into its staging folder and swapped in), a page
// resource bundle (staged over the backup) and a self-update package
// (unpacked beside itself and started). None of them grants group or other
// write, lets a "./" entry change the folder it unpacks into, or leaves
// anything of an archive it refuses: one whose entry lies below another
// entry's file, or one with more entries than any archive may hold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/process_launch.h"
#include "delivery/install_archives.h"
#include "delivery/install_task.h"
#include "delivery/staged_resources.h"
#include "handlers/app_data_handlers.h"
#include "support/installer_signing.h"
#include "support/main_thread_drain.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

CStringW Wide(const fs::path& path) {
  return CStringW(path.c_str());
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every item below the folder, relative to it; folders end with "/".
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> items;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string name = it->path().lexically_relative(folder).string();
    if (it->is_directory() && !it->is_symlink()) name += "/";
    items.insert(name);
  }
  return items;
}

// The install task hears nothing here: it is run on the test's thread.
class SilentInstallCallback : public IInstallCallback {
 public:
  int OnInstallBegin(int, const wchar_t*) override { return 0; }
  int OnInstallComplete(int, int, unsigned int, const wchar_t*, const wchar_t*) override {
    return 0;
  }
};

// One path: `Prepare` makes what is there before the archive arrives and
// puts the archive where the path takes it from; `Unpack` runs the path
// (true when it reports success); `Folder` is where the archive's entries
// land, and it was there before (its mode must stay).
struct UnpackingPath {
  const char* name;
  std::function<fs::path(const fs::path& root, const fs::path& archive)> prepare;
  std::function<bool(const fs::path& root, const fs::path& archive)> unpack;
  std::function<fs::path(const fs::path& root)> folder;
};

const std::vector<UnpackingPath>& Paths() {
  static const std::vector<UnpackingPath> paths = {
      {"game",
       [](const fs::path& root, const fs::path& archive) {
         fs::create_directories(root / "Games");
         EXPECT_TRUE(SignInstaller(archive));
         return archive;
       },
       [](const fs::path& root, const fs::path& archive) {
         SilentInstallCallback callback;
         CInstallTask task;
         EXPECT_EQ(
             task.Init(1, CStringW(L"F1001T1L1"), Wide(archive).GetString(), L"/S", &callback),
             S_OK);
         task.SetTargetPath(Wide(root / "Games").GetString());
         const bool installed = task.Execute() == 0;
         DrainMainThreadQueue();  // the task's begin, which no manager hears here
         return installed;
       },
       [](const fs::path& root) { return root / "Games"; }},
      {"app-data package",
       [](const fs::path& root, const fs::path& archive) {
         WriteText(root / "Addons/Pack/earlier.txt", "earlier");
         // As the handler makes it: beside the target, with the target's mode.
         const fs::path staging = root / "Addons/.Pack.appdata-new";
         fs::create_directories(staging);
         fs::copy_file(archive, staging / "Pack.zip");
         return staging / "Pack.zip";
       },
       [](const fs::path& root, const fs::path& package) {
         const fs::path staging = package.parent_path();
         fs::permissions(staging, fs::status(root / "Addons/Pack").permissions());
         const int code = InstallAppDataPackage(package.string(), staging.string(),
                                                (root / "Addons/Pack").string());
         std::error_code ignored;
         fs::remove_all(staging, ignored);  // as the handler's task does
         return code == 0;
       },
       [](const fs::path& root) { return root / "Addons/Pack"; }},
      {"page resource bundle",
       [](const fs::path& root, const fs::path& archive) {
         WriteText(root / "QXResources/default/index.html", "shipped");
         // The staging area is made as a copy of the backup, with its mode.
         fs::permissions(root / "QXResources", static_cast<fs::perms>(0700));
         return archive;
       },
       [](const fs::path& root, const fs::path& archive) {
         return CreateStagedResourcesWithBundle(Wide(archive), Wide(root / "QXResourceStaging"),
                                                Wide(root / "QXResources")) == S_OK;
       },
       [](const fs::path& root) { return root / "QXResourceStaging"; }},
      {"self-update package",
       [](const fs::path& root, const fs::path& archive) {
         fs::create_directories(root / "Upgrade");
         fs::copy_file(archive, root / "Upgrade/Quaxel_s1_l1_v2.zip");
         return root / "Upgrade/Quaxel_s1_l1_v2.zip";
       },
       [](const fs::path&, const fs::path& package) {
         unsigned int exitCode = 1;
         return LaunchProcess(Wide(package).GetString(), L"", true, &exitCode, nullptr, false, 0) ==
                    S_OK &&
                exitCode == 0;
       },
       [](const fs::path& root) { return root / "Upgrade"; }},
  };
  return paths;
}

// A bundle every path accepts, its modes as loose as an archive can make
// them: a "./" entry for the folder it is unpacked into, folders and files
// writable by all, a set-id program.
std::vector<ArchiveEntry> LooseBundle() {
  return {Folder("./", 0777),
          Folder("Quaxel.app/", 0777),
          Folder("Quaxel.app/Contents/", 0777),
          File("Quaxel.app/Contents/Info.plist", "<plist/>", 0666),
          File("Quaxel.app/Contents/MacOS/Stub", "#!/bin/sh\nexit 0\n", 04777),
          File("Quaxel.app/Contents/Resources/RenameMe.txt", "/UPDATE", 0666)};
}

class UnpackingPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ApproveTestInstallerSigner());
    m_home = TestHome() / "unpacking-paths";
    fs::remove_all(m_home);
  }
  void TearDown() override {
    testing::SetInstallerSignersFileForTesting({});
    fs::remove_all(m_home);
  }

  fs::path m_home;
};

TEST_F(UnpackingPathsTest, NoPathGrantsWriteToOthersOrChangesTheFolderItUnpacksInto) {
  for (const UnpackingPath& path : Paths()) {
    SCOPED_TRACE(path.name);
    const fs::path root = m_home / path.name;
    fs::create_directories(root);
    ASSERT_TRUE(WriteArchive(root / "archive.zip", LooseBundle()));
    const fs::path source = path.prepare(root, root / "archive.zip");
    const fs::path folder = path.folder(root);
    fs::create_directories(folder);
    fs::permissions(folder, static_cast<fs::perms>(0700));

    EXPECT_TRUE(path.unpack(root, source));
    EXPECT_TRUE(fs::exists(folder / "Quaxel.app/Contents/MacOS/Stub"));
    EXPECT_EQ(ModeOf(folder), 0700u);
    for (const std::string& item : Tree(folder)) {
      const mode_t mode = ModeOf(folder / item);
      EXPECT_EQ(mode & 07022, 0u) << item << " " << std::oct << mode;
    }
    EXPECT_NE(ModeOf(folder / "Quaxel.app/Contents/MacOS/Stub") & S_IXUSR, 0u);
  }
}

TEST_F(UnpackingPathsTest, EveryPathRefusesAnArchiveItCannotUnpackWholeAndKeepsNothingOfIt) {
  std::vector<ArchiveEntry> belowAFile = LooseBundle();
  belowAFile.push_back(File("Quaxel.app/Contents/Info.plist/below", "x"));
  std::vector<ArchiveEntry> tooMany = LooseBundle();
  for (int n = 0; n < 66000; ++n)
    tooMany.push_back(File("Quaxel.app/Many/" + std::to_string(n), ""));
  const struct {
    const char* what;
    const std::vector<ArchiveEntry>& entries;
  } archives[] = {{"an entry below another entry's file", belowAFile},
                  {"more entries than an archive may hold", tooMany}};
  for (const auto& archive : archives) {
    const fs::path written = m_home / "refused.zip";
    fs::create_directories(m_home);
    fs::remove(written);
    ASSERT_TRUE(WriteArchive(written, archive.entries));
    for (const UnpackingPath& path : Paths()) {
      SCOPED_TRACE(std::string(path.name) + ", " + archive.what);
      const fs::path root = m_home / path.name;
      fs::remove_all(root);
      fs::create_directories(root);
      fs::copy_file(written, root / "archive.zip");
      const fs::path source = path.prepare(root, root / "archive.zip");
      const fs::path folder = path.folder(root);
      fs::create_directories(folder);
      const std::set<std::string> before = Tree(folder);

      EXPECT_FALSE(path.unpack(root, source));
      // The folder holds what it held; a staging area built for the bundle
      // is gone with it.
      if (fs::exists(folder)) {
        EXPECT_EQ(Tree(folder), before);
      }
    }
  }
}

}  // namespace
}  // namespace qor::test
