// The application's own update: version and file-name tables, the check
// against the demo store's update service, and the whole run (package and
// signature downloaded from the store, the countdown and start driven
// through the timers the client dispatches, the stub really started).
#include "delivery/auto_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/folder_layout.h"
#include "core/timed_callback.h"
#include "delivery/download_manager.h"
#include "delivery/install_archives.h"
#include "delivery/install_test_hooks.h"
#include "events/event_store_fixture.h"
#include "ipc/client_services.h"
#include "net/web_service_manager.h"
#include "platform/main_loop.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/fake_network.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Journal;

using test::FakeNetwork;

// The client as the timers see it: it hands 127 and 134 to the self-update,
// as its timer dispatch does.
class TimerClient : public test::FakeCatalogueClient {
 public:
  // Keeps a reference to the fixture's unique_ptr, not to the object in it. Restart replaces that
  // object, and the timers must reach the new one without the client being rebuilt.
  TimerClient(Journal& journal, const std::unique_ptr<CAutoUpdate>& update)
      : FakeCatalogueClient(journal), m_update(update) {}
  // The base class goes first, so the timer's own line stands in the journal before whatever the
  // self-update reports because of it. The pointer is checked because it is empty for a moment
  // while Restart exchanges the object.
  void OnTimerCallback(int id) override {
    FakeCatalogueClient::OnTimerCallback(id);
    if (id == 127 && m_update) m_update->OnLaunchCountdownTimer();
    if (id == 134 && m_update) m_update->OnLaunchVerifyTimer();
  }

 private:
  const std::unique_ptr<CAutoUpdate>& m_update;
};

// The update stub: records its arguments and the files beside its
// parameter file, written whole into $QUAXEL_TEST_STUB_LOG.
constexpr char kStubScript[] = R"(#!/bin/sh
log="${QUAXEL_TEST_STUB_LOG:?}"
resources="$(dirname "$0")/../Resources"
{ echo "args: $*"; ls "$resources"; } > "$log.part" && mv "$log.part" "$log"
)";

// A file that cannot be opened gives an empty string, so a test has to wait for the stub's log to
// exist before reading it.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the self-update with real timers, web service and download managers against a demo store of
// its own. Outcomes are read from the journal, in which the fake client and the fake page leave
// their lines, and from the log file that the started stub writes.
class AutoUpdateTest : public test::EventStoreTest {
 protected:
  // One key pair is enough here, since the packages are either signed with it, not signed, or
  // altered after signing.
  static void SetUpTestSuite() {
    s_keys = test::TestHome() / "update-keys";
    fs::create_directories(s_keys);
    ASSERT_TRUE(test::RunSignScript("keygen " + (s_keys / "approved.key").string() + " " +
                                    (s_keys / "approved.pem").string()));
  }

  AutoUpdateTest()
      : m_root(test::TestHome() / "self-update" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::remove_all(m_root);
    fs::create_directories(m_root / "store");
    m_store = std::make_unique<test::DemoStore>(m_root / "store");
    // Set in this process so that the stub, started later as a child, inherits it; the script
    // stops with an error when the variable is missing or empty.
    setenv("QUAXEL_TEST_STUB_LOG", StubLog().c_str(), 1);
  }

  // The preferences, the timers and a configuration are in place before the services that need
  // them, and the self-update is initialised last. The address given here has no switches; tests
  // call UseStore again with their own.
  void SetUp() override {
    ASSERT_TRUE(m_store->running());
    testing::SetInstallerSignersFileForTesting(s_keys / "approved.pem");
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    UseStore("");
    ASSERT_EQ(m_webServices.Init(), S_OK);
    ASSERT_EQ(m_downloads.Init(), S_OK);
    ASSERT_EQ(m_update->Init(nullptr), S_OK);
  }
  // Downloads and web services are stopped before the queue is drained, so the answers they had
  // already posted are worked off while the self-update and the journal still exist.
  void TearDown() override {
    m_downloads.Shutdown();
    m_webServices.Shutdown();
    test::DrainMainThreadQueue();
    m_timers.Shutdown();
    testing::SetConfigFileForTesting({});
    testing::SetInstallerSignersFileForTesting({});
    unsetenv("QUAXEL_TEST_STUB_LOG");
  }

