// The record's download half and the game database's download requests and
// removals over real stores and a fresh events database, with recording
// fakes for the managers, the display manager, the controller and the
// client: progress, each download result, dropped completions, cached items,
// the manifest's fields, the manifest request's members, its reply's
// outcomes, and the codes of an uninstallation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "catalogue/segment_xml.h"
#include "config/config.h"
#include "config/config_test_hooks.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "ipc/client_services.h"
#include "ipc/ipc_messages.h"
#include "net/url_resolver_manager.h"
#include "net/web_service_request.h"
#include "storage/account.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/fake_network.h"
#include "support/installer_signing.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::Journal;

// The wide form of the id that GameInfo answers with by default, so a fixture record and a default
// reply name the same game.
constexpr wchar_t kGame[] = L"F100T1L1";

using test::FakeNetwork;

// The value goes in as it is, so the caller supplies the type element around it (Str, an int or a
// whole struct) and any escaping the text needs.
std::string Member(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}
std::string Str(const std::string& text) {
  return "<string>" + text + "</string>";
}

// A game information reply; a member given as nullopt is left out.
struct GameInfo {
  // Resetting an optional field drops its whole member from the reply, which is a different case
  // from sending it with an empty value.
  std::optional<std::string> id = "F100T1L1";
  // Already escaped for XML. InitFromManifestTakesTheFieldsOfAGoodReply expects the record to hold
  // this same escaped text, not a bare ampersand.
  std::optional<std::string> name = "Demo &amp; Co";
  // The last component of this address, flash.swf, becomes the file name in the record's folder.
  // The tests vary it to try names that must not be used as a file.
  std::string flashFeature = "http://127.0.0.1:1/files/F100T1L1/flash.swf";
  std::string Xml() const {
    std::string info;
    if (id) info += Member("id", Str(*id));
    if (name) info += Member("name", Str(*name));
    // Larger than 4294967295, so a size read through 32 bits would come out wrong and the
    // comparison in the test would fail.
    info += Member("installerSize", Str("12345678901"));
    info += Member("tracking", Str("track"));
    info += Member("resourceUrls", "<struct>" + Member("thumbnail1", Str("http://h/t.png")) +
                                       Member("icon", Str("http://h/i.png")) +
                                       Member("feature", Str("http://h/f.png")) +
                                       Member("flash_feature", Str(flashFeature)) + "</struct>");
    // gameInfo and downloadInfo are siblings in the outer struct. The download id is an int while
    // the other leaf values are strings, so a reader has to look in both places and accept both
    // types.
    return "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" +
           Member("gameInfo", "<struct>" + info + "</struct>") +
           Member("downloadInfo",
                  "<struct>" + Member("downloadID", "<int>4242</int>") + "</struct>") +
           "</struct></value></param></params></methodResponse>";
  }
  // Parses the reply afresh on each call, so a test can change the fields first and then ask for
  // the document. The temporary wide string lives until the end of the statement, which covers the
  // SetXML call.
  CXMLHelper Document() const {
    CXMLHelper document;
    document.SetXML(CStringW(Xml().c_str()).GetString());
    return document;
  }
};

class GameEntryDownloadTest : public test::EventStoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::ApproveTestInstallerSigner());
    // The test's own name is part of the folder, and the folder is emptied first, so files left by
    // another test or by an earlier run cannot decide an outcome here.
    m_home = test::TestHome() / "entry-download" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_home);
    fs::create_directories(m_home);
    auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
    config->SetStringValue(CStringW(L"GameBasePath"), CStringW((m_home / "Apps" / "x").c_str()));
    config->Release();
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    // This client value and the account logged in below carry different e-mail addresses. The
    // email member of a manifest request therefore shows which of the two it was taken from, and
    // the tests expect both.
    SetClientValue(L"Account", L"acct@example.com");
    StartPreferences();
    ASSERT_EQ(m_account.Init(nullptr), S_OK);
    m_account.Login(L"user@example.com", L"token", L"1", L"refresh", L"2");
    const fs::path file = m_home / "config.xml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the configuration is initialised from it.
    std::ofstream(file)
        << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
           "http://127.0.0.1:1/xmlrpc</GameService></Webservices></site></qorconfig>";
    // The override has to be set before Init, which is to load this file and not the normal
    // configuration. TearDown clears it with an empty path, so that it does not reach into later
    // tests.
    testing::SetConfigFileForTesting(file);
    ASSERT_EQ(m_config.Init(), S_OK);
    ASSERT_EQ(m_events.Init(), S_OK);
  }
  // The database goes down first, while the event manager it may report to is still running. Both
  // shutdowns also run for tests that worked on a loose record and never initialised the database.
  void TearDown() override {
    m_db.Shutdown();
    m_events.Shutdown();
    testing::SetConfigFileForTesting({});
  }

  // The record is loose: the test owns it and the database does not know it until InsertGameEntry
  // is called. Its download id 7 is a marker that differs from the 4242 of a GameInfo reply, so a
  // test can tell whether a reply was taken over.
  std::unique_ptr<CGameEntry> Record(GameState state = GAME_STATE_DOWNLOADING) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(kGame);
    record->SetSiteId(L"1");
    record->SetLangId(L"1");
    record->SetDownloadId(7);
    return record;
  }
  // Gives the record a set of a data file and the installer entry, at the
  // store's address and the `more` addresses after it.
  static void GiveSegments(CGameEntry& record, const std::vector<CStringW>& more = {}) {
    test::SegmentMembers data;
    data.name = data.urlName = "s1.bin";
    test::SegmentMembers installer;
    // Type 3 is the entry the tests later look up as SEGMENT_TYPE_EXECUTABLE. The data entry keeps
    // the helper's default type, so the set has one installer, at index 0 of that type.
    installer.type = "3";
    installer.name = installer.urlName = "s2.bin";
    CXMLHelper manifest;
    manifest.SetXML(CStringW(test::ManifestXml({data, installer}).c_str()).GetString());
    CStringW base(L"http://127.0.0.1:1/files/F100T1L1");
    CStringW folder;
    ASSERT_EQ(record.DownloadLocation(folder), S_OK);
    // The order counts: the base comes first and the extra addresses follow, and a signature fetch
    // is expected to try them in this order.
    std::vector<CStringW> addresses{base};
    addresses.insert(addresses.end(), more.begin(), more.end());
    ASSERT_EQ(record.GetDownloadSet().InitializeFromManifest(manifest, base, addresses, folder),
              S_OK);
  }
  // Asks the record itself for the location, so the tests touch the folder the record will really
  // use and do not repeat its naming rule.
  static fs::path Folder(const CGameEntry& record) {
    CStringW folder;
    record.DownloadLocation(folder);
    return fs::path(test::Utf8(folder));
  }
  static fs::path Installer(const CGameEntry& record) {
    CStringW path;
    record.InstallerLocation(path);
    return fs::path(test::Utf8(path));
  }
  // Creates the missing parent folders and writes one byte, replacing any earlier content. The
  // temporary stream closes at once, so the file exists in full when the helper returns.
  static void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // "<error code> <category>" of every stored download event.
  std::vector<std::string> DownloadEvents() {
    std::vector<std::string> events;
    for (const std::string& row : Rows()) {
      const json event = json::parse(row);
      // The store can hold rows of other kinds. Only a row with an errorCategory counts as a
      // download event, so the other rows do not disturb the comparisons.
      if (!event.contains("errorCategory")) continue;
      // Makes a stored number and a stored string compare alike: 0 and "0" both give the text 0.
      // Calling dump on a string would keep its quotes, hence the separate branch.
      const auto text = [](const json& v) {
        return v.is_string() ? v.get<std::string>() : v.dump();
      };
      events.push_back(text(event["errorCode"]) + " " + text(event["errorCategory"]));
    }
    return events;
  }
  // Looks for the whole line anywhere in the journal, so neither order nor repetition is checked.
  // Tests that care about those compare the journal itself or count the result of Starting.
  bool Has(const std::string& line) const {
    return std::find(m_journal.begin(), m_journal.end(), line) != m_journal.end();
  }
  // Keeps the journal's order. A trailing space in the prefix, as in "RunInstaller ", restricts
  // the match to that exact word, while a prefix without it also takes longer names that begin
  // alike.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : m_journal) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  // The members of a queued manifest request, in order, from its body.
  static std::vector<std::pair<std::string, std::string>> Members(
      const CWebServiceRequest& request) {
    CStringW body;
    request.GetRequestBody(body);
    const std::string text = test::Utf8(body);
    std::vector<std::pair<std::string, std::string>> members;
    // Walks from one name element to the next. The offsets 6 and 8 are the lengths of the opening
    // tags. For a name element at 0 holding optIn, the closing tag is at 11, and 11 - 0 - 6 gives
    // the five letters. Values are expected as strings, because the search for one simply runs on
    // from the name's end.
    for (std::size_t at = text.find("<name>"); at != std::string::npos;
         at = text.find("<name>", at + 1)) {
      const std::size_t end = text.find("</name>", at);
      const std::size_t open = text.find("<string>", end);
      const std::size_t close = text.find("</string>", open);
      members.emplace_back(
          text.substr(at + 6, end - at - 6),
          open == std::string::npos ? "" : text.substr(open + 8, close - open - 8));
    }
    return members;
  }

  fs::path m_home;
  // Declared before the fakes that are constructed with it. Members are destroyed in reverse
  // order, so the journal also outlives the fakes that write to it.
  Journal m_journal;
  FakeNetwork m_network;
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeDisplayManager m_display{m_journal};
  test::FakeControllerOverlays m_overlays{m_journal};
  test::FakeDownloadManager m_downloads{m_journal};
  test::FakeInstallManager m_installs{m_journal};
  test::FakeManifestManager m_manifests{m_journal};
  // Each reset guard stands directly before the object it belongs to, so the guard is constructed
  // first and is destroyed only after the object is gone. Keep these pairs together when adding a
  // singleton.
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CConfig> m_configReset;
  CConfig m_config;
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  // Declared last and therefore destroyed first, while the fakes, the account, the configuration
  // and the event manager still exist.
  CGameDB m_db;
};

