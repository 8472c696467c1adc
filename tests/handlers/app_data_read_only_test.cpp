// "appDataDownload" into folders that cannot be written: the add-ons folder,
// or the add-on's own folder, made read-only by a bind mount in a mount
// namespace of the test's main thread and of the handlers' worker it starts
// afterwards (the handler's folder work runs on those two). Needs the right
// to make mounts, as CI has.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "handlers/app_data_fixture.h"

namespace qor::test {
namespace {

class AppDataReadOnlyTest : public AppDataTest {
 protected:
  void BeforeTheHandlersWorkerStarts() override {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    }
  }
  void TearDown() override {
    for (const fs::path& folder : m_mounted) umount2(folder.c_str(), MNT_DETACH);
    AppDataTest::TearDown();
  }

  // `folder` read-only from here on, for this thread.
  void MakeReadOnly(const fs::path& folder) {
    ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    m_mounted.push_back(folder);
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }

  std::vector<fs::path> m_mounted;
};

TEST_F(AppDataReadOnlyTest, AnUnwritableAddOnsFolderIsALocalFileError) {
  WriteText(m_addons / "DemoAddonApp/earlier.txt", "old");
  MakeReadOnly(m_addons);
  const std::size_t requests = m_store.RequestLog().size();
  EXPECT_EQ(Download(Request()), json::parse(R"({"action":"appDataDownloadResponse",
      "params":{"appDataKeyValue":"key1","errorCode":769}})"));
  EXPECT_EQ(Tree(m_addons), (std::set<std::string>{"DemoAddonApp/", "DemoAddonApp/earlier.txt"}));
  EXPECT_EQ(m_store.RequestLog().size(), requests);
}

// The package arrives and unpacks beside the folder, but the folder cannot
// be moved aside: it stays as it was, and nothing is left beside it.
TEST_F(AppDataReadOnlyTest, ATargetThatCannotBeReplacedStaysAsItWas) {
  WriteText(m_addons / "DemoAddonApp/earlier.txt", "old");
  MakeReadOnly(m_addons / "DemoAddonApp");
  EXPECT_EQ(Code(Download(Request())), 769);
  EXPECT_EQ(ReadText(m_addons / "DemoAddonApp/earlier.txt"), "old");
  EXPECT_EQ(Tree(m_addons), (std::set<std::string>{"DemoAddonApp/", "DemoAddonApp/earlier.txt"}));
}

}  // namespace
}  // namespace qor::test
