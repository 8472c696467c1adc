// The client core with its real managers over real property lists and SQLite
// files in the test's XDG folders, the real controller (its page invoker
// records) and a recording main window: the start sequence and its failures
// (every started manager stopped, nothing written), a second client, the
// shutdown sequence, the page resource folders, resource strings, failure
// numbers and the first start after a self-update.
#include "app/client.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/client_test_support.h"
#include "app/client_user_interface.h"
#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "config/config_test_hooks.h"
#include "core/fixed_clock.h"
#include "core/folder_layout.h"
#include "core/localized_strings.h"
#include "core/log_test_hooks.h"
#include "core/sound_manager_test_hooks.h"
#include "ipc/client_services.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_peer_process.h"
#include "platform/folders.h"
#include "platform/ipc_socket.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_test_hooks.h"
#include "storage/preferences_keys.h"
#include "storage/qx_persistence.h"
#include "storage/storage_test_support.h"
#include "support/as_other_user.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/main_thread_drain.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "ui/handlers_task_manager.h"
#include "ui/message_handler.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::Journal;

// The fixture's clock starts at this value and moves only when a test sets it, so expected times
// are plain sums: a test that calls m_clock.Set(kStart + 60) expects 1700000060 as the end time of
// the usage row.
constexpr std::int64_t kStart = 1700000000;

// Returns a copy, because GetString points into a temporary CStringA that is gone after the
// return. The emoji cases below compare the result with UTF-8 bytes, so those tests rely on the
// conversion producing UTF-8.
std::string Narrow(const CStringW& text) {
  return CStringA(text).GetString();
}

// The folder that holds the client's database files and the page resources in these tests. The
// fixture's constructor deletes its files here, so both sides must get the path from the same
// function.
fs::path CommonAppData() {
  return fs::path(Narrow(GetPath_CommonAppDataDirectory()));
}

// The locale part is fixed, so the folder matches what the client looks for only under language 1,
// which the path cases below map to en_US.
fs::path PageFolder(const std::string& brand = "default") {
  return CommonAppData() / "resources" / brand / "en_US";
}

// The names of the process's threads, sorted, without the library's own
// (GLib's main context, thread pool and settings threads, which live as long
// as the process once started).
std::vector<std::string> Threads() {
  // Reads the kernel's list of this process's threads, one folder for each thread with its name in
  // "comm". The result is a snapshot: a thread started or joined afterwards changes the next
  // call's answer, and that difference is what the start and shutdown tests measure.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    // The rfind at position 0 is a prefix test, so "pool-1" is skipped while "my pool" would be
    // counted. Without this filter a library thread started during a test would raise the second
    // count, and the checks that fewer threads are left after a shutdown could fail although the
    // client joined all its own.
    if (name == "gmain" || name == "gdbus" || name == "dconf worker" ||
        name.rfind("pool", 0) == 0) {
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t ThreadCount() {
  return Threads().size();
}

// The main window, the plug-in manager and the message handler, recording.
class RecordingWindow : public IClientUserInterface {
 public:
  // Keeps a reference, so the journal must outlive the window. The fixture ensures it by declaring
  // m_journal before m_window.
  explicit RecordingWindow(Journal& journal) : m_journal(journal) {}
  // Hands the real controller back as the page controller, so page calls go through it to the
  // recording invoker and do not show up in this journal.
  IPageController* GetPageController(DefaultController* controller) override { return controller; }
  // Accepts whatever rectangle it is asked about. The start test expects SetWindowRect right after
  // this call.
  bool ValidateWindowRect(int, int, unsigned int, unsigned int) override {
    m_journal.push_back("ValidateWindowRect");
    return true;
  }
  void SetWindowRect(int, int, unsigned int, unsigned int) override {
    m_journal.push_back("SetWindowRect");
  }
  void SetWindowMinMaxSizes(unsigned int, unsigned int, unsigned int, unsigned int) override {
    m_journal.push_back("SetWindowMinMaxSizes");
  }
  // The path goes into the journal because it is the result under test: it shows which resource
  // folder the start chose. Returning true lets the page step succeed.
  bool LoadHTMLDocument(const std::wstring& path) override {
    m_journal.push_back("LoadHTMLDocument " + Narrow(CStringW(path.c_str())));
    return true;
  }
  void BringWindowToFront() override { m_journal.push_back("BringWindowToFront"); }
  void RestoreWindow() override { m_journal.push_back("RestoreWindow"); }
  HRESULT InitPluginManager(DefaultController*) override {
    m_journal.push_back("InitPluginManager");
    return S_OK;
  }
  HRESULT ShutdownPluginManager() override {
    m_journal.push_back("ShutdownPluginManager");
    return S_OK;
  }
  // The suffix " db" is added only for a non-null database, so an expected "LinkMessageHandler db"
  // also proves that the client passed its game database along.
  void LinkMessageHandler(DefaultController*, CGameDB* gameDB) override {
    m_journal.push_back(std::string("LinkMessageHandler") + (gameDB ? " db" : ""));
  }
  // Unlike the other calls this one does real work: it shuts down the controller that the fixture
  // initialised. That joins the handlers' worker, which is why the tests can expect fewer threads
  // after a shutdown than before the start. The fixture's destructor calls the controller's
  // Shutdown once more, so it has to bear a second call.
  void ShutdownHandlers(DefaultController* controller) override {
    m_journal.push_back("ShutdownHandlers");
    if (controller != nullptr) controller->Shutdown();
  }

 private:
  Journal& m_journal;
};

// Writes stored values the way an earlier run would have left them.
void Store(ePersistentDataType type,
           const std::vector<std::pair<const wchar_t*, const wchar_t*>>& texts,
           const std::vector<std::pair<const wchar_t*, bool>>& flags = {}) {
  // The shared stores are reset both before and after the write, so the temporary manager does not
  // work on state left in memory and the client started next does not either. The ASSERT lines
  // leave only this function; a test that calls it goes on after such a failure.
  testing::ResetSharedPersistenceForTesting();
  {
    // Declared before the manager and therefore destroyed after it: the temporary manager is
    // completely gone when the singleton reset ends.
    testing::ScopedSingletonReset<CPersistenceManager> reset;
    CPersistenceManager manager;
    ASSERT_EQ(manager.Init(), S_OK);
    auto handle = manager.OpenDataHandle(type, false);
    ASSERT_NE(handle, nullptr);
    for (const auto& [key, value] : texts) handle->SetStringValue(CStringW(key), CStringW(value));
    for (const auto& [key, value] : flags) handle->SetBooleanValue(CStringW(key), value);
    // The handle is given back while its manager is still running; the manager is shut down only
    // afterwards.
    handle->Release();
    manager.Shutdown();
  }
  testing::ResetSharedPersistenceForTesting();
}

// One run of the application: the client, its controller and window.
class ClientTest : public ::testing::Test {
 protected:
  // The members, the unstarted client among them, are built before this body runs. The body then
  // removes what earlier tests left on disk and writes the minimum a start needs, so that a test
  // can call Init at once. A test that wants a failing start takes one of these pieces away again.
  ClientTest() : m_clock(kStart) {
    testing::ResetSharedPersistenceForTesting();
    testing::ForgetLogFileForTesting();
    std::error_code error;
    // The error_code overloads do not throw, and a file that is not there is no error for them, so
    // the first test of a process passes through the same lines as the later ones.
    fs::remove(CommonAppData() / "qo_db.db", error);
    fs::remove(CommonAppData() / "qo_persistent.db", error);
    fs::remove_all(CommonAppData() / "resources", error);
    fs::remove_all(CommonAppData() / "resources.corrupt", error);
    // The stores of an earlier test of this process.
    fs::remove(QXPersistence::globalPlistFile(), error);
    fs::remove(QXPersistence::userPreferencesFile(), error);
    // Init needs a readable page: without index.html it fails at the step "page", which the test
    // NoPage shows by deleting this file.
    WritePage("default");
    // The network check asks GLib's network monitor, which the runs here do
    // not need.
    Store(ePersistentDataType_UserData, {}, {{c_SkipConnectionCheck, true}});
    // The invoker is set before the controller is initialised, so the controller has a place to
    // send page calls from the beginning. The window that was registered before is remembered,
    // because the registration is global and the destructor has to put it back.
    m_controller.set_js_invoker(&m_invoker);
    m_controller.Init();
    m_previousUI = SetClientUserInterface(&m_window);
  }
  ~ClientTest() override {
    // The global pointer to m_window is replaced first, since the window is about to be destroyed
    // with the fixture. The client is released before the shared stores, the sound manager and the
    // log file are reset, so that none of these is reset under a living client. Destructors of
    // derived fixtures have run by now, so their members are already gone.
    SetClientUserInterface(m_previousUI);
    m_controller.Shutdown();
    m_client.reset();
    testing::SetConfigFileForTesting({});
    testing::ResetSharedPersistenceForTesting();
    testing::ResetSoundManagerForTesting();
    testing::ForgetLogFileForTesting();
  }

  // Writes a small but non-empty page. The content matters only in that it exists: an empty
  // index.html counts as damaged in the resource root test.
  static void WritePage(const std::string& brand) {
    fs::create_directories(PageFolder(brand));
    std::ofstream(PageFolder(brand) / "index.html") << "<html></html>";
  }
  // The debug lines of one sequence ("start" or "stop"), step names only.
  std::vector<std::string> Steps(const std::string& kind) const {
    // A log text such as "DEBUG: CClient start: preferences" with a line end becomes
    // "preferences". Texts of the other sequence and all other log lines lack the prefix and are
    // skipped. The order of the log is kept, so the result can be compared directly with
    // StartStepNames or StopStepNames.
    const std::string prefix = "DEBUG: CClient " + kind + ": ";
    std::vector<std::string> names;
    for (const std::string& text : m_log.Texts()) {
      if (text.rfind(prefix, 0) != 0) continue;
      std::string name = text.substr(prefix.size());
      while (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  }
  // The usage rows of the shared database, read after the client is gone.
  static std::vector<std::string> UsageRows() {
    // Opens the database through its own VersionedDB in place of the client's, hence only after
    // the client has shut its own down. If the database cannot be opened the list is empty, just
    // as when no event is stored. Rows come in the order they were inserted.
    testing::ScopedSingletonReset<VersionedDB> reset;
    VersionedDB database;
    if (FAILED(database.Init())) return {};
    std::vector<std::string> rows;
    database.ExecuteSQL("SELECT json FROM events ORDER BY rowid", rows);
    database.Shutdown();
    return rows;
  }
  // Looks for the socket file only, without connecting. A file system error counts as not
  // existing. The tests use it to see whether the client's channel was created and taken away
  // again.
  static bool ClientSocketExists() {
    std::error_code error;
    return fs::exists(platform::SocketDir() / Narrow(CStringW(IPCID_Client)), error);
  }

  // The order of these members matters, because they are destroyed in reverse. The client comes
  // last and so goes first, while the clock, the log capture, the singleton resets, the journal,
  // the window and the controller it may use are still there.
  test::FixedClock m_clock;
  test::SystemLogCapture m_log;
  test::ClientSingletonResets m_resets;
  Journal m_journal;
  RecordingWindow m_window{m_journal};
  test::RecordingInvoker m_invoker;
  DefaultController m_controller;
  IClientUserInterface* m_previousUI = nullptr;
  std::unique_ptr<CClient> m_client = std::make_unique<CClient>();
};

TEST_F(ClientTest, InitStartsEveryStepInOrderAndShutdownStopsThemInOrder) {
  // Counted after the fixture has initialised the controller, so the controller's worker is
  // included. During the run the count must be higher, because the managers add workers; after the
  // shutdown it must be lower than here, because the controller's worker has been joined as well.
  const std::size_t threadsBefore = ThreadCount();
  // An upgrade folder that is a link: the link goes, its target stays.
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  const fs::path sentinel = test::TestHome() / "sentinel";
  fs::create_directories(sentinel);
  std::ofstream(sentinel / "keep") << "x";
  const fs::path upgrade = fs::path(Narrow(base)) / "Upgrade";
  std::error_code error;
  // Whatever is at this path must go first: creating a link on an existing path fails, and this
  // overload of create_directory_symlink throws.
  fs::remove_all(upgrade, error);
  fs::create_directory_symlink(sentinel, upgrade);
  // The store's services at an address nothing answers, so the usage row
  // stays in the database whatever else this machine serves.
  const fs::path config = test::TestHome() / "unanswered-config.xml";
  std::ofstream(config) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << "http://127.0.0.1:1/xmlrpc</GameService></Webservices><Urls><WebSite>"
                        << "http://127.0.0.1:1</WebSite></Urls></site></qorconfig>";
  testing::SetConfigFileForTesting(config);

  // The only start in these tests with a command line; the others pass null, and both forms must
  // succeed.
  ASSERT_EQ(m_client->Init(L"-x", &m_controller), S_OK);
  EXPECT_EQ(Steps("start"), CClient::StartStepNames());
  EXPECT_TRUE(m_client->IsInitialized());
  EXPECT_EQ(m_client->GetController(), &m_controller);
  EXPECT_EQ(m_client->GetUsageStartTime(), kStart);
  EXPECT_EQ(GetClientServices(), m_client.get());
  EXPECT_EQ(GetCatalogueClientServices(), m_client.get());
  EXPECT_EQ(GetDisplayManagerServices(), &m_client->GetDisplayManager());
  EXPECT_NE(m_client->GetMessenger(), nullptr);
  EXPECT_TRUE(ClientSocketExists());
  // symlink_status looks at the link itself. A plain exists would follow it and judge the sentinel
  // folder instead, which is meant to stay.
  EXPECT_FALSE(fs::exists(fs::symlink_status(upgrade)));
  EXPECT_TRUE(fs::exists(sentinel / "keep"));
  // The whole journal is compared, so an extra, missing or misplaced window call fails the test.
  // The window is brought to the front last, after the page is loaded and the message handler is
  // linked.
  EXPECT_EQ(m_journal, (Journal{"InitPluginManager", "ValidateWindowRect", "SetWindowRect",
                                "SetWindowMinMaxSizes",
                                "LoadHTMLDocument " + (PageFolder() / "index.html").string(),
                                "LinkMessageHandler db", "BringWindowToFront"}));
  EXPECT_GT(ThreadCount(), threadsBefore);

  // Emptied so that the comparison after the shutdown sees the stop sequence alone. The clock
  // moves by 60, which gives the usage row different start and end values.
  m_journal.clear();
  m_clock.Set(kStart + 60);
  EXPECT_EQ(m_client->Shutdown(), S_OK);
  EXPECT_EQ(Steps("stop"), CClient::StopStepNames());
  EXPECT_EQ(m_journal, (Journal{"ShutdownHandlers", "ShutdownPluginManager"}));
  EXPECT_FALSE(m_client->IsInitialized());
  // After the shutdown the client must have withdrawn from each global registration checked after
  // the start. A pointer left behind there would outlive the client.
  EXPECT_EQ(m_client->GetController(), nullptr);
  EXPECT_EQ(m_client->GetMessenger(), nullptr);
  EXPECT_EQ(GetClientServices(), nullptr);
  EXPECT_EQ(GetCatalogueClientServices(), nullptr);
  EXPECT_EQ(GetDisplayManagerServices(), nullptr);
  EXPECT_FALSE(ClientSocketExists());
  EXPECT_TRUE(m_log.Contains("CLIENT_SHUTDOWN"));
  // Every worker, the handlers' among them, is joined by now.
  EXPECT_LT(ThreadCount(), threadsBefore) << ::testing::PrintToString(Threads());
  const std::vector<std::string> rows = UsageRows();
  ASSERT_EQ(rows.size(), 1u);
  const nlohmann::json usage = nlohmann::json::parse(rows[0]);
  // The stored row holds the times as text, so the numbers are turned into strings for the
  // comparison. The event that is sent to the store carries them as numbers, as the test with the
  // demo store shows.
  EXPECT_EQ(usage["startTime"], std::to_string(kStart));
  EXPECT_EQ(usage["endTime"], std::to_string(kStart + 60));
}

class FailedStartTest : public ClientTest {
 protected:
  // Runs a start that must fail at the named step, then checks that the client has undone what it
  // had begun. Whatever makes the step fail has to be set up by the caller before. The checks
  // cover the log, the global registrations, the threads, the window and the database.
  void ExpectFailureAt(const std::string& failingStep) {
    const std::size_t threadsBefore = ThreadCount();
    EXPECT_EQ(m_client->Init(nullptr, &m_controller), E_FAIL);
    const std::vector<std::string> all = CClient::StartStepNames();
    const auto end = std::find(all.begin(), all.end(), failingStep);
    ASSERT_NE(end, all.end());
    // A step writes its name before it can fail, so the failing step itself belongs to the
    // expected list. If the steps were A, B and C and B failed, the range up to end + 1 gives A
    // and B, and a C in the log would show that the start went on.
    EXPECT_EQ(Steps("start"), std::vector<std::string>(all.begin(), end + 1));
    const std::vector<std::string> stopped = Steps("stop");
    // These two stop steps must be absent after a failed start. Together with the empty usage rows
    // and the missing CLIENT_SHUTDOWN line below they show that an aborted run leaves no record of
    // itself.
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "preferences"), 0);
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "event log"), 0);
    EXPECT_FALSE(m_client->IsInitialized());
    EXPECT_EQ(m_client->GetMessenger(), nullptr);
    EXPECT_EQ(GetClientServices(), nullptr);
    EXPECT_EQ(GetCatalogueClientServices(), nullptr);
    EXPECT_EQ(GetDisplayManagerServices(), nullptr);
    // The managers' workers are joined, and so is the handlers' worker.
    EXPECT_LT(ThreadCount(), threadsBefore) << ::testing::PrintToString(Threads());
    EXPECT_EQ(std::count(m_journal.begin(), m_journal.end(), "BringWindowToFront"), 0);
    EXPECT_FALSE(m_log.Contains("CLIENT_SHUTDOWN"));
    EXPECT_TRUE(UsageRows().empty());
  }
};