// --- the record ----------------------------------------------------------------

TEST_F(GameEntryDownloadTest, ProgressRoundsAboveFortyNineHundredthsAndKeepsTheBytes) {
  // 2 of 3 is 66.67 and gives 67, while 1 of 3 is 33.33 and gives 33. A total of 0 gives 0 without
  // a division, and 5 of 3 is held at 100 although the byte count still reads 5.
  const struct {
    unsigned long long done, total;
    int percent;
  } kCases[] = {{2, 3, 67}, {1, 3, 33}, {0, 0, 0}, {1, 2, 50}, {5, 3, 100}, {3, 3, 100}};
  auto record = Record();
  for (const auto& c : kCases) {
    record->OnDownloadProgress(1, c.done, c.total);
    EXPECT_EQ(record->GetProgress(), c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(record->GetProgressBytes(), c.done);
  }
  // Puts the record back to a known 67 percent and 2 bytes, so that the next report can be seen to
  // change neither.
  record->OnDownloadProgress(1, 2, 3);
  m_journal.clear();
  // The largest 64-bit count is not believed: percentage and bytes keep their last values. The
  // listener is still told, with the kept 67 beside the raw numbers of the report.
  record->OnDownloadProgress(1, ~0ULL, 3);
  EXPECT_EQ(record->GetProgress(), 67);
  EXPECT_EQ(record->GetProgressBytes(), 2u);
  EXPECT_EQ(m_journal, (Journal{"OnDownloadProgress F100T1L1 67 18446744073709551615 3"}));

  auto installed = Record(GAME_STATE_INSTALLED);
  m_journal.clear();
  // A record in the installed state takes no progress: the bytes stay 0 and no listener hears of
  // it.
  installed->OnDownloadProgress(1, 1, 3);
  EXPECT_EQ(installed->GetProgressBytes(), 0u);
  EXPECT_TRUE(m_journal.empty());
}

TEST_F(GameEntryDownloadTest, EachDownloadResultSetsStateErrorAndEvent) {
  // The installation reports to the catalogue.
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  // The event column is the error code and category as DownloadEvents prints them. The
  // needManifest column is compared only where an error is expected, so for success, time-out and
  // abort its value has no effect. The setKept column is compared in each case.
  const struct {
    const char* name;
    HRESULT result;
    bool installerFile;
    GameState state;
    int error;
    const char* event;
    bool needManifest;
    bool setKept;
  } kCases[] = {
      // A good download is handed to the installation at once (its set
      // goes with it).
      {"success", S_OK, true, GAME_STATE_INSTALL_QUEUED, 0, "0 success", true, false},
      {"success without installer", S_OK, false, GAME_STATE_DOWNLOAD_FAILED, 762, "3 failure", true,
       true},
      {"time-out", static_cast<HRESULT>(0x8000000Bu), false, GAME_STATE_DOWNLOAD_TIMED_OUT, 0,
       "2 failure", true, true},
      {"transfer error", static_cast<HRESULT>(0x8000000Cu), false, GAME_STATE_DOWNLOAD_FAILED, 768,
       "4 failure", false, true},
      {"file error", static_cast<HRESULT>(0x8000000Du), false, GAME_STATE_DOWNLOAD_FAILED, 769,
       "5 failure", false, true},
      {"aborted", E_ABORT, false, GAME_STATE_PAUSED, 0, "1 cancel", true, true},
      {"md5", E_INVALIDARG, false, GAME_STATE_DOWNLOAD_FAILED, 771, "6 failure", true, false},
      {"other", E_FAIL, true, GAME_STATE_DOWNLOAD_FAILED, 762, "3 failure", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The store and the journal live as long as the test. Without clearing them, the exact
    // comparison with a single event would also see the events of earlier cases.
    m_events.ClearEvents();
    m_journal.clear();
    auto record = Record();
    GiveSegments(*record);
    // The cases share one game id and so one folder. The installer left by the success case would
    // otherwise still be there for "success without installer" and turn its expected 762 into a
    // success.
    fs::remove_all(Folder(*record));
    if (c.installerFile) {
      Touch(Installer(*record));
      // The success case needs the signature beside the installer. The last case has both as well
      // and still ends in 762, which shows that a failed result is not overruled by a good file on
      // disk.
      ASSERT_TRUE(test::SignInstaller(Installer(*record)));
    }
    // The id must equal the one passed to OnDownloadComplete. A completion with a different id
    // counts as that of a cached item and would leave the state alone.
    record->SetDownloadManagerLogID(5);
    // A value other than 0, so the later check can tell that a failure really resets the byte
    // count.
    record->SetProgressBytes(10);
    // The event is normally begun by Download, which this test bypasses. It is started by hand so
    // that the completion has an event to fill in, save and let go of.
    record->StartNewDownloadEvent();
    EXPECT_EQ(record->OnDownloadComplete(5, c.result, L"/x"), S_OK);
    EXPECT_EQ(record->GetGameState(), c.state);
    EXPECT_EQ(record->GetErrorCode(), c.error);
    if (c.error != 0) {
      EXPECT_EQ(record->GetErrorReason(), 1);
      EXPECT_EQ(record->GetProgressBytes(), 0u);
      EXPECT_EQ(record->NeedManifest(), c.needManifest);
    }
    EXPECT_EQ(record->GetDownloadSet().HasSegments(), c.setKept);
    EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{c.event}));
    EXPECT_EQ(record->GetDownloadEvent(), nullptr);
    // The catalogue is told of the end in every case of the table, with 0 where the record holds
    // no error, as for a pause or a time-out.
    EXPECT_TRUE(Has("OnDownloadGameComplete F100T1L1 " + std::to_string(c.error)));
    // The task is forgotten once it has completed, so a repeated completion with id 5 no longer
    // counts as the record's own.
    EXPECT_EQ(record->GetDownloadManagerLogID(), 0);
  }
}

