// Finding games on disk over real folders, bundles and stores: a wrapped
// game, a bundle that is no game, a legacy game, a game in a sub-folder, a
// binary or malformed property list, a plain file named like a bundle, the
// history folders, and the manager's worker ending before Shutdown returns.
#include "delivery/drive_search.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/game_bundle.h"
#include "catalogue/game_entry.h"
#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "core/timed_callback.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_peer_process.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "storage/persistence_fixture.h"
#include "storage/plist_file.h"
#include "storage/preferences.h"
#include "support/empty_hardware_profile.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::WriteText;

// Runs each search against a Games folder emptied before the test, which is also the install path
// in fresh preferences. A test builds bundles with MakeBundle, runs the search, then reads the
// resulting records back from the game data store through Stored and StateOf.
class DriveSearchTest : public test::PersistenceTest {
 protected:
  DriveSearchTest() : m_games(test::TestHome() / "Search" / "Games") {
    // Removing the parent instead of Games alone also clears sibling folders, such as the "Older"
    // one of the history test, so no bundle of an earlier test can be found.
    fs::remove_all(m_games.parent_path());
    fs::create_directories(m_games);
    test::UseEmptyHardwareProfile();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    m_prefs->SetGameInstallPath(CStringW(m_games.c_str()));
    // The root handle is released at once. OpenDataHandle hands out a handle that the caller must
    // release, and Stored and StateOf follow the same rule.
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    // The log is forgotten before its file is deleted, so LogText later sees only lines of this
    // test. The error_code overload keeps a failed removal from throwing out of the constructor.
    testing::ForgetLogFileForTesting();
    std::error_code error;
    fs::remove(LogFile(), error);
  }
  ~DriveSearchTest() override {
    // The preferences object goes before its singleton access is reset, the reverse of the order
    // in the constructor.
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
    testing::ForgetLogFileForTesting();
  }

