// Building the page's new resources from the backup and a bundle, and
// swapping them in, on real folders and real zip files.
#include "delivery/staged_resources.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/zip_archive.h"
#include "support/test_home.h"
#include "support/test_python.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Paths are narrow strings on Linux, so the conversion to wide characters happens in the CStringW
// constructor.
CStringW W(const fs::path& path) {
  return CStringW(path.c_str());
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // An existing file is overwritten. The stream is a temporary that closes at the end of the
  // statement, so the text is on hand for the next reader.
  std::ofstream(path) << text;
}

// A missing file reads as an empty string, so comparing with a text that is not empty also proves
// that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StagedResourcesTest : public ::testing::Test {
 protected:
  // Starts each test from an empty home. The index.html has a different text in the backup, the
  // root and the bundle, so its content tells which of them a page came from; app.js exists in the
  // backup alone.
  StagedResourcesTest() : m_home(test::TestHome() / "staged-resources") {
    fs::remove_all(m_home);
    WriteFile(Backup() / "default/en_US/index.html", "shipped page");
    WriteFile(Backup() / "default/en_US/app.js", "shipped script");
    WriteFile(Root() / "default/en_US/index.html", "page in use");
    WriteFile(m_home / "bundle-tree/default/en_US/index.html", "new page");
    // The entries are relative to bundle-tree, so they start with "default/" and land on the
    // matching files of the backup.
    EXPECT_EQ(CreateZipArchive(W(Zip()), W(m_home / "bundle-tree"), nullptr), S_OK);
  }
  ~StagedResourcesTest() override { fs::remove_all(m_home); }

  fs::path Backup() const { return m_home / "QXResources"; }
  fs::path Root() const { return m_home / "resources"; }
  fs::path OldRoot() const { return m_home / "resources-old"; }
  fs::path Staging() const { return m_home / "QXResourceStaging"; }
  fs::path Zip() const { return m_home / "ui.zip"; }

  // Stages first and swaps second. A failure while staging returns before the root is involved,
  // which the tests with a bad bundle or no backup rely on.
  HRESULT Apply(const fs::path& zip) {
    const HRESULT staged = CreateStagedResourcesWithBundle(W(zip), W(Staging()), W(Backup()));
    if (FAILED(staged)) return staged;
    return SwapInStagedResources(W(Staging()), W(Root()));
  }

  fs::path m_home;
};

TEST_F(StagedResourcesTest, TheRootBecomesTheBackupPlusTheBundle) {
  ASSERT_EQ(Apply(Zip()), S_OK);
  EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "new page");
  // The bundle has no app.js, so this file shows that the bundle is laid over the backup and does
  // not replace it.
  EXPECT_EQ(ReadFile(Root() / "default/en_US/app.js"), "shipped script");
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_FALSE(fs::exists(OldRoot()));
  // The backup is copied, not moved or changed, because the next bundle is built on it again.
  EXPECT_EQ(ReadFile(Backup() / "default/en_US/index.html"), "shipped page");
}

TEST_F(StagedResourcesTest, LeftoversOfAnEarlierRunAreReplaced) {
  WriteFile(Staging() / "stale.txt", "stale");
  // A directory cannot be renamed onto one that is not empty, so a leftover old root has to go
  // before the root can be moved aside.
  WriteFile(OldRoot() / "stale.txt", "stale");
  ASSERT_EQ(Apply(Zip()), S_OK);
  EXPECT_FALSE(fs::exists(Root() / "stale.txt"));
  EXPECT_FALSE(fs::exists(OldRoot()));
  EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "new page");
}