TEST_F(GameEntryDownloadTest,
       APausedUpdateKeepsTheInstalledGameAndARemovedRecordOnlySavesTheEvent) {
  auto installed = Record(GAME_STATE_INSTALLED);
  // An abort sets a plain download to paused. While an installed game is being updated the same
  // result must leave it installed, or the game would stop being playable because its update was
  // paused.
  installed->SetIsUpdating(true);
  installed->SetDownloadManagerLogID(3);
  installed->StartNewDownloadEvent();
  installed->OnDownloadComplete(3, E_ABORT, L"");
  EXPECT_EQ(installed->GetGameState(), GAME_STATE_INSTALLED);

  // The download may end after its record was removed. The event is still saved for the
  // statistics, but state, error and listeners stay untouched, since nobody should hear again of a
  // game that is gone.
  auto removed = Record(GAME_STATE_REMOVED);
  removed->SetDownloadManagerLogID(4);
  removed->StartNewDownloadEvent();
  m_journal.clear();
  removed->OnDownloadComplete(4, E_FAIL, L"");
  EXPECT_EQ(removed->GetGameState(), GAME_STATE_REMOVED);
  EXPECT_EQ(removed->GetErrorCode(), 0);
  EXPECT_TRUE(m_journal.empty());
  // Both parts write to the same store: "1 cancel" is the paused update and "3 failure" the
  // removed record, in the order they ended.
  EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{"1 cancel", "3 failure"}));
}

TEST_F(GameEntryDownloadTest, OnlyTheDroppedTasksCompletionIsDropped) {
  // The installation reports to the catalogue.
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  // A task runs: its completion is dropped, the next task's is handled.
  auto record = Record();
  GiveSegments(*record);
  record->SetDownloadManagerLogID(5);
  // Armed while task 5 is still the record's current task, because the mark applies to the task
  // running at that moment. CancelDownload then pauses the record at once, without waiting for the
  // completion.
  record->IgnoreCurrentDownloadCompletion();
  record->CancelDownload();
  EXPECT_EQ(record->GetGameState(), GAME_STATE_PAUSED);
  // The dropped completion must also get rid of an open event. It is discarded and not saved, so
  // the store stays empty and the next download does not inherit it.
  record->StartNewDownloadEvent();
  record->OnDownloadComplete(5, E_ABORT, L"");
  EXPECT_EQ(record->GetDownloadEvent(), nullptr);
  EXPECT_TRUE(DownloadEvents().empty());
  // The mark is used up by task 5. Task 6 fails in the ordinary way, which would go unnoticed if
  // the mark stayed on the record.
  record->SetDownloadManagerLogID(6);
  record->StartNewDownloadEvent();
  record->OnDownloadComplete(6, E_FAIL, L"");
  EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);

  // No task runs (an update waiting for its install): nothing is dropped.
  auto waiting = Record(GAME_STATE_DOWNLOADED);
  GiveSegments(*waiting);
  // The id 0 means that no task runs. A mark set now would have no completion to wait for and
  // would swallow that of the next task, here number 9, leaving a finished download without its
  // installation.
  waiting->SetDownloadManagerLogID(0);
  waiting->IgnoreCurrentDownloadCompletion();
  waiting->SetDownloadManagerLogID(9);
  waiting->StartNewDownloadEvent();
  Touch(Installer(*waiting));
  ASSERT_TRUE(test::SignInstaller(Installer(*waiting)));
  waiting->OnDownloadComplete(9, S_OK, L"");
  EXPECT_EQ(waiting->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  // One event from task 6 and one from task 9. Nothing from task 5 appears, although an event was
  // open when its completion came.
  EXPECT_EQ(DownloadEvents(), (std::vector<std::string>{"3 failure", "0 success"}));
}

TEST_F(GameEntryDownloadTest, AGoodDownloadFetchesTheInstallersSignatureBeforeInstalling) {
  // The installation reports to the catalogue.
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  for (const bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "signature arrives" : "signature fetch fails");
    m_journal.clear();
    auto record = Record();
    GiveSegments(*record);
    fs::remove_all(Folder(*record));
    const fs::path installer = Installer(*record);
    // The executable segment is pointed at the installer file here, and the completion then starts
    // a signature fetch. In EachDownloadResultSetsStateErrorAndEvent the segment is left as it
    // was, and a good download goes on to the installation directly.
    record->GetDownloadSet()
        .GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_EXECUTABLE)
        ->SetLocalPath(CStringW(installer.c_str()));
    Touch(installer);
    // An earlier download's signature does not count.
    ASSERT_TRUE(test::SignInstaller(installer));
    record->SetDownloadManagerLogID(5);
    record->StartNewDownloadEvent();
    EXPECT_EQ(record->OnDownloadComplete(5, S_OK, L""), S_OK);
    EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOADED);
    const std::vector<std::string> fetches = Starting("DownloadCachedFile");
    ASSERT_EQ(fetches.size(), 1u);
    const std::string signature = installer.string() + ".sig";
    // The fake counts upwards, so the id it gave out last is one below nextTaskId. The number
    // differs between the two rounds because the fake is shared by them, which is why it is
    // computed and not written out.
    const int taskId = m_downloads.nextTaskId - 1;
    EXPECT_EQ(fetches[0], "DownloadCachedFile " + std::to_string(taskId) +
                              " http://127.0.0.1:1/files/F100T1L1/s2.bin.sig " + signature);
    // The old signature is deleted before the fetch is answered. If it stayed, a failed fetch
    // would leave a signature from another download beside the new installer.
    EXPECT_FALSE(fs::exists(signature));
    EXPECT_TRUE(Starting("RunInstaller ").empty());

    if (arrives) {
      // The fake manager only records the request and writes no file. Signing here plays the part
      // of the fetched signature arriving on disk before its completion is reported.
      ASSERT_TRUE(test::SignInstaller(installer));
    }
    // The completion carries the id of the signature task and not the 5 of the download. Whether
    // it succeeded or not, the installer goes to the install task next, since there is only one
    // address to ask.
    record->OnDownloadComplete(taskId, arrives ? S_OK : E_FAIL, CStringW(signature.c_str()));
    if (arrives) {
      EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
      EXPECT_EQ(Starting("RunInstaller ").size(), 1u);
    } else {
      // The install task's check refuses the installer (exit code 766):
      // kept aside, fetched again from the manifest.
      EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
      ASSERT_EQ(Starting("RunInstaller ").size(), 1u);
      EXPECT_EQ(record->OnInstallComplete(m_installs.nextTaskId - 1, 1, 766, nullptr), 0);
      EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_FAILED);
      // The exit code 766 is not passed on as it is. The record reports 769, the same code as a
      // download that ended in a file error, and asks for a new manifest.
      EXPECT_EQ(record->GetErrorCode(), 769);
      EXPECT_TRUE(record->NeedManifest());
    }
  }
}

