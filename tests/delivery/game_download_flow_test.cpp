// A game's download from the request to the installer, with the real game
// database and records, the real manifest, address and download managers,
// the event log in a fresh database and the demo store on 127.0.0.1 as the
// game service and file server. The display manager, the controller's
// overlays, the install manager and the client are recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/timed_callback.h"
#include "delivery/download_fixture.h"
#include "delivery/download_manager.h"
#include "delivery/download_manifest_manager.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "ipc/client_services.h"
#include "net/url_resolver_manager.h"
#include "platform/main_loop.h"
#include "storage/account.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/fake_network.h"
#include "support/installer_signing.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::Journal;

// The game that Request and the other helpers use by default. The second id serves tests that need
// another game in the same language.
constexpr char kFlowGame[] = "F100T1L1";
constexpr char kOther[] = "F200T1L1";

using test::FakeNetwork;

// Hands each finished manifest request to the game database, noting it.
class NotingReceiver : public IManifestReceiverServices {
 public:
  // Keeps references to the database and the journal, so both must outlive it. The note is written
  // before the reply is handed on, so a test that sees the "ManifestComplete" line should still
  // drain the main thread before it checks the effects.
  NotingReceiver(CGameDB& db, Journal& journal) : m_db(db), m_journal(journal) {}
  HRESULT DownloadManifestComplete(int result, const CStringW& gameId,
                                   const CXMLHelper& reply) override {
    m_journal.push_back("ManifestComplete " + test::Utf8(gameId) + " " + std::to_string(result));
    return m_db.DownloadManifestComplete(result, gameId, reply);
  }

 private:
  CGameDB& m_db;
  Journal& m_journal;
};

