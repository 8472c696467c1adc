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

#include <memory>
#include <sstream>

#include "support/demo_store.h"
#include "support/first_run_profile.h"
#include "support/private_system_bus.h"
#include "support/source_folder.h"
#include "support/test_home.h"
#include "support/text_files.h"

// Starts real programs as child processes and judges them from outside, by exit status, output
// files, log, saved preferences and what xdotool reports about windows. ChildProcess owns one
// process and kills it if it is still running at the end; the window helpers run xdotool through
// the same class and poll until a deadline. The WindowTest fixture shares one openbox between the
// tests of a suite and clears the application's data before each test. Most tests wait until the
// screenshot's path appears in the output, act on the window, then send SIGTERM and expect status
// 0. WindowLinkTest adds a recording browser to that.
extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A running program with its output in files.
class ChildProcess {
 public:
  // Output goes to files rather than pipes, so a child cannot block on a full pipe and the tests
  // can read the whole text again at each poll. The files are named by the tag and emptied at the
  // start, so processes that live at the same time need different tags.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& tag) {
    m_out = test::TestHome() / (tag + ".out");
    m_err = test::TestHome() / (tag + ".err");
    // The array borrows the characters of the arguments without copying them. They need to last
    // only until the spawn call returns, and the casts serve its signature, as the texts are not
    // written to.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    // The null pointer marks the end of the argument list for the spawn call.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A name without a slash, such as xdotool, is looked up in PATH, while a full path is taken as
    // it is. The child inherits this process's environment, so it sees the same home and settings
    // folders. After a failure the pid is set to -1, which started() reports as false.
    if (posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Once a status is stored the pid has been reaped and may belong to another process, so only a
  // child not yet reaped is killed. SIGKILL cannot be caught, so the wait ends, and no instance is
  // left over to meet the next test's.
  ~ChildProcess() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  // A copy would kill and reap the same pid a second time.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  std::string Output() const { return test::ReadText(m_out); }
  std::string Errors() const { return test::ReadText(m_err); }

  // The exit status once the process has ended within the deadline.
  std::optional<int> WaitForExit(std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    // A stored status skips the loop, so a process is reaped once and later calls return the same
    // answer.
    while (!m_status) {
      int status = 0;
      const pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        // Death by a signal is turned into 128 plus its number, as shells do: a process ended by
        // SIGTERM (15) gives 143 and cannot be taken for an orderly 0.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // The deadline is checked after the poll, so a deadline of 0 ms still looks exactly once;
      // Running depends on that.
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return m_status;
  }
  // Not const, because the look may reap the process and store its status.
  bool Running() { return !WaitForExit(0ms).has_value(); }
  void Terminate() { kill(m_pid, SIGTERM); }

  // Waits until the output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (Output().find(text) == std::string::npos) {
      // The output is read once more after the process ended or time ran out, as the text may have
      // been written between the last search and that moment.
      if (Clock::now() >= end || !Running()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  pid_t m_pid = -1;
  // Empty until the process has been reaped.
  std::optional<int> m_status;
  fs::path m_out;
  fs::path m_err;
};

// A running quaxel.
class QuaxelProcess : public ChildProcess {
 public:
  // Takes the program built beside the test program. The tag "start", for example, puts its output
  // into quaxel-start.out and quaxel-start.err.
  QuaxelProcess(const std::vector<std::string>& arguments, const std::string& tag)
      : ChildProcess(test::BesideTestProgram("quaxel").string(), arguments, "quaxel-" + tag) {}
};

// The program installed into a prefix of the test's own with the shipped
// resources but no page of its own: its page is the one downloaded page
// resources hold, if any.
fs::path ProgramInPrefix() {
  const fs::path prefix = test::TestHome() / "prefix";
  std::error_code error;
  // Each call starts from an empty prefix. The error is ignored because a prefix that does not
  // exist yet is fine.
  fs::remove_all(prefix, error);
  fs::create_directories(prefix / "bin");
  // Symbolic links are resolved first, so that the hard link below names the program file itself.
  const fs::path program = fs::canonical(test::BesideTestProgram("quaxel"));
  // Hard links do not work across file systems; in that case the program is copied. Either way it
  // has a real path inside the prefix, next to share/quaxel.
  fs::create_hard_link(program, prefix / "bin/quaxel", error);
  if (error) fs::copy_file(program, prefix / "bin/quaxel");
  fs::create_directories(prefix / "share");
  fs::copy(test::SourceDir() / "resources", prefix / "share/quaxel", fs::copy_options::recursive);
  return prefix / "bin/quaxel";
}

// That program with a configuration that names the test's store instead of
// the shipped address: the route the demo and the journeys take to their
// store.
fs::path ProgramForStore(const std::string& storeAddress) {
  const fs::path program = ProgramInPrefix();
  // Two steps up from bin/quaxel is the prefix. The file changed there is a copy, so the source
  // folder's configuration stays as it is.
  const fs::path resources = program.parent_path().parent_path() / "share/quaxel";
  const std::string shipped = "http://127.0.0.1:8765";
  std::string config = test::ReadText(resources / "config.xml");
  // The search goes on behind the inserted address. If the store's address were the same as the
  // shipped one, starting again at the same place would find it for ever.
  for (std::size_t at = config.find(shipped); at != std::string::npos;
       at = config.find(shipped, at + storeAddress.size())) {
    config.replace(at, shipped.size(), storeAddress);
  }
  test::WriteText(resources / "config.xml", config);
  return program;
}

// Runs xdotool with `arguments`: its output once it has ended with 0.
std::optional<std::string> Xdo(const std::vector<std::string>& arguments) {
  // The running number gives each call output files of its own.
  static int calls = 0;
  ChildProcess xdo("xdotool", arguments, "xdotool-" + std::to_string(++calls));
  // An empty status, meaning the time ran out, also differs from 0, so a hung xdotool and a failed
  // one both give no value. The hung one is killed when xdo goes out of scope.
  if (xdo.WaitForExit(20s) != 0) return std::nullopt;
  return xdo.Output();
}

// The visible windows of a process (ids as xdotool prints them).
std::vector<std::string> VisibleWindows(pid_t pid) {
  std::vector<std::string> windows;
  // A search that fails or finds nothing counts as an empty list, so callers see no difference
  // between the two.
  std::istringstream lines(
      Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) windows.push_back(line);
  }
  return windows;
}

// Waits until the process shows exactly one window: its id.
std::optional<std::string> WaitForOneWindow(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    const std::vector<std::string> windows = VisibleWindows(pid);
    // Only a count of one ends the wait early: with no window yet, or with two, the search is
    // repeated until the deadline.
    if (windows.size() == 1) return windows[0];
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// xdotool ends its output with a line feed, which would spoil comparisons. The cast is needed
// because isspace is undefined for negative char values.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Compares window ids as text, which works because both come from xdotool in the same form. A
// failed query counts as not active yet and is repeated.
bool WaitForActive(const std::string& window, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (Trimmed(Xdo({"getactivewindow"}).value_or("")) == window) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A window's place and size. The defaulted comparison lets a test compare two frames as a whole.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

// Reads the KEY=value lines that --shell prints: "WIDTH=1210" has its equals sign at index 5, so
// the key is "WIDTH" and the number starts at index 6. Other keys are ignored, and a key that is
// missing leaves its 0.
std::optional<Geometry> WindowGeometry(const std::string& window) {
  const std::optional<std::string> shell = Xdo({"getwindowgeometry", "--shell", window});
  if (!shell) return std::nullopt;
  Geometry geometry;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.width = value;
    if (key == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

// The integer stored under `key` in a property list's text.
std::optional<long> PlistInteger(const std::string& plist, const std::string& key) {
  const std::size_t at = plist.find("<key>" + key + "</key>");
  if (at == std::string::npos) return std::nullopt;
  // Takes the first integer after the key, so the key's own value has to be an integer; otherwise
  // the next entry's number would be returned.
  const std::size_t value = plist.find("<integer>", at);
  if (value == std::string::npos) return std::nullopt;
  // The 9 is the length of "<integer>". The conversion stops by itself at the closing tag.
  return std::strtol(plist.c_str() + value + 9, nullptr, 10);
}

// How many different colours a PNG file holds (0 when it does not read).
std::size_t ColourCount(const fs::path& png) {
  // cairo returns an error surface rather than null when the file does not read, so checking the
  // status and destroying the surface are valid in both cases.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  std::set<std::uint32_t> colours;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Takes every third pixel of every seventh row: an image of 1210 by 900 gives at most 129 rows
    // of 404 pixels. Counting stops at 16 colours, so the result is a lower bound that suits
    // checks such as "more than 3".
    for (int y = 0; y < height && colours.size() < 16; y += 7) {
      // The start of a row is found by the stride, as cairo may pad rows beyond their width.
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < width && colours.size() < 16; x += 3) colours.insert(row[x]);
    }
  }
  cairo_surface_destroy(surface);
  return colours.size();
}

// A page of the test's own: it logs through the bridge what it is sent, and
// its left half is a link to a web address in a new window, its right half
// one in the same frame.
constexpr char kTestPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>test page</title>
<style>a { position: fixed; top: 0; bottom: 0; width: 50%; }</style></head><body>
<a id="blank" style="left: 0" target="_blank" href="http://example.com/new-window">new</a>
<a id="same" style="right: 0" href="https://example.com/same-frame">same</a>
<script>
function post(action, params) {
  window.external.javascriptToNative(JSON.stringify({action: action, params: params}));
}
function log(text) { post("qorLog", {message: "test page: " + text}); }
function event_to_js(text) { log("got " + text.slice(0, 300)); }
window.addEventListener("load", function () { post("startup", {}); log("sent startup"); });
</script></body></html>)HTML";

// gtest builds a new fixture object for each test, so each gets a store of its own, while the
// window manager is static and lasts for the suite.
class WindowTest : public ::testing::Test {
 protected:
  // One window manager for all tests: the window is titled, activated and
  // moved as on a desktop.
  static void SetUpTestSuite() {
    // openbox runs the touch command once it has started, so this file is the sign that it is
    // ready. One left by an earlier suite is removed first, or the wait would end too soon.
    const fs::path ready = test::TestHome() / "openbox-ready";
    fs::remove(ready);
    s_windowManager = std::make_unique<ChildProcess>(
        "openbox", std::vector<std::string>{"--sm-disable", "--startup", "touch " + ready.string()},
        "openbox");
    // Running out of time fails nothing here; the check in SetUp reports it for each test.
    const auto end = Clock::now() + 30s;
    while (!fs::exists(ready) && Clock::now() < end) std::this_thread::sleep_for(50ms);
  }
  // Dropping the pointer kills openbox through the ChildProcess destructor. WindowLinkTest
  // inherits both functions, so its suite starts a window manager of its own.
  static void TearDownTestSuite() { s_windowManager.reset(); }
  static bool WindowManagerRunning() {
    return s_windowManager != nullptr && s_windowManager->Running() &&
           fs::exists(test::TestHome() / "openbox-ready");
  }

  void SetUp() override {
    ASSERT_TRUE(WindowManagerRunning());
    std::error_code error;
    // Preferences, first-run state or caches of an earlier test would change how the application
    // starts, so all of them go.
    fs::remove_all(DataHome() / "quaxel", error);
    fs::remove_all(test::TestHome() / "config" / "quaxel", error);
    fs::remove_all(DataHome() / "KeldrinGamesCache", error);
    // QuaxelLog gathers every file of this name under the home, so an old one would let WaitForLog
    // succeed on text from an earlier test.
    for (auto it = fs::recursive_directory_iterator(test::TestHome(), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (it->path().filename() == "qorlog.txt") fs::remove(it->path(), error);
    }
    // The page, as downloaded page resources would lie.
    const fs::path page = DataHome() / "quaxel/Resources/resources/default/en_US";
    fs::create_directories(page);
    fs::copy(test::SourceDir() / "page", page,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(m_store.running());
  }

  // XDG_DATA_HOME has to be set before this is called. The started programs inherit the same
  // value, so test and application look at the same folder.
  static fs::path DataHome() { return fs::path(std::getenv("XDG_DATA_HOME")); }
  static fs::path PageFolder() { return DataHome() / "quaxel/Resources/resources/default/en_US"; }
  // The test page in place of the shipped one.
  static void UseTestPage() {
    // Has to be called before the application starts. The whole folder is replaced, so no file of
    // the shipped page remains beside the test page.
    std::error_code error;
    fs::remove_all(PageFolder(), error);
    fs::create_directories(PageFolder());
    std::ofstream(PageFolder() / "index.html") << kTestPage;
  }
  // What the application logged (its log file, wherever the cache folder
  // puts it).
  static std::string QuaxelLog() {
    // Joins the text of every log file found. An error ends the walk, and what was read so far is
    // returned, so polling callers just try again.
    std::string all;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(test::TestHome(), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (it->path().filename() == "qorlog.txt") all += test::ReadText(it->path());
    }
    return all;
  }
  static bool WaitForLog(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    // Looks through everything logged since SetUp, so a text that was logged before the call is
    // found at once.
    while (QuaxelLog().find(text) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static fs::path PreferencesFolder() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "quaxel";
  }
  // Joins all files of the folder, so tests can search or compare the settings without knowing
  // file names. A missing folder gives an empty text.
  static std::string Preferences() {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PreferencesFolder(), error)) {
      all += test::ReadText(entry.path());
    }
    return all;
  }
  // The path serves twice: as the program's argument and as the text its output is searched for.
  fs::path Screenshot(const std::string& tag) const {
    return test::TestHome() / ("shot-" + tag + ".png");
  }

  test::DemoStore m_store{test::TestHome() / "store"};
  static std::unique_ptr<ChildProcess> s_windowManager;
};

// A static member needs this definition outside the class; SetUpTestSuite fills it before any
// fixture object exists.
std::unique_ptr<ChildProcess> WindowTest::s_windowManager;

// Status 0 shows that the application handled SIGTERM itself, as dying from it would give 143. The
// frame's keys are looked for after the exit; their values are checked in the test that moves the
// window.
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
  // Taken while the first instance runs, so any write by the second start would show as a
  // difference.
  const std::string preferences = Preferences();

  QuaxelProcess second({}, "second");
  EXPECT_EQ(second.WaitForExit(30s), 0) << second.Errors();
  EXPECT_TRUE(first.Running()) << first.Errors();
  EXPECT_EQ(Preferences(), preferences);

  first.Terminate();
  EXPECT_EQ(first.WaitForExit(30s), 0) << first.Errors();
}

TEST_F(WindowTest, TwoStartsAtOnceRunOneInstance) {
  // Which of the two wins depends on timing, so the race is run ten times over.
  for (int pair = 0; pair < 10; ++pair) {
    SCOPED_TRACE(pair);
    QuaxelProcess a({}, "a");
    QuaxelProcess b({}, "b");
    // One of the two ends at once with 0; the other keeps running.
    const auto end = Clock::now() + 30s;
    int ended = 0;
    std::optional<int> status;
    while (Clock::now() < end && ended == 0) {
      // A deadline of 0 ms polls without waiting. Both processes are looked at in each round, so
      // if both had ended the count would be 2 and the check below would fail, as it would at 0
      // when neither ends in time.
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
    // Exactly one has ended by now, so if a is not running, b is the one left.
    QuaxelProcess& running = a.Running() ? a : b;
    // Ended in order once started (its window shown).
    EXPECT_TRUE(WaitForOneWindow(running.pid(), 60s));
    running.Terminate();
    EXPECT_EQ(running.WaitForExit(30s), 0) << running.Errors();
  }
}

// The log file of the program run in the test's home (empty while none).
std::string ProgramLog(const fs::path& dataHome) {
  std::error_code error;
  // Searches the data home only and stops at the first log file, unlike QuaxelLog, which joins all
  // of them under the test's home.
  for (fs::recursive_directory_iterator it(dataHome, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == "qorlog.txt") return test::ReadText(it->path());
  }
  return {};
}

TEST_F(WindowTest, ThePageGetsEverythingItsStartUpSendsInOrder) {
  const fs::path shot = Screenshot("startup");
  // The program runs from the prefix with the store's address in its configuration, while the page
  // is the one SetUp copied into the data home.
  ChildProcess quaxel(ProgramForStore(m_store.address()).string(), {"--screenshot", shot.string()},
                      "startup");
  ASSERT_TRUE(quaxel.started());
  ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
  EXPECT_GT(ColourCount(shot), 3u) << "a blank screenshot";
  const auto end = Clock::now() + 60s;
  // Waits for the last marker of the sequence. Running out of time does not fail here; the loop
  // below then names the first marker that is missing.
  while (ProgramLog(DataHome()).find("GAME_DATA_SENT") == std::string::npos && Clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string log = ProgramLog(DataHome());
  std::size_t at = 0;
  for (const char* line :
       {"STARTUP_OVERLAY_CALLED", "STARTUP_FROM_UI", "URLS_SENT", "ECOMMERCE_IDS_SENT",
        "OPTIONS_SENT", "USER_DATA_SENT", "GAME_DATA_SENT"}) {
    // Each search starts where the previous marker was found, so a marker that was logged only
    // before its predecessor counts as missing. That is how the order is checked.
    const std::size_t found = log.find(std::string("::") + line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  // The shipped configuration is complete, and its services are the test's
  // store.
  EXPECT_EQ(log.find("Cannot find the"), std::string::npos) << log;
  // An entry in the store's request log proves that the changed address was really used.
  EXPECT_FALSE(m_store.RequestLog().empty());

  quaxel.Terminate();
  EXPECT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
}

TEST_F(WindowTest, OneWindowTitledAndActiveAndASecondStartActivatesIt) {
  UseTestPage();
  const fs::path shot = Screenshot("title");
  QuaxelProcess first({"--screenshot", shot.string()}, "title");
  ASSERT_TRUE(first.WaitForOutput(shot.string(), 60s)) << first.Errors();
  EXPECT_TRUE(WaitForLog("test page: sent startup", 10s));
  const std::optional<std::string> window = WaitForOneWindow(first.pid(), 10s);
  ASSERT_TRUE(window);
  EXPECT_EQ(Trimmed(Xdo({"getwindowname", *window}).value_or("")), "Quaxel");
  EXPECT_TRUE(WaitForActive(*window, 10s));

  // Out of sight, then a second start brings it back.
  ASSERT_TRUE(Xdo({"windowminimize", "--sync", *window}));
  // The window still exists but no longer counts as visible, so the visible window found later
  // must have been brought back by the second start.
  ASSERT_TRUE(VisibleWindows(first.pid()).empty());
  const std::string preferences = Preferences();
  QuaxelProcess second({}, "title-second");
  EXPECT_EQ(second.WaitForExit(30s), 0) << second.Errors();
  // The same id as before means the first instance's window returned, not that a new one was
  // opened.
  EXPECT_EQ(WaitForOneWindow(first.pid(), 10s), window);
  EXPECT_TRUE(WaitForActive(*window, 10s));
  EXPECT_EQ(Preferences(), preferences);

  first.Terminate();
  EXPECT_EQ(first.WaitForExit(30s), 0) << first.Errors();
}

TEST_F(WindowTest, CloseButtonLeavesTheWindowAndAsksThePage) {
  UseTestPage();
  // Has to come after SetUp, which clears the data home, and before the start, where the
  // application finds the first run already done.
  test::MarkFirstRunComplete(DataHome());
  const fs::path shot = Screenshot("close");
  QuaxelProcess quaxel({"--screenshot", shot.string()}, "close");
  ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
  const std::optional<std::string> window = WaitForOneWindow(quaxel.pid(), 10s);
  ASSERT_TRUE(window);
  // The key press goes to whichever window is active, so the test must not go on until this one
  // is.
  ASSERT_TRUE(WaitForActive(*window, 10s));

  // The window manager's close (Alt+F4) on the active window. The first run
  // is complete, so the page is asked to confirm the shutdown.
  ASSERT_TRUE(Xdo({"key", "alt+F4"}));
  EXPECT_TRUE(WaitForLog("clientShutdownInitiation", 10s)) << QuaxelLog();
  // The request to close must leave the process and its window in place while the page has not
  // confirmed.
  EXPECT_TRUE(quaxel.Running());
  EXPECT_EQ(VisibleWindows(quaxel.pid()).size(), 1u);

  quaxel.Terminate();
  EXPECT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
}

TEST_F(WindowTest, CloseButtonBeforeTheFirstRunEndsOffersToLeaveTheSetup) {
  UseTestPage();
  const fs::path shot = Screenshot("close-first-run");
  QuaxelProcess quaxel({"--screenshot", shot.string()}, "close-first-run");
  ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
  // The start-up asks the page for the wizard and leaves the first run open.
  EXPECT_TRUE(WaitForLog("\"overlayID\":\"wizard\"", 30s)) << QuaxelLog();
  const std::optional<std::string> window = WaitForOneWindow(quaxel.pid(), 10s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(WaitForActive(*window, 10s));

  ASSERT_TRUE(Xdo({"key", "alt+F4"}));
  EXPECT_TRUE(WaitForLog("\"overlayID\":\"wizard_cancel\"", 10s)) << QuaxelLog();
  // The other half of the rule: during the first run the close button leads to the wizard's cancel
  // overlay and not to the shutdown request.
  EXPECT_EQ(QuaxelLog().find("clientShutdownInitiation"), std::string::npos);
  EXPECT_TRUE(quaxel.Running());
  EXPECT_EQ(VisibleWindows(quaxel.pid()).size(), 1u);

  quaxel.Terminate();
  EXPECT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
}

TEST_F(WindowTest, MovedAndResizedFrameComesBackAtTheNextStart) {
  UseTestPage();
  // Declared outside the block because the first process has to be gone before the second starts,
  // while its frame is still needed for the comparison.
  std::optional<Geometry> moved;
  {
    const fs::path shot = Screenshot("frame");
    QuaxelProcess quaxel({"--screenshot", shot.string()}, "frame");
    ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
    const std::optional<std::string> window = WaitForOneWindow(quaxel.pid(), 10s);
    ASSERT_TRUE(window);
    ASSERT_TRUE(Xdo({"windowsize", "--sync", *window, "1210", "900"}));
    ASSERT_TRUE(Xdo({"windowmove", "--sync", *window, "130", "95"}));
    // The place is read back rather than assumed to be 130, 95, since the window manager has a say
    // in it. Only the size is compared with the numbers asked for.
    moved = WindowGeometry(*window);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->width, 1210);
    EXPECT_EQ(moved->height, 900);
    quaxel.Terminate();
    // The preferences are read after this exit, so a process that did not end in order makes the
    // rest of the test pointless.
    ASSERT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
  }
  const std::string preferences = Preferences();
  EXPECT_EQ(PlistInteger(preferences, "WindowWidth"), 1210) << preferences;
  EXPECT_EQ(PlistInteger(preferences, "WindowHeight"), 900) << preferences;

  const fs::path shot = Screenshot("frame-again");
  QuaxelProcess again({"--screenshot", shot.string()}, "frame-again");
  ASSERT_TRUE(again.WaitForOutput(shot.string(), 60s)) << again.Errors();
  const std::optional<std::string> window = WaitForOneWindow(again.pid(), 10s);
  ASSERT_TRUE(window);
  // Compares place and size together with the frame read before the first exit.
  EXPECT_EQ(WindowGeometry(*window), moved);
  again.Terminate();
  EXPECT_EQ(again.WaitForExit(30s), 0) << again.Errors();
}

// Neither the downloaded page resources (an empty folder, set aside as
// damaged) nor the program's own resources hold a page.
TEST_F(WindowTest, WithoutThePageTheAlertEndsWithStatusOneAndSavesNothing) {
  std::error_code error;
  fs::remove_all(PageFolder(), error);
  fs::create_directories(PageFolder());
  const std::string preferences = Preferences();
  ChildProcess quaxel(ProgramInPrefix().string(), {}, "quaxel-no-page");
  const auto end = Clock::now() + 60s;
  std::string alert;
  // The wait also ends when the process does, so an application that quits without an alert fails
  // at once rather than after a minute.
  while (alert.empty() && Clock::now() < end && quaxel.Running()) {
    // The name is a regular expression; its anchors keep longer titles that contain these words
    // from matching.
    alert = Trimmed(
        Xdo({"search", "--onlyvisible", "--name", "^Quaxel could not start$"}).value_or(""));
    if (alert.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(alert.empty()) << quaxel.Errors();
  // Return has to reach the alert, so it is activated and confirmed as active before the key is
  // sent.
  ASSERT_TRUE(Xdo({"windowactivate", "--sync", alert}));
  ASSERT_TRUE(WaitForActive(alert, 10s));
  ASSERT_TRUE(Xdo({"key", "Return"}));
  EXPECT_EQ(quaxel.WaitForExit(30s), 1) << quaxel.Errors();
  // No window was ever shown, so no frame may have been written.
  EXPECT_EQ(Preferences(), preferences);
}

// A browser that records the address it is asked to open.
// The application follows the login session from its start to its end:
// switched away it saves, the coming power-off is logged, and the end is
// orderly with the session still followed.
TEST_F(WindowTest, TheLoginSessionIsFollowedFromStartToEnd) {
  // The bus, the session and its id are in place before the process starts, because the
  // application looks for its session from the start on.
  test::PrivateSystemBus bus(true);
  ASSERT_TRUE(bus.ready()) << "no private bus with the logind stand-in";
  ASSERT_TRUE(bus.AddSession("c3", true));
  const test::ScopedSessionId session("c3");
  const fs::path shot = Screenshot("session");
  QuaxelProcess quaxel({"--screenshot", shot.string()}, "session");
  ASSERT_TRUE(quaxel.started());
  ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
  // The session's "Active" is read once its changes are subscribed to.
  const std::string read =
      "Get /org/freedesktop/login1/session/c3 org.freedesktop.login1.Session.Active";
  const auto end = Clock::now() + 30s;
  // Changing the session before the application listens would go unnoticed. The logged read is the
  // sign that it listens, so the test waits for it before it calls SetActive.
  while (test::ReadText(test::PrivateSystemBus::MockLogPath()).find(read) == std::string::npos &&
         Clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(test::ReadText(test::PrivateSystemBus::MockLogPath()).find(read), std::string::npos);

  ASSERT_TRUE(bus.SetActive("c3", false));
  EXPECT_TRUE(WaitForLog("workspaceResignActive", 30s)) << QuaxelLog();
  // In logind's signal true announces a shutdown that is about to happen; false would mean that it
  // is over.
  ASSERT_TRUE(bus.EmitPrepareForShutdown(true));
  EXPECT_TRUE(WaitForLog("workspaceWillPowerOff", 30s)) << QuaxelLog();
  quaxel.Terminate();
  EXPECT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
}

class WindowLinkTest : public WindowTest {
 protected:
  // Registers a small script as the browser for web links. The base set-up runs first, as it
  // clears folders, and everything is written before a test starts the application.
  void SetUp() override {
    WindowTest::SetUp();
    m_opened = test::TestHome() / "opened.txt";
    std::error_code error;
    // The script only appends, so a record left by an earlier run would satisfy the waits and
    // spoil the final comparison.
    fs::remove(m_opened, error);
    const fs::path recorder = test::TestHome() / "record-uri";
    // The script adds its first argument as one line to the record, so the file shows each opened
    // address in order.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_opened.string()
                            << "'\n";
    // Without the execute permission the desktop entry could not run the script.
    fs::permissions(recorder, fs::perms::owner_all);
    const fs::path applications = DataHome() / "applications";
    fs::create_directories(applications);
    // The %u is replaced by the address to open, and the two x-scheme-handler types declare the
    // entry able to open http and https links.
    std::ofstream(applications / "quaxel-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    // The list in the user's configuration folder decides the default application, so this entry
    // is chosen over any browser installed on the machine.
    std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list")
        << "[Default Applications]\n"
           "x-scheme-handler/http=quaxel-test-browser.desktop\n"
           "x-scheme-handler/https=quaxel-test-browser.desktop\n";
  }
  bool WaitForOpened(const std::string& uri, std::chrono::milliseconds deadline) const {
    const auto end = Clock::now() + deadline;
    while (test::ReadText(m_opened).find(uri) == std::string::npos) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The file the script writes to, one address per line.
  fs::path m_opened;
};

TEST_F(WindowLinkTest, ClickedWebLinksOpenInTheBrowserAndThePageStays) {
  UseTestPage();
  const fs::path shot = Screenshot("links");
  QuaxelProcess quaxel({"--screenshot", shot.string()}, "links");
  ASSERT_TRUE(quaxel.WaitForOutput(shot.string(), 60s)) << quaxel.Errors();
  const std::optional<std::string> window = WaitForOneWindow(quaxel.pid(), 10s);
  ASSERT_TRUE(window);
  // The click points are worked out from the real size, as the frame the application opens with is
  // not fixed by the test.
  const std::optional<Geometry> frame = WindowGeometry(*window);
  ASSERT_TRUE(frame);
  ASSERT_TRUE(Xdo({"windowactivate", "--sync", *window}));

  // The page's two links fill its halves, so the points lie in the middle of each: with a width of
  // 1200 the clicks land at x = 300 and x = 900.
  const struct {
    int x;
    const char* uri;
  } rows[] = {
      {frame->width / 4, "http://example.com/new-window"},
      {frame->width * 3 / 4, "https://example.com/same-frame"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    // With --window the coordinates count from the window's corner, so its place on the screen
    // does not matter.
    ASSERT_TRUE(Xdo({"mousemove", "--window", *window, std::to_string(row.x),
                     std::to_string(frame->height / 2), "click", "1"}));
    // Waiting here before the next click fixes the order of the lines in the record, on which the
    // last comparison depends.
    EXPECT_TRUE(WaitForOpened(row.uri, 20s)) << test::ReadText(m_opened);
  }
  // The page is still the one shown: it still answers.
  EXPECT_TRUE(quaxel.Running());
  // The first link asks for a new window; a count of one shows that the application opened none
  // for it.
  EXPECT_EQ(VisibleWindows(quaxel.pid()).size(), 1u);
  quaxel.Terminate();
  EXPECT_EQ(quaxel.WaitForExit(30s), 0) << quaxel.Errors();
  // Compares the whole record, so a link that was opened twice, or any other address, would fail
  // as well.
  EXPECT_EQ(test::ReadText(m_opened),
            "http://example.com/new-window\nhttps://example.com/same-frame\n");
}

}  // namespace
}  // namespace qor
