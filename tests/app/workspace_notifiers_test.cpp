// The session and volume notifications against a started client with real
// timers: logind played by python3-dbusmock's template on a private bus of
// its own, mounts made for real in a private mount namespace (the test
// program runs itself again under `unshare -rm`), and the notification
// functions called directly.
#include "app/workspace_notifiers.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/client.h"
#include "app/client_test_support.h"
#include "app/client_user_interface.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "core/timed_callback.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/mount_watch.h"
#include "platform/mounts.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_test_hooks.h"
#include "storage/persistence_types.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "storage/qx_persistence.h"
#include "support/page_bridge_fakes.h"
#include "support/private_system_bus.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "ui/default_controller.h"
#include "ui/handlers_task_manager.h"

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::QuietWindow;
using test::StoreFlag;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{10000};
constexpr char kGameVolume[] = "/media/GAMES";

// The process's real timers, noting every arming with its receiver.
class NotingTimers : public CTimedCallbackManager {
 public:
  void SetCallbackTimer(unsigned int id, unsigned int milliseconds,
                        ITimedCallbackReceiver& receiver) override {
    armed.push_back({id, milliseconds, &receiver, Clock::now()});
    CTimedCallbackManager::SetCallbackTimer(id, milliseconds, receiver);
  }
  // How often `id` was armed, on `receiver` or (null) on any other.
  int Count(unsigned int id, const ITimedCallbackReceiver* receiver) const {
    return static_cast<int>(std::count_if(armed.begin(), armed.end(), [&](const Arming& a) {
      return a.id == id && (receiver == nullptr ? true : a.receiver == receiver);
    }));
  }
  int CountElsewhere(unsigned int id, const ITimedCallbackReceiver* receiver) const {
    return Count(id, nullptr) - Count(id, receiver);
  }

  struct Arming {
    unsigned int id;
    unsigned int milliseconds;
    const ITimedCallbackReceiver* receiver;
    Clock::time_point at;
  };
  std::vector<Arming> armed;
};

// A started client over fresh stores, with the timers noting what is armed.
class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() {
    testing::ResetSharedPersistenceForTesting();
    testing::ForgetLogFileForTesting();
    std::error_code error;
    fs::remove(QXPersistence::globalPlistFile(), error);
    fs::remove(QXPersistence::userPreferencesFile(), error);
    // The network check asks GLib's network monitor, which is not needed
    // here.
    StoreFlag(ePersistentDataType_UserData, c_SkipConnectionCheck, true);
    m_controller.set_js_invoker(&m_invoker);
    m_controller.Init();
    m_previousUI = SetClientUserInterface(&m_window);
  }
  ~NotifierTest() override {
    WorkspaceChangeNotifier::Unregister();
    VolumeNotifier::Unregister();
    if (m_client->IsInitialized()) m_client->Shutdown();
    m_timers.Shutdown();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    SetClientUserInterface(m_previousUI);
    m_controller.Shutdown();
    m_client.reset();
    testing::ResetSharedPersistenceForTesting();
    testing::ForgetLogFileForTesting();
  }

  void Start() {
    WritePage();
    ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
    CPreferences::GetInstance()->SetPastFirstRun();
    CPreferences::GetInstance()->SetGameDBConverted();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    ASSERT_EQ(m_timers.Init(), S_OK);
  }
  // The page the client loads at start.
  static void WritePage() {
    const fs::path folder = fs::path(CStringA(GetPath_CommonAppDataDirectory()).GetString()) /
                            "resources" / "default" / "en_US";
    fs::create_directories(folder);
    std::ofstream(folder / "index.html") << "<html></html>";
  }

  CGameDB& Games() { return m_client->GetGameDB(); }
  ITimedCallbackReceiver* ClientTimers() { return m_client->GetTimedCallbackReceiver(); }

  // A stored installed game whose bundle lies at `bundle`, loaded into the
  // catalogue.
  void StoreGame(const wchar_t* wrapId, const std::string& bundle) {
    auto handle = CPersistenceManager::GetInstance()->OpenDataHandle(ePersistentDataType_GameData,
                                                                     CStringW(wrapId), false);
    ASSERT_NE(handle, nullptr);
    handle->SetNumericValue(CStringW(c_GameDBGameState), static_cast<int>(GAME_STATE_INSTALLED));
    handle->SetStringValue(CStringW(c_GameDBName), CStringW(L"Chess"));
    handle->SetStringValue(CStringW(c_LastKnownPath), CStringW(bundle.c_str()));
    handle->Release();
  }
  // A record only in memory, in `state`.
  CGameEntry* AddRecord(const wchar_t* wrapId, GameState state) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(wrapId);
    record->SetName(L"Go");
    CGameEntry* kept = record.get();
    EXPECT_EQ(Games().InsertGameEntry(wrapId, record), S_OK);
    return kept;
  }
  // Runs the main loop until `done`; false at the deadline.
  static bool WaitFor(const std::function<bool()>& done) {
    return platform::RunMainLoopUntil(done, kDeadline);
  }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> texts = m_log.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](std::string text) {
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text == line;
    });
  }
  bool WaitForLine(const std::string& line) const {
    return WaitFor([&] { return Logged(line); });
  }
  // The volume reloads so far: each arms the forced second load.
  int VolumeReloads() const { return m_timers.Count(144, nullptr); }

  test::SystemLogCapture m_log;
  test::ClientSingletonResets m_resets;
  QuietWindow m_window;
  test::RecordingInvoker m_invoker;
  DefaultController m_controller;
  IClientUserInterface* m_previousUI = nullptr;
  std::unique_ptr<CClient> m_client = std::make_unique<CClient>();
  NotingTimers m_timers;
};