// Gives each test a folder named after it, emptied first, so files of an earlier run cannot be
// taken for downloads of this one.
fs::path FlowRoot() {
  const fs::path root =
      test::TestHome() / "flow" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

// A JSON string comes back without its quotes and anything else as JSON text, so the number 2 and
// the string "failure" join to "2 failure".
std::string Text(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Compares whole lines, unlike WaitFor, which accepts a line that merely begins with the text.
bool Has(const Journal& journal, const std::string& line) {
  return std::find(journal.begin(), journal.end(), line) != journal.end();
}

// Runs one download through the real managers. Request enters the game database, the manifest
// manager asks the demo store, the receiver hands the reply back to the database, and the download
// manager fetches the files until the fake install manager is asked to run the installer. The
// fakes and the receiver write to one journal, which tests read as the order of events.
// Completions arrive through the main loop, so a test must serve it to make progress.
class GameDownloadFlowTest : public test::EventStoreTest {
 protected:
  // The comma expression writes both games into the store folder before the store is constructed
  // over it. It relies on m_root being declared, and so initialised, before m_store.
  GameDownloadFlowTest()
      : m_root(FlowRoot()),
        m_store((test::ThreeSegmentGame(kFlowGame).WriteInto(m_root / "store"),
                 test::ThreeSegmentGame(kOther).WriteInto(m_root / "store"), m_root / "store")) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    // The store's installers are signed: each signature lies beside its
    // installer, where the record fetches it once the download is complete.
    ASSERT_TRUE(test::ApproveTestInstallerSigner());
    // The file at index 2 of a game is its installer, so that is the one to sign.
    for (const char* id : {kFlowGame, kOther}) {
      ASSERT_TRUE(
          test::SignInstaller(m_root / "store" / id / test::ThreeSegmentGame(id).files[2].name));
    }
    SetClientValue(L"Account", L"acct@example.com");
    {
      auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
      config->SetStringValue(CStringW(L"GameBasePath"),
                             CStringW((m_root / "Applications" / "x").c_str()));
      config->Release();
      Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    }
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    ASSERT_EQ(m_account.Init(nullptr), S_OK);
    m_account.Login(L"user@example.com", L"token", L"1", L"refresh", L"2");
    // The configuration has to exist before the database and the managers below are started.
    UseStore("");
    ASSERT_EQ(m_events.Init(), S_OK);
    // Passes a fail code reported to the client on to the record. The lookup may find nothing,
    // because a failed request can already have removed the record.
    m_client.onFailCode = [this](int code, const CStringW& id) {
      if (CGameEntry* record = m_db.FindGame(id)) record->SetFailCode(code);
    };
    ASSERT_EQ(m_db.Init(nullptr), S_OK);
    // Set after the database is ready and before the manifest manager starts, so a finished
    // request has a working receiver.
    SetManifestReceiverServices(&m_receiver);
    ASSERT_EQ(m_resolver.Init(), S_OK);
    ASSERT_EQ(m_manifests.Init(), S_OK);
    ASSERT_EQ(m_downloads.Init(), S_OK);
  }
  void TearDown() override {
    // The managers that produce completions stop first. The queue is then drained while the
    // receiver and the database still exist, and only afterwards are those two taken away.
    m_downloads.Shutdown();
    m_manifests.Shutdown();
    m_resolver.Shutdown();
    test::DrainMainThreadQueue();
    SetManifestReceiverServices(nullptr);
    m_db.Shutdown();
    m_events.Shutdown();
    m_timers.Shutdown();
    testing::SetConfigFileForTesting({});
  }

  // Points the game service at the store with these URL switches.
  void UseStore(const std::string& switches) {
    // The switches are a query string with its question mark, such as "?fault=559&times=1"; an
    // empty string gives the plain service.
    UseAddress(m_store.address() + "/xmlrpc" + switches);
  }
  void UseAddress(const std::string& address) {
    const fs::path file = m_root / "config.xml";
    std::string escaped;
    // A bare ampersand is not valid in XML, so "?fault=559&times=1" is written as
    // "?fault=559&amp;times=1". No other character is escaped, so an address must not contain "<".
    for (char c : address) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the configuration reads it.
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << escaped << "</GameService></Webservices></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    // The old configuration is destroyed before the singleton access is reset and a new one is
    // built. This lets a test switch the service again after SetUp.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // Only starts the download. The reply and the files arrive later, through the wait helpers.
  HRESULT Request(const char* id = kFlowGame, const wchar_t* type = L"0") {
    return m_db.ProcessDownloadGame(CStringW(id), L"1", L"1", L"", CStringW(type), false, nullptr);
  }

  // Serves the main loop until the journal holds `line` (a prefix).
  bool WaitFor(const std::string& prefix, std::chrono::seconds limit = 60s) {
    // A limit of 0s does not wait for new lines, so tests use it with EXPECT_FALSE to check that a
    // line is absent.
    return platform::RunMainLoopUntil(
        [&] {
          return std::any_of(m_journal.begin(), m_journal.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        },
        limit);
  }
  // The end of the download and, after a complete one, of the fetch of the
  // installer's signature that hands it to the installation.
  bool WaitForEnd(const char* id = kFlowGame) {
    const std::string complete = std::string("OnDownloadGameComplete ") + id;
    const std::string failed = std::string("OnDownloadGameFailed ") + id;
    // A journal line alone is not enough: after a complete download the record stays in
    // GAME_STATE_DOWNLOADED until the signature has been fetched. A missing record counts as
    // ended, because a failed request may remove it. Old lines match too, so a test that downloads
    // the same game again after an end must clear the journal first.
    return platform::RunMainLoopUntil(
        [&] {
          const CGameEntry* game = Game(id);
          return std::any_of(m_journal.begin(), m_journal.end(),
                             [&](const std::string& line) {
                               return line.rfind(complete, 0) == 0 || line.rfind(failed, 0) == 0;
                             }) &&
                 (game == nullptr || game->GetGameState() != GAME_STATE_DOWNLOADED);
        },
        60s);
  }

  // The states the record went through, in order.
  std::vector<int> States(const char* id = kFlowGame) const {
    // A line ends in the old and the new state, so "OnGameStateChange F100T1L1 16 1" adds 1. The
    // state before the first change is therefore not in the list. The space that closes the prefix
    // keeps a longer id with the same beginning from matching.
    std::vector<int> states;
    const std::string prefix = std::string("OnGameStateChange ") + id + " ";
    for (const std::string& line : m_journal) {
      if (line.rfind(prefix, 0) != 0) continue;
      states.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    return states;
  }

  // "<error code> <category>" of every stored download event.
  std::vector<std::string> DownloadEvents() {
    std::vector<std::string> events;
    for (const std::string& row : Rows()) {
      const json event = json::parse(row);
      // Rows without an error category are other kinds of events, and those with
      // "newInstallFromCD" are not counted as downloads either.
      if (!event.contains("errorCategory") || event.contains("newInstallFromCD")) continue;
      events.push_back(Text(event["errorCode"]) + " " + Text(event["errorCategory"]));
    }
    return events;
  }

  // The struct members of every game service call, in the order sent.
  std::vector<std::vector<std::pair<std::string, std::string>>> GameInfoCalls() const {
    // Cuts the member names and values out of the raw request body by text search, which keeps
    // their order and repeats as sent.
    std::vector<std::vector<std::pair<std::string, std::string>>> calls;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      if (!entry.contains("call") || entry["call"]["method"] != "qxs.getGameInfo") continue;
      const std::string body = entry["body"];
      std::vector<std::pair<std::string, std::string>> members;
      for (std::size_t at = body.find("<name>"); at != std::string::npos;
           at = body.find("<name>", at + 1)) {
        const std::size_t end = body.find("</name>", at);
        // The 6 is the length of "<name>", as the 8 below is that of "<string>".
        const std::string name = body.substr(at + 6, end - at - 6);
        const std::size_t open = body.find("<string>", end);
        const std::size_t close = body.find("</string>", open);
        const std::size_t empty = body.find("<string/>", end);
        const std::size_t next = body.find("<name>", end);
        std::string value;
        // Takes the text only if "<string>" opens before any "<string/>" and before the next
        // "<name>". Without these checks a member with an empty value would pick up the value of
        // the member after it.
        if (open != std::string::npos && (empty == std::string::npos || open < empty) &&
            (next == std::string::npos || open < next)) {
          value = body.substr(open + 8, close - open - 8);
        }
        members.emplace_back(name, value);
      }
      calls.push_back(members);
    }
    return calls;
  }
  static std::string Member(const std::vector<std::pair<std::string, std::string>>& call,
                            const std::string& name) {
    for (const auto& [key, value] : call) {
      if (key == name) return value;
    }
    return "<none>";
  }
  // Keeps the order of the members, so a comparison checks their sequence as well as their
  // presence.
  static std::vector<std::string> Names(
      const std::vector<std::pair<std::string, std::string>>& call) {
    std::vector<std::string> names;
    for (const auto& member : call) names.push_back(member.first);
    return names;
  }

  // Requests for the game's files whose path ends in `file`.
  std::vector<std::string> FileRanges(const std::string& file) const {
    std::vector<std::string> ranges;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      const std::string path = entry.value("path", "");
      // The length is checked first because the subtraction would wrap around for a path shorter
      // than the suffix. A suffix like ".bin" matches several files, "/s1.bin" just the one.
      if (path.size() < file.size() || path.compare(path.size() - file.size(), file.size(), file)) {
        continue;
      }
      // An empty string stands for a request without a range, one that asks for the whole file.
      ranges.push_back(entry["range"].is_string() ? entry["range"].get<std::string>() : "");
    }
    return ranges;
  }

  // The record still belongs to the database; the pointer is null once the game is gone and must
  // not be used after its removal.
  CGameEntry* Game(const char* id = kFlowGame) { return m_db.FindGame(CStringW(id)); }

  fs::path m_root;
  test::DemoStore m_store;
  // Declared before the fakes and the receiver, which hold references to it, so it is destroyed
  // after them.
  Journal m_journal;
  FakeNetwork m_network;
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeDisplayManager m_display{m_journal};
  test::FakeControllerOverlays m_overlays{m_journal};
  test::FakeInstallManager m_installs{m_journal};
  // Each reset guard stands directly before its manager, so it is constructed earlier and
  // destroyed later than the object it guards.
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  // Held by pointer, unlike the managers, because UseAddress replaces it during a test.
  std::unique_ptr<CConfig> m_config;
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
  NotingReceiver m_receiver{m_db, m_journal};
  testing::ScopedSingletonReset<CURLResolverManager> m_resolverReset;
  CURLResolverManager m_resolver;
  testing::ScopedSingletonReset<CDownloadManifestManager> m_manifestsReset;
  CDownloadManifestManager m_manifests;
  testing::ScopedSingletonReset<CDownloadManager> m_downloadsReset;
  CDownloadManager m_downloads;
};

TEST_F(GameDownloadFlowTest, AGoodManifestAndDownloadReachTheInstaller) {
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitForEnd());
  // The complete download goes to the installation at once.
  EXPECT_EQ(States(), (std::vector<int>{16, 1, 3, 6}));
  CGameEntry* game = Game();
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  EXPECT_EQ(test::Utf8(game->GetName()), "Demo game F100T1L1");
  EXPECT_EQ(game->GetDownloadId(), 1000u);
  CStringW installer;
  ASSERT_EQ(game->InstallerLocation(installer), S_OK);
  EXPECT_TRUE(Has(m_journal, "RunInstaller F100T1L1 " + test::Utf8(installer) + " /S"));
  // Compares the downloaded installer byte for byte with the file the store was given, so wrongly
  // joined segments would show.
  EXPECT_EQ(test::ReadFile(test::Utf8(installer)),
            test::ThreeSegmentGame(kFlowGame).files[2].bytes);
  EXPECT_TRUE(Has(m_journal, "OnAddGame F100T1L1 1"));
  EXPECT_TRUE(Has(m_journal, "OnDownloadGameComplete F100T1L1 0"));
  EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{"0 success"}));
}