  fs::path StubLog() const { return m_root / "stub.log"; }
  static fs::path UpgradeFolder() {
    CStringW base;
    GetPath_BaseCacheDirectory(base);
    return fs::path(static_cast<const char*>(base)) / "Upgrade";
  }

  // The update service at the store with these switches; nullptr: none.
  void UseStore(const char* switches) {
    const fs::path file = m_root / "config.xml";
    std::ofstream out(file);
    out << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices>";
    // Without switches the element is left out altogether, which is the case of a client with no
    // update service set up. An empty string still writes the address.
    if (switches != nullptr) {
      std::string escaped;
      for (const char* c = switches; *c != '\0'; ++c) {
        escaped += *c == '&' ? std::string("&amp;") : std::string(1, *c);
      }
      out << "<AutoUpdate>" << m_store->address() << "/xmlrpc" << escaped << "</AutoUpdate>";
    }
    out << "</Webservices></site></qorconfig>";
    // Closed by hand so that the text is on disk before the new configuration reads the file; the
    // stream's destructor would do it only at the end of the function.
    out.close();
    testing::SetConfigFileForTesting(file);
    // The old object goes first, then the singleton's registration is reset, and only then is the
    // new one built. A test can therefore switch the store's answer in the middle of a run.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // Restarts the preferences and the self-update with these stored values.
  void Restart(const std::vector<std::pair<const wchar_t*, bool>>& userFlags,
               const wchar_t* langId = nullptr) {
    {
      // Writes only the flags it is given. A flag set by an earlier call stays stored until it is
      // written again as false. The handle is released before the preferences restart and read the
      // values.
      auto user = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
      for (const auto& [key, value] : userFlags) user->SetBooleanValue(CStringW(key), value);
      user->Release();
      if (langId != nullptr) SetClientValue(c_PrefsDefaultLanguageKey, langId);
    }
    StartPreferences();
    // Same order as for the configuration: destroy, reset the singleton, build again. The address
    // and version learned from an earlier check go with the old object.
    m_update.reset();
    testing::SingletonTestAccess<CAutoUpdate>::Reset();
    m_update = std::make_unique<CAutoUpdate>();
    ASSERT_EQ(m_update->Init(nullptr), S_OK);
  }

  // The signed package the store offers for `version`; `program` is the
  // stub's text and `mode` its permission bits.
  void OfferPackage(const std::string& version, const std::string& program = kStubScript,
                    unsigned mode = 0755, bool sign = true) {
    // The store's file has this name whatever the client's language is. The name of the downloaded
    // copy is built separately, so a client with language 3 fetches this file and stores it as
    // Stub_s4_l3 and so on.
    const fs::path package = m_root / "store" / ("Stub_s1_l1_v" + version + ".zip");
    ASSERT_TRUE(test::WriteArchive(
        package, {test::Folder("Stub.app/"), test::File("Stub.app/Contents/Info.plist", "<plist/>"),
                  test::File("Stub.app/Contents/MacOS/Stub", program, mode),
                  test::File("Stub.app/Contents/Resources/RenameMe.txt", "params")}));
    // Without signing, an older signature file for the same version would stay in the store, so a
    // test that wants none has to remove it itself.
    if (sign) {
      ASSERT_TRUE(test::RunSignScript("sign " + (s_keys / "approved.key").string() + " " +
                                      package.string()));
    }
  }

  // Searches the whole journal, including lines from before the call. A test that waits for a line
  // which may already be there has to clear the journal first.
  bool WaitFor(const std::string& line, std::chrono::milliseconds limit = 30s) {
    return platform::RunMainLoopUntil(
        [&] { return std::find(m_journal.begin(), m_journal.end(), line) != m_journal.end(); },
        limit);
  }
  // For outcomes whose number is not known beforehand: any line with this beginning ends the wait,
  // and the test then compares the journal itself.
  bool WaitForPrefix(const std::string& prefix, std::chrono::milliseconds limit = 30s) {
    return platform::RunMainLoopUntil(
        [&] {
          return std::any_of(m_journal.begin(), m_journal.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        },
        limit);
  }
  // Only looks, without running the main loop, so it sees no report that is still queued.
  bool Has(const std::string& line) const {
    return std::find(m_journal.begin(), m_journal.end(), line) != m_journal.end();
  }

  static inline fs::path s_keys;
  fs::path m_root;
  std::unique_ptr<test::DemoStore> m_store;
  Journal m_journal;
  FakeNetwork m_network;
  // Stands before the self-update object, so the reset guard is constructed first and destroyed
  // after it. The other guards below are placed in the same way.
  testing::ScopedSingletonReset<CAutoUpdate> m_updateReset;
  std::unique_ptr<CAutoUpdate> m_update = std::make_unique<CAutoUpdate>();
  // Must follow the journal and the update pointer, because it is built with references to both.
  TimerClient m_client{m_journal, m_update};
  test::FakeControllerOverlays m_page{m_journal};
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  std::unique_ptr<CConfig> m_config;
  testing::ScopedSingletonReset<CWebServiceManager> m_webServicesReset;
  CWebServiceManager m_webServices;
  testing::ScopedSingletonReset<CDownloadManager> m_downloadsReset;
  CDownloadManager m_downloads;
};

// The number after "s" does not follow from the language: 3 gives s4 and 7 gives s18. A language
// outside the table, be it another number, a letter or nothing, falls back to Stub_s1_l1.
TEST(AutoUpdateNamesTest, StubNamesFollowTheLanguage) {
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases = {
      {L"2", L"Stub_s2_l2"},    {L"3", L"Stub_s4_l3"},    {L"4", L"Stub_s5_l4"},
      {L"7", L"Stub_s18_l7"},   {L"8", L"Stub_s6_l8"},    {L"10", L"Stub_s15_l10"},
      {L"11", L"Stub_s16_l11"}, {L"12", L"Stub_s17_l12"}, {L"13", L"Stub_s19_l13"},
      {L"9", L"Stub_s1_l1"},    {L"x", L"Stub_s1_l1"},    {L"", L"Stub_s1_l1"}};
  for (const auto& [lang, name] : cases) {
    EXPECT_EQ(std::wstring(AutoUpdateStubName(lang)), std::wstring(name))
        << test::Utf8(CStringW(lang));
  }
}

// A game id adds two parts, "_g" with the id before the version and "_d0" after it. Without an id
// both are left out, so the two kinds of package cannot share a file name.
TEST(AutoUpdateNamesTest, PackagePathsNameTheGameAndTheVersion) {
  EXPECT_EQ(test::Utf8(AutoUpdatePackagePath(L"/c/Upgrade", L"3", L"F1234T1L1", L"1.2.3.4")),
            "/c/Upgrade/Stub_s4_l3_gF1234T1L1_v1.2.3.4_d0.zip");
  EXPECT_EQ(test::Utf8(AutoUpdatePackagePath(L"/c/Upgrade", L"3", L"", L"1.2.3.4")),
            "/c/Upgrade/Stub_s4_l3_v1.2.3.4.zip");
}

TEST(AutoUpdateNamesTest, VersionsCompareInTheirFourParts) {
  struct Case {
    const wchar_t* newest;
    const wchar_t* own;
    eAutoUpdateResult result;
  };
  for (const Case& c : std::vector<Case>{{L"2.0.0.0", L"1.9.9.9", eAutoUpdateNewerVersion},
                                         {L"1.2.3.4", L"1.2.3.4", eAutoUpdateNoNewerVersion},
                                         {L"1.2.4.0", L"1.2.3.9", eAutoUpdateNewerVersion},
                                         {L"1.2.3.9", L"1.2.4.0", eAutoUpdateNoNewerVersion},
                                         {L"1.2", L"1.0.0.0", eAutoUpdateInvalidVersion},
                                         {L"1.0.0.0", L"x", eAutoUpdateInvalidVersion}}) {
    EXPECT_EQ(CompareClientVersions(c.newest, c.own), c.result) << test::Utf8(CStringW(c.newest));
  }
}

TEST_F(AutoUpdateTest, ChecksReportTheirOutcome) {
  struct Case {
    const char* switches;
    std::vector<std::pair<const wchar_t*, bool>> flags;
    eAutoUpdateResult result;
    std::string stored;  // LatestVersionAvailable afterwards
    bool addressKept;
  };
  for (const Case& c : std::vector<Case>{
           {"?version=99.0.0.0", {}, eAutoUpdateNewerVersion, "99.0.0.0", true},
           {"?version=1.0.0.0", {}, eAutoUpdateNoNewerVersion, "1.0.0.0", true},
           {"?version=0.0.0.1",
            {{c_ForceAutoUpdate, true}},
            eAutoUpdateNewerVersion,
            "0.0.0.1",
            true},
           {"?version=99.0.0.0",
            {{c_IgnoreAutoUpdate, true}},
            eAutoUpdateNoNewerVersion,
            "99.0.0.0",
            true},
           {"?version=1.2", {}, eAutoUpdateInvalidVersion, "1.2", true},
           {"?version=3.0.0.0&omit=downloadUrl", {}, eAutoUpdateCheckFailed, "3.0.0.0", false},
           {"?fault=500", {}, eAutoUpdateCheckFailed, "", false},
       }) {
    SCOPED_TRACE(c.switches);
    SetClientValue(c_LatestVersionAvailable, L"");
    // Both flags are first written as false, because Restart leaves unlisted flags as they are and
    // the row before may have set one.
    Restart({{c_ForceAutoUpdate, false}, {c_IgnoreAutoUpdate, false}});
    Restart(c.flags);
    UseStore(c.switches);
    m_journal.clear();
    // The value returned here only says that the request is on its way. The true outcome arrives
    // later as a journal line, so the same value is expected even for the rows that end with a
    // newer version.
    EXPECT_EQ(m_update->CheckForUpdate(nullptr, true), eAutoUpdateNoNewerVersion);
    ASSERT_TRUE(WaitForPrefix("SetQXUpdateState"));
    // Compares the whole journal and not just one line, so a second report for the same check
    // would fail the row.
    EXPECT_EQ(m_journal, Journal{"SetQXUpdateState " + std::to_string(c.result)});
    EXPECT_EQ(test::Utf8(CPreferences::GetInstance()->GetLatestAvailableVersion()), c.stored);
    EXPECT_EQ(m_update->GetDownloadUrl().IsEmpty(), !c.addressKept);
  }
}

TEST_F(AutoUpdateTest, ChecksThatCannotBeSentAnswerAtOnce) {
  m_network.connected = false;
  EXPECT_EQ(m_update->CheckForUpdate(nullptr, true), eAutoUpdateNoNetwork);
  EXPECT_EQ(m_update->DownloadUpdate(L"", true), eAutoUpdateNoNetwork);
  m_network.connected = true;
  UseStore(nullptr);
  EXPECT_EQ(m_update->CheckForUpdate(nullptr, false), eAutoUpdateNotSetUp);
  // Three calls leave two lines, so one of them answers through its return value alone. A caller
  // has to look at both.
  EXPECT_EQ(m_journal, (Journal{"SetQXUpdateState 1", "SetQXUpdateState 10"}));
  EXPECT_TRUE(m_update->GetLatestVersion().IsEmpty());
  EXPECT_TRUE(m_update->GetDownloadUrl().IsEmpty());
}

TEST_F(AutoUpdateTest, AVersionThatIsNoFileNameIsNotDownloaded) {
  // The second ends in two characters outside the Basic Multilingual Plane.
  for (const char* version : {"1.2", "1.2.3.4%F0%9F%98%80%F0%9F%98%80"}) {
    SCOPED_TRACE(version);
    UseStore((std::string("?version=") + version).c_str());
    m_journal.clear();
    // The check keeps the version it was given even though it is unusable, and the download judges
    // it again before a file name is built from it.
    m_update->CheckForUpdate(nullptr, true);
    ASSERT_TRUE(WaitForPrefix("SetQXUpdateState"));
    EXPECT_FALSE(m_update->GetLatestVersion().IsEmpty());
    m_journal.clear();
    EXPECT_EQ(m_update->DownloadUpdate(L"", true), eAutoUpdateInvalidVersion);
    EXPECT_EQ(m_journal, Journal{"SetQXUpdateState 3"});
  }
}

TEST_F(AutoUpdateTest, AGameIdThatIsNoPlainNameIsRefused) {
  OfferPackage("99.0.0.0");
  UseStore("?version=99.0.0.0");
  // The check comes first so that address and version are known. The refusals below can then only
  // come from the game id, and no download has to start with a check.
  m_update->CheckForUpdate(nullptr, false);
  ASSERT_TRUE(WaitForPrefix("SetQXUpdateState"));
  // The id becomes part of a file name, so anything beyond a plain name is refused: a step to the
  // parent folder, a space, a slash, and characters outside the Basic Multilingual Plane.
  for (const wchar_t* id : {L"../F1", L"F1 2", L"F1/x", L"F1\U0001F600\U0001F600"}) {
    m_journal.clear();
    EXPECT_EQ(m_update->DownloadUpdate(id, false), eAutoUpdateDownloadFailed);
    EXPECT_EQ(m_journal, Journal{"SetQXUpdateState 4"});
  }
  test::DrainMainThreadQueue();
  std::error_code error;
  // The folder may be missing or empty; either shows that no refused request left a file. The
  // error code keeps a missing folder from throwing.
  EXPECT_TRUE(!fs::exists(UpgradeFolder(), error) || fs::is_empty(UpgradeFolder(), error));
  EXPECT_FALSE(fs::exists(UpgradeFolder().parent_path() / "F1"));
}

TEST_F(AutoUpdateTest, ASignedPackageIsStartedAfterTheCountdown) {
  OfferPackage("99.0.0.0");
  UseStore("?version=99.0.0.0");
  // No address yet: the download checks first and goes on by itself.
  EXPECT_EQ(m_update->DownloadUpdate(L"", true), 0);
  ASSERT_TRUE(WaitFor("SetQXUpdateAvailable installing"));
  EXPECT_TRUE(Has("SetQXUpdateAvailable downloading"));
  // The stub is a separate process, started only after the countdown. It writes its log under
  // another name and renames it, so once the file exists it is complete and can be read straight
  // away.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return fs::exists(StubLog()); }, 30s));
  const std::string log = ReadText(StubLog());
  EXPECT_NE(log.find("args: /UPDATE\n"), std::string::npos) << log;
  // The package ships its parameter file as RenameMe.txt. Before the start it is renamed after the
  // package, so the stub finds the version in the file name; the listing must show the new name
  // and not the old one.
  EXPECT_NE(log.find("Stub_s1_l1_v99.0.0.0.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find("RenameMe.txt"), std::string::npos) << log;
  EXPECT_TRUE(CPreferences::GetInstance()->GetAutoupdateRestart());
  EXPECT_TRUE(Has("OnTimerCallback 127"));
  EXPECT_TRUE(fs::exists(UpgradeFolder() / "Stub_s1_l1_v99.0.0.0.zip.sig"));

  // The installer did not end the application in time.
  m_journal.clear();
  // Fires the verify timer by hand instead of waiting for it. The application is still running at
  // that point, so the start counts as failed: the restart flag is withdrawn and state 7 reported.
  m_client.OnTimerCallback(134);
  EXPECT_FALSE(CPreferences::GetInstance()->GetAutoupdateRestart());
  EXPECT_EQ(m_journal, (Journal{"OnTimerCallback 134", "SetQXUpdateState 7"}));
}

TEST_F(AutoUpdateTest, AGameAsksForTheUpdateWithItsIdInTheFileName) {
  Restart({}, L"3");
  OfferPackage("99.0.0.0");
  UseStore("?version=99.0.0.0");
  test::FakeControllerOverlays page{m_journal};
  m_update->CheckForUpdate(nullptr, false);
  ASSERT_TRUE(WaitFor("SetQXUpdateState 8"));
  // The second argument is false because a game asks and not the user. This leads to the overlay
  // instead of the installing notice, to the argument /UPSELL instead of /UPDATE, and to no
  // restart flag.
  EXPECT_EQ(m_update->DownloadUpdate(L"F1234T1L1", false), 0);
  ASSERT_TRUE(WaitFor("ShowQXUpdateRequiredOverlay"));
  // The local name is made from the client's language and the game id, while the store's file is
  // Stub_s1_l1_v99.0.0.0.zip.
  EXPECT_TRUE(fs::exists(UpgradeFolder() / "Stub_s4_l3_gF1234T1L1_v99.0.0.0_d0.zip"));
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return fs::exists(StubLog()); }, 30s));
  const std::string log = ReadText(StubLog());
  EXPECT_NE(log.find("args: /UPSELL\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Stub_s4_l3_gF1234T1L1_v99.0.0.0_d0.txt"), std::string::npos) << log;
  // Not asked for by the user: no restart flag, and the verify timer says
  // nothing.
  EXPECT_FALSE(CPreferences::GetInstance()->GetAutoupdateRestart());
  m_journal.clear();
  m_update->OnLaunchVerifyTimer();
  EXPECT_TRUE(m_journal.empty());
}

TEST_F(AutoUpdateTest, AnUnsignedOrAlteredPackageNeverRuns) {
  struct Case {
    const char* name;
    bool sign;
    bool alter;
  };
  for (const Case& c : std::vector<Case>{{"unsigned", false, false}, {"altered", true, true}}) {
    SCOPED_TRACE(c.name);
    OfferPackage("99.0.0.0", kStubScript, 0755, c.sign);
    const fs::path offered = m_root / "store" / "Stub_s1_l1_v99.0.0.0.zip";
    // Makes sure the store has no signature to offer, whatever an earlier package of this version
    // left behind.
    if (!c.sign) fs::remove(offered.string() + ".sig");
    // Added after signing, so the signature downloads properly but does not fit the package. The
    // temporary stream closes at the end of the statement, before the store is asked.
    if (c.alter) std::ofstream(offered, std::ios::app) << "tail";
    UseStore("?version=99.0.0.0");
    m_journal.clear();
    m_update->CheckForUpdate(nullptr, true);
    ASSERT_TRUE(WaitFor("SetQXUpdateState 8"));
    EXPECT_EQ(m_update->DownloadUpdate(L"", true), 0);
    ASSERT_TRUE(WaitFor("SetQXUpdateState 5"));
    EXPECT_FALSE(Has("SetQXUpdateAvailable installing"));
    // A refused package is deleted together with its signature, so nothing that failed the check
    // stays in the upgrade folder.
    EXPECT_FALSE(fs::exists(UpgradeFolder() / "Stub_s1_l1_v99.0.0.0.zip"));
    EXPECT_FALSE(fs::exists(UpgradeFolder() / "Stub_s1_l1_v99.0.0.0.zip.sig"));
  }
  // No countdown was armed: nothing runs later either.
  platform::RunMainLoopUntil([] { return false; }, 3500ms);
  EXPECT_FALSE(Has("OnTimerCallback 127"));
  EXPECT_FALSE(fs::exists(StubLog()));
}

TEST_F(AutoUpdateTest, APackageReplacedDuringTheCountdownIsRefused) {
  OfferPackage("99.0.0.0");
  UseStore("?version=99.0.0.0");
  EXPECT_EQ(m_update->DownloadUpdate(L"", true), 0);
  ASSERT_TRUE(WaitFor("SetQXUpdateAvailable installing"));
  // The download has already passed its check when the installing notice arrives. Changing the
  // local copy now shows that it is checked again when the countdown ends; the report is then 7, a
  // failed start, and not 5, a failed check.
  std::ofstream(UpgradeFolder() / "Stub_s1_l1_v99.0.0.0.zip", std::ios::app) << "tail";
  ASSERT_TRUE(WaitFor("SetQXUpdateState 7"));
  EXPECT_FALSE(fs::exists(StubLog()));
  EXPECT_FALSE(CPreferences::GetInstance()->GetAutoupdateRestart());
}

TEST_F(AutoUpdateTest, AStubThatCannotStartIsReportedAtOnce) {
  // The package is properly signed, but its program lacks the execute bit, so it passes the check
  // and fails only when it is to be started.
  OfferPackage("99.0.0.0", kStubScript, 0644);
  UseStore("?version=99.0.0.0");
  EXPECT_EQ(m_update->DownloadUpdate(L"", true), 0);
  ASSERT_TRUE(WaitFor("SetQXUpdateState 7"));
  EXPECT_FALSE(CPreferences::GetInstance()->GetAutoupdateRestart());
  EXPECT_FALSE(fs::exists(StubLog()));
  // The verify timer was taken back: nothing more is reported.
  m_journal.clear();
  platform::RunMainLoopUntil([] { return false; }, 500ms);
  EXPECT_TRUE(m_journal.empty());
}

TEST_F(AutoUpdateTest, ACancelledDownloadReportsNothing) {
  OfferPackage("99.0.0.0");
  // Holds the package back for some seconds, so the download is still running when it is
  // cancelled. Without the delay it could finish first and the test would prove nothing.
  std::ofstream(m_root / "store" / "store.json") << R"({"package_switches": "delay=5"})";
  UseStore("?version=99.0.0.0");
  EXPECT_EQ(m_update->DownloadUpdate(L"", true), 0);
  ASSERT_TRUE(WaitFor("SetQXUpdateAvailable downloading"));
  m_journal.clear();
  m_update->CancelUpdate();
  platform::RunMainLoopUntil([] { return false; }, 2s);
  EXPECT_TRUE(m_journal.empty()) << ::testing::PrintToString(m_journal);
  EXPECT_FALSE(fs::exists(StubLog()));
}

TEST_F(AutoUpdateTest, StaleAnswersAreIgnored) {
  // No request has the id 999, so the answers are turned away with E_FAIL whether they claim
  // success or failure, and they leave no line in the journal.
  EXPECT_EQ(m_update->OnWebServiceComplete(999, 0), E_FAIL);
  EXPECT_EQ(m_update->OnDownloadComplete(999, 0, L"/nowhere"), E_FAIL);
  EXPECT_EQ(m_update->OnDownloadComplete(999, E_FAIL, L"/nowhere"), E_FAIL);
  UseStore("?version=99.0.0.0&delay=0.3");
  m_update->CheckForUpdate(nullptr, true);
  UseStore("?version=1.0.0.0");
  m_update->CheckForUpdate(nullptr, true);
  ASSERT_TRUE(WaitForPrefix("SetQXUpdateState"));
  // Runs well past the 0.3 seconds, so the late answer has come in before the journal is compared.
  platform::RunMainLoopUntil([] { return false; }, 800ms);
  // Only the last check's answer counts.
  EXPECT_EQ(m_journal, Journal{"SetQXUpdateState 0"});
}

}  // namespace
}  // namespace qor