TEST_F(FailedStartTest, ConfigurationMissing) {
  testing::SetConfigFileForTesting(test::TestHome() / "no-such-config.xml");
  ExpectFailureAt("configuration");
  EXPECT_FALSE(ClientSocketExists());
}

TEST_F(FailedStartTest, ClientChannelHeldByALivePeer) {
  test::PeerProcess peer;
  // The peer process takes the client's channel name first. Start returns the peer's line "ready",
  // and waiting for it matters: without it the client could claim the channel before the peer
  // does, and its start would succeed.
  ASSERT_EQ(peer.Start({"serve", Narrow(CStringW(IPCID_Client))}), "ready");
  ExpectFailureAt("messenger");
  // The peer's channel is the peer's: still there.
  EXPECT_TRUE(ClientSocketExists());
}

// A page folder without its page is kept aside for the shipped page; with
// no shipped page either (as here) there is nothing to show.
TEST_F(FailedStartTest, NoPage) {
  fs::remove(PageFolder() / "index.html");
  ExpectFailureAt("page");
  const fs::path root = CommonAppData() / "resources";
  EXPECT_TRUE(m_log.Contains("The damaged file " + root.string() +
                             " (holds no readable page) was moved aside to " + root.string() +
                             ".corrupt"));
  // With the damaged root moved away, the page is looked for among the shipped resources. The log
  // must name exactly that file as missing, which shows that the fallback was tried before the
  // step failed.
  const std::string shipped =
      Narrow(GetPath_AppBundleResourcesDirectory()) + "/QXResources/default/en_US/index.html";
  EXPECT_TRUE(m_log.Contains("File " + shipped + " does not exist."))
      << ::testing::PrintToString(m_log.Texts());
  EXPECT_FALSE(ClientSocketExists());
}

TEST_F(ClientTest, TheUsageEventOfTheRunIsSentAtShutdown) {
  const fs::path root = test::TestHome() / "store";
  fs::create_directories(root);
  // A real local server that writes down each request. It must be running before the configuration
  // is written, because its address goes into that file.
  test::DemoStore store(root);
  ASSERT_TRUE(store.running());
  const fs::path config = root / "config.xml";
  std::ofstream(config) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << store.address()
                        << "/xmlrpc</GameService></Webservices><Urls><WebSite>"
                        // The store's time at shutdown agrees with ours: no offset.
                        << store.address() << "/now=" << kStart + 5
                        << "</WebSite></Urls></site></qorconfig>";
  testing::SetConfigFileForTesting(config);

  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  // Moves the clock by 5, so that the event's end time matches the time the store reports in its
  // web site address.
  m_clock.Set(kStart + 5);
  m_client->Shutdown();
  std::vector<nlohmann::json> events;
  // The request log holds one JSON object to a line, and requests that are no method calls have no
  // "call" member. Events of all sendEvents calls are put into one list, so the size of 1 checked
  // below also rules out the same event being sent twice in separate calls.
  for (const std::string& line : store.RequestLog()) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    if (entry.contains("call") && entry["call"]["method"] == "qxs.sendEvents") {
      for (const auto& event : entry["call"]["params"][0]["eventList"]) events.push_back(event);
    }
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["eventTypeID"], 16);
  EXPECT_EQ(events[0]["startTime"], kStart);
  EXPECT_EQ(events[0]["endTime"], kStart + 5);
  // Sent, so no longer stored.
  EXPECT_TRUE(UsageRows().empty());
}