  // "<folder>/<name>.app" with identifier "com.example.<name>"; `table` is
  // its resource bundle's strings table when not empty.
  static fs::path MakeBundle(const fs::path& folder, const std::string& name,
                             const std::string& table, bool binary = false) {
    const fs::path bundle = folder / (name + ".app");
    PersistentDictionary plist;
    plist.Set("CFBundleExecutable", PersistentValue(std::string("game")));
    plist.Set("CFBundleIdentifier", PersistentValue("com.example." + name));
    // Creating the whole path also makes the missing parents, so a test may pass a folder such as
    // "sub" or "Older" that does not exist yet.
    fs::create_directories(bundle / "Contents/MacOS");
    // The binary form holds the identifier only, without CFBundleExecutable, although the
    // executable file itself is written in both forms.
    if (binary) {
      plist_t root = plist_new_dict();
      plist_dict_set_item(root, "CFBundleIdentifier",
                          plist_new_string(("com.example." + name).c_str()));
      char* bytes = nullptr;
      std::uint32_t length = 0;
      plist_to_bin(root, &bytes, &length);
      plist_free(root);
      // The length is passed explicitly because a binary property list may contain zero bytes, at
      // which a plain C string would end. The buffer belongs to libplist and is given back with
      // its own free function after the write.
      WriteText(bundle / "Contents/Info.plist", std::string(bytes, length));
      plist_to_bin_free(bytes);
    } else {
      EXPECT_TRUE(WritePlistFile(bundle / "Contents/Info.plist", plist));
    }
    WriteText(bundle / "Contents/MacOS/game", "#!/bin/sh\n");
    // An empty table writes no strings file at all, which is how a test gets a bundle without a
    // wrapid.
    if (!table.empty()) WriteText(BundleStringsTablePath(bundle), table);
    return bundle;
  }
  // Lists the names of the records below the game data root. Sorting them lets tests compare with
  // a literal list whatever order the store or the folder scan gives.
  std::vector<std::string> Stored() {
    auto root = Manager().OpenDataHandle(ePersistentDataType_GameData, false);
    std::vector<CStringW> names;
    root->GetChildHandleNames(names);
    root->Release();
    std::vector<std::string> out;
    for (const CStringW& name : names) out.emplace_back(CStringA(name).GetString());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Starts from -1, so a read that leaves the variable untouched is not mistaken for an installed
  // game.
  int StateOf(const char* key) {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(key), false);
    int state = -1;
    handle->GetNumericValue(CStringW(c_GameDBGameState), state, false);
    handle->Release();
    return state;
  }
  static fs::path LogFile() {
    CStringW path;
    GetPath_LogFile(path);
    return fs::path(std::string(CStringA(path).GetString()));
  }
  // A log file that does not exist gives an empty string, because the failed stream delivers no
  // characters.
  static std::string LogText() {
    std::ifstream in(LogFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path m_games;
  std::unique_ptr<CPreferences> m_prefs;
};

// Three of the seven entries count: A and Bin under their wrapid, and Old, which has only a
// wrapper.ini, under the made-up key QORLegacyGame1. C has a wrapid too but lies one folder
// deeper.
TEST_F(DriveSearchTest, FindsWrappedAndLegacyGamesDirectlyInTheFolder) {
  MakeBundle(m_games, "A", "\"wrapid\" = \"F1T1L1\";\n\"title\" = \"A\";\n");
  MakeBundle(m_games, "B", "");  // neither resource bundle nor wrapper.ini
  const fs::path legacy = MakeBundle(m_games, "Old", "");
  WriteText(BundleWrapperIniPath(legacy), "[game]\ntitle=Old\n");
  MakeBundle(m_games / "sub", "C", "\"wrapid\" = \"F3T3L3\";\n");
  MakeBundle(m_games, "Bin", "\"wrapid\" = \"F4T4L4\";\n", true);
  const fs::path broken = MakeBundle(m_games, "Broken", "\"wrapid\" = \"F5T5L5\";\n");
  // Overwrites the good property list with one cut off in the middle of a key. The strings table
  // stays in place, so only the property list can keep F5T5L5 out of the store.
  WriteText(broken / "Contents/Info.plist", "<plist><dict><key>CFBundle");
  WriteText(m_games / "X.app", "not a bundle");

  // Execute is called directly, without a manager or worker, so the records can be checked as soon
  // as it returns.
  CDriveSearchTask task;
  EXPECT_EQ(task.Execute(), S_OK);

  EXPECT_EQ(Stored(), (std::vector<std::string>{"F1T1L1", "F4T4L4", "QORLegacyGame1"}));
  EXPECT_EQ(StateOf("F1T1L1"), GAME_STATE_INSTALLED);
  EXPECT_EQ(StateOf("QORLegacyGame1"), GAME_STATE_INSTALLED);
  EXPECT_NE(LogText().find("Cannot examine file " + (m_games / "X.app").string()),
            std::string::npos);
}

// A wrapid with a slash in it, or made of dots alone, must not become a record name. The bundles
// are otherwise well formed, and the search still reports success while storing nothing.
TEST_F(DriveSearchTest, AHostileWrapIdKeysNoRecord) {
  MakeBundle(m_games, "Evil", "\"wrapid\" = \"../F1T1L1\";\n");
  MakeBundle(m_games, "Slash", "\"wrapid\" = \"F1/T1L1\";\n");
  MakeBundle(m_games, "Dot", "\"wrapid\" = \"..\";\n");

  CDriveSearchTask task;
  EXPECT_EQ(task.Execute(), S_OK);
  EXPECT_EQ(Stored(), std::vector<std::string>{});
}

TEST_F(DriveSearchTest, SearchesTheHistoryAlsoWithAnEmptyInstallPath) {
  const fs::path old = test::TestHome() / "Search" / "Older";
  MakeBundle(old, "H", "\"wrapid\" = \"F7T7L7\";\n");
  // Setting a second path and then an empty one leaves "Older" in the history only. The assertion
  // on the empty path proves that F7T7L7 cannot come from the current install path.
  m_prefs->SetGameInstallPath(CStringW(old.c_str()));
  m_prefs->SetGameInstallPath(CStringW(L""));
  ASSERT_TRUE(m_prefs->GetGameInstallPath().IsEmpty());

  CDriveSearchTask task;
  EXPECT_EQ(task.Execute(), S_OK);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"F7T7L7"}));
}

TEST_F(DriveSearchTest, ShutdownLetsAQueuedSearchEndFirst) {
  // Twenty bundles with the distinct ids F10T1L1 to F29T1L1, so the number of records shows how
  // far a search got.
  for (int i = 0; i < 20; ++i) {
    MakeBundle(m_games, "G" + std::to_string(i),
               "\"wrapid\" = \"F" + std::to_string(i + 10) + "T1L1\";\n");
  }
  testing::SingletonTestAccess<CDriveSearchManager>::Reset();
  {
    // The manager lives in its own scope so that it is destroyed before the singleton access is
    // reset again.
    CDriveSearchManager manager;
    ASSERT_TRUE(SUCCEEDED(manager.Init()));
    CDriveSearchMessage request;
    ASSERT_EQ(request.Init(), S_OK);
    EXPECT_EQ(manager.HandleDriveSearch(&request), S_OK);
    EXPECT_EQ(manager.HandleDriveSearch(nullptr), E_INVALIDARG);
    // The worker may not have taken the task yet; Shutdown drops it then.
    EXPECT_EQ(manager.Shutdown(), S_OK);
    // A count from 1 to 19 would mean that Shutdown returned in the middle of a search.
    const std::size_t found = Stored().size();
    EXPECT_TRUE(found == 0 || found == 20) << found;
  }
  testing::SingletonTestAccess<CDriveSearchManager>::Reset();
}

// --- searches asked for by another process -------------------------------------------------------

// The client's channel, as the test holds it: the contexts it heard.
class ClientChannel : public IIPCMessageHandler {
 public:
  // Appends the context of every message, repeats included, so Count can tell a second
  // "PopulateDB" from the first.
  HRESULT HandleMessage(CIPCMessage* message) override {
    CStringW context;
    message->GetContext(context);
    heard.emplace_back(CStringA(context).GetString());
    return S_OK;
  }
  int Count(const std::string& context) const {
    return static_cast<int>(std::count(heard.begin(), heard.end(), context));
  }
  std::vector<std::string> heard;
};