TEST_F(GameEntryDownloadTest, ASignatureTheFirstAddressCannotGiveIsAskedOfTheNext) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  auto record = Record();
  // The record now knows two addresses for the same files, so there are two places to ask for the
  // signature before giving up.
  GiveSegments(*record, {L"http://127.0.0.1:2/mirror"});
  fs::remove_all(Folder(*record));
  const fs::path installer = Installer(*record);
  record->GetDownloadSet()
      .GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_EXECUTABLE)
      ->SetLocalPath(CStringW(installer.c_str()));
  Touch(installer);
  record->SetDownloadManagerLogID(5);
  record->StartNewDownloadEvent();
  ASSERT_EQ(record->OnDownloadComplete(5, S_OK, L""), S_OK);
  const std::string signature = installer.string() + ".sig";
  // Read before the completion is delivered: the failure starts the second fetch within that call,
  // and nextTaskId - 1 would then already mean the second task.
  const int first = m_downloads.nextTaskId - 1;

  // The first address fails: the second one is asked, nothing is installed yet.
  record->OnDownloadComplete(first, E_FAIL, CStringW(signature.c_str()));
  const std::vector<std::string> fetches = Starting("DownloadCachedFile");
  ASSERT_EQ(fetches.size(), 2u);
  const int second = m_downloads.nextTaskId - 1;
  EXPECT_EQ(fetches[1], "DownloadCachedFile " + std::to_string(second) +
                            " http://127.0.0.1:2/mirror/s2.bin.sig " + signature);
  // The state must not move on between the two attempts. The installer is complete, but it waits
  // as downloaded until a fetch has succeeded or the addresses have run out.
  EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOADED);
  EXPECT_TRUE(Starting("RunInstaller ").empty());

  // The second one gives it: the installer goes to the installation.
  ASSERT_TRUE(test::SignInstaller(installer));
  record->OnDownloadComplete(second, S_OK, CStringW(signature.c_str()));
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  EXPECT_EQ(Starting("RunInstaller ").size(), 1u);

  // With no address left, a failed fetch hands the installer to the install
  // task, whose check refuses it.
  auto last = Record();
  // This record has the same id and hence the same folder, so the installer written for the first
  // record serves again. Its list of addresses starts over at the first one.
  GiveSegments(*last, {L"http://127.0.0.1:2/mirror"});
  last->GetDownloadSet()
      .GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_EXECUTABLE)
      ->SetLocalPath(CStringW(installer.c_str()));
  last->SetDownloadManagerLogID(6);
  last->StartNewDownloadEvent();
  ASSERT_EQ(last->OnDownloadComplete(6, S_OK, L""), S_OK);
  // The two lines look alike but end different tasks. The first fails the first address and
  // thereby starts a new fetch, so nextTaskId - 1 in the second line names the fetch from the
  // second address.
  last->OnDownloadComplete(m_downloads.nextTaskId - 1, E_FAIL, CStringW(signature.c_str()));
  last->OnDownloadComplete(m_downloads.nextTaskId - 1, E_FAIL, CStringW(signature.c_str()));
  // The journal was not cleared, so the counts are totals for both records: two fetches each make
  // 4, and one installer run each makes 2.
  EXPECT_EQ(Starting("DownloadCachedFile").size(), 4u);
  EXPECT_EQ(Starting("RunInstaller ").size(), 2u);
  EXPECT_EQ(last->OnInstallComplete(m_installs.nextTaskId - 1, 1, 766, nullptr), 0);
  EXPECT_EQ(last->GetGameState(), GAME_STATE_INSTALL_FAILED);
}

TEST_F(GameEntryDownloadTest, ACompletionOfAnotherTaskOnlyFillsItsCachedItem) {
  auto record = Record();
  record->SetDownloadManagerLogID(5);
  // The cached item gets task 1 from the fresh fake, while the record's own download is task 5.
  // The completion below carries 1, so it may set the path of the flash feature but must not touch
  // the download state or the events.
  ASSERT_EQ(record->DownloadCachedItem(L"http://h/a/flash.swf", L"flash_feature"), 0);
  ASSERT_EQ(Starting("DownloadCachedFile").size(), 1u);
  record->OnDownloadComplete(1, S_OK, L"/local/flash.swf");
  EXPECT_EQ(test::Utf8(record->GetFlashFeaturePath()), "/local/flash.swf");
  EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOADING);
  // The entry is gone: the same id again changes nothing.
  record->OnDownloadComplete(1, S_OK, L"/other");
  EXPECT_EQ(test::Utf8(record->GetFlashFeaturePath()), "/local/flash.swf");
  EXPECT_TRUE(DownloadEvents().empty());
}