TEST_F(StagedResourcesTest, WithoutARootTheStagingAreaTakesItsPlace) {
  // A run cut short between the two renames left only the old root; the
  // first swap of an installation has neither.
  for (bool oldRoot : {true, false}) {
    SCOPED_TRACE(oldRoot);
    fs::remove_all(Root());
    // The first pass leaves no old root behind, so the second pass, which creates none, runs with
    // neither folder.
    if (oldRoot) WriteFile(OldRoot() / "default/en_US/index.html", "page in use");
    ASSERT_EQ(Apply(Zip()), S_OK);
    EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "new page");
    EXPECT_FALSE(fs::exists(OldRoot()));
  }
}

TEST_F(StagedResourcesTest, WhatAKilledRunLeftIsTidiedBeforeThePageLoads) {
  // What the folders hold when a run ends by force at each step of the
  // apply, and the page the next start finds.
  struct Case {
    const char* when;
    bool staging;
    bool root;
    bool oldRoot;
    const char* page;
  };
  // With the root gone and the old root still there, the old root goes back into place and the
  // staging area is dropped, although it holds a new page. With both roots there, the swap was
  // complete and the new one stays.
  for (const Case& c : {Case{"while staging", true, true, false, "page in use"},
                        Case{"between the two renames", true, false, true, "page in use"},
                        Case{"before the old root went", false, true, true, "new page"},
                        Case{"after it", false, true, false, "new page"}}) {
    SCOPED_TRACE(c.when);
    // The fixture has already made a root, so all three folders are cleared and each case builds
    // just what it names.
    fs::remove_all(Root());
    fs::remove_all(OldRoot());
    fs::remove_all(Staging());
    if (c.staging) WriteFile(Staging() / "default/en_US/index.html", "new page");
    if (c.oldRoot) WriteFile(OldRoot() / "default/en_US/index.html", "page in use");
    if (c.root) {
      // A root beside an old root can only be the new one, as the second rename has then happened.
      // Otherwise the case's expected page is what the root already holds.
      WriteFile(Root() / "default/en_US/index.html", c.oldRoot ? "new page" : c.page);
    }
    RecoverInterruptedSwap(W(Staging()), W(Root()));
    EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), c.page);
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_FALSE(fs::exists(OldRoot()));
  }
}

TEST_F(StagedResourcesTest, AMissingBackupTouchesNothing) {
  fs::remove_all(Backup());
  WriteFile(Staging() / "stale.txt", "stale");
  EXPECT_EQ(Apply(Zip()), E_FAIL);
  EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "page in use");
  // The stale file survives, so the backup is checked before an earlier staging area is cleared.
  EXPECT_TRUE(fs::exists(Staging() / "stale.txt"));
}