// --- the notification functions, called directly ---------------------------------------------

TEST_F(NotifierTest, VolumeChangesReloadOnlyForAVolumeHoldingAGame) {
  StoreFlag(ePersistentDataType_QATestData, L"QATestOutput", true);
  Start();
  StoreGame(L"F12T1L1", "/media/GAMES/Chess.app");
  ASSERT_EQ(Games().Populate(false), S_OK);
  ASSERT_NE(Games().FindGame(L"F12T1L1"), nullptr);
  struct Case {
    bool mount;
    const char* path;
    bool reloads;
    const char* line;
  };
  const Case cases[] = {
      {true, "/media", false, nullptr},
      {true, "/media/OTHER", false, nullptr},
      {false, "/media/GAMES/Chess.app", false, nullptr},
      {true, "/media/GAMES", true, "Volume Mounted /media/GAMES"},
      {false, "/media/GAMES", true, "Volume Unmounted /media/GAMES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    m_timers.armed.clear();
    const std::size_t linesBefore = m_log.Texts().size();
    if (c.mount) {
      VolumeNotifier::volumeDidMount(c.path);
    } else {
      VolumeNotifier::volumeDidUnmount(c.path);
    }
    EXPECT_EQ(m_timers.Count(138, ClientTimers()), c.reloads ? 1 : 0);
    EXPECT_EQ(m_timers.armed.size(), c.reloads ? 1u : 0u);
    if (c.reloads) {
      EXPECT_EQ(m_timers.armed.front().milliseconds, 500u);
    }
    EXPECT_EQ(m_log.Texts().size(), linesBefore + (c.line != nullptr ? 1 : 0));
    if (c.line != nullptr) {
      EXPECT_TRUE(Logged(c.line));
    }
  }
}

TEST_F(NotifierTest, VolumeLinesOnlyWithTheQASwitch) {
  Start();
  StoreGame(L"F12T1L1", "/media/GAMES/Chess.app");
  ASSERT_EQ(Games().Populate(false), S_OK);
  VolumeNotifier::volumeDidMount(kGameVolume);
  EXPECT_EQ(m_timers.Count(138, ClientTimers()), 1);
  EXPECT_FALSE(Logged("Volume Mounted /media/GAMES"));
}

TEST_F(NotifierTest, PowerOffOnlyWritesItsLine) {
  Start();
  AddRecord(L"F12T1L1", GAME_STATE_INSTALLED);
  WorkspaceChangeNotifier::workspaceWillPowerOff("alice");
  EXPECT_TRUE(Logged("workspaceWillPowerOff alice"));
  EXPECT_TRUE(m_timers.armed.empty());
  EXPECT_NE(Games().FindGame(L"F12T1L1"), nullptr);
}

// The game data as it stands on disk.
std::string GameStoreText() {
  const fs::path file = BelongsInGlobalPlist(ePersistentDataType_GameData)
                            ? QXPersistence::globalPlistFile()
                            : QXPersistence::userPreferencesFile();
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(NotifierTest, SwitchedAwaySavesTheRecordsAndWritesTheStore) {
  Start();
  AddRecord(L"F14T1L1", GAME_STATE_INSTALLED);
  ASSERT_EQ(GameStoreText().find("F14T1L1"), std::string::npos);
  WorkspaceChangeNotifier::workspaceResignActive("alice");
  EXPECT_TRUE(Logged("workspaceResignActive alice"));
  EXPECT_NE(GameStoreText().find("F14T1L1"), std::string::npos);
  // The records stay.
  EXPECT_NE(Games().FindGame(L"F14T1L1"), nullptr);
}

TEST_F(NotifierTest, BackAgainReloadsOnceNothingIsInProgress) {
  Start();
  StoreGame(L"F12T1L1", "/media/GAMES/Chess.app");
  ASSERT_EQ(Games().Populate(false), S_OK);
  CGameEntry* download = AddRecord(L"F13T1L1", GAME_STATE_DOWNLOADING);
  WorkspaceChangeNotifier::workspaceBecameActive("alice");
  EXPECT_TRUE(Logged("workspaceBecameActive alice"));
  // Checked again every 500 ms while the download runs; nothing dropped.
  ASSERT_TRUE(WaitFor([&] { return m_timers.CountElsewhere(137, ClientTimers()) >= 3; }));
  EXPECT_EQ(m_timers.Count(137, ClientTimers()), 0);
  EXPECT_EQ(Games().FindGame(L"F13T1L1"), download);
  download->SetState(GAME_STATE_INSTALLED);
  ASSERT_TRUE(WaitFor([&] { return m_timers.Count(137, ClientTimers()) == 1; }));
  EXPECT_FALSE(Games().IsPopulated());
  EXPECT_EQ(Games().FindGame(L"F12T1L1"), nullptr);
  // The client's timer loads the stored records again.
  ASSERT_TRUE(WaitFor([&] { return Games().IsPopulated(); }));
  EXPECT_NE(Games().FindGame(L"F12T1L1"), nullptr);
}

// --- logind on a private bus --------------------------------------------------------------------

constexpr char kSessionPath[] = "/org/freedesktop/login1/session/c7";

TEST_F(NotifierTest, SessionSwitchesAndPowerOffFromLogind) {
  test::PrivateSystemBus bus(true);
  ASSERT_TRUE(bus.ready()) << "no private bus with the logind stand-in";
  ASSERT_TRUE(bus.AddSession("c7", true));
  const test::ScopedSessionId session("c7");
  Start();
  StoreGame(L"F12T1L1", "/media/GAMES/Chess.app");
  ASSERT_EQ(Games().Populate(false), S_OK);
  WorkspaceChangeNotifier::Register();
  ASSERT_TRUE(WaitForLine(std::string("DEBUG: following the login session ") + kSessionPath));
  const std::string user = platform::CurrentUserName();

  // Switched away: the records are saved and the game store is written.
  AddRecord(L"F14T1L1", GAME_STATE_INSTALLED);
  ASSERT_TRUE(bus.SetActive("c7", false));
  ASSERT_TRUE(WaitForLine("workspaceResignActive " + user));
  EXPECT_NE(GameStoreText().find("F14T1L1"), std::string::npos);
  EXPECT_NE(Games().FindGame(L"F12T1L1"), nullptr);

  // Back while a download runs: the reload waits for it.
  CGameEntry* download = AddRecord(L"F13T1L1", GAME_STATE_DOWNLOADING);
  const Clock::time_point back = Clock::now();
  ASSERT_TRUE(bus.SetActive("c7", true));
  ASSERT_TRUE(WaitForLine("workspaceBecameActive " + user));
  ASSERT_TRUE(WaitFor([&] { return m_timers.CountElsewhere(137, ClientTimers()) >= 2; }));
  EXPECT_EQ(m_timers.Count(137, ClientTimers()), 0);
  EXPECT_EQ(Games().FindGame(L"F13T1L1"), download);
  download->SetState(GAME_STATE_INSTALLED);
  ASSERT_TRUE(WaitFor([&] { return m_timers.Count(137, ClientTimers()) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return Games().IsPopulated(); }));
  EXPECT_GE(Clock::now() - back, milliseconds(500));
  EXPECT_NE(Games().FindGame(L"F12T1L1"), nullptr);

  // The coming power-off: its line and nothing else.
  m_timers.armed.clear();
  ASSERT_TRUE(bus.EmitPrepareForShutdown(true));
  ASSERT_TRUE(WaitForLine("workspaceWillPowerOff " + user));
  EXPECT_TRUE(m_timers.armed.empty());
  EXPECT_NE(Games().FindGame(L"F12T1L1"), nullptr);
}

TEST_F(NotifierTest, ASessionFoundByTheProcessWhenNoSessionIdIsSet) {
  test::PrivateSystemBus bus(true);
  ASSERT_TRUE(bus.ready()) << "no private bus with the logind stand-in";
  ASSERT_TRUE(bus.AddSession("c9", true));
  // The template has no lookup by process: it answers with the session
  // added above.
  ASSERT_TRUE(bus.Mock(test::kLogindPath, "AddMethod",
                       g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetSessionByPID",
                                     "u", "o", "ret = '/org/freedesktop/login1/session/c9'")));
  const test::ScopedSessionId session(nullptr);
  Start();
  WorkspaceChangeNotifier::Register();
  ASSERT_TRUE(WaitForLine("DEBUG: following the login session /org/freedesktop/login1/session/c9"));
  ASSERT_TRUE(bus.SetActive("c9", false));
  EXPECT_TRUE(WaitForLine("workspaceResignActive " + platform::CurrentUserName()));
}

TEST_F(NotifierTest, WithoutLogindOrBusStartUpGoesOnAndVolumesStillCount) {
  struct Case {
    const char* name;
    bool daemon;
    const char* line;
  };
  const Case cases[] = {{"no logind", true, "DEBUG: no login session: "},
                        {"no bus", false, "DEBUG: no system bus: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::PrivateSystemBus> bus;
    if (c.daemon) {
      bus.emplace(false);
      ASSERT_TRUE(bus->ready());
    } else {
      setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (test::TestHome() / "no-bus").string()).c_str(), 1);
    }
    const test::ScopedSessionId session("c7");
    if (!m_client->IsInitialized()) Start();
    StoreGame(L"F12T1L1", "/media/GAMES/Chess.app");
    ASSERT_EQ(Games().Populate(true), S_OK);
    const auto answered = [&] {
      const std::vector<std::string> texts = m_log.Texts();
      return std::any_of(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.rfind(c.line, 0) == 0; });
    };
    // Registration does not wait for the bus: its answer arrives later, on
    // the main loop.
    WorkspaceChangeNotifier::Register();
    VolumeNotifier::Register();
    EXPECT_FALSE(answered());
    ASSERT_TRUE(WaitFor(answered));
    m_timers.armed.clear();
    VolumeNotifier::volumeDidMount(kGameVolume);
    EXPECT_EQ(m_timers.Count(138, ClientTimers()), 1);
    WorkspaceChangeNotifier::Unregister();
    VolumeNotifier::Unregister();
    if (!c.daemon) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

// --- mounts for real, in a private mount namespace ----------------------------------------------

// Mounts a fresh tmpfs on `path` and, for the game volume, puts the game's
// bundle on it at once (before the reload looks for it).
void MountTmpfs(const char* path) {
  ASSERT_EQ(::mount("none", path, "tmpfs", 0, nullptr), 0) << path << ": " << std::strerror(errno);
  if (std::string(path) == kGameVolume) {
    fs::create_directories(fs::path(kGameVolume) / "Chess.app" / "Contents");
  }
}

void Unmount(const char* path) {
  ASSERT_EQ(::umount(path), 0) << path << ": " << std::strerror(errno);
}

// Run only by the test below, as root of a user namespace with a mount
// namespace of its own: the mounts never reach the machine.
TEST_F(NotifierTest, DISABLED_RealMountsInsideAPrivateMountNamespace) {
  StoreFlag(ePersistentDataType_QATestData, L"QATestOutput", true);
  Start();
  StoreGame(L"F12T1L1", "/media/GAMES/Chess.app");
  ASSERT_EQ(Games().Populate(false), S_OK);
  ASSERT_NE(Games().FindGame(L"F12T1L1"), nullptr);
  VolumeNotifier::Register();

  // A volume above the game's: nothing, not even with the QA switch.
  MountTmpfs("/media");
  fs::create_directory(kGameVolume);
  const Clock::time_point mounted = Clock::now();
  MountTmpfs(kGameVolume);
  ASSERT_TRUE(WaitFor([&] { return VolumeReloads() == 1; }));
  EXPECT_GE(m_timers.armed.back().at - mounted, milliseconds(500));
  EXPECT_TRUE(Logged("Volume Mounted /media/GAMES"));
  EXPECT_FALSE(Logged("Volume Mounted /media"));
  EXPECT_NE(Games().FindGame(L"F12T1L1"), nullptr);

  // Three changes in a row: one reload. A later change reloads 500 ms after
  // it, so a second reload of the three would be counted before it.
  Unmount(kGameVolume);
  MountTmpfs(kGameVolume);
  Unmount(kGameVolume);
  ASSERT_TRUE(WaitFor([&] { return VolumeReloads() >= 2; }));
  const Clock::time_point last = Clock::now();
  MountTmpfs(kGameVolume);
  ASSERT_TRUE(WaitFor([&] {
    return std::any_of(m_timers.armed.begin(), m_timers.armed.end(), [&](const auto& a) {
      return a.id == 144 && a.at - last >= milliseconds(500);
    });
  }));
  EXPECT_EQ(VolumeReloads(), 3);
  EXPECT_TRUE(Logged("Volume Unmounted /media/GAMES"));

  // A running download holds the reload back until it stops.
  CGameEntry* download = AddRecord(L"F13T1L1", GAME_STATE_DOWNLOADING);
  const int armings = m_timers.Count(138, ClientTimers());
  Unmount(kGameVolume);
  ASSERT_TRUE(WaitFor([&] { return m_timers.Count(138, ClientTimers()) >= armings + 3; }));
  EXPECT_EQ(VolumeReloads(), 3);
  download->SetState(GAME_STATE_INSTALLED);
  ASSERT_TRUE(WaitFor([&] { return VolumeReloads() == 4; }));
}

// The exit status of a program run with its output into `output`.
int RunToFile(const std::vector<std::string>& words, const fs::path& output) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VolumeNotifierMountTest, RealMountsInAPrivateMountNamespace) {
  const fs::path probe = test::TestHome() / "unshare-probe.txt";
  if (RunToFile({"unshare", "-rm", "mount", "-t", "tmpfs", "none", "/media"}, probe) != 0) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs on /media here: " << ReadText(probe);
  }
  const fs::path output = test::TestHome() / "namespace-run.txt";
  const int status = RunToFile(
      {"unshare", "-rm", platform::ExecutablePath().string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=NotifierTest.DISABLED_RealMountsInsideAPrivateMountNamespace"},
      output);
  const std::string text = ReadText(output);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
}

}  // namespace
}  // namespace qor