TEST_F(GameEntryDownloadTest, ACachedItemIsNamedOnlyByAPlainLastComponent) {
  // The part after the last slash becomes a file name in the record's folder. Two dots would lead
  // out of that folder, one dot or nothing names no file, and an address without a slash has no
  // such part. All of these return -1 and start no fetch.
  const struct {
    const wchar_t* url;
    int result;
    const char* file;  // fetched into the record folder, or null
  } kCases[] = {
      {L"http://h/a/icon.png", 0, "icon.png"},
      {L"http://h/a/..", -1, nullptr},
      {L"http://h/a/.", -1, nullptr},
      {L"http://h/a/", -1, nullptr},
      {L"noslash", -1, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(test::Utf8(c.url));
    m_journal.clear();
    auto record = Record();
    EXPECT_EQ(record->DownloadCachedItem(c.url, L"flash_feature"), c.result);
    const auto fetched = Starting("DownloadCachedFile");
    if (c.file == nullptr) {
      EXPECT_TRUE(fetched.empty());
    } else {
      ASSERT_EQ(fetched.size(), 1u);
      EXPECT_EQ(fetched[0], "DownloadCachedFile 1 " + test::Utf8(c.url) + " " +
                                (Folder(*record) / c.file).string());
    }
  }
  // A file that is there already is not fetched again.
  auto record = Record();
  Touch(Folder(*record) / "icon.png");
  m_journal.clear();
  // A file already on disk counts as success, so the caller gets 0 both when a fetch was started
  // and when none was needed.
  EXPECT_EQ(record->DownloadCachedItem(L"http://h/a/icon.png", L"flash_feature"), 0);
  EXPECT_TRUE(Starting("DownloadCachedFile").empty());
}

TEST_F(GameEntryDownloadTest, InitFromManifestTakesTheFieldsOfAGoodReply) {
  // The record starts without id, name or download id, so the values compared below can come only
  // from the reply.
  auto record = std::make_unique<CGameEntry>(GAME_STATE_REMOVED);
  ASSERT_EQ(record->InitFromManifest(GameInfo().Document()), S_OK);
  EXPECT_EQ(test::Utf8(record->GetWrapId()), "F100T1L1");
  EXPECT_EQ(record->GetDownloadId(), 4242u);
  EXPECT_EQ(record->GetInstallerSize(), 12345678901ull);
  EXPECT_EQ(test::Utf8(record->GetName()), "Demo &amp; Co");
  EXPECT_EQ(test::Utf8(record->GetIconPath()), "http://h/i.png");
  EXPECT_EQ(test::Utf8(record->GetThumbnailPath()), "http://h/t.png");
  EXPECT_EQ(test::Utf8(record->GetFeaturePath()), "http://h/f.png");
  EXPECT_EQ(std::string(record->GetTracking().GetString()), "track");
  EXPECT_FALSE(record->NeedManifest());
  // Only the flash feature is fetched. Icon, thumbnail and feature picture are stored as the
  // addresses the reply gave, with no download of their own.
  EXPECT_EQ(Starting("DownloadCachedFile").size(), 1u);
  // The flash feature's file is there: a second reply fetches nothing.
  Touch(Folder(*record) / "flash.swf");
  // The record has a name by now, and a later reply must not overwrite it. The name is taken from
  // a reply only when the record has none.
  record->SetName(L"Mine");
  ASSERT_EQ(record->InitFromManifest(GameInfo().Document()), S_OK);
  EXPECT_EQ(test::Utf8(record->GetName()), "Mine");
  EXPECT_EQ(Starting("DownloadCachedFile").size(), 1u);
}

TEST_F(GameEntryDownloadTest, InitFromManifestWithoutIdDeletesTheManifestFileAndTakesNothing) {
  auto record = Record(GAME_STATE_MANIFEST_PENDING);
  // A reply without an id makes the stored manifest useless. The file is removed so that it is not
  // picked up again, and the record still reports that it needs a manifest.
  Touch(Folder(*record) / "manifest.xml");
  GameInfo info;
  info.id.reset();
  EXPECT_EQ(record->InitFromManifest(info.Document()), E_FAIL);
  EXPECT_FALSE(fs::exists(Folder(*record) / "manifest.xml"));
  EXPECT_TRUE(record->GetName().IsEmpty());
  EXPECT_TRUE(record->GetIconPath().IsEmpty());
  EXPECT_TRUE(record->NeedManifest());
  EXPECT_TRUE(Starting("DownloadCachedFile").empty());

  // The record has no name at this point, as checked above, so a reply without one leaves it with
  // nothing to show and is refused like a reply without an id.
  GameInfo nameless;
  nameless.name.reset();
  EXPECT_EQ(record->InitFromManifest(nameless.Document()), E_FAIL);
  EXPECT_TRUE(record->NeedManifest());
}

TEST_F(GameEntryDownloadTest, InitFromManifestChangesNothingOnAStoredSetOrForHostileNames) {
  // A record that already has its segments is resuming. The reply is accepted with S_OK but
  // nothing is taken from it: the name stays empty and the download id stays 7 instead of becoming
  // 4242.
  auto resumed = Record(GAME_STATE_PAUSED);
  GiveSegments(*resumed);
  EXPECT_EQ(resumed->InitFromManifest(GameInfo().Document()), S_OK);
  EXPECT_TRUE(resumed->GetName().IsEmpty());
  EXPECT_EQ(resumed->GetDownloadId(), 7u);

  for (const char* url : {"http://h/..", "http://h/a/", "http://h/."}) {
    SCOPED_TRACE(url);
    m_journal.clear();
    auto record = Record(GAME_STATE_MANIFEST_PENDING);
    GameInfo info;
    info.flashFeature = url;
    // A bad file name costs only the flash feature. The reply as a whole is still good, so the
    // game can go on without it.
    EXPECT_EQ(record->InitFromManifest(info.Document()), S_OK);
    EXPECT_TRUE(Starting("DownloadCachedFile").empty());
  }
}

TEST_F(GameEntryDownloadTest, TheFlashFeatureOfAManifestFileIsAPlainFileOfTheRecordFolder) {
  // Here resourceUrls stands directly in the outer struct and not inside gameInfo as in a GameInfo
  // reply. The lookup has to find it in this place too.
  const auto write = [](const fs::path& file, const std::string& url) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>" +
                               Member(
                                   "resourceUrls",
                                   "<struct>" + Member("flash_feature", Str(url)) + "</struct>") +
                               "</struct></value></param></params></methodResponse>";
  };
  auto record = Record();
  // There is no manifest file yet. The lookup then leaves the path empty and reports nothing,
  // since the flash feature is optional.
  record->FindFlashFeatureInManifest();
  EXPECT_TRUE(record->GetFlashFeaturePath().IsEmpty());
  write(Folder(*record) / "manifest.xml", "http://h/a/..");
  record->FindFlashFeatureInManifest();
  EXPECT_TRUE(record->GetFlashFeaturePath().IsEmpty());
  write(Folder(*record) / "manifest.xml", "http://h/a/ff.swf");
  record->FindFlashFeatureInManifest();
  // Only the manifest was written, not ff.swf. The path is derived from the address and the
  // folder, whether or not the file has arrived.
  EXPECT_EQ(test::Utf8(record->GetFlashFeaturePath()), (Folder(*record) / "ff.swf").string());
}

TEST_F(GameEntryDownloadTest, DownloadWithoutNetworkOrFolderChangesNoState) {
  auto record = Record(GAME_STATE_PAUSED);
  GiveSegments(*record);
  // The record keeps its set and its paused state, so the user can resume once the connection is
  // back. The error code 762 is set all the same, and the user sees the overlay.
  m_network.connected = false;
  EXPECT_EQ(record->Download(), E_FAIL);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_PAUSED);
  EXPECT_EQ(record->GetErrorCode(), 762);
  EXPECT_EQ(m_journal, (Journal{"ShowNetworkDisconnectedErrorOverlay"}));

  m_network.connected = true;
  m_journal.clear();
  // No folder can be created under /proc, which makes this a dependable example of an unusable
  // install location. The listener is given the path and the download is not queued.
  record->SetExePath(L"/proc/none/Game.app");
  EXPECT_EQ(record->Download(), E_FAIL);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_PAUSED);
  EXPECT_EQ(m_journal, (Journal{"OnInvalidInstallDirectory /proc/none/Game.app"}));
}

TEST_F(GameEntryDownloadTest, AResumeQueuesTheStoredSetAndAFailedQueueFailsTheRecord) {
  auto record = Record(GAME_STATE_PAUSED);
  GiveSegments(*record);
  // The set is already there, so no manifest and no address lookup are needed, and the record goes
  // straight to the download queue. It counts as downloading only when OnTaskStart reports that
  // the task has begun.
  ASSERT_EQ(record->Download(), S_OK);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOAD_QUEUED);
  EXPECT_TRUE(Has("DownloadSet 1 100 0 0"));
  EXPECT_NE(record->GetDownloadEvent(), nullptr);
  record->OnTaskStart();
  EXPECT_EQ(record->GetGameState(), GAME_STATE_DOWNLOADING);

  auto failing = Record(GAME_STATE_PAUSED);
  GiveSegments(*failing);
  // The manager refuses the set after the record has committed to the download. Unlike a missing
  // network, which leaves the record paused, this moves it to failed and tells the catalogue.
  m_downloads.setResult = E_FAIL;
  m_journal.clear();
  EXPECT_EQ(failing->Download(), E_FAIL);
  EXPECT_EQ(failing->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(failing->GetErrorCode(), 762);
  EXPECT_TRUE(Has("OnDownloadGameComplete F100T1L1 762"));
}