// Both requests use the same site and language and differ only in the game. The first ends before
// the second starts, so the second can already know that the opt-in was delivered: it drops
// "optIn" and changes to the login's address.
TEST_F(GameDownloadFlowTest, TheFirstRequestOfALanguageCarriesTheOptInAndTheAccountEmail) {
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitForEnd());
  ASSERT_EQ(Request(kOther), S_OK);
  ASSERT_TRUE(WaitForEnd(kOther));
  const auto calls = GameInfoCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Names(calls[0]), (std::vector<std::string>{"gameWID", "siteID", "languageID", "email",
                                                       "extData", "optIn", "downloadID"}));
  EXPECT_EQ(Member(calls[0], "email"), "acct@example.com");
  EXPECT_EQ(Member(calls[0], "optIn"), "1");
  EXPECT_EQ(Member(calls[0], "downloadID"), "0");
  EXPECT_EQ(Names(calls[1]), (std::vector<std::string>{"gameWID", "siteID", "languageID", "email",
                                                       "extData", "downloadID"}));
  EXPECT_EQ(Member(calls[1], "email"), "user@example.com");
}

TEST_F(GameDownloadFlowTest, AFault559IsAskedAgainWithTheNextEmail) {
  // With the opt-out marked as reported, the first call already leaves out "optIn" and starts with
  // the login's address, so the change to the account's address comes from the fault alone.
  CPreferences::GetInstance()->SetEmailOptOutReported(L"1");
  UseStore("?fault=559&times=1");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitFor("RunInstaller"));
  const auto calls = GameInfoCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Member(calls[0], "email"), "user@example.com");
  EXPECT_EQ(Member(calls[1], "email"), "acct@example.com");
  EXPECT_EQ(Member(calls[1], "optIn"), "<none>");
  // The fault takes the record to 7 and the new attempt to 19; from 16 on the states are those of
  // an ordinary download.
  EXPECT_EQ(States(), (std::vector<int>{7, 19, 16, 1, 3, 6}));
}

