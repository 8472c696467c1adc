// The real application under a virtual display: one window that shows the
// page, one instance, an orderly end that keeps the window's frame.
//
// Each test starts `quaxel` processes in the test's temporary home, with the
// page in the written resources; the demo store serves on a loopback port.
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "source_tree.h"
#include "support/demo_store.h"
#include "support/test_home.h"

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A running quaxel with its output in files.
class QuaxelProcess {
 public:
  explicit QuaxelProcess(const std::vector<std::string>& arguments, const std::string& tag) {
    m_out = test::TestHome() / ("quaxel-" + tag + ".out");
    m_err = test::TestHome() / ("quaxel-" + tag + ".err");
    const std::string program = test::BesideTestProgram("quaxel").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~QuaxelProcess() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  QuaxelProcess(const QuaxelProcess&) = delete;
  QuaxelProcess& operator=(const QuaxelProcess&) = delete;

  bool started() const { return m_pid > 0; }
  std::string Output() const { return ReadFile(m_out); }
  std::string Errors() const { return ReadFile(m_err); }

  // The exit status once the process has ended within the deadline.
  std::optional<int> WaitForExit(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!m_status) {
      int status = 0;
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return m_status;
  }
  bool Running() { return !WaitForExit(0ms).has_value(); }
  void Terminate() { kill(m_pid, SIGTERM); }

  // Waits until the output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Output().find(text) == std::string::npos) {
      if (Clock::now() >= end || !Running()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  fs::path m_out;
  fs::path m_err;
};

// How many different colours a PNG file holds (0 when it does not read).
std::size_t ColourCount(const fs::path& png) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  std::set<std::uint32_t> colours;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height && colours.size() < 16; y += 7) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < width && colours.size() < 16; x += 3) colours.insert(row[x]);
    }
  }
  cairo_surface_destroy(surface);
  return colours.size();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    fs::remove_all(DataHome() / "quaxel", error);
    fs::remove_all(test::TestHome() / "config" / "quaxel", error);
    fs::remove_all(DataHome() / "KeldrinGamesCache", error);
    // The page, as downloaded page resources would lie.
    const fs::path page = DataHome() / "quaxel/Resources/resources/default/en_US";
    fs::create_directories(page);
    fs::copy(fs::path(build::kSourceDir) / "page", page,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(m_store.running());
  }

  static fs::path DataHome() { return fs::path(std::getenv("XDG_DATA_HOME")); }
  static fs::path PreferencesFolder() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "quaxel";
  }
  static std::string Preferences() {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PreferencesFolder(), error)) {
      all += ReadFile(entry.path());
    }
    return all;
  }
  fs::path Screenshot(const std::string& tag) const {
    return test::TestHome() / ("shot-" + tag + ".png");
  }

  test::DemoStore m_store{test::TestHome() / "store"};
};

TEST_F(WindowTest, StartShowsThePageAndSigtermEndsInOrder) {
  const fs::path shot = Screenshot("start");
  QuaxelProcess quaxel({"--screenshot", shot.string()}, "start");
  ASSERT_TRUE(quaxel.started());
  ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
  EXPECT_GT(ColourCount(shot), 3u) << "a blank screenshot";

  quaxel.Terminate();
  EXPECT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
  const std::string preferences = Preferences();
  EXPECT_NE(preferences.find("<key>WindowWidth</key>"), std::string::npos);
  EXPECT_NE(preferences.find("<key>WindowX</key>"), std::string::npos);
}

TEST_F(WindowTest, SecondStartLeavesTheFirstRunningAndTouchesNoStore) {
  const fs::path shot = Screenshot("first");
  QuaxelProcess first({"--screenshot", shot.string()}, "first");
  ASSERT_TRUE(first.WaitForOutput(shot.string(), 60s)) << first.Errors();
  const std::string preferences = Preferences();

  QuaxelProcess second({}, "second");
  EXPECT_EQ(second.WaitForExit(30s), 0) << second.Errors();
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(Preferences(), preferences);

  first.Terminate();
  EXPECT_EQ(first.WaitForExit(30s), 0);
}

TEST_F(WindowTest, TwoStartsAtOnceRunOneInstance) {
  for (int pair = 0; pair < 3; ++pair) {
    SCOPED_TRACE(pair);
    QuaxelProcess a({}, "a");
    QuaxelProcess b({}, "b");
    // One of the two ends at once with 0; the other keeps running.
    const auto end = Clock::now() + 30s;
    int ended = 0;
    std::optional<int> status;
    while (Clock::now() < end && ended == 0) {
      if (auto s = a.WaitForExit(0ms)) {
        status = s;
        ++ended;
      }
      if (auto s = b.WaitForExit(0ms)) {
        status = s;
        ++ended;
      }
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(ended, 1);
    EXPECT_EQ(status, 0);
    QuaxelProcess& running = a.Running() ? a : b;
    running.Terminate();
    EXPECT_EQ(running.WaitForExit(30s), 0) << running.Errors();
  }
}

}  // namespace
}  // namespace qor