TEST_F(GameEntryDownloadTest, ResolvedAddressesPointTheInstallerSegmentAtTheInstallerFile) {
  auto record = Record(GAME_STATE_DOWNLOAD_QUEUED);
  test::SegmentMembers data;
  data.name = data.urlName = "s1.bin";
  test::SegmentMembers single;
  // Type 5 is looked up below as SEGMENT_TYPE_SINGLE_EXECUTABLE, so this set has its installer in
  // another kind of entry than the sets made by GiveSegments.
  single.type = "5";
  single.name = single.urlName = "setup.bin";
  CXMLHelper manifest;
  manifest.SetXML(CStringW(test::ManifestXml({data, single}).c_str()).GetString());
  CStringW id(kGame);
  CStringW base(L"http://h/files");
  std::vector<CStringW> list{base};
  EXPECT_EQ(record->BaseURLResolved(id, base, list, manifest, 0), 0);
  EXPECT_FALSE(record->NeedBaseURL());
  const CDownloadSegmentEntry* installer = record->GetDownloadSet().GetNthSegment(
      0, CDownloadSegmentEntry::SEGMENT_TYPE_SINGLE_EXECUTABLE);
  ASSERT_NE(installer, nullptr);
  // The local path must be the record's own installer location, because that is the file the
  // completion looks for when it decides whether the download can be installed.
  EXPECT_EQ(test::Utf8(installer->GetLocalPath()), Installer(*record).string());
  EXPECT_TRUE(Has("DownloadSet 1 100 0 0"));

  // No address could be found: 770 and the manifest is needed again.
  auto failed = Record(GAME_STATE_DOWNLOAD_QUEUED);
  // Cleared beforehand so that the later check proves the failure set it again. The addresses are
  // out of date in that case, and only a new manifest can bring others.
  failed->SetNeedManifest(false);
  m_journal.clear();
  // The call returns 0 although no address was found. The failure is visible only in the record's
  // state and error code and in the message to the catalogue.
  EXPECT_EQ(failed->BaseURLResolved(id, base, list, manifest, E_FAIL), 0);
  EXPECT_EQ(failed->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(failed->GetErrorCode(), 770);
  EXPECT_TRUE(failed->NeedManifest());
  EXPECT_TRUE(Has("OnDownloadGameComplete F100T1L1 0"));

  // A set without installer entry: 764 with failure number 1008.
  auto noInstaller = Record(GAME_STATE_DOWNLOAD_QUEUED);
  CXMLHelper dataOnly;
  dataOnly.SetXML(CStringW(test::ManifestXml({data}).c_str()).GetString());
  // Even with good addresses, a set without an installer could never be installed. The record
  // fails before anything is queued.
  EXPECT_EQ(noInstaller->BaseURLResolved(id, base, list, dataOnly, 0), 0);
  EXPECT_EQ(noInstaller->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(noInstaller->GetErrorCode(), 764);
  EXPECT_EQ(noInstaller->GetFailCode(), 1008);
}

// --- the game database -----------------------------------------------------------

TEST_F(GameEntryDownloadTest, ProcessDownloadGameMakesTheRecordAndQueuesItsRequest) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  CPreferences::GetInstance()->WriteUpsellExtData(L"promo");
  // The ext data argument is only blanks, so the "promo" found on the record comes from the
  // preference written above, and the record counts as coming from an upsell. The text Full is not
  // a number and gives the download id 0, whereas the second call's 12345 is taken as it is.
  ASSERT_EQ(m_db.ProcessDownloadGame(kGame, L"1", L"1", L"  ", L"Full", true, L"/stub"), S_OK);
  CGameEntry* full = m_db.FindGame(CStringW(kGame));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->GetGameState(), GAME_STATE_MANIFEST_PENDING);
  EXPECT_EQ(full->GetDownloadId(), 0u);
  EXPECT_TRUE(full->IsFromPurchase());
  EXPECT_TRUE(full->IsFromUpsell());
  EXPECT_EQ(test::Utf8(full->GetExtData()), "promo");
  EXPECT_EQ(test::Utf8(full->GetGameStubPath()), "/stub");
  EXPECT_TRUE(Has("OnAddGame F100T1L1 1"));
  ASSERT_EQ(m_manifests.requests.size(), 1u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The comparison covers the order of the members as well as their values. This request has an
  // optIn member and the client's e-mail address; the second one has no optIn and uses the address
  // of the logged-in account.
  EXPECT_EQ(Members(*m_manifests.requests[0]), (Pairs{{"gameWID", "F100T1L1"},
                                                      {"siteID", "1"},
                                                      {"languageID", "1"},
                                                      {"email", "acct@example.com"},
                                                      {"extData", "promo"},
                                                      {"optIn", "1"},
                                                      {"downloadID", "0"}}));

  ASSERT_EQ(m_db.ProcessDownloadGame(L"F200T1L1", L"1", L"1", L"", L"12345", false, nullptr), S_OK);
  CGameEntry* numbered = m_db.FindGame(CStringW(L"F200T1L1"));
  ASSERT_NE(numbered, nullptr);
  EXPECT_EQ(numbered->GetDownloadId(), 12345u);
  EXPECT_FALSE(numbered->IsFromPurchase());
  EXPECT_TRUE(numbered->GetExtData().IsEmpty());
  ASSERT_EQ(m_manifests.requests.size(), 2u);
  EXPECT_EQ(Members(*m_manifests.requests[1]), (Pairs{{"gameWID", "F200T1L1"},
                                                      {"siteID", "1"},
                                                      {"languageID", "1"},
                                                      {"email", "user@example.com"},
                                                      {"extData", ""},
                                                      {"downloadID", "12345"}}));
}

TEST_F(GameEntryDownloadTest, ProcessDownloadGameStopsWithoutNetworkOrWithABadFolder) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  m_network.connected = false;
  // The return value is 1, which is not a failure code in the HRESULT sense, so callers must
  // compare with S_OK to notice it. No record is filed, and the user gets the global error
  // overlay.
  EXPECT_EQ(m_db.ProcessDownloadGame(kGame, L"1", L"1", L"", L"0", false, nullptr), 1);
  EXPECT_EQ(m_journal, (Journal{"SetGlobalErrorCode 299", "ShowErrorOverlay "}));
  EXPECT_EQ(m_db.FindGame(CStringW(kGame)), nullptr);

  m_network.connected = true;
  // This time the network is there and only the request cannot be queued. The record has been
  // filed by then and stays in the database with error 764, so the game remains visible with its
  // failure.
  m_manifests.queueResult = E_FAIL;
  m_journal.clear();
  EXPECT_EQ(m_db.ProcessDownloadGame(kGame, L"1", L"1", L"", L"0", false, nullptr), E_FAIL);
  ASSERT_NE(m_db.FindGame(CStringW(kGame)), nullptr);
  EXPECT_EQ(m_db.FindGame(CStringW(kGame))->GetErrorCode(), 764);
  EXPECT_TRUE(Has("UpdateGameData F100T1L1"));
}

TEST_F(GameEntryDownloadTest, AKnownRecordWithItsManifestGoesOnFromItsState) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  auto paused = Record(GAME_STATE_PAUSED);
  GiveSegments(*paused);
  paused->SetNeedManifest(false);
  // The pointer is taken before the record is handed to the database, because the unique_ptr is
  // not to be used afterwards. It stays valid as long as the record is filed.
  CGameEntry* pausedRecord = paused.get();
  m_db.InsertGameEntry(kGame, paused);
  auto installed = Record(GAME_STATE_INSTALLED);
  installed->SetGameId(L"F200T1L1");
  installed->SetNeedManifest(false);
  m_db.InsertGameEntry(L"F200T1L1", installed);

  // The record has both its manifest and its set, so the call resumes it and sends no request.
  ASSERT_EQ(m_db.ProcessDownloadGame(kGame, L"1", L"1", L"", L"0", false, nullptr), S_OK);
  EXPECT_TRUE(m_manifests.requests.empty());
  EXPECT_EQ(pausedRecord->GetGameState(), GAME_STATE_DOWNLOAD_QUEUED);
  EXPECT_TRUE(Has("DownloadSet 1 100 0 0"));

  m_journal.clear();
  ASSERT_EQ(m_db.ProcessDownloadGame(L"F200T1L1", L"1", L"1", L"", L"0", false, nullptr), S_OK);
  // For an installed game there is nothing to download. The window comes to the front and the
  // game's row is redrawn, and the exact comparison shows that nothing else happens.
  EXPECT_EQ(m_journal, (Journal{"BringWindowToFront", "RedrawGameRow F200T1L1 1"}));
}