TEST_F(GameDownloadFlowTest, AFault559AtTheLastEmailLevelEndsAs760) {
  CPreferences::GetInstance()->SetEmailOptOutReported(L"1");
  // Without "times" the store answers each call with the fault. The three calls show as three
  // times 7 in the states, with a 19 for each of the two repeats between them.
  UseStore("?fault=559");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitFor("OnDownloadGameFailed F100T1L1 760"));
  // Runs what is still queued, so a fourth call started from there would be counted below.
  test::DrainMainThreadQueue();
  EXPECT_EQ(GameInfoCalls().size(), 3u);
  ASSERT_NE(Game(), nullptr);
  EXPECT_EQ(Game()->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(States(), (std::vector<int>{7, 19, 7, 19, 7}));
}

TEST_F(GameDownloadFlowTest, AnUnreachableServiceRemovesANamelessRecordAndReports772) {
  // Nothing listens on this port, so the connection itself fails and there is no reply to read.
  // The record has no name yet, since that would have come with the manifest.
  UseAddress("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/xmlrpc");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(Has(m_journal, "OnRemoveGame F100T1L1"));
  EXPECT_TRUE(Has(m_journal, "OnDownloadGameFailed F100T1L1 772"));
  EXPECT_EQ(Game(), nullptr);
}