TEST_F(StagedResourcesTest, AHostileBundleLeavesTheRootAlone) {
  // An absolute path, a plain step up, and a path that starts inside "default" but climbs two
  // levels. Taken from the staging area, both relative names would end at outside.txt in the
  // test's home, where the check below looks.
  const char* names[] = {"/abs.txt", "../outside.txt", "default/../../outside.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path zip = m_home / "hostile.zip";
    // Python's zipfile stores these names as given. The ordinary index.html comes first, so
    // refusing the second entry must also discard whatever was unpacked before it.
    const std::string script =
        "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('default/en_US/index.html', 'evil')\n"
        "    z.writestr(sys.argv[2], 'evil')\n";
    WriteFile(m_home / "make_zip.py", script);
    ASSERT_EQ(
        std::system((std::string("'") + test::PythonInterpreter() + "' '" +
                     (m_home / "make_zip.py").string() + "' '" + zip.string() + "' '" + name + "'")
                        .c_str()),
        0);
    EXPECT_EQ(Apply(zip), E_FAIL);
    EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "page in use");
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_FALSE(fs::exists(m_home / "outside.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
  }
}

TEST_F(StagedResourcesTest, ABundleWithALinkLeavesTheRootAlone) {
  const fs::path zip = m_home / "link.zip";
  // The value 3 marks the entry as made on Unix, where the upper 16 bits of external_attr are the
  // file mode. 0o120777 is a symbolic link with full permissions, and the entry's content is the
  // link's target.
  const std::string script =
      "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('default/en_US/index.html', 'evil')\n"
      "    link = zipfile.ZipInfo('default/en_US/passwd')\n"
      "    link.create_system = 3\n"
      "    link.external_attr = 0o120777 << 16\n"
      "    z.writestr(link, '/etc/passwd')\n";
  WriteFile(m_home / "make_link_zip.py", script);
  ASSERT_EQ(std::system((std::string("'") + test::PythonInterpreter() + "' '" +
                         (m_home / "make_link_zip.py").string() + "' '" + zip.string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(Apply(zip), E_FAIL);
  EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "page in use");
  EXPECT_FALSE(fs::exists(Staging()));
}

// Renames that fail, in a mount namespace of a child process of its own: the
// staging area on a tmpfs (so it cannot be renamed onto the disk), and for
// the root's rename its folder bound read-only. The child's exit code is the
// swap's result as expected (0) or not (1); 77 when it cannot make its mounts.
int SwapInChildWithFailingRename(const fs::path& zip, const fs::path& backup, const fs::path& root,
                                 bool readOnlyRootFolder) {
  const fs::path tmpfs = test::TestHome() / "staging-tmpfs";
  fs::create_directories(tmpfs);
  // The mounts belong to the child's namespace and vanish with it, so the parent has nothing to
  // unmount and still sees a writable root folder.
  const pid_t child = fork();
  if (child == 0) {
    // The order matters: a new namespace first, then all its mounts made private, and the tmpfs
    // last. With shared propagation the new mount could appear outside the child too.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=16m") != 0) {
      // _exit skips destructors and exit handlers. The child shares the test's files, so it must
      // not return into the fixture, whose destructor removes the home.
      _exit(77);
    }
    const fs::path staging = tmpfs / "QXResourceStaging";
    // Staging is complete before the folder turns read-only, so the failure checked at the end
    // comes from the swap itself.
    if (FAILED(CreateStagedResourcesWithBundle(W(zip), W(staging), W(backup)))) _exit(1);
    const fs::path folder = root.parent_path();
    // The read-only flag applies to a mount, so the folder is first bound onto itself and then
    // remounted with the flag.
    if (readOnlyRootFolder &&
        (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
         mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
      _exit(77);
    }
    const HRESULT result = SwapInStagedResources(W(staging), W(root));
    // The staging area stays for the next attempt to remove.
    _exit(result == E_FAIL && fs::exists(staging) ? 0 : 1);
  }
  int status = 0;
  // A fork that failed or a child ended by a signal gives -1, which differs from both 0 and the 77
  // for skipping.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(StagedResourcesTest, AFailedRenameLeavesThePreviousResources) {
  struct Case {
    const char* name;
    bool readOnlyRootFolder;
  };
  // The first case fails before anything has moved. In the second the root is already aside when
  // the staging area's rename fails, so the swap has to move it back.
  for (const Case& c : {Case{"the root cannot be moved aside", true},
                        Case{"the staging area cannot be moved into place", false}}) {
    SCOPED_TRACE(c.name);
    const int code = SwapInChildWithFailingRename(Zip(), Backup(), Root(), c.readOnlyRootFolder);
    // The skip leaves the whole test, since the other case needs mounts as well.
    if (code == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "page in use");
    EXPECT_FALSE(fs::exists(OldRoot()));
  }
}

TEST(SwapInStagedResources, NeedsAStagingArea) {
  // An empty staging path gives E_FAIL, whereas a path at which nothing exists gives E_INVALIDARG.
  EXPECT_EQ(SwapInStagedResources(CStringW(), CStringW(L"/tmp/x")), E_FAIL);
  const fs::path missing = test::TestHome() / "no-staging-here";
  EXPECT_EQ(SwapInStagedResources(W(missing), W(test::TestHome() / "no-root-here")), E_INVALIDARG);
}

}  // namespace
}  // namespace qor