TEST_F(GameEntryDownloadTest, AFailedRequestIsJudgedByItsOwnFailureNumber) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  // A recorded failure number 98 gives 772, an invalid argument gives 767, and the remaining cases
  // give 760. The last row records nothing itself: it would be judged by the old 559 if queuing
  // the request had not cleared that number.
  const struct {
    const char* name;
    int failCode;  // recorded by the request (0: none)
    HRESULT result;
    const char* expected;
    bool removed;
  } kCases[] = {
      {"call failed", 98, E_FAIL, "OnDownloadGameFailed F100T1L1 772", true},
      {"invalid argument", 0, E_INVALIDARG, "OnDownloadGameFailed F100T1L1 767", true},
      {"other", 404, E_FAIL, "OnDownloadGameFailed F100T1L1 760", true},
      {"stale 559 of an earlier request", 0, E_FAIL, "OnDownloadGameFailed F100T1L1 760", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_journal.clear();
    m_manifests.requests.clear();
    // Removes a record the previous case may have left, so that one failed expectation does not
    // carry over into the next case.
    if (CGameEntry* old = m_db.FindGame(CStringW(kGame))) m_db.RemoveDBEntry(old, true);
    // An earlier request left 559 on the record; queuing the new one clears it.
    auto record = Record(GAME_STATE_NEW);
    record->SetFailCode(559);
    m_db.InsertGameEntry(kGame, record);
    ASSERT_EQ(m_db.ProcessDownloadGame(kGame, L"1", L"1", L"", L"0", false, nullptr), S_OK);
    CGameEntry* game = m_db.FindGame(CStringW(kGame));
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->GetFailCode(), 0);
    // Has to come after ProcessDownloadGame, which sets the number back to 0. This stands for the
    // request recording its own failure while it runs.
    if (c.failCode != 0) game->SetFailCode(c.failCode);
    EXPECT_EQ(m_db.DownloadManifestComplete(c.result, kGame, CXMLHelper()), E_FAIL);
    EXPECT_TRUE(Has(c.expected));
    EXPECT_EQ(m_db.FindGame(CStringW(kGame)) == nullptr, c.removed);
    // One line for the request made above and no second one, so a failed request is not repeated
    // by itself.
    EXPECT_EQ(Starting("DownloadManifest").size(), 1u);
  }
}

TEST_F(GameEntryDownloadTest, AGoodReplyForAnUnknownGameFilesItsRecord) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  testing::ScopedSingletonReset<CURLResolverManager> resolverReset;
  // The reply brings no stored set, so the record needs its download addresses resolved. The
  // resolver must be initialised before the reply is delivered, and the database calls it through
  // the singleton.
  CURLResolverManager resolver;
  ASSERT_EQ(resolver.Init(), S_OK);
  EXPECT_EQ(m_db.DownloadManifestComplete(0, kGame, GameInfo().Document()), S_OK);
  CGameEntry* game = m_db.FindGame(CStringW(kGame));
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(game->GetGameState(), GAME_STATE_DOWNLOAD_QUEUED);
  EXPECT_TRUE(Has("OnAddGame F100T1L1 0"));

  // A reply naming a game that is filed already leaves that game alone; the
  // record made from it still gets its cached item's completion.
  m_journal.clear();
  // The request was for F300T1L1 but the reply names F100T1L1. The id in the reply decides, it is
  // already taken, and the new record is filed under neither id.
  EXPECT_EQ(m_db.DownloadManifestComplete(0, L"F300T1L1", GameInfo().Document()), E_FAIL);
  EXPECT_EQ(m_db.FindGame(CStringW(L"F300T1L1")), nullptr);
  EXPECT_EQ(m_db.FindGame(CStringW(kGame)), game);
  ASSERT_NE(m_downloads.lastCallback, nullptr);
  m_downloads.lastCallback->OnDownloadComplete(m_downloads.nextTaskId - 1, S_OK, L"/x");
  EXPECT_TRUE(Starting("OnAddGame").empty());

  // A failure for an unknown game only writes the error line.
  m_journal.clear();
  EXPECT_EQ(m_db.DownloadManifestComplete(E_FAIL, L"F999T1L1", CXMLHelper()), E_FAIL);
  EXPECT_TRUE(m_journal.empty());
  // The resolver is stopped first and the main thread's queue is emptied afterwards, so work it
  // posted runs while the fixture's objects still exist and does not spill into the next test.
  resolver.Shutdown();
  test::DrainMainThreadQueue();
}

TEST_F(GameEntryDownloadTest, AGoodReplyTheRecordCannotUseFailsTheRequest) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  // No name in the reply for a record without one: the record goes.
  GameInfo nameless;
  nameless.name.reset();
  // The fixture's record has no name, and the reply gives none. A record without a name is removed
  // altogether, while the named one below stays and is marked as failed. Both report 760.
  auto pending = Record(GAME_STATE_MANIFEST_PENDING);
  m_db.InsertGameEntry(kGame, pending);
  EXPECT_EQ(m_db.DownloadManifestComplete(0, kGame, nameless.Document()), E_FAIL);
  EXPECT_EQ(m_db.FindGame(CStringW(kGame)), nullptr);
  EXPECT_TRUE(Has("OnDownloadGameFailed F100T1L1 760"));

  // No game id: a named record fails instead of waiting queued.
  GameInfo noId;
  noId.id.reset();
  auto named = Record(GAME_STATE_MANIFEST_PENDING);
  named->SetGameId(L"F200T1L1");
  named->SetName(L"Named");
  CGameEntry* game = named.get();
  m_db.InsertGameEntry(L"F200T1L1", named);
  EXPECT_EQ(m_db.DownloadManifestComplete(0, L"F200T1L1", noId.Document()), E_FAIL);
  EXPECT_EQ(game->GetGameState(), GAME_STATE_DOWNLOAD_FAILED);
  EXPECT_EQ(game->GetErrorReason(), 1);
  EXPECT_TRUE(Has("OnDownloadGameFailed F200T1L1 760"));
  // The failed reply must not lead to a download: no set was queued for either record.
  EXPECT_TRUE(Starting("DownloadSet").empty());
}

TEST_F(GameEntryDownloadTest, ReprocessStartsOverUnlessATaskHoldsTheSet) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  auto owned = Record(GAME_STATE_DOWNLOADING);
  GiveSegments(*owned);
  owned->SetNeedManifest(false);
  CGameEntry* record = owned.get();
  m_db.InsertGameEntry(kGame, owned);
  Touch(Folder(*record) / "s1.bin");

  // The fake now says that a task still works on the set. Nothing may be cleared under a running
  // task, so the call refuses and leaves set, files and requests as they were.
  m_downloads.taskReaches = true;
  EXPECT_EQ(m_db.ReprocessDownloadGame(*record), E_FAIL);
  EXPECT_TRUE(record->GetDownloadSet().HasSegments());
  EXPECT_TRUE(fs::exists(Folder(*record) / "s1.bin"));
  EXPECT_TRUE(m_manifests.requests.empty());

  // With the set free, the restart goes all the way: the segments and the folder with the partial
  // files are dropped, and a new manifest is requested.
  m_downloads.taskReaches = false;
  EXPECT_EQ(m_db.ReprocessDownloadGame(*record), S_OK);
  EXPECT_FALSE(record->GetDownloadSet().HasSegments());
  EXPECT_FALSE(fs::exists(Folder(*record)));
  EXPECT_TRUE(record->NeedManifest());
  EXPECT_EQ(record->GetGameState(), GAME_STATE_MANIFEST_PENDING);
  EXPECT_EQ(m_manifests.requests.size(), 1u);
}