TEST_F(GameDownloadFlowTest, FailedRepliesRemoveANamelessRecordAndFailANamedOne) {
  const struct {
    const char* switches;
    bool named;
  } kCases[] = {
      {"?status=404", false}, {"?status=404", true}, {"?empty_id=1", false}, {"?empty_id=1", true}};
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.switches) + (c.named ? " named" : " nameless"));
    // Each case gets its own id, F300T1L1 to F303T1L1, so the journal lines of one case cannot
    // satisfy the checks of the next.
    const std::string id = "F" + std::to_string(300 + n++) + "T1L1";
    UseStore(c.switches);
    if (c.named) {
      // A record that already has a name stands for a game the user knows, and it must survive the
      // failed request in a failed state instead of being removed.
      auto record = std::make_unique<CGameEntry>(GAME_STATE_NEW);
      record->SetGameId(CStringW(id.c_str()));
      record->SetName(L"Named");
      m_db.InsertGameEntry(CStringW(id.c_str()), record);
    }
    ASSERT_EQ(Request(id.c_str()), S_OK);
    ASSERT_TRUE(WaitForEnd(id.c_str()));
    EXPECT_TRUE(Has(m_journal, "OnDownloadGameFailed " + id + " 760"));
    if (c.named) {
      ASSERT_NE(Game(id.c_str()), nullptr);
      EXPECT_EQ(Game(id.c_str())->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
      EXPECT_EQ(Game(id.c_str())->GetErrorReason(), 1);
    } else {
      EXPECT_TRUE(Has(m_journal, "OnRemoveGame " + id));
      EXPECT_EQ(Game(id.c_str()), nullptr);
    }
  }
}

TEST_F(GameDownloadFlowTest, TransferFailuresOnEveryAddressSetStateErrorAndEvent) {
  // A cut transfer leaves state 13 with error 0, keeps the segments and needs no new manifest, so
  // it can go on later. A 404 reply and corrupt data both end in 7 and need a new manifest, but
  // only the corrupt data also loses its segments. In the switches %3D is an encoded "=", so
  // "cut%3D100" reaches the files as "cut=100".
  const struct {
    const char* fileSwitches;
    int state;
    int error;
    const char* event;
    bool needManifest;
    bool setKept;
  } kCases[] = {
      {"cut%3D100", 13, 0, "2 failure", false, true},
      {"status%3D404", 7, 762, "3 failure", true, true},
      {"corrupt%3D1", 7, 771, "6 failure", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fileSwitches);
    // All cases use the same game, so the journal, the events and the old record must go first;
    // otherwise WaitForEnd would return at once on the line of the case before.
    m_journal.clear();
    m_events.ClearEvents();
    UseStore(std::string("?file_switches=") + c.fileSwitches);
    if (CGameEntry* old = Game()) m_db.RemoveDBEntry(old, true);
    ASSERT_EQ(Request(), S_OK);
    ASSERT_TRUE(WaitForEnd());
    CGameEntry* game = Game();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->GetGameState(), c.state);
    EXPECT_EQ(game->GetErrorCode(), c.error);
    EXPECT_EQ(game->NeedManifest(), c.needManifest);
    EXPECT_EQ(game->GetDownloadSet().HasSegments(), c.setKept);
    EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{c.event}));
    // The "Complete" notice is sent for failures too and carries the error code, so its presence
    // alone does not mean success.
    EXPECT_TRUE(Has(m_journal, "OnDownloadGameComplete F100T1L1 " + std::to_string(c.error)));
    EXPECT_FALSE(WaitFor("RunInstaller", 0s));
  }
}

