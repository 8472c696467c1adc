// New page resources reach the real application: quaxel, laid out as it is
// installed (its program in bin/, its resources with the shipped page in
// share/quaxel/), runs under a virtual display against the demo store, which
// offers a newer signed bundle. The run's orderly end applies it, and the
// next start loads the bundle's page instead of the shipped one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/demo_store.h"
#include "support/source_folder.h"
#include "support/test_home.h"
#include "support/text_files.h"

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kShippedPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>shipped</title></head><body><script>
window.addEventListener("load", function () {
  window.external.javascriptToNative(JSON.stringify(
      {action: "qorLog", params: {message: "shipped page shown"}}));
});
</script></body></html>)HTML";

// The application's log file, wherever the cache folder puts it.
std::string QuaxelLog() {
  std::string all;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(test::TestHome(), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().filename() == "qorlog.txt") all += test::ReadText(it->path());
  }
  return all;
}

bool WaitForLog(const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (QuaxelLog().find(text) == std::string::npos) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One run of the installed program, its output in files of the test home.
class Quaxel {
 public:
  explicit Quaxel(const fs::path& program) {
    const std::string out = (test::TestHome() / "quaxel.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Quaxel() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Quaxel(const Quaxel&) = delete;
  Quaxel& operator=(const Quaxel&) = delete;

  bool started() const { return m_pid > 0; }
  // Asks for the orderly end and waits for it: the exit status, or -1 when
  // the program did not end within the deadline.
  int Terminate(std::chrono::milliseconds deadline) {
    kill(m_pid, SIGTERM);
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
};

class PageResourcesWindowTest : public ::testing::Test {
 protected:
  PageResourcesWindowTest() : m_install(test::TestHome() / "install") {
    std::error_code error;
    fs::remove_all(m_install, error);
    fs::remove_all(test::TestHome() / "store", error);
    fs::copy(test::BesideTestProgram("../app/demo-store"), test::TestHome() / "store",
             fs::copy_options::recursive);
  }

  // bin/quaxel and share/quaxel with the shipped resources, the shipped page
  // as the backup, the store's signer approved and its address configured.
  void Install(const std::string& storeAddress) {
    fs::create_directories(m_install / "bin");
    fs::copy_file(fs::canonical(test::BesideTestProgram("quaxel")), m_install / "bin" / "quaxel");
    const fs::path share = m_install / "share" / "quaxel";
    fs::create_directories(share);
    fs::copy(test::SourceDir() / "resources", share, fs::copy_options::recursive);
    std::string config = test::ReadText(share / "config.xml");
    for (std::size_t at = 0; (at = config.find("http://127.0.0.1:8765", at)) != std::string::npos;
         at += storeAddress.size()) {
      config.replace(at, std::strlen("http://127.0.0.1:8765"), storeAddress);
    }
    const std::string manifest = "/files/assets/en-us/asset_manifest.xml";
    const std::size_t found = config.find(manifest);
    ASSERT_NE(found, std::string::npos);
    config.replace(found, manifest.size(),
                   "/files/assets/asset_bundle=marker.zip/asset_manifest.xml");
    std::ofstream(share / "config.xml", std::ios::trunc) << config;
    fs::copy_file(test::TestHome() / "store" / "keys" / "installer-signers.pem",
                  share / "installer-signers.pem", fs::copy_options::overwrite_existing);
    const fs::path page = share / "QXResources" / "default" / "en_US";
    fs::create_directories(page);
    std::ofstream(page / "index.html") << kShippedPage;
  }

  fs::path Program() const { return m_install / "bin" / "quaxel"; }
  static fs::path Root() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "quaxel/Resources/resources";
  }

  fs::path m_install;
};

TEST_F(PageResourcesWindowTest, TheNextStartShowsTheBundleTheStoreOffered) {
  test::DemoStore store(test::TestHome() / "store");
  ASSERT_TRUE(store.running());
  Install(store.address());
  std::error_code error;
  fs::remove_all(Root(), error);

  {
    Quaxel quaxel(Program());
    ASSERT_TRUE(quaxel.started());
    ASSERT_TRUE(WaitForLog("shipped page shown", 60s)) << QuaxelLog();
    EXPECT_EQ(quaxel.Terminate(60s), 0);
  }
  EXPECT_NE(test::ReadText(Root() / "default/en_US/index.html").find("page resource bundle marker"),
            std::string::npos)
      << QuaxelLog();

  Quaxel again(Program());
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(WaitForLog("page resource bundle marker shown", 60s)) << QuaxelLog();
  EXPECT_EQ(again.Terminate(60s), 0);
}

}  // namespace
}  // namespace qor