TEST_F(GameEntryDownloadTest, UninstallCodesDecideMessagesAndRemoval) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  const fs::path bundle = m_home / "Apps" / "Game.app";
  fs::create_directories(bundle);
  // The codes 1101 and 1103 show an error and keep the record, and 1100 reports a failure but
  // still removes it. Code 0 is judged by the bundle on disk: a bundle that is still there means a
  // failure message, except for a special tool, whose record is then kept without a message.
  const struct {
    const char* name;
    const wchar_t* id;
    unsigned code;
    bool bundleThere;
    std::vector<std::string> page;
    bool removed;
  } kCases[] = {
      {"1100", L"F100T1L1", 1100, false, {"OnUninstallFailed", "OnRemoveGame F100T1L1"}, true},
      {"1101",
       L"F100T1L1",
       1101,
       true,
       {"SetGameErrorCode F100T1L1 346 -1", "ShowErrorOverlay F100T1L1"},
       false},
      {"1103",
       L"F100T1L1",
       1103,
       true,
       {"SetGameErrorCode F100T1L1 345 -1", "ShowErrorOverlay F100T1L1"},
       false},
      {"0, bundle there",
       L"F100T1L1",
       0,
       true,
       {"OnUninstallFailed", "OnRemoveGame F100T1L1"},
       true},
      {"0, bundle gone", L"F100T1L1", 0, false, {"OnRemoveGame F100T1L1"}, true},
      {"0, bundle there, special tool", L"F51000T1L1", 0, true, {}, false},
      {"0, bundle gone, special tool", L"F51500T1L1", 0, false, {"OnRemoveGame F51500T1L1"}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto record = Record(GAME_STATE_INSTALLED);
    record->SetGameId(c.id);
    // Without this call the record has no program path, which counts as a bundle that is gone.
    if (c.bundleThere) record->SetExePath(CStringW(bundle.c_str()));
    CGameEntry* game = record.get();
    m_db.InsertGameEntry(c.id, record);
    m_journal.clear();
    EXPECT_EQ(m_db.OnClientGameUninstalled(c.id, c.code), S_OK);
    Journal page;
    for (const std::string& line : m_journal) {
      // State changes and bringing up the window are left out, so the table can list just the
      // messages about the uninstallation itself.
      if (line.rfind("OnGameStateChange", 0) != 0 && line != "BringWindowToFront") {
        page.push_back(line);
      }
    }
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(m_db.FindGame(CStringW(c.id)) == nullptr, c.removed);
    // The kept record would still be filed under this id when a later case inserts its own. It is
    // removed here, outside the recorded part.
    if (!c.removed) m_db.RemoveDBEntry(game, false);
  }
  m_journal.clear();
  // There is no such record any more. An ordinary game still gets the failure message, but for a
  // special tool the call fails silently.
  EXPECT_EQ(m_db.OnClientGameUninstalled(L"F100T1L1", 0), E_FAIL);
  EXPECT_EQ(m_journal, (Journal{"OnUninstallFailed"}));
  m_journal.clear();
  EXPECT_EQ(m_db.OnClientGameUninstalled(L"F51000T1L1", 0), E_FAIL);
  EXPECT_TRUE(m_journal.empty());
}

TEST_F(GameEntryDownloadTest, TheUninstallersMessageCarriesTheCode) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  auto record = Record(GAME_STATE_INSTALLED);
  m_db.InsertGameEntry(kGame, record);
  CClientGameUninstalled busy;
  ASSERT_EQ(busy.Init(kGame), S_OK);
  // The code travels as text and is expected to end as the number 1101 does in
  // UninstallCodesDecideMessagesAndRemoval. The only difference is the overlay, which the message
  // handler closes before it passes the code on.
  ASSERT_EQ(busy.SetUninstallError(L"1101"), S_OK);
  EXPECT_EQ(m_db.HandleClientGameUninstalled(&busy), S_OK);
  EXPECT_EQ(m_journal, (Journal{"CloseOverlay", "SetGameErrorCode F100T1L1 346 -1",
                                "ShowErrorOverlay F100T1L1"}));
  ASSERT_NE(m_db.FindGame(CStringW(kGame)), nullptr);

  // No code: a finished uninstallation.
  CClientGameUninstalled done;
  ASSERT_EQ(done.Init(kGame), S_OK);
  m_journal.clear();
  // A message without a code is treated as code 0, and this record has no program path, so the
  // game counts as uninstalled and its record goes.
  EXPECT_EQ(m_db.HandleClientGameUninstalled(&done), S_OK);
  EXPECT_EQ(m_db.FindGame(CStringW(kGame)), nullptr);
  EXPECT_TRUE(Has("OnRemoveGame F100T1L1"));

  m_journal.clear();
  // The overlay is closed before the message is looked at. It therefore disappears even when there
  // is no message to act on.
  EXPECT_EQ(m_db.HandleClientGameUninstalled(nullptr), E_INVALIDARG);
  EXPECT_EQ(m_journal, (Journal{"CloseOverlay"}));
}

TEST_F(GameEntryDownloadTest, CancelAndRemoveDownloadLeavesInstallsAlone) {
  ASSERT_EQ(m_db.Init(nullptr), S_OK);
  // The download is over and its files wait for the installation. Cancelling a download must not
  // take them away, so the record stays and nothing is sent to the managers.
  auto downloaded = Record(GAME_STATE_DOWNLOADED);
  m_db.InsertGameEntry(kGame, downloaded);
  m_db.CancelAndRemoveDownload(kGame);
  EXPECT_NE(m_db.FindGame(CStringW(kGame)), nullptr);
  EXPECT_TRUE(m_journal.empty());
  // An id that is not filed and a null id are both accepted and do nothing.
  m_db.CancelAndRemoveDownload(L"F999T1L1");
  m_db.CancelAndRemoveDownload(nullptr);

  auto paused = Record(GAME_STATE_DOWNLOADING);
  paused->SetGameId(L"F200T1L1");
  paused->SetDownloadManagerLogID(4);
  CGameEntry* game = paused.get();
  m_db.InsertGameEntry(L"F200T1L1", paused);
  Touch(Folder(*game) / "s1.bin");
  // The path has to be kept now: the record is destroyed by the removal, and asking it for its
  // folder afterwards would use freed memory.
  const fs::path folder = Folder(*game);
  m_db.CancelAndRemoveDownload(L"F200T1L1");
  EXPECT_EQ(m_db.FindGame(CStringW(L"F200T1L1")), nullptr);
  EXPECT_FALSE(fs::exists(folder));
  // Two cancel calls reach the manager, in this order: the first with the record's task id 4, the
  // second with 0.
  EXPECT_EQ(Starting("CancelDownload"), (Journal{"CancelDownload 4", "CancelDownload 0"}));
  EXPECT_TRUE(Has("OnRemoveGame F200T1L1"));
}

TEST_F(GameEntryDownloadTest, SpecialToolsAreTheFamilies51000To51999) {
  // The number between F and T decides. 50999 and 52000 lie just outside the range, while 51000
  // and 51999 are its two ends and both belong to it.
  EXPECT_FALSE(CGameDB::IsSpecialToolInstallation(L"F50999T1L1"));
  EXPECT_TRUE(CGameDB::IsSpecialToolInstallation(L"F51000T1L1"));
  EXPECT_TRUE(CGameDB::IsSpecialToolInstallation(L"F51999T1L1"));
  EXPECT_FALSE(CGameDB::IsSpecialToolInstallation(L"F52000T1L1"));
}

}  // namespace
}  // namespace qor