TEST_F(GameDownloadFlowTest, AFolderInTheSegmentFilesPlaceFailsAs769) {
  CStringW folder;
  ASSERT_EQ(CGameEntry::GetManifestDir(CStringW(kFlowGame), folder), S_OK);
  // A folder takes the name of the first segment's file, so that file cannot be opened for
  // writing. The inner folder keeps it from being empty, so a plain removal would fail as well.
  fs::create_directories(fs::path(test::Utf8(folder)) / "s1.bin" / "inside");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitForEnd());
  ASSERT_NE(Game(), nullptr);
  EXPECT_EQ(Game()->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(Game()->GetErrorCode(), 769);
  EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{"5 failure"}));
}

TEST_F(GameDownloadFlowTest, APauseRecordsNoEventAndTheResumeAsksForTheRest) {
  // Decodes to "stall=3&stall_after=20000". The encoded %26 keeps both switches inside the one
  // file_switches value. The stall leaves time to pause in the middle of a file.
  UseStore("?file_switches=stall%3D3%26stall_after%3D20000");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitFor("OnGameStateChange F100T1L1 16 1"));
  CGameEntry* game = Game();
  ASSERT_NE(game, nullptr);
  // Some bytes must have arrived before the pause, or the resume would have nothing to continue
  // from.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return game->GetProgressBytes() > 0; }, 30s));
  ASSERT_TRUE(SUCCEEDED(game->CancelDownload()));
  EXPECT_EQ(game->GetGameState(), GAME_STATE_PAUSED);
  // The cancelled task's completion comes through and changes nothing.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !m_downloads.HasTaskReaching(game); }, 30s));
  EXPECT_EQ(game->GetGameState(), GAME_STATE_PAUSED);
  EXPECT_TRUE(DownloadEvents().empty());
  EXPECT_FALSE(Has(m_journal, "OnDownloadGameComplete F100T1L1 0"));

  ASSERT_EQ(game->Download(), S_OK);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(game->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  const std::vector<std::string> ranges = FileRanges("/s1.bin");
  ASSERT_GE(ranges.size(), 2u);
  // The first request asks for the whole file and the last for a range. At least two are required,
  // not exactly two, so further range requests are allowed.
  EXPECT_EQ(ranges.front(), "");
  EXPECT_EQ(ranges.back().rfind("bytes=", 0), 0u);
  // The single event belongs to the resumed download; the pause added none.
  EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{"0 success"}));
}

TEST_F(GameDownloadFlowTest, AGameUninstalledWhileItsRequestRunsStaysGone) {
  // The delayed reply leaves time to uninstall the game while its request is still under way.
  UseStore("?delay=1");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_NE(Game(), nullptr);
  EXPECT_EQ(m_db.OnClientGameUninstalled(CStringW(kFlowGame), 0), S_OK);
  EXPECT_EQ(Game(), nullptr);
  // The request itself still succeeds with 0 and its reply reaches the database, which must
  // neither create the record again nor ask for a segment file.
  ASSERT_TRUE(WaitFor("ManifestComplete F100T1L1 0"));
  test::DrainMainThreadQueue();
  EXPECT_EQ(Game(), nullptr);
  EXPECT_TRUE(FileRanges(".bin").empty());
  // The step from 19 to 16 is the one a usable manifest would bring about.
  EXPECT_FALSE(WaitFor("OnGameStateChange F100T1L1 19 16", 0s));
}

TEST_F(GameDownloadFlowTest, DownloadGameAgainWhileTheTaskRunsIsRefused) {
  // The stall keeps the first task running while the second request is made.
  UseStore("?file_switches=stall%3D2%26stall_after%3D1000");
  ASSERT_EQ(Request(), S_OK);
  ASSERT_TRUE(WaitFor("OnGameStateChange F100T1L1 16 1"));
  CGameEntry* game = Game();
  ASSERT_NE(game, nullptr);
  // The refusal must leave the record as it is: it stays in the downloading state, and the first
  // task then runs on to the installer.
  EXPECT_EQ(m_db.ReprocessDownloadGame(*game), E_FAIL);
  EXPECT_EQ(game->GetGameState(), GAME_STATE_DOWNLOADING);
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(game->GetGameState(), GAME_STATE_INSTALL_QUEUED);
}

}  // namespace
}  // namespace qor