// The drive search's channel with a started manager, the client's channel
// held by the test, and the timers the messengers need.
class DriveSearchChannelTest : public DriveSearchTest {
 protected:
  DriveSearchChannelTest() {
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    // The timers start before the messenger is created, since messengers depend on them. The
    // destructor goes the other way: it stops and frees the messenger first and shuts the timers
    // down afterwards.
    m_timers.Init();
    testing::SingletonTestAccess<CDriveSearchManager>::Reset();
    m_client = CIPCFactory::CreateMessenger(IPCID_Client, &m_clientChannel);
  }
  ~DriveSearchChannelTest() override {
    if (m_client) m_client->Stop();
    m_client.reset();
    testing::SingletonTestAccess<CDriveSearchManager>::Reset();
    m_timers.Shutdown();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
  }
  // The channel's socket file is named after the channel, so its presence on disk shows whether
  // the manager is listening.
  static fs::path Socket() {
    return platform::SocketDir() / CStringA(CStringW(IPCID_DriveSearch)).GetString();
  }
  // Another process sends "SearchDrive" on the drive search's channel.
  static void AskForASearch(test::PeerProcess& peer) {
    // A failed assertion here leaves only this helper, not the calling test, which then fails at
    // its own wait.
    ASSERT_EQ(peer.Start({"ask", "QOR_TestAsker", CStringA(CStringW(IPCID_DriveSearch)).GetString(),
                          "5000", "SearchDrive"}),
              "sending");
  }

  CTimedCallbackManager m_timers;
  // Declared before the messenger that holds a pointer to it, so it is destroyed later.
  ClientChannel m_clientChannel;
  std::unique_ptr<IIPCMessenger> m_client;
};

TEST_F(DriveSearchChannelTest, EachRequestOfAnotherProcessRunsItsOwnSearch) {
  MakeBundle(m_games, "A", "\"wrapid\" = \"F21T1L1\";\n");
  // The client's channel must be running before the search is asked for, or nobody would hear its
  // "PopulateDB".
  ASSERT_TRUE(m_client && SUCCEEDED(m_client->Run()));
  CDriveSearchManager manager;
  ASSERT_TRUE(SUCCEEDED(manager.Init()));
  EXPECT_TRUE(fs::exists(Socket()));
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    // The record of the search before goes, so only a new search brings it.
    Manager().DeleteDataHandle(ePersistentDataType_GameData, CStringW(L"F21T1L1"));
    ASSERT_TRUE(Stored().empty());
    test::PeerProcess peer;
    AskForASearch(peer);
    // The list of heard contexts is not cleared between rounds, so round one waits for a count of
    // 1 and round two for 2.
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return m_clientChannel.Count("PopulateDB") == i; },
                                           std::chrono::seconds(10)));
    EXPECT_EQ(peer.WaitForExit(), 0);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"F21T1L1"}));
    EXPECT_EQ(StateOf("F21T1L1"), 5);
  }
  EXPECT_EQ(manager.Shutdown(), S_OK);
  EXPECT_FALSE(fs::exists(Socket()));
}

// Does nothing except stay installed; each tick wakes the main loop, which then looks at its
// condition again.
gboolean KeepTicking(gpointer) {
  return G_SOURCE_CONTINUE;
}

TEST_F(DriveSearchChannelTest, ShutdownStopsTheChannelAndWaitsForARunningSearch) {
  // Enough games, F100T1L1 to F249T1L1, that the search is likely still busy when its first record
  // appears.
  constexpr int kGames = 150;
  for (int i = 0; i < kGames; ++i) {
    MakeBundle(m_games, "G" + std::to_string(i),
               "\"wrapid\" = \"F" + std::to_string(i + 100) + "T1L1\";\n");
  }
  CDriveSearchManager manager;
  ASSERT_TRUE(SUCCEEDED(manager.Init()));
  test::PeerProcess peer;
  AskForASearch(peer);
  // The worker writes without waking the main loop: look every few
  // milliseconds until the first record is there.
  const guint tick = g_timeout_add(5, &KeepTicking, nullptr);
  const bool started =
      platform::RunMainLoopUntil([&] { return !Stored().empty(); }, std::chrono::seconds(10));
  // The timer never ends by itself, so it is removed before the assertion that may leave the test.
  g_source_remove(tick);
  ASSERT_TRUE(started);
  // Unlike a search still in the queue, one that has begun must finish, so here only the full
  // count passes.
  EXPECT_EQ(manager.Shutdown(), S_OK);
  // Every game of the running search is stored: it was not cut off, and no
  // search writes after Shutdown returned.
  EXPECT_EQ(Stored().size(), static_cast<std::size_t>(kGames));
  EXPECT_FALSE(fs::exists(Socket()));
  EXPECT_EQ(peer.WaitForExit(), 0);
}

}  // namespace
}  // namespace qor