TEST_F(ClientTest, ASecondInitChangesNothingOfTheRunningClient) {
  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  // The clock moves on before the second client tries to start. If its Init touched the running
  // client's usage time, the value would become kStart + 100 and the comparison with kStart below
  // would fail.
  m_clock.Set(kStart + 100);
  DefaultController other;
  CClient second;
  // The result is cast to unsigned because HRESULT is a signed type, while the expected value has
  // its highest bit set.
  EXPECT_EQ(static_cast<std::uint32_t>(second.Init(nullptr, &other)), 0x80004005u);
  EXPECT_EQ(second.GetController(), nullptr);
  EXPECT_EQ(m_client->GetController(), &m_controller);
  EXPECT_EQ(m_client->GetUsageStartTime(), kStart);
  EXPECT_EQ(GetClientServices(), m_client.get());
  EXPECT_TRUE(m_client->IsInitialized());
  m_client->Shutdown();
}

// The interface message handler and the page's start-up reach the client
// through its message services: none before a client is registered, and a
// second client that fails to register does not take its place.
TEST_F(ClientTest, TheMessageServicesAreTheRegisteredClientOnly) {
  EXPECT_EQ(GetClientMessageServices(), nullptr);
  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  // The registration is checked while the first client runs alone, and again after the block
  // below. The block's end destroys the second client, so the last check covers its destructor as
  // well as its failed Init.
  EXPECT_EQ(GetClientMessageServices(), m_client.get());
  {
    DefaultController other;
    CClient second;
    EXPECT_EQ(static_cast<std::uint32_t>(second.Init(nullptr, &other)), 0x80004005u);
  }
  EXPECT_EQ(GetClientMessageServices(), m_client.get());
  m_client->Shutdown();
}

TEST_F(ClientTest, ShutdownWithoutAStartStoresNoUsageEvent) {
  // The managers start, but the client does not count as initialised.
  ASSERT_EQ(m_client->InitializeManagers(), S_OK);
  EXPECT_TRUE(ClientSocketExists());
  // The stop sequence must run through all its steps here too, because the managers are up.
  // Whether the client counts as initialised decides only about the usage event, which is why no
  // row may be found afterwards.
  m_client->Shutdown();
  EXPECT_EQ(Steps("stop"), CClient::StopStepNames());
  EXPECT_FALSE(ClientSocketExists());
  EXPECT_TRUE(UsageRows().empty());
}

// The client's questions, answered over the real preferences without
// starting the managers.
class ClientQuestionsTest : public ClientTest {
 protected:
  // The persistence manager comes first because the preferences read their values through it. An
  // ASSERT failure leaves only this helper, not the test that called it.
  void StartPreferences() {
    m_persistence = std::make_unique<CPersistenceManager>();
    ASSERT_EQ(m_persistence->Init(), S_OK);
    m_preferences = std::make_unique<CPreferences>();
    ASSERT_EQ(m_preferences->Init(), S_OK);
  }
  // Takes things down in the opposite order of StartPreferences: the preferences go while the
  // persistence manager they use still exists. The check for null is needed because a test may end
  // without having started the preferences.
  ~ClientQuestionsTest() override {
    m_preferences.reset();
    if (m_persistence) m_persistence->Shutdown();
    m_persistence.reset();
  }

  std::unique_ptr<CPersistenceManager> m_persistence;
  std::unique_ptr<CPreferences> m_preferences;
};

TEST_F(ClientQuestionsTest, TheBaseResourcePath) {
  // Each case is a stored language and an optional brand, with the path expected for them and two
  // flags for the log lines that explain a detour: one for the fallback to the shipped resources,
  // one for a refused brand name.
  struct Case {
    const char* name;
    const wchar_t* langId;
    const wchar_t* brand;  // null: as stored by default
    std::string expected;
    bool fallbackLine;
    bool brandLine;
  };
  const std::string resources = Narrow(GetPath_AppBundleResourcesDirectory());
  // Two rules are told apart here. A usable brand without a folder of its own, such as "blue",
  // leads to the shipped resources under the same brand name. A brand that is no plain folder
  // name, such as "../x" or "a/b", is replaced by the default brand, whose folder the fixture has
  // written, so no fallback follows. An unknown language gives an empty path.
  const Case cases[] = {
      {"brand folder present", L"1", nullptr, PageFolder().string(), false, false},
      {"brand folder missing", L"1", L"blue", resources + "/QXResources/blue/en_US", true, false},
      {"brand that leaves the folder", L"1", L"../x", PageFolder().string(), false, true},
      {"brand with a slash", L"1", L"a/b", PageFolder().string(), false, true},
      // Characters outside the Basic Multilingual Plane: the name is read whole.
      {"brand of emoji", L"1", L"\U0001F3AE\U0001F3AE",
       resources + "/QXResources/\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE/en_US", true, false},
      {"brand of emoji with a slash", L"1", L"\U0001F3AE\U0001F3AE/x", PageFolder().string(), false,
       true},
      {"unknown language", L"5", nullptr, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running preferences and persistence manager are taken down before Store, because Store
    // brings up a persistence manager of its own. The singleton slots are then cleared, so that
    // the objects made by StartPreferences can take them.
    m_preferences.reset();
    if (m_persistence) m_persistence->Shutdown();
    m_persistence.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SingletonTestAccess<CPersistenceManager>::Reset();
    Store(ePersistentDataType_ClientData, {{c_PrefsDefaultLanguageKey, c.langId}});
    StartPreferences();
    if (c.brand != nullptr) m_preferences->SetAssetBrand(CStringW(c.brand));
    // A new client for each case, since a client keeps the first path it has found. The log
    // capture is new as well, so a line from an earlier case cannot satisfy this one.
    CClient client;
    test::SystemLogCapture log;
    EXPECT_EQ(Narrow(client.GetBaseResourcePath()), c.expected);
    EXPECT_EQ(log.Contains("Falling back to QXResources."), c.fallbackLine);
    EXPECT_EQ(log.Contains("is not a folder name.  Using default."), c.brandLine);
  }
}

// A page resource root the page cannot be loaded from is kept beside as
// "resources.corrupt", and the page comes from the shipped resources; a
// sound root, or one without this brand and locale, stays where it is.
TEST_F(ClientQuestionsTest, ADamagedResourceRootIsKeptAsideForTheShippedPage) {
  const fs::path root = CommonAppData() / "resources";
  const fs::path aside = CommonAppData() / "resources.corrupt";
  const std::string shipped =
      Narrow(GetPath_AppBundleResourcesDirectory()) + "/QXResources/default/en_US";
  // Each case names a way to spoil the resource root and the reason the log must give for it. The
  // functions run inside the loop, after the previous case's folders have been removed, and not
  // while the table is built.
  const struct {
    const char* name;
    std::function<void()> damage;
    const char* problem;  // null: nothing kept aside
    bool denied = false;  // needs a user that a folder's mode can deny
  } kCases[] = {
      {"missing", [] {}, nullptr},
      {"empty folder", [&] { fs::create_directories(root); }, nullptr},
      {"file in its place", [&] { std::ofstream(root) << "junk"; }, "not a folder"},
      {"empty page",
       [] {
         // Opening the stream and dropping it at once leaves a file of zero bytes: the page exists
         // but has no content.
         fs::create_directories(PageFolder());
         std::ofstream(PageFolder() / "index.html");
       },
       "holds no readable page"},
      {"page folder without its page", [] { fs::create_directories(PageFolder() / "images"); },
       "holds no readable page"},
      {"folder in the page's place", [] { fs::create_directories(PageFolder() / "index.html"); },
       "holds no readable page"},
      {"unreadable",
       [&] {
         // A sound page is written first and the root's mode is taken away afterwards. The page is
         // therefore fine in itself, and the folder's mode is the single reason it cannot be read.
         WritePage("default");
         fs::permissions(root, fs::perms::none);
       },
       "not a readable folder", true},
  };
  StartPreferences();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both folders go before each case. A "resources.corrupt" left by the case before would make
    // the check for the moved folder pass without a move.
    fs::remove_all(root);
    fs::remove_all(aside);
    c.damage();
    const std::string expected = c.problem == nullptr
                                     ? std::string()
                                     : "The damaged file " + root.string() + " (" + c.problem +
                                           ") was moved aside to " + aside.string() + "\n";
    // The checks inside report through a number: 1 for a wrong path, 2 for wrong log lines, 0 when
    // both are right. A failure message therefore tells which of the two went wrong.
    const int result = test::RunAsOtherUser([&] {
      test::SystemLogCapture log;
      CClient client;
      if (Narrow(client.GetBaseResourcePath()) != shipped) return 1;
      // Without an expected problem the word "damaged" must not occur in the log at all; otherwise
      // the full line, with path, reason and target, must be there.
      if (!(expected.empty() ? !log.Contains("damaged") : log.Contains(expected))) return 2;
      return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fs::exists(fs::symlink_status(aside)), c.problem != nullptr);
    // A folder keeps its mode when it is moved. After the "unreadable" case it would still refuse
    // access, and the remove_all that follows could not look inside it, so the owner's rights are
    // given back here.
    if (fs::exists(aside)) fs::permissions(aside, fs::perms::owner_all);
  }
  fs::remove_all(aside);
  // A sound root serves.
  WritePage("default");
  CClient client;
  EXPECT_EQ(Narrow(client.GetBaseResourcePath()), PageFolder().string());
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(ClientQuestionsTest, ResourcePathsAreCachedOnceNotEmpty) {
  StartPreferences();
  m_preferences->SetAssetBrand(L"green");
  CClient client;
  // The brand "green" has no folder yet, so the first question ends at the shipped resources. This
  // answer is what the client keeps: after the folder has been written, the same client must still
  // give the old path, so one run does not mix two sets of resources.
  const std::string fallback = Narrow(client.GetBaseResourcePath());
  EXPECT_NE(fallback.find("/QXResources/green/en_US"), std::string::npos);
  // The folder appears later in the run: the first path stays.
  WritePage("green");
  EXPECT_EQ(Narrow(client.GetBaseResourcePath()), fallback);
  EXPECT_EQ(Narrow(client.GetRootResourcePath()), (CommonAppData() / "resources").string());
  EXPECT_EQ(Narrow(client.GetResourceStagingAreaPath()),
            (CommonAppData() / "QXResourceStaging").string());
  EXPECT_EQ(Narrow(client.GetLocalAppDataPath(false)), CommonAppData().string());
  // The backup path is the shipped resource root itself, without brand or locale, and so is the
  // parent of the fallback path found above.
  EXPECT_EQ(Narrow(client.GetResourceBackupPath()),
            Narrow(GetPath_AppBundleResourcesDirectory()) + "/QXResources");
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  EXPECT_EQ(Narrow(client.GetAssetBundleDownloadPath()), Narrow(base) + "/AssetDownloads");
}

TEST_F(ClientQuestionsTest, ResourceStringsByLanguage) {
  struct Case {
    const wchar_t* langId;
    int id;
    const char* expected;
  };
  const Case cases[] = {
      {L"1", 311, "english"},
      {L"2", 311, "german"},
      {L"13", 311, "portuguese"},
      {L"x", 311, "english"},
      {L"1", 312, ""},
      {L"2", 312, ""},
      {L"2\U0001F600\U0001F600", 311, "english"},
  };
  // The table's keys show how a text is found. Language 1 uses the bare id, "311"; another
  // language puts its number in front, so language 2 gives "2311" and language 13 gives "13311". A
  // stored language that is not wholly a number, such as "x" or a 2 followed by emoji, ends at the
  // English text.
  SetLocalizedStrings({{"311", "english"}, {"2311", "german"}, {"13311", "portuguese"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(CStringW(c.langId)) + " " + std::to_string(c.id));
    m_preferences.reset();
    if (m_persistence) m_persistence->Shutdown();
    m_persistence.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SingletonTestAccess<CPersistenceManager>::Reset();
    Store(ePersistentDataType_ClientData, {{c_PrefsDefaultLanguageKey, c.langId}});
    StartPreferences();
    CClient client;
    // Starts with a text so that the cases for id 312, which is not in the table, prove something:
    // the old text must be replaced by an empty one and not left standing. The result is both
    // returned and written into this variable.
    CStringW text(L"old");
    EXPECT_EQ(Narrow(CStringW(client.GetResourceString(c.id, text))), c.expected);
    EXPECT_EQ(Narrow(text), c.expected);
  }
  // The application's own table.
  SetLocalizedStrings({});
  // From here on the table is the one the application loads, not the one set above. Each key must
  // be present, among them the same id for three languages.
  ASSERT_TRUE(LoadLocalizedStrings());
  for (const char* key : {"104", "105", "141", "311", "2311", "13311"}) {
    EXPECT_TRUE(FindLocalizedString(key).has_value()) << key;
  }
  // The table belongs to the whole process, so it is emptied again and later tests do not find the
  // application's strings in it.
  SetLocalizedStrings({});
}

TEST_F(ClientQuestionsTest, StoredFlags) {
  // Two calls because Store writes one kind of data at a time, and the flags live in different
  // kinds.
  Store(ePersistentDataType_UserData, {}, {{c_SkipConnectionCheck, true}});
  Store(ePersistentDataType_ClientData, {}, {{L"InstallFromCD", true}});
  StartPreferences();
  CClient client;
  // The stored flag answers the question by itself: the client reports a connection whatever the
  // state of the machine's network.
  EXPECT_TRUE(client.IsNetworkConnected());
  EXPECT_TRUE(client.IsFromCD());
  float value = 7;
  EXPECT_EQ(CClient::CStringWToFloat(L"2.5", value), S_OK);
  EXPECT_EQ(value, 2.5f);
  // A text that is no number must fail and leave the variable alone, so it still holds 2.5 from
  // the call before.
  EXPECT_EQ(CClient::CStringWToFloat(L"x", value), E_FAIL);
  EXPECT_EQ(value, 2.5f);
}

TEST_F(ClientQuestionsTest, TheFirstStartAfterASelfUpdate) {
  struct Case {
    const char* name;
    bool restart;
    const wchar_t* latest;
    Journal expected;
  };
  const Case cases[] = {
      {"no restart", false, L"65535.0.0.0", {}},
      {"restart, still older",
       true,
       L"65535.0.0.0",
       {"ShowOptionsOverlay about", "SetQXUpdateError 911"}},
      {"restart, applied",
       true,
       L"0.0.0.0",
       {"ShowOptionsOverlay about", "SetQXUpdateAvailable applied"}},
  };
  StartPreferences();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    test::FakeControllerOverlays overlays(journal);
    test::SystemLogCapture log;
    m_preferences->SetAutoupdateRestart(c.restart);
    m_preferences->SetLatestAvailableVersion(CStringW(c.latest));
    CClient client;
    client.OnGameDBLoadComplete();
    EXPECT_EQ(journal, c.expected);
    // The restart flag must be off afterwards in each case. Were it left on, the next ordinary
    // start would announce the update again.
    EXPECT_FALSE(m_preferences->GetAutoupdateRestart());
    EXPECT_EQ(log.Contains("detected autoupdate restart"), c.restart);
  }
}

TEST_F(ClientTest, FailureNumbersReachTheRecord) {
  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  auto record = std::make_unique<CGameEntry>(GAME_STATE_DOWNLOADING);
  record->SetGameId(L"F12T1L1");
  // The address is taken before the record is handed to the database and used after it. The test
  // depends on the database keeping this same object and not a copy of it.
  CGameEntry* game = record.get();
  ASSERT_EQ(m_client->GetGameDB().InsertGameEntry(L"F12T1L1", record), S_OK);
  m_client->SetFailCode(98, L"F12T1L1");
  EXPECT_EQ(game->GetFailCode(), 98);
  // No game has this id. The record keeps its 98, but the client still remembers 97 as its last
  // failure number, so a failure without a game is not lost.
  m_client->SetFailCode(97, L"F99T1L1");
  EXPECT_EQ(game->GetFailCode(), 98);
  EXPECT_EQ(m_client->GetLastFailCode(), 97);
  m_client->Shutdown();
}

// --- timers, shutdown requests and messages of other processes ------------------------------

// The process's timer manager, recording: what was armed (receiver, id,
// delay) and killed; a pending timer fires on demand.
class RecordingTimers : public CTimedCallbackManager {
 public:
  // Nothing here runs by itself: the delay is written down but no time passes, and a test decides
  // through Fire when a timer is due. Setting an id again replaces its receiver, so there is at
  // most one pending timer for an id. The receiver is not owned and must outlive the entry.
  void SetCallbackTimer(unsigned int id, unsigned int milliseconds,
                        ITimedCallbackReceiver& receiver) override {
    journal.push_back("set " + std::to_string(id) + " " + std::to_string(milliseconds));
    pending[id] = &receiver;
  }
  // The kill is recorded even when no such timer is pending, which lets the tests see that the
  // client clears an old timer before it sets a new one.
  void KillCallbackTimer(unsigned int id, ITimedCallbackReceiver&) override {
    journal.push_back("kill " + std::to_string(id));
    pending.erase(id);
  }
  // Fires a pending timer: false when it is not pending.
  bool Fire(unsigned int id) {
    // The entry is removed before the receiver is called. A receiver may set the same id again
    // from inside its callback; removing the entry afterwards would delete that new timer.
    const auto found = pending.find(id);
    if (found == pending.end()) return false;
    ITimedCallbackReceiver* receiver = found->second;
    pending.erase(found);
    receiver->OnTimerCallback(static_cast<int>(id));
    return true;
  }
  Journal journal;
  std::map<unsigned int, ITimedCallbackReceiver*> pending;
};

// The game update manager and the application's own update, recording.
class FakeUpdates : public IClientUpdateManager, public IClientAutoUpdate {
 public:
  // One object plays both roles and writes into one journal, so the tests can check the order of
  // calls across the two interfaces, for instance that the update list is saved before the check
  // for a new version starts.
  explicit FakeUpdates(Journal& journal) : m_journal(journal) {}
  void ReloadUpdateListFromPersist() override { m_journal.push_back("ReloadUpdateList"); }
  void SendUpdateNotification(bool) override { m_journal.push_back("SendUpdateNotification"); }
  void UndoOnUpdatesAccepted() override { m_journal.push_back("Undo"); }
  bool IsRunningGameSelected(const CStringW& game, const CStringW& guide) override {
    m_journal.push_back("IsRunningGameSelected " + Narrow(game) + " " + Narrow(guide));
    return runningSelected;
  }
  void SaveUpdateList() override { m_journal.push_back("SaveUpdateList"); }
  void DownloadAcceptedUpdates() override { m_journal.push_back("DownloadAcceptedUpdates"); }
  void OnGameUninstalled(const CStringW& id) override {
    m_journal.push_back("OnGameUninstalled " + Narrow(id));
  }
  HRESULT OnGameUIInitialized() override {
    m_journal.push_back("OnGameUIInitialized");
    return S_OK;
  }
  void OnLaunchCountdownTimer() override { m_journal.push_back("OnLaunchCountdownTimer"); }
  void OnLaunchVerifyTimer() override { m_journal.push_back("OnLaunchVerifyTimer"); }
  // Keeps the callback and returns the prepared immediate result. The later result of the check
  // does not come by itself: the test calls the kept callback when it wants one.
  eAutoUpdateResult CheckForUpdate(IAutoUpdateCallback* cb, bool) override {
    m_journal.push_back("CheckForUpdate");
    callback = cb;
    return immediate;
  }
  int DownloadUpdate(const CStringW&, bool) override {
    m_journal.push_back("DownloadUpdate");
    return 0;
  }
  void OnGameDBInitialized() override { m_journal.push_back("OnGameDBInitialized"); }

  bool runningSelected = false;
  eAutoUpdateResult immediate = eAutoUpdateNoNewerVersion;
  IAutoUpdateCallback* callback = nullptr;

 private:
  Journal& m_journal;
};

// Records the disc installations asked for.
class FakeDiscInstaller : public IDiscGameInstaller {
 public:
  HRESULT ProcessCDGame(const CStringW& wrapId, const CStringW& name, const CStringW& siteId,
                        const CStringW& langId, const CStringW& installer, const CStringW& cdSrc,
                        const CStringW& icon, bool hasDemo) override {
    // One line for each call with the values in the order of the parameters. An empty value leaves
    // two bars next to each other: a call without an icon but with a demo ends in "||demo".
    calls.push_back(Narrow(wrapId) + "|" + Narrow(name) + "|" + Narrow(siteId) + "|" +
                    Narrow(langId) + "|" + Narrow(installer) + "|" + Narrow(cdSrc) + "|" +
                    Narrow(icon) + "|" + (hasDemo ? "demo" : "-"));
    return result;
  }
  std::vector<std::string> calls;
  HRESULT result = S_OK;
};

// A started client with the real controller and message handler; the
// timers record.
class ClientMessagesTest : public ClientTest {
 protected:
  // The client is started first and the timer manager is replaced afterwards, so timers set during
  // Init do not show up in the recording. The real message handler then takes the place of the
  // recording link made by the window. At the end the page messages of the start are dropped, so a
  // test sees only what it causes itself.
  void Start(bool pastFirstRun = true) {
    ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
    if (pastFirstRun) CPreferences::GetInstance()->SetPastFirstRun();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    m_timers.Init();
    LinkMessageHandler(m_handler, &m_controller, &m_client->GetGameDB());
    m_handler.set_disc_installer(&m_disc);
    m_client->SetUpdateManager(&m_updates);
    m_client->SetAutoUpdate(&m_updates);
    m_client->SetTerminationHandler([this] { ++m_terminations; });
    m_invoker.texts.clear();
  }
  ~ClientMessagesTest() override {
    // The client must be stopped here and not be left to the base fixture. The timers, the update
    // fake and the message handler are members of this class and would be destroyed before the
    // base destructor runs, while the client still refers to them.
    if (m_client->IsInitialized()) m_client->Shutdown();
    // A worker's task that ended during the shutdown has posted its end to a
    // receiver that is gone: dropped now, it cannot reach the managers of the
    // next test of this process, which take the same names.
    test::DrainMainThreadQueue();
    m_timers.Shutdown();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
  }
  // The page messages so far: "action", or "show_overlay overlayID", or
  // "set_global_error_code N"; cleared.
  std::vector<std::string> Page() {
    // Turns the recorded calls into short lines for comparison. A message with an overlay id
    // becomes "show_overlay error", one whose game row carries an error code becomes
    // "update_game_data 334". Taking the messages also empties the recording, so two calls in a
    // row give the second an empty list.
    std::vector<std::string> out;
    for (const std::string& text : m_invoker.texts) {
      const nlohmann::json message = nlohmann::json::parse(text);
      std::string line = message["action"].get<std::string>();
      const nlohmann::json& params = message["params"];
      if (params.contains("overlayID")) line += " " + params["overlayID"].get<std::string>();
      // An error code, in the params or in the game row they carry.
      const auto addCode = [&line](const nlohmann::json& object) {
        const auto code = object.find("errorCode");
        if (code == object.end() || !code->is_number()) return false;
        line += " " + std::to_string(code->get<int>());
        return true;
      };
      // The code is looked for in the params themselves first and then one level down, in the
      // objects they contain. The search ends at the first one found, so a line gets at most one
      // number.
      if (params.is_object() && !addCode(params)) {
        for (const auto& member : params) {
          if (member.is_object() && addCode(member)) break;
        }
      }
      out.push_back(line);
    }
    m_invoker.texts.clear();
    return out;
  }
  // The params of the last "stub" page message.
  nlohmann::json StubParams() const {
    // Returns null when there was no such message. Unlike Page it leaves the recording as it is,
    // so it has to be asked first if a test needs both.
    nlohmann::json found;
    for (const std::string& text : m_invoker.texts) {
      const nlohmann::json message = nlohmann::json::parse(text);
      if (message["action"] == "stub") found = message["params"];
    }
    return found;
  }

  RecordingTimers m_timers;
  Journal m_updatesJournal;
  FakeUpdates m_updates{m_updatesJournal};
  FakeDiscInstaller m_disc;
  MessageHandler m_handler;
  int m_terminations = 0;
};

using Pairs = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

std::unique_ptr<CClientParsedParams> StubMessage(const Pairs& pairs) {
  // A name and its value are two separate entries in the message, so each name must be followed
  // directly by its own value.
  auto message = std::make_unique<CClientParsedParams>();
  EXPECT_EQ(message->Init(), S_OK);
  for (const auto& [name, value] : pairs) {
    message->AppendParam(c_IPC_GETPARAMS_KEYNAME_NAME, name);
    message->AppendParam(c_IPC_GETPARAMS_KEYNAME_VALUE, value);
  }
  return message;
}

TEST_F(ClientMessagesTest, DisableUIArmsTheReEnableByMode) {
  Start();
  struct Case {
    short mode;
    Journal expected;
  };
  // The mode decides how long the interface stays disabled: 10000 for 1, 3000 for 3, 300 for 7,
  // and no automatic re-enable at all for 0. In each case the earlier timer is killed first, so a
  // short period cannot be cut off or extended by one set before it.
  const Case cases[] = {{1, {"kill 126", "set 126 10000"}},
                        {3, {"kill 126", "set 126 3000"}},
                        {0, {"kill 126"}},
                        {7, {"kill 126", "set 126 300"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    m_timers.journal.clear();
    m_client->DisableUI(c.mode);
    EXPECT_EQ(m_timers.journal, c.expected);
  }
  // The last call replaced the earlier ones: one pending re-enable.
  EXPECT_EQ(m_timers.pending.count(126), 1u);
  m_timers.journal.clear();
  // Firing leads to the same end as EnableUI: the timer is killed and nothing is set again. The
  // second half calls EnableUI directly before the timer is due and expects the pending entry to
  // be gone.
  EXPECT_TRUE(m_timers.Fire(126));
  EXPECT_EQ(m_timers.journal, Journal({"kill 126"}));
  m_client->DisableUI(1);
  m_client->EnableUI();
  EXPECT_EQ(m_timers.pending.count(126), 0u);
  // Unknown numbers do nothing.
  m_timers.journal.clear();
  m_client->OnTimerCallback(999);
  m_client->OnTimerCallback(162);
  EXPECT_TRUE(m_timers.journal.empty());
  EXPECT_TRUE(Page().empty());
  EXPECT_TRUE(m_updatesJournal.empty());
}

TEST_F(ClientMessagesTest, SelfUpdateTimersReachTheSelfUpdate) {
  Start();
  // Timer 127 belongs to the countdown before a launch, 134 to its verification. Both are passed
  // straight on to the self-update object.
  m_client->OnTimerCallback(127);
  m_client->OnTimerCallback(134);
  EXPECT_EQ(m_updatesJournal, Journal({"OnLaunchCountdownTimer", "OnLaunchVerifyTimer"}));
}

TEST_F(ClientMessagesTest, ReloadAfterAUserSwitch) {
  Start();
  // The reload is not done at once. It sets the timer whose number it is given, and the games are
  // loaded when that timer fires.
  m_client->GetGameDB().ReloadGames(137);
  EXPECT_EQ(m_timers.pending.count(137), 1u);
  EXPECT_TRUE(m_timers.Fire(137));
  EXPECT_TRUE(m_client->GetGameDB().IsPopulated());
  // The load itself hands the stored update list back first.
  EXPECT_EQ(m_updatesJournal,
            Journal({"OnGameDBInitialized", "ReloadUpdateList", "SendUpdateNotification"}));
}

TEST_F(ClientMessagesTest, ReloadAfterAVolumeChangeWaitsForADownload) {
  Start();
  auto record = std::make_unique<CGameEntry>(GAME_STATE_DOWNLOADING);
  record->SetGameId(L"F12T1L1");
  ASSERT_EQ(m_client->GetGameDB().InsertGameEntry(L"F12T1L1", record), S_OK);
  ASSERT_TRUE(m_client->GetGameDB().AnythingInProgress());
  m_timers.journal.clear();
  // Called directly because nothing has set timer 138 yet. With a download in progress the client
  // only sets the timer again for another 500 and leaves the records alone. That new entry is what
  // allows Fire(138) to succeed further down.
  m_client->OnTimerCallback(138);
  EXPECT_EQ(m_timers.journal, Journal({"set 138 500"}));
  EXPECT_NE(m_client->GetGameDB().FindGame(L"F12T1L1"), nullptr);

  // Once the game is installed nothing is in progress, so the next callback may go ahead.
  m_client->GetGameDB().FindGame(L"F12T1L1")->SetState(GAME_STATE_INSTALLED);
  ASSERT_FALSE(m_client->GetGameDB().AnythingInProgress());
  m_timers.journal.clear();
  Page();
  EXPECT_TRUE(m_timers.Fire(138));
  // The reload has two stages: the first shows the "finding_games" overlay and sets timer 144, and
  // the second runs when that one fires. The split leaves the main loop a turn in between.
  EXPECT_EQ(m_timers.journal.front(), "set 144 500");
  const std::vector<std::string> page = Page();
  EXPECT_NE(std::find(page.begin(), page.end(), "show_overlay finding_games"), page.end());
  EXPECT_TRUE(m_client->GetGameDB().IsPopulated());
  EXPECT_TRUE(m_timers.Fire(144));
  EXPECT_TRUE(m_client->GetGameDB().IsPopulated());
}

TEST_F(ClientMessagesTest, ShutdownRequests) {
  // Before the first run is complete: the wizard-cancel overlay only.
  Start(false);
  m_client->ShutdownApp(false);
  EXPECT_EQ(Page(), std::vector<std::string>({"show_overlay wizard_cancel"}));
  EXPECT_EQ(m_timers.pending.count(200), 0u);

  // Initialised: the page's dialog with a 60 s limit; its confirmation
  // re-arms for one second and then terminates.
  CPreferences::GetInstance()->SetPastFirstRun();
  m_timers.journal.clear();
  m_client->ShutdownApp(false);
  EXPECT_EQ(m_timers.journal, Journal({"set 200 60000"}));
  EXPECT_EQ(Page(), std::vector<std::string>({"clientShutdownInitiation"}));
  m_timers.KillCallbackTimer(200, *m_client);  // the page's cancellation
  // After the cancellation there is nothing to fire, and the termination count stays at 0. The
  // request that follows must set the timer anew.
  EXPECT_FALSE(m_timers.Fire(200));
  EXPECT_EQ(m_terminations, 0);
  m_client->ShutdownApp(false);
  EXPECT_TRUE(m_timers.Fire(200));
  EXPECT_EQ(m_terminations, 1);
  Page();

  // The "Shutdown" message of another process does the same, sounds off.
  CShutdownMessage message;
  ASSERT_EQ(message.Init(), S_OK);
  m_timers.journal.clear();
  // The message goes through the client's handler just as one from the channel would, and must end
  // in the same timer and the same page message as a direct ShutdownApp call.
  EXPECT_EQ(m_client->HandleMessage(&message), S_OK);
  EXPECT_EQ(m_timers.journal, Journal({"set 200 60000"}));
  EXPECT_EQ(Page(), std::vector<std::string>({"clientShutdownInitiation"}));

  // Not initialised: the end one second later without asking the page.
  m_client->Shutdown();
  m_timers.journal.clear();
  // With the client stopped the page is not asked, and the timer gets 1000 instead of 60000. The
  // fixture's destructor sees that the client is no longer initialised and does not stop it a
  // second time.
  m_client->ShutdownApp(false);
  EXPECT_EQ(m_timers.journal, Journal({"set 200 1000"}));
  EXPECT_TRUE(Page().empty());
}

TEST_F(ClientMessagesTest, StubParametersByTheirFirstLetter) {
  Start();
  // The names are deliberately irregular: a parameter is recognised by its first letter in either
  // case, so "GameId", "SITE" and "xtra" become gameID, siteID and extData. The letter d is
  // shared: "demogame" gives the trial type, while "dlx" gives the download id. An unknown letter
  // is passed on under that letter, and an empty name is dropped. The game id comes out in
  // capitals.
  const auto message = StubMessage({{L"GameId", L"f12t1l1"},
                                    {L"SITE", L"3"},
                                    {L"xtra", L"ext"},
                                    {L"demogame", L"HASDEMO"},
                                    {L"dlx", L"D1"},
                                    {L"", L"nameless"},
                                    {L"quirk", L"q1"},
                                    {L"Email", L"someone@example.com"}});
  EXPECT_EQ(m_client->HandleMessage(message.get()), S_OK);
  const nlohmann::json params = StubParams();
  EXPECT_EQ(params, nlohmann::json({{"gameID", "F12T1L1"},
                                    {"siteID", "3"},
                                    {"extData", "ext"},
                                    {"trialType", "HASDEMO"},
                                    {"downloadID", "D1"},
                                    {"q", "q1"},
                                    {"email", "someone@example.com"}}));
  EXPECT_TRUE(m_log.Contains("Unknown stub param: q"));
  EXPECT_TRUE(m_log.Contains("Stub param without a name skipped"));
  // The page gets the address in full, as the params above show, but the log line holds only the
  // mask.
  EXPECT_TRUE(m_log.Contains("email=***"));
  EXPECT_FALSE(m_log.Contains("someone@example.com"));
  EXPECT_NE(m_client->GetGameDB().FindGame(L"F12T1L1"), nullptr);
  EXPECT_EQ(std::count(m_journal.begin(), m_journal.end(), "RestoreWindow"), 1);
}

TEST_F(ClientMessagesTest, StubRequestsDecided) {
  Start();
  const fs::path installer = test::TestHome() / "disc-installer";
  std::ofstream(installer) << "x";
  const fs::path folder = test::TestHome() / "disc-folder";
  fs::create_directories(folder);
  const fs::path link = test::TestHome() / "disc-link";
  std::error_code error;
  fs::remove(link, error);
  fs::create_symlink(installer, link);
  // These strings are kept in variables because the case table stores bare pointers into them. As
  // temporaries they would be gone before the loop builds its messages.
  const CStringW good(installer.c_str());
  // This path leads to the same existing file as the good one, by way of a ".." in the middle. Its
  // refusal therefore comes from how the path is written and not from a missing file.
  const CStringW dotted(
      (test::TestHome() / ".." / test::TestHome().filename() / "disc-installer").c_str());
  const CStringW folderPath(folder.c_str());
  const CStringW linkPath(link.c_str());

  struct Case {
    const char* name;
    Pairs pairs;
    std::vector<std::string> disc;
    bool download;
    bool bad;
  };
  // A request with an installer path (u) is a disc installation; one without is a download. In the
  // disc case site and language were not given and arrive as 1, and the extra data "EXT" stands in
  // for the empty disc source. The bad requests are a streaming id, a relative or dotted path, a
  // folder, and a link. A stub file (z) that passes the check still leads to a download.
  const Case cases[] = {
      {"disc, extData as source",
       {{L"g", L"F20T1L1"},
        {L"n", L"Disc"},
        {L"u", good.GetString()},
        {L"x", L"EXT"},
        {L"c", L""},
        {L"demogame", L"HASDEMO"}},
       {"F20T1L1|Disc|1|1|" + installer.string() + "|EXT||demo"},
       false,
       false},
      {"streaming id", {{L"g", L"F21T1L1"}, {L"t", L"S1"}}, {}, false, true},
      {"relative installer", {{L"g", L"F22T1L1"}, {L"u", L"disc-installer"}}, {}, false, true},
      {"dotted installer", {{L"g", L"F23T1L1"}, {L"u", dotted.GetString()}}, {}, false, true},
      {"folder installer", {{L"g", L"F24T1L1"}, {L"u", folderPath.GetString()}}, {}, false, true},
      {"linked stub", {{L"g", L"F25T1L1"}, {L"z", linkPath.GetString()}}, {}, false, true},
      {"download with a stub file",
       {{L"g", L"F26T1L1"}, {L"z", good.GetString()}},
       {},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_disc.calls.clear();
    test::SystemLogCapture log;
    const auto message = StubMessage(c.pairs);
    EXPECT_EQ(m_client->HandleMessage(message.get()), S_OK);
    // The page is told about the request in each case, even when it is then refused. What a
    // refusal prevents is the record in the database and the call to the disc installer.
    EXPECT_FALSE(StubParams().is_null());
    EXPECT_EQ(m_disc.calls, c.disc);
    // Relies on each case naming its game first: the id is taken from the first pair.
    const CStringW id(c.pairs.front().second);
    EXPECT_EQ(m_client->GetGameDB().FindGame(id) != nullptr, c.download);
    EXPECT_EQ(log.Contains("Bad stub IPC message"), c.bad);
    m_invoker.texts.clear();
  }
}

TEST_F(ClientMessagesTest, LinkedHandlerOffersDiscGamesToTheCatalogue) {
  Start();
  // The link alone, without a stand-in for the disc installation.
  LinkMessageHandler(m_handler, &m_controller, &m_client->GetGameDB());
  const fs::path installer = test::TestHome() / "linked-disc-installer";
  std::ofstream(installer) << "x";
  // The temporary CStringW lives until the end of this whole statement, and the message is built
  // within it, so the bare pointer in the pair is still good when it is read.
  const auto message = StubMessage(
      {{L"g", L"F41T1L1"}, {L"n", L"Disc"}, {L"u", CStringW(installer.c_str()).GetString()}});
  EXPECT_EQ(m_client->HandleMessage(message.get()), S_OK);
  // The second link has replaced the recording installer that Start had set. The request is
  // therefore handled by the catalogue's own installation, and the recording one must stay empty.
  EXPECT_TRUE(m_disc.calls.empty());
  const CGameEntry* record = m_client->GetGameDB().FindGame(L"F41T1L1");
  ASSERT_NE(record, nullptr);
  // Offered, not installed: no demo was asked for.
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
}

TEST_F(ClientMessagesTest, StubBeforeTheFirstRunWaitsForStartUp) {
  Start(false);
  // Two requests arrive before the first run is complete, and there is room for one: the later
  // takes the earlier one's place. After the start-up only F31T1L1 reaches the page and the
  // database, and F30T1L1 has left no trace.
  const auto first = StubMessage({{L"g", L"F30T1L1"}});
  const auto second = StubMessage({{L"g", L"F31T1L1"}});
  EXPECT_EQ(m_client->HandleMessage(first.get()), S_OK);
  EXPECT_EQ(m_client->HandleMessage(second.get()), S_OK);
  EXPECT_TRUE(Page().empty());
  CPreferences::GetInstance()->SetPastFirstRun();
  m_controller.PostStartup();
  EXPECT_EQ(StubParams(), nlohmann::json({{"gameID", "F31T1L1"}}));
  EXPECT_EQ(m_client->GetGameDB().FindGame(L"F30T1L1"), nullptr);
  EXPECT_NE(m_client->GetGameDB().FindGame(L"F31T1L1"), nullptr);
}

TEST_F(ClientMessagesTest, StubBeforeTheFirstRunWaitsThroughTheWizardsStartUp) {
  Start(false);
  // The same message has to survive one start-up that cannot use it and be delivered by the
  // second. If the first start-up consumed it, the request would be lost as soon as the wizard is
  // shown.
  const auto stub = StubMessage({{L"g", L"F32T1L1"}});
  EXPECT_EQ(m_client->HandleMessage(stub.get()), S_OK);
  // The start-up that shows the wizard ends with the first run still open:
  // the message is kept again.
  m_controller.PostStartup();
  EXPECT_TRUE(Page().empty());
  EXPECT_EQ(m_client->GetGameDB().FindGame(L"F32T1L1"), nullptr);
  // The wizard's finish completes the first run and starts up again.
  CPreferences::GetInstance()->SetPastFirstRun();
  m_controller.PostStartup();
  EXPECT_EQ(StubParams(), nlohmann::json({{"gameID", "F32T1L1"}}));
  EXPECT_NE(m_client->GetGameDB().FindGame(L"F32T1L1"), nullptr);
}

TEST_F(ClientMessagesTest, UninstallerReports) {
  Start();
  struct Case {
    const char* name;
    const wchar_t* id;
    const wchar_t* code;
    // Whether the game's application folder is still on disk when the report arrives.
    bool bundle;
    std::vector<std::string> page;
    bool removed;
  };
  // Three codes decide alone, with or without the folder: 1100 shows error 334 and removes the
  // record, 1101 shows 346 and 1103 shows 345, and these two keep it. For another code, or none,
  // the folder decides. If it is gone the game counts as removed; if it is still there the record
  // stays with error 334. The id F51001T1L1 is an exception to that last rule: the overlay is just
  // closed, without an error.
  const Case cases[] = {
      {"bad path",
       L"F40T1L1",
       L"1100",
       true,
       {"update_game_data 334", "show_overlay error", "remove_game", "update_user_data"},
       true},
      {"busy", L"F41T1L1", L"1101", true, {"update_game_data 346", "show_overlay error"}, false},
      {"permission",
       L"F42T1L1",
       L"1103",
       false,
       {"update_game_data 345", "show_overlay error"},
       false},
      {"not removed",
       L"F43T1L1",
       L"7",
       true,
       {"update_game_data 334", "show_overlay error"},
       false},
      {"special tool not removed", L"F51001T1L1", L"7", true, {"close_overlay"}, false},
      {"bad path, bundle gone",
       L"F45T1L1",
       L"1100",
       false,
       {"update_game_data 334", "show_overlay error", "remove_game", "update_user_data"},
       true},
      {"busy, bundle gone",
       L"F46T1L1",
       L"1101",
       false,
       {"update_game_data 346", "show_overlay error"},
       false},
      {"permission, bundle present",
       L"F47T1L1",
       L"1103",
       true,
       {"update_game_data 345", "show_overlay error"},
       false},
      {"other code, bundle gone",
       L"F48T1L1",
       L"7",
       false,
       {"close_overlay", "remove_game", "update_user_data"},
       true},
      {"special tool with a bad path",
       L"F51002T1L1",
       L"1100",
       true,
       {"update_game_data 334", "show_overlay error", "remove_game", "update_user_data"},
       true},
      {"special tool removed",
       L"F51003T1L1",
       L"7",
       false,
       {"close_overlay", "remove_game", "update_user_data"},
       true},
      {"removed",
       L"F44T1L1",
       nullptr,
       false,
       {"close_overlay", "remove_game", "update_user_data"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<CGameEntry>(GAME_STATE_INSTALLED);
    record->SetGameId(c.id);
    // Without a folder the record gets no path at all, so nothing on disk speaks for the game
    // still being installed.
    if (c.bundle) {
      const fs::path bundle = test::TestHome() / (Narrow(CStringW(c.id)) + ".app");
      fs::create_directories(bundle);
      record->SetExePath(CStringW(bundle.c_str()));
    }
    ASSERT_EQ(m_client->GetGameDB().InsertGameEntry(CStringW(c.id), record), S_OK);
    CClientGameUninstalled message;
    ASSERT_EQ(message.Init(c.id), S_OK);
    if (c.code != nullptr) message.SetUninstallError(c.code);
    m_journal.clear();
    m_updatesJournal.clear();
    EXPECT_EQ(m_client->HandleMessage(&message), S_OK);
    std::vector<std::string> page = Page();
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(m_client->GetGameDB().FindGame(CStringW(c.id)) == nullptr, c.removed);
    // The update manager hears of the report exactly when the record was removed. The window comes
    // to the front in each case, so the user sees the result either way.
    EXPECT_EQ(m_updatesJournal.empty(), !c.removed);
    EXPECT_EQ(m_journal, Journal({"BringWindowToFront"}));
  }
}

TEST_F(ClientMessagesTest, AcceptedUpdates) {
  Start();
  CRequestRunningGameIdResponse answer;
  ASSERT_EQ(answer.Init(L"F50T1L1", L"G1"), S_OK);
  // The running game is selected: 910 on it, the selection undone.
  m_updates.runningSelected = true;
  EXPECT_EQ(m_client->HandleMessage(&answer), S_OK);
  EXPECT_EQ(m_updatesJournal, Journal({"IsRunningGameSelected F50T1L1 G1", "Undo"}));
  EXPECT_EQ(Page(), std::vector<std::string>({"update_game_data 910", "show_overlay error"}));
  m_updates.runningSelected = false;

  struct Immediate {
    eAutoUpdateResult result;
    int error;  // 0: none
  };
  // Results the check can give at once. An error number of 0 means that nothing is shown and the
  // client waits for the callback; otherwise the number is shown as a global error and the
  // accepted selection is undone. In each case the list is saved and read back before the check
  // starts.
  for (const Immediate& c :
       {Immediate{eAutoUpdateNoNewerVersion, 0}, Immediate{eAutoUpdateNoNetwork, 299},
        Immediate{eAutoUpdateCheckFailed, 299}, Immediate{eAutoUpdateInvalidVersion, 2},
        Immediate{eAutoUpdateNotSetUp, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.result));
    m_updatesJournal.clear();
    m_updates.immediate = c.result;
    EXPECT_EQ(m_client->HandleMessage(&answer), S_OK);
    Journal expected = {"IsRunningGameSelected F50T1L1 G1", "SaveUpdateList", "ReloadUpdateList",
                        "CheckForUpdate"};
    if (c.error != 0) expected.push_back("Undo");
    EXPECT_EQ(m_updatesJournal, expected);
    std::vector<std::string> page = Page();
    if (c.error != 0) {
      EXPECT_EQ(page, std::vector<std::string>({"set_global_error_code " + std::to_string(c.error),
                                                "show_overlay error"}));
    } else {
      EXPECT_TRUE(page.empty());
    }
  }
  // The interface is disabled for 3 s while the check runs.
  EXPECT_EQ(m_timers.pending.count(126), 1u);

  struct Later {
    int result;
    const char* effect;
    int error;
  };
  ASSERT_NE(m_updates.callback, nullptr);
  // The same check answering later, through the callback. Result 0 starts the accepted downloads
  // and 8 starts the download of the program's own update. The others undo the selection and show
  // an error: 299 for 1 and 2, 1 for 10 and 2 for -1. Each result must have exactly one effect in
  // the journal.
  for (const Later& c :
       {Later{0, "DownloadAcceptedUpdates", 0}, Later{1, "Undo", 299}, Later{2, "Undo", 299},
        Later{8, "DownloadUpdate", 0}, Later{10, "Undo", 1}, Later{-1, "Undo", 2}}) {
    SCOPED_TRACE(c.result);
    m_updatesJournal.clear();
    m_updates.callback->OnCheckUpdateResults(static_cast<eAutoUpdateResult>(c.result), false);
    EXPECT_EQ(m_updatesJournal, Journal({c.effect}));
    std::vector<std::string> page = Page();
    if (c.error != 0) {
      EXPECT_EQ(page, std::vector<std::string>({"set_global_error_code " + std::to_string(c.error),
                                                "show_overlay error"}));
    } else {
      EXPECT_TRUE(page.empty());
    }
  }
}

TEST_F(ClientMessagesTest, ErrorsContentAndUnknownMessages) {
  Start();
  CErrorMessage error;
  ASSERT_EQ(error.Init(IPCID_Client, static_cast<IPCERROR>(814), nullptr, nullptr, nullptr, false),
            S_OK);
  // The transaction id names no known game, so the error cannot be put on a game's row. It is
  // shown as a global error with the message's own number, 814.
  error.SetTransactionId(transaction_id(L"GamePlay", 3));
  EXPECT_EQ(m_client->HandleMessage(&error), S_OK);
  EXPECT_EQ(Page(), std::vector<std::string>({"set_global_error_code 814", "show_overlay error"}));

  CReceiverConnectMessage unknown;
  ASSERT_EQ(unknown.Init(), S_OK);
  unknown.SetParam(L"Who", L"someone@example.com");
  // An unknown message is refused and its text goes to the log, but the address it carries must
  // not appear there.
  EXPECT_EQ(m_client->HandleMessage(&unknown), E_FAIL);
  EXPECT_TRUE(m_log.Contains("Unknown message: <"));
  EXPECT_FALSE(m_log.Contains("someone@example.com"));
  EXPECT_TRUE(Page().empty());
}

TEST_F(ClientTest, TheInstallationEventIsRecordedOnceAtStart) {
  // The values are written as an installer would have left them, each call for a different kind of
  // data. The flag c_InstallFlag marks that an installation has just happened; after the start it
  // must be off, so that the next start does not record the event again.
  Store(ePersistentDataType_ClientData, {{L"InstallationVersion", L"2.0"}},
        {{L"InstallFromCD", true}, {c_InstallFlag, true}});
  // The quotes and the backslash are there on purpose. The marketing code is JSON text inside the
  // JSON of the event, so these characters must be escaped on two levels to come back unchanged
  // below.
  Store(ePersistentDataType_PersistenceData,
        {{L"EpochCDCode", L"camp\"aign"}, {L"EpochCDWrapId", L"F1\"\\T1L1"}});
  Store(ePersistentDataType_UserData, {}, {{c_SkipConnectionCheck, true}});
  ASSERT_EQ(m_client->Init(nullptr, &m_controller), S_OK);
  EXPECT_FALSE(CPreferences::GetInstance()->QXInstallationHasOccurred());
  std::vector<std::string> rows;
  // Read through the client's own database while the client is still running, because the shutdown
  // has its own dealings with the stored events.
  VersionedDB::GetInstance()->ExecuteSQL("SELECT json FROM events ORDER BY rowid", rows);
  m_client->Shutdown();
  int found = 0;
  for (const std::string& row : rows) {
    // Parsed without exceptions: a row that is no JSON gives a discarded value, which is not an
    // object and is skipped. Other events have no marketing code and are passed over as well, so
    // the count covers installation events alone.
    const nlohmann::json event = nlohmann::json::parse(row, nullptr, false);
    if (!event.is_object() || !event.contains("marketingCode")) continue;
    ++found;
    const nlohmann::json code = nlohmann::json::parse(event["marketingCode"].get<std::string>());
    EXPECT_EQ(code, nlohmann::json({{"wrappingID", "F1\"\\T1L1"}, {"campaign", "camp\"aign"}}));
  }
  EXPECT_EQ(found, 1);
}

// Messages that reach the client over its channel from a real second
// process: the peer program sends a message text it reads from a file.
class ClientPeerTest : public ClientMessagesTest {
 protected:
  // Sends `text` through the peer and serves the client's channel until the
  // peer has its answer: the peer's last line.
  std::string SendThroughPeer(const std::string& text) {
    // The running number gives each message a file of its own within a test.
    const fs::path file = test::TestHome() / ("peer-message-" + std::to_string(++m_sent) + ".txt");
    // The stream is a temporary and closes at the end of this statement, so the text is completely
    // on disk before the peer is started. Binary mode keeps the bytes as they are, which matters
    // for the malformed messages.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    test::PeerProcess peer;
    if (peer.Start({"sendfile", Narrow(CStringW(IPCID_Client)), file.string()}) != "sending") {
      return "not started";
    }
    std::string last;
    // The client's channel is served from this main loop. Simply waiting for the peer would block
    // both sides, as the peer waits for an answer that the loop has to give. The peer's output is
    // therefore polled in pieces of 10 ms between turns of the loop. After 10 s without a line the
    // result is empty and the caller's comparison fails.
    platform::RunMainLoopUntil(
        [&] {
          last = peer.NextLine(std::chrono::milliseconds(10));
          return !last.empty();
        },
        std::chrono::seconds(10));
    return last;
  }
  static std::string Text(const CIPCMessage& message) {
    CStringW xml;
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(message.GetXML(xml), S_OK);
    return Narrow(xml);
  }
  // Reads the file as it is on disk, which is what the masking test has to judge; the log captures
  // elsewhere see the texts in memory. A file that cannot be opened gives an empty string.
  static std::string LogFileText() {
    CStringW path;
    GetPath_LogFile(path);
    std::ifstream in(Narrow(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Points the client's services at the demo store.
  static void UseStore(const test::DemoStore& store) {
    // Must be called before Start, because the configuration is read as one of the start steps.
    const fs::path config = test::TestHome() / "peer-store-config.xml";
    std::ofstream(config) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                          << store.address() << "/xmlrpc</GameService></Webservices><Urls><WebSite>"
                          << store.address() << "/now=" << kStart
                          << "</WebSite></Urls></site></qorconfig>";
    testing::SetConfigFileForTesting(config);
  }

  int m_sent = 0;
};

TEST_F(ClientPeerTest, MessagesFromAnotherProcess) {
  Start();
  // The catalogue's own disc installation, not the stand-in.
  LinkMessageHandler(m_handler, &m_controller, &m_client->GetGameDB());
  const fs::path installer = test::TestHome() / "peer-disc-installer.zip";
  std::ofstream(installer) << "x";
  const fs::path link = test::TestHome() / "peer-disc-link.zip";
  std::error_code error;
  fs::remove(link, error);
  fs::create_symlink(installer, link);
  const fs::path dotted =
      test::TestHome() / ".." / test::TestHome().filename() / "peer-disc-installer.zip";
  const auto disc = [](const wchar_t* id, const fs::path& path) {
    // The path is held in a variable for the length of the call, since the pair takes only a
    // pointer to it. The lambda returns finished message text that no longer depends on it.
    const CStringW location(path.c_str());
    return Text(*StubMessage({{L"g", id}, {L"n", L"Disc"}, {L"u", location.GetString()}}));
  };
  CShutdownMessage shutdown;
  ASSERT_EQ(shutdown.Init(), S_OK);
  CReceiverConnectMessage unknown;
  ASSERT_EQ(unknown.Init(), S_OK);
  unknown.SetParam(L"Who", L"someone@example.com");
  CErrorMessage failure;
  ASSERT_EQ(
      failure.Init(IPCID_Client, static_cast<IPCERROR>(814), nullptr, nullptr, nullptr, false),
      S_OK);
  failure.SetTransactionId(transaction_id(L"GamePlay", 3));
  // 5000 opening tags and not one closing tag: the text is both far too deep and incomplete. The
  // client has to answer it and keep running.
  std::string nested = "<IPCMessage>";
  for (int depth = 0; depth < 5000; ++depth) nested += "<a>";

  // The reply "answered 0" says only that the message arrived and was dealt with; refused offers
  // and plain nonsense get it too. What a message really did is checked through the page, the
  // database and the log. The one different reply, "undelivered", belongs to a text one byte over
  // the frame limit.
  const struct {
    const char* name;
    std::string text;
    const char* reply;      // the peer's last line
    const char* pageHas;    // a page message it leads to; null: none at all
    const wchar_t* game;    // a record that must exist afterwards, or null
    const wchar_t* noGame;  // a record that must not exist, or null
    const char* logLine;    // a line of the log, or null
  } kCases[] = {
      {"disc offer", disc(L"F61T1L1", installer), "answered 0", "stub", L"F61T1L1", nullptr,
       nullptr},
      {"disc offer by a dotted path", disc(L"F62T1L1", dotted), "answered 0", "stub", nullptr,
       L"F62T1L1", "Bad stub IPC message"},
      {"disc offer through a link", disc(L"F63T1L1", link), "answered 0", "stub", nullptr,
       L"F63T1L1", "Bad stub IPC message"},
      {"no message at all", "this is not a message", "answered 0", nullptr, nullptr, nullptr,
       nullptr},
      {"cut short", disc(L"F64T1L1", installer).substr(0, 60), "answered 0", nullptr, nullptr,
       L"F64T1L1", nullptr},
      {"nested too deeply", nested, "answered 0", nullptr, nullptr, nullptr, nullptr},
      {"unknown message", Text(unknown), "answered 0", nullptr, nullptr, nullptr,
       "Unknown message: <"},
      {"too large to send", std::string(platform::kIpcMaxFrameBytes + 1, ' '), "undelivered",
       nullptr, nullptr, nullptr, nullptr},
      {"error", Text(failure), "answered 0", "set_global_error_code 814", nullptr, nullptr,
       "cannot find game for transaction ID"},
      {"shutdown", Text(shutdown), "answered 0", "clientShutdownInitiation", nullptr, nullptr,
       nullptr},
      // The channel still serves after all of the above.
      {"download", Text(*StubMessage({{L"g", L"F65T1L1"}})), "answered 0", "stub", L"F65T1L1",
       nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that "Bad stub IPC message" from one refused offer cannot
    // stand in for the next one's.
    test::SystemLogCapture log;
    m_timers.journal.clear();
    EXPECT_EQ(SendThroughPeer(c.text), c.reply);
    const std::vector<std::string> page = Page();
    if (c.pageHas != nullptr) {
      EXPECT_NE(std::find(page.begin(), page.end(), c.pageHas), page.end())
          << ::testing::PrintToString(page);
    } else {
      EXPECT_TRUE(page.empty()) << ::testing::PrintToString(page);
    }
    if (c.game != nullptr) {
      EXPECT_NE(m_client->GetGameDB().FindGame(c.game), nullptr);
    }
    if (c.noGame != nullptr) {
      EXPECT_EQ(m_client->GetGameDB().FindGame(c.noGame), nullptr);
    }
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.Contains(c.logLine));
    }
    EXPECT_FALSE(log.Contains("someone@example.com"));
  }
  // The disc game is offered, not installed: it waits for the page.
  EXPECT_EQ(m_client->GetGameDB().FindGame(L"F61T1L1")->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  // The shutdown request asked the page, with the usual time limit.
  EXPECT_EQ(m_timers.pending.count(200), 1u);
}

TEST_F(ClientPeerTest, AStubDownloadWithoutSiteOrLanguageTakesOne) {
  const fs::path root = test::TestHome() / "peer-store";
  // The store knows the game: its manifest is answered.
  fs::create_directories(root / "F70T1L1");
  // A folder named after the game id with a file in it is all the demo store needs to know the
  // game.
  std::ofstream(root / "F70T1L1" / "game.zip") << "game bytes";
  test::DemoStore store(root);
  ASSERT_TRUE(store.running());
  UseStore(store);
  Start();
  // The id is sent in small letters. The page, the record and the request to the store must all
  // show it in capitals.
  EXPECT_EQ(SendThroughPeer(Text(*StubMessage({{L"GameID", L"f70t1l1"}, {L"x", L"EXT"}}))),
            "answered 0");
  // The page hears only what the stub named.
  EXPECT_EQ(StubParams(), nlohmann::json({{"gameID", "F70T1L1"}, {"extData", "EXT"}}));
  CGameEntry* record = m_client->GetGameDB().FindGame(L"F70T1L1");
  ASSERT_NE(record, nullptr);
  // The record has received site 1 and language 1 although the message named neither, while the
  // page's params above were left without them.
  EXPECT_EQ(Narrow(record->GetSiteId()), "1");
  EXPECT_EQ(Narrow(record->GetLangId()), "1");
  // The store is asked for the game with site and language 1.
  nlohmann::json asked;
  // The request to the store is not part of answering the peer and may come later, so the main
  // loop keeps running until the store's log shows it, for at most 10 s. The log is read anew on
  // each try, and the first matching call is taken.
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] {
        for (const std::string& line : store.RequestLog()) {
          const nlohmann::json entry = nlohmann::json::parse(line);
          if (entry.contains("call") && entry["call"]["method"] == "qxs.getGameInfo") {
            asked = entry["call"]["params"][0];
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(asked["gameWID"], "F70T1L1");
  EXPECT_EQ(asked["siteID"], "1");
  EXPECT_EQ(asked["languageID"], "1");
  EXPECT_EQ(asked["extData"], "EXT");
}

// ~/Applications as a plain file for the life of the object: the user may
// not install games there. What was there before comes back afterwards.
class ApplicationsAsAFile {
 public:
  ApplicationsAsAFile() {
    std::error_code error;
    // symlink_status asks about the entry itself, so a link is moved aside as a link, even one
    // whose target is missing. If nothing is there, nothing is kept, and the destructor will find
    // nothing to put back.
    if (fs::exists(fs::symlink_status(m_folder, error))) fs::rename(m_folder, m_kept, error);
    std::ofstream(m_folder) << "not a folder";
  }
  ~ApplicationsAsAFile() {
    std::error_code error;
    fs::remove(m_folder, error);
    if (fs::exists(fs::symlink_status(m_kept, error))) fs::rename(m_kept, m_folder, error);
  }
  ApplicationsAsAFile(const ApplicationsAsAFile&) = delete;
  ApplicationsAsAFile& operator=(const ApplicationsAsAFile&) = delete;

 private:
  const fs::path m_folder = platform::DefaultInstallDir();
  const fs::path m_kept = test::TestHome() / "Applications.kept";
};

TEST_F(ClientPeerTest, ALimitedAccountIsToldWith908AndNothingStarts) {
  // Set up before the client starts and destroyed at the end of the test body, which is before the
  // fixture's destructor stops the client. The folder's earlier state is therefore back by the
  // time of the shutdown.
  ApplicationsAsAFile limited;
  Start();
  ASSERT_TRUE(m_client->IsLimitedAccessAccount());
  EXPECT_EQ(SendThroughPeer(Text(*StubMessage({{L"g", L"F90T1L1"}}))), "answered 0");
  // The complete list of page messages is compared, so the request itself must not reach the page:
  // there is no "stub" line, just the error and its overlay.
  EXPECT_EQ(Page(), std::vector<std::string>({"set_global_error_code 908", "show_overlay error"}));
  EXPECT_EQ(m_client->GetGameDB().FindGame(L"F90T1L1"), nullptr);
  EXPECT_NE(LogFileText().find("CClient::HandleParsedParams - is limited access account"),
            std::string::npos);
}

TEST_F(ClientPeerTest, AddressesAreMaskedInTheLogFile) {
  Start();
  // A stub's parameter list, a bad stub's text and an unknown message's text
  // are logged; each names an address.
  EXPECT_EQ(SendThroughPeer(Text(*StubMessage({{L"g", L"F80T1L1"},
                                               {L"Email", L"someone@example.com"},
                                               {L"p", L"for someone@example.com"}}))),
            "answered 0");
  EXPECT_EQ(SendThroughPeer(Text(*StubMessage({{L"g", L"F81T1L1"},
                                               {L"u", L"relative/installer"},
                                               {L"email", L"someone@example.com"}}))),
            "answered 0");
  CReceiverConnectMessage unknown;
  ASSERT_EQ(unknown.Init(), S_OK);
  unknown.SetParam(L"Who", L"someone@example.com");
  EXPECT_EQ(SendThroughPeer(Text(unknown)), "answered 0");

  // Read once after all three messages, so the single search for the address at the end covers
  // each of them. The finds before it prove that the lines in question were really written,
  // without which the missing address would mean nothing.
  const std::string log = LogFileText();
  EXPECT_NE(log.find("email=***"), std::string::npos);
  EXPECT_NE(log.find("Bad stub IPC message"), std::string::npos);
  EXPECT_NE(log.find("Unknown message: <"), std::string::npos);
  EXPECT_EQ(log.find("someone@example.com"), std::string::npos) << log;
}

}  // namespace
}  // namespace qor
