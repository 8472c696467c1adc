// The start-up sequence over real property-list stores in the test's XDG
// folders, configuration documents the tests write, a real game database
// with two stored records and a real shared database, and the real
// controller, whose page invoker journals every page message in order with
// the event lines the run writes between them.
#include "handlers/startup_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/client_links.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "config/config_test_support.h"
#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "core/system_info.h"
#include "core/timed_callback.h"
#include "storage/account.h"
#include "storage/install_folder_checks.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "storage/versioned_db.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "ui/default_controller.h"
#include "ui/javascript_invoker.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The stores and preferences use wide text, while the journal, the JSON values and the test's
// output use std::string, so values pass through here before they are compared.
std::string StartupNarrow(const CStringW& text) {
  return CStringA(text).GetString();
}

// Page messages and event lines in the order they happened. An event line
// is "PERF <name>" or "ERROR <name> <parameters>"; a page message is its
// action, and for an overlay the overlay's id.
class Recorder {
 public:
  // Takes in the log lines captured since the last call, with m_seen marking where to go on. Page
  // and Mark call it before adding their own entry, and that alone puts event lines and page
  // messages in the order they happened.
  void Flush() {
    const std::vector<std::string> texts = m_capture.Texts();
    for (; m_seen < texts.size(); ++m_seen) {
      std::string line = texts[m_seen];
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // Lines that start with neither prefix are skipped for good, since m_seen has moved past
      // them. They can still be found through AllLogText.
      const bool perf = line.rfind("PERF::", 0) == 0;
      const bool error = line.rfind("ERROR::", 0) == 0;
      if (!perf && !error) continue;
      // The advertisement list's GET (its slot in the sequence) logs its own
      // lines; its tests follow them.
      if (line.find("PLAIN_HTTP_WEBSERVICE") != std::string::npos ||
          line.find("PlainHTTPWebService") != std::string::npos) {
        continue;
      }
      // Splits the line at each "::". The first field is the level, the third the name, the rest
      // parameters; the second is dropped. A line with the fields ERROR, something, ERROR_MESSAGE
      // and "Cannot find the susi URL" becomes "ERROR ERROR_MESSAGE Cannot find the susi URL".
      std::vector<std::string> parts;
      for (std::size_t at = 0;;) {
        const std::size_t next = line.find("::", at);
        parts.push_back(line.substr(at, next == std::string::npos ? next : next - at));
        if (next == std::string::npos) break;
        at = next + 2;
      }
      std::string entry = parts[0] + " " + parts[2];  // the level and the name
      for (std::size_t i = 3; i < parts.size(); ++i) entry += " " + parts[i];
      journal.push_back(entry);
    }
  }
  void Page(const json& message) {
    // Event lines logged before this message must enter the journal first. Without this call they
    // would appear behind it.
    Flush();
    std::string entry = message.value("action", "");
    const json& params = message["params"];
    if (params.is_object() && params.contains("overlayID")) {
      entry += " " + params["overlayID"].get<std::string>();
    }
    journal.push_back(entry);
    messages.push_back(message);
  }
  void Mark(const std::string& entry) {
    Flush();
    journal.push_back(entry);
  }
  // Hands over the journal and starts a new one. The flush first assigns pending log lines to the
  // old journal, so they can't turn up in the next run's. The messages go too, so Params finds
  // nothing until the page gets another one.
  std::vector<std::string> Take() {
    Flush();
    std::vector<std::string> taken = std::move(journal);
    journal.clear();
    messages.clear();
    return taken;
  }
  // The params of the last message with this action (null when none).
  json Params(const std::string& action) const {
    // Searches from the newest message back. When a run shows two overlays, "qx_start" and then
    // "error", the params of "error" are returned.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if ((*it)["action"] == action) return (*it)["params"];
    }
    return nullptr;
  }
  std::vector<std::string> AllLogText() const { return m_capture.Texts(); }

  std::vector<std::string> journal;
  std::vector<json> messages;

 private:
  test::SystemLogCapture m_capture;
  // Index of the first captured line not yet looked at. Take leaves it alone, so a line enters the
  // journal at most once, however often the journal is emptied.
  std::size_t m_seen = 0;
};

class JournalInvoker : public JavaScriptInvoker {
 public:
  explicit JournalInvoker(Recorder& recorder) : m_recorder(recorder) {}
  void InvokeJavaScript(const json& message) override {
    // The message is recorded before the hook runs, so whatever the hook causes comes after it in
    // the journal.
    m_recorder.Page(message);
    if (onMessage) onMessage(message);
  }
  std::function<void(const json&)> onMessage;

 private:
  Recorder& m_recorder;
};

// The real controller; its start-up end is journalled too.
class JournalController : public DefaultController {
 public:
  explicit JournalController(Recorder& recorder) : m_recorder(recorder) {}
  void PostStartup() override {
    // Marked before the base method runs. An event line or page message from the base would
    // therefore follow "PostStartup" and break the tests that expect it to be the last entry.
    m_recorder.Mark("PostStartup");
    DefaultController::PostStartup();
  }

 private:
  Recorder& m_recorder;
};

// Each entry is "<group>/<element>". ConfigXml writes the part after the slash as the element's
// name, and the whole text serves in the left-out keys.
constexpr const char* kUrlItems[] = {"Urls/Store", "Urls/Susi", "Urls/WebSite", "Urls/Streaming",
                                     "Urls/ExtraUrls"};
constexpr const char* kEcommerceItems[] = {"Ecommerce/LanguageId", "Ecommerce/PlatformId"};

// The value the test documents give an item of a site.
std::string ItemValue(int site, const std::string& item) {
  return "https://" + item.substr(item.find('/') + 1) + ".example/" + std::to_string(site);
}

// A document with every item for every known site but those named in
// `leftOut` ("<site>:<item>").
std::string ConfigXml(const std::set<std::string>& leftOut = {}) {
  // The key "2:Urls/Susi" leaves the Susi element out of site 2 and touches nothing else. The site
  // and its group elements are written even when all their items are left out.
  std::ostringstream xml;
  xml << "<qorconfig>";
  for (const eSiteID site : kKnownSites) {
    const int number = static_cast<int>(site);
    const CStringW siteText(std::to_string(number).c_str());
    xml << "<site id=\"" << number << "\" langId=\""
        << StartupNarrow(CStringW(LanguageIdForSite(siteText.GetString()))) << "\">";
    for (const char* group : {"Urls", "Ecommerce"}) {
      xml << "<" << group << ">";
      // The two item arrays differ in length and so in type. Copying them into vectors gives both
      // branches of the conditional one type to loop over.
      for (const char* item :
           group == std::string("Urls")
               ? std::vector<const char*>(std::begin(kUrlItems), std::end(kUrlItems))
               : std::vector<const char*>(std::begin(kEcommerceItems), std::end(kEcommerceItems))) {
        if (leftOut.count(std::to_string(number) + ":" + item) != 0) continue;
        const std::string name = std::string(item).substr(std::string(item).find('/') + 1);
        xml << "<" << name << ">" << ItemValue(number, item) << "</" << name << ">";
      }
      xml << "</" << group << ">";
    }
    xml << "</site>";
  }
  xml << "</qorconfig>";
  return xml.str();
}

// Distinctive texts for the logged-in account. The user data test expects them in the page
// message, and the log test searches both logs for them.
constexpr char kMarkerEmail[] = "marker.mail@example.com";
constexpr char kMarkerAccess[] = "MARKERACCESS7f3a";
constexpr char kMarkerRefresh[] = "MARKERREFRESH91c2";

// Holds the services the sequence reads. The constructor only writes the stored records and
// connects the journal; a test then calls Begin to start the services and Run to execute the
// handler. Settings that a service reads at its start have to be written before Begin.
class StartupHandlerTest : public test::ConfigTest {
 protected:
  StartupHandlerTest() {
    testing::ForgetLogFileForTesting();
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    // Both records are stored before Begin initialises the game database, which is how it comes to
    // know them. Their keys are the ids the page is expected to get as "wrappingID".
    StoreRecord(L"F12T1L1", GAME_STATE_DOWNLOADED, L"Chess");
    StoreRecord(L"F13T1L1", GAME_STATE_NEW, L"Go");
    // The lambda looks up the fixture's own onMessage at each call, so a test may set or change it
    // at any time after construction.
    m_invoker.onMessage = [this](const json& message) {
      if (onMessage) onMessage(message);
    };
    m_controller.set_js_invoker(&m_invoker);
  }
  ~StartupHandlerTest() override {
    // Shuts down in the reverse of the order Begin uses. A failed ASSERT leaves Begin early, so
    // the flags limit this to the services that did start.
    if (m_dbStarted) m_db.Shutdown();
    if (m_databaseStarted) m_database.Shutdown();
    if (m_timersStarted) m_timers.Shutdown();
    testing::ForgetLogFileForTesting();
  }

  void StoreRecord(const wchar_t* key, GameState state, const wchar_t* name) {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(key), false);
    handle->SetNumericValue(CStringW(c_GameDBGameState), state);
    handle->SetStringValue(CStringW(c_GameDBName), CStringW(name));
    handle->Release();
  }
  // Writes to the store directly, past CPreferences. Tests therefore call it before Begin, or call
  // StartPreferences again afterwards, so that the preferences pick up the value.
  void SetStoreText(ePersistentDataType type, const wchar_t* key, const CStringW& value) {
    auto handle = Manager().OpenDataHandle(type, false);
    handle->SetStringValue(CStringW(key), value);
    handle->Release();
  }

  // Starts everything the sequence reads, over a configuration document.
  void Begin(const std::string& configXml = ConfigXml()) {
    StartPreferences(L"1", L"1");
    // An ordinary start comes after the first-run wizard.
    if (!m_firstRun) CPreferences::GetInstance()->SetPastFirstRun();
    StartConfig(configXml);
    ASSERT_EQ(m_account.Init(nullptr), S_OK);
    // The arguments are the email, the access token and its expiry, then the refresh token and its
    // expiry. The two expiry texts differ by one, so a swap would be noticed in the user data.
    m_account.Login(CStringW(kMarkerEmail), CStringW(kMarkerAccess), CStringW(L"1900000000"),
                    CStringW(kMarkerRefresh), CStringW(L"1900000001"));
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    m_timersStarted = true;
    // The shared database has to start without an earlier file in this folder. Removing a file
    // that does not exist is no error.
    fs::remove(fs::path(static_cast<const char*>(GetPath_CommonAppDataDirectory())) / "qo_db.db");
    ASSERT_EQ(m_database.Init(), S_OK);
    m_databaseStarted = true;
    ASSERT_EQ(m_db.Init(nullptr), S_OK);
    m_dbStarted = true;
    // Drops what starting the services logged, so the journal of the first run begins with the
    // run's own entries.
    m_recorder.Take();
  }

  // Returns a copy of everything journalled since the last Take, not only this run's entries. A
  // test that compares a second run calls Take between the two.
  std::vector<std::string> Run() {
    json params = json::object();
    EXPECT_TRUE(m_handler.Execute(params));
    // Picks up event lines logged after the last page message or mark, which no other call has
    // flushed yet.
    m_recorder.Flush();
    return m_recorder.journal;
  }

  // Declared before the invoker and the controller because both keep a reference to it; members
  // are destroyed in reverse, so it outlives them.
  Recorder m_recorder;
  JournalInvoker m_invoker{m_recorder};
  JournalController m_controller{m_recorder};
  std::function<void(const json&)> onMessage;
  // Each reset guard stands directly before its service, so it is built first and destroyed after
  // the service is gone. Keep the pairs together when adding another.
  testing::ScopedSingletonReset<CAccount> m_accountReset;
  CAccount m_account;
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  CTimedCallbackManager m_timers;
  testing::ScopedSingletonReset<VersionedDB> m_databaseReset;
  VersionedDB m_database;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
  StartupHandler m_handler{&m_controller};
  bool m_timersStarted = false;
  bool m_databaseStarted = false;
  bool m_dbStarted = false;
  // Begin reads this once, so a test that wants the first-run wizard must set it before calling
  // Begin.
  bool m_firstRun = false;
};

// The complete journal of an ordinary run. Each data message comes directly before the event line
// that reports it as sent. Tests compare the whole list, so an additional entry fails them just as
// a missing one does.
const std::vector<std::string> kFullRun = {
    "PERF STARTUP_OVERLAY_CALLED",
    "show_overlay qx_start",
    "PERF STARTUP_FROM_UI",
    "set_urls",
    "PERF URLS_SENT",
    "set_ecommerce_ids",
    "PERF ECOMMERCE_IDS_SENT",
    "set_options",
    "PERF OPTIONS_SENT",
    "update_user_data",
    "PERF USER_DATA_SENT",
    // The advertisements come here.
    "update_game_data",
    "PERF GAME_DATA_SENT",
    "PostStartup",
};

// --- order --------------------------------------------------------------------------

TEST_F(StartupHandlerTest, ARunSendsEverythingInOrderAndASecondRunRepeatsIt) {
  Begin();
  // No client core: the update manager's step is skipped, nothing ends.
  ASSERT_EQ(GetClientMessageServices(), nullptr);
  EXPECT_EQ(Run(), kFullRun);
  const json games = m_recorder.Params("update_game_data")["installedGames"];
  ASSERT_EQ(games.size(), 2u);
  // Collected in a set because the order of the games in the message is not part of what is
  // tested.
  std::set<std::string> ids;
  for (const json& game : games) ids.insert(game["wrappingID"]);
  EXPECT_EQ(ids, (std::set<std::string>{"F12T1L1", "F13T1L1"}));
  EXPECT_TRUE(m_controller.is_startup_finished());

  // Without this the second journal would still begin with the entries of the first run.
  m_recorder.Take();
  EXPECT_EQ(Run(), kFullRun);
}

// --- the store addresses ---------------------------------------------------------

TEST_F(StartupHandlerTest, EverySiteCompleteGivesOneMemberPerSite) {
  Begin();
  Run();
  const json urls = m_recorder.Params("set_urls");
  ASSERT_TRUE(urls.is_object());
  // The equal size rules out members for other sites; the loop below then finds every known one.
  ASSERT_EQ(urls.size(), std::size(kKnownSites));
  for (const eSiteID site : kKnownSites) {
    const int number = static_cast<int>(site);
    // The page's member names are not the document's element names: WebSite, for example, is sent
    // as "site".
    const json expected = {{"store", ItemValue(number, "Urls/Store")},
                           {"susi", ItemValue(number, "Urls/Susi")},
                           {"site", ItemValue(number, "Urls/WebSite")},
                           {"streaming", ItemValue(number, "Urls/Streaming")},
                           {"extraUrls", ItemValue(number, "Urls/ExtraUrls")}};
    EXPECT_EQ(urls[std::to_string(number)], expected) << number;
  }
}

TEST_F(StartupHandlerTest, AMissingAddressStopsTheWholeListAndTheSequenceGoesOn) {
  struct Row {
    std::set<std::string> leftOut;
    const char* text;
  };
  // The last row also fixes the order of the search. Site 2 lacks Susi and Streaming and site 5
  // lacks Store, yet susi is reported: site 2 is gone through before site 5, and susi before
  // streaming within it.
  const Row rows[] = {
      {{"2:Urls/Susi"}, "Cannot find the susi URL"},
      {{"1:Urls/Store"}, "Cannot find the store URL"},
      {{"4:Urls/WebSite"}, "Cannot find the website URL"},
      {{"19:Urls/Streaming"}, "Cannot find the streaming URL"},
      // Only the first missing item is reported.
      {{"2:Urls/Streaming", "2:Urls/Susi", "5:Urls/Store"}, "Cannot find the susi URL"},
  };
  Begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    StartConfig(ConfigXml(row.leftOut));
    // Removes the previous row's entries and anything that loading the new document logged.
    m_recorder.Take();
    const std::vector<std::string> journal = Run();
    // Neither "set_urls" nor "URLS_SENT" appears, so no partial list reaches the page. The error
    // overlay takes their place, and from "set_ecommerce_ids" on the run is the ordinary one.
    const std::vector<std::string> expected = {
        "PERF STARTUP_OVERLAY_CALLED",
        "show_overlay qx_start",
        "PERF STARTUP_FROM_UI",
        "set_global_error_code",
        "show_overlay error",
        std::string("ERROR ERROR_MESSAGE ") + row.text,
        "set_ecommerce_ids",
        "PERF ECOMMERCE_IDS_SENT",
        "set_options",
        "PERF OPTIONS_SENT",
        "update_user_data",
        "PERF USER_DATA_SENT",
        "update_game_data",
        "PERF GAME_DATA_SENT",
        "PostStartup",
    };
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(m_recorder.Params("set_global_error_code"), json({{"errorCode", 1}}));
    // Params gives the newest overlay, so this also shows that nothing replaced the error overlay
    // later in the run.
    EXPECT_EQ(m_recorder.Params("show_overlay"), json({{"overlayID", "error"}}));
  }
}

TEST_F(StartupHandlerTest, SitesWithoutExtraAddressesGetAnEmptyTextAndOneEventEach) {
  // Unlike the other four addresses, this one may be missing without stopping the list. Two sites
  // lack it, so two identical lines are expected, both ahead of "set_urls".
  Begin(ConfigXml({"4:Urls/ExtraUrls", "18:Urls/ExtraUrls"}));
  const std::vector<std::string> journal = Run();
  const std::vector<std::string> head = {
      "PERF STARTUP_OVERLAY_CALLED",
      "show_overlay qx_start",
      "PERF STARTUP_FROM_UI",
      "ERROR ERROR_MESSAGE Cannot find the extraURLs",
      "ERROR ERROR_MESSAGE Cannot find the extraURLs",
      "set_urls",
      "PERF URLS_SENT",
  };
  // Guards the iterator range below, which would run past the end of a shorter journal.
  ASSERT_GE(journal.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + head.size()), head);
  const json urls = m_recorder.Params("set_urls");
  EXPECT_EQ(urls["4"]["extraUrls"], "");
  EXPECT_EQ(urls["18"]["extraUrls"], "");
  EXPECT_EQ(urls["5"]["extraUrls"], ItemValue(5, "Urls/ExtraUrls"));
  EXPECT_EQ(urls["4"]["store"], ItemValue(4, "Urls/Store"));
}

TEST_F(StartupHandlerTest, WithoutADocumentNoAddressIsSentAndEveryEcommerceSiteIsEmpty) {
  Begin();
  // A document that does not load leaves the configuration without one.
  EXPECT_EQ(StartConfig("not a document"), E_FAIL);
  m_recorder.Take();
  const std::vector<std::string> journal = Run();
  // Params returns null when no such message was sent.
  EXPECT_EQ(m_recorder.Params("set_urls"), nullptr);
  EXPECT_NE(
      std::find(journal.begin(), journal.end(), "ERROR ERROR_MESSAGE Cannot find the store URL"),
      journal.end());
  const json ids = m_recorder.Params("set_ecommerce_ids");
  // Must be an ASSERT on the size: an empty object would let the loop below pass without checking
  // anything.
  ASSERT_EQ(ids.size(), std::size(kKnownSites));
  for (const auto& [site, value] : ids.items()) EXPECT_EQ(value, json::object()) << site;
  EXPECT_EQ(journal.back(), "PostStartup");
}

// --- the e-commerce identifiers -----------------------------------------------------

TEST_F(StartupHandlerTest, EcommerceIdsAreFullPartialOrEmptyPerSite) {
  // A missing identifier only leaves out its own member. Site 2 keeps languageId, site 5 keeps
  // platformId, and site 6, which lacks both, is still present as an empty object.
  Begin(ConfigXml({"2:Ecommerce/PlatformId", "5:Ecommerce/LanguageId", "6:Ecommerce/LanguageId",
                   "6:Ecommerce/PlatformId"}));
  Run();
  const json ids = m_recorder.Params("set_ecommerce_ids");
  ASSERT_EQ(ids.size(), std::size(kKnownSites));
  EXPECT_EQ(ids["1"], json({{"languageId", ItemValue(1, "Ecommerce/LanguageId")},
                            {"platformId", ItemValue(1, "Ecommerce/PlatformId")}}));
  EXPECT_EQ(ids["2"], json({{"languageId", ItemValue(2, "Ecommerce/LanguageId")}}));
  EXPECT_EQ(ids["5"], json({{"platformId", ItemValue(5, "Ecommerce/PlatformId")}}));
  EXPECT_EQ(ids["6"], json::object());
}

// --- the options --------------------------------------------------------------------

TEST_F(StartupHandlerTest, OptionsCarryTheFolderHistoryAndTheUpdateFlagOnlyWhenNewer) {
  const std::string current = (m_folders.Root() / "Games").string();
  const std::string other = (m_folders.Root() / "Other").string();
  SetStoreText(ePersistentDataType_ConfigData, c_GameInstallationPath, CStringW(current.c_str()));
  {
    // Three history slots: the current folder, an empty text and another folder. They are written
    // before Begin so that the preferences find them when they start.
    auto install = Manager().OpenDataHandle(ePersistentDataType_InstallData, false);
    install->SetStringValue(CStringW(L"GamePath00"), CStringW(current.c_str()));
    install->SetStringValue(CStringW(L"GamePath01"), CStringW(L""));
    install->SetStringValue(CStringW(L"GamePath02"), CStringW(other.c_str()));
    install->Release();
  }
  Begin();
  CPreferences* preferences = CPreferences::GetInstance();
  // What the preferences keep of that history, in their order, after the
  // current folder; no empty entry.
  json history = json::array({current});
  for (const CStringW& path : preferences->GetGameInstallPathHistory()) {
    ASSERT_FALSE(path.IsEmpty());
    history.push_back(StartupNarrow(path));
  }
  // The expected list is built from the preferences themselves, so this check makes sure the other
  // folder really came through from the store.
  EXPECT_NE(std::find(history.begin(), history.end(), other), history.end());

  struct Row {
    const wchar_t* latest;
    bool flag;
  };
  // An older version, a newer one and none at all. The empty row comes after the one that sets the
  // flag, so a flag carried over from the run before would be caught.
  for (const Row& row : {Row{L"0.0.0.1", false}, Row{L"999.0.0.0", true}, Row{L"", false}}) {
    SCOPED_TRACE(StartupNarrow(CStringW(row.latest)));
    preferences->SetLatestAvailableVersion(CStringW(row.latest));
    m_recorder.Take();
    Run();
    json expected = {{"soundEnabled", preferences->GetSoundEnabled()},
                     {"quickExit", preferences->GetNoPostActivatedLaunch()},
                     {"showGameVideos", preferences->GetShowGameVideos()},
                     {"eventLoggingActive", preferences->GetEventLoggingActive()},
                     {"autoGameUpdates", preferences->GetAutoGameUpdates()},
                     {"gameInstallPathHistory", history}};
    // Without a newer version the member has to be absent. Since whole objects are compared,
    // sending it with some other value would fail too.
    if (row.flag) expected["qxUpdateAvailable"] = "yes";
    EXPECT_EQ(m_recorder.Params("set_options"), expected);
  }
}

TEST_F(StartupHandlerTest, AnEmptyHistoryGivesTheCurrentFolderAlone) {
  Begin();
  CPreferences* preferences = CPreferences::GetInstance();
  CStringW folder;
  GetPath_DefaultGameInstallDirectory(folder);
  preferences->SetGameInstallPath(folder);
  // A precondition: with any stored history the test would no longer show the case it is meant
  // for.
  ASSERT_TRUE(preferences->GetGameInstallPathHistory().empty());
  Run();
  EXPECT_EQ(m_recorder.Params("set_options")["gameInstallPathHistory"],
            json::array({StartupNarrow(folder)}));
}

// --- the user's data ----------------------------------------------------------------

TEST_F(StartupHandlerTest, UserDataHasEveryMemberWithItsSource) {
  // The same id goes into both stores, with braces; the page is expected to get it without them.
  SetStoreText(ePersistentDataType_InstallData, c_InstallationIdKey, CStringW(L"{GUID-1}"));
  SetStoreText(ePersistentDataType_ClassData, c_InstallationIdKey, CStringW(L"{GUID-1}"));
  Begin();
  CPreferences* preferences = CPreferences::GetInstance();
  preferences->SetSortOrder("name");
  preferences->SetBillboardShown("b7");
  preferences->SetIsPennasetMember(true);
  Run();
  CStringW type, name, version, bits;
  // Asks the system the same question the expected values need, so the test holds whatever version
  // of the system it runs on.
  GetOSInformation(type, name, version, bits);
  // Compared as a whole, so a member added to the message has to be added here as well.
  const json expected = {
      {"email", kMarkerEmail},
      {"access_token", kMarkerAccess},
      {"access_token_expires_at", "1900000000"},
      {"refresh_token", kMarkerRefresh},
      {"refresh_token_expires_at", "1900000001"},
      {"isAdmin", UserHasPermissions()},
      {"isFTC", !m_db.DoNotShowFirstTimeCoupon()},
      {"isPennaset", true},
      {"isLoggedIn", m_account.IsLoggedIn()},
      {"isOnline", false},
      {"isRetail", false},
      {"hasToolbar", true},
      {"siteID", "1"},
      {"version", StartupNarrow(preferences->GetInstallVersion())},
      {"billboardsShown", json::array({"b7"})},
      {"sort", "name"},
      {"wmi_corrupted", false},
      {"ui_logging_active", preferences->GetUILoggingActive()},
      {"required_os", ""},
      {"userAgent", "QORBrowser_Mac_TLS"},
      {"clientGUID", "GUID-1"},
      {"platform", "mac"},
      {"platformDetails",
       {{"type", "mac"},
        {"name", StartupNarrow(name)},
        {"version", StartupNarrow(version)},
        {"processorWordSize", StartupNarrow(bits)}}},
      {"updateReason", "startup"},
  };
  EXPECT_EQ(m_recorder.Params("update_user_data"), expected);
  // The expected object takes "isLoggedIn" from the account's own getter, which would match even
  // if it were false. This fixes it to true.
  EXPECT_TRUE(m_account.IsLoggedIn());
  EXPECT_TRUE(preferences->OSMeetsMinimumRequirement());
}

TEST_F(StartupHandlerTest, TheInstallationIdLosesOneLeadingAndOneTrailingBrace) {
  struct Row {
    const wchar_t* stored;
    const char* sent;
  };
  // Each end is looked at by itself, so a single brace goes even without its partner, and only one
  // goes per end: "{{A}}" becomes "{A}".
  const Row rows[] = {
      {L"{A}", "A"}, {L"A", "A"}, {L"{A", "A"}, {L"A}", "A"}, {L"{{A}}", "{A}"},
  };
  Begin();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    SetStoreText(ePersistentDataType_InstallData, c_InstallationIdKey, CStringW(row.stored));
    SetStoreText(ePersistentDataType_ClassData, c_InstallationIdKey, CStringW(row.stored));
    // Starts the preferences again so that they read the id just stored.
    StartPreferences(L"1", L"1");
    // The preferences still hold the id with its braces, so it is the making of the message that
    // removes them.
    ASSERT_EQ(StartupNarrow(CPreferences::GetInstance()->GetCLSID()),
              StartupNarrow(CStringW(row.stored)));
    m_recorder.Take();
    m_handler.SetUserData();
    EXPECT_EQ(m_recorder.Params("update_user_data")["clientGUID"], row.sent);
  }
}

TEST_F(StartupHandlerTest, TheAssetVersionFollowsTheInstallVersionOnlyWhenSet) {
  Begin();
  CPreferences* preferences = CPreferences::GetInstance();
  const std::string install = StartupNarrow(preferences->GetInstallVersion());
  // With an empty asset version the text is the install version alone, with no empty parentheses
  // after it.
  preferences->SetAssetVersion(CStringW(L""));
  m_handler.SetUserData();
  EXPECT_EQ(m_recorder.Params("update_user_data")["version"], install);
  preferences->SetAssetVersion(CStringW(L"3.14"));
  m_handler.SetUserData();
  // No Take is needed between the two calls, because Params looks at the newest message.
  EXPECT_EQ(m_recorder.Params("update_user_data")["version"], install + " (3.14)");
}

TEST_F(StartupHandlerTest, FailedEventInformationLeavesOutThePlatformDetails) {
  Begin();
  CPreferences::GetInstance()->SetEventInfoFailed(true);
  m_handler.SetUserData();
  const json user = m_recorder.Params("update_user_data");
  EXPECT_FALSE(user.contains("platformDetails"));
  EXPECT_EQ(user["wmi_corrupted"], true);
  EXPECT_EQ(user["required_os"], "");
  // Not known to be good enough: nothing was recorded.
  EXPECT_FALSE(CPreferences::GetInstance()->OSMeetsMinimumRequirement());
}

// --- the first run ------------------------------------------------------------------

TEST_F(StartupHandlerTest, TheFirstRunAsksForTheWizardAfterTheUserDataUntilItIsFinished) {
  m_firstRun = true;
  Begin();
  std::vector<std::string> expected = kFullRun;
  // The wizard overlay belongs directly after the user data's event line, and so before the game
  // data is sent.
  expected.insert(std::find(expected.begin(), expected.end(), "PERF USER_DATA_SENT") + 1,
                  "show_overlay wizard");
  EXPECT_EQ(Run(), expected);
  // The wizard's finish completes the first run, not the start-up: a page
  // loaded again before that shows the wizard again.
  EXPECT_FALSE(CPreferences::GetInstance()->GetPastFirstRun());
  m_recorder.Take();
  // The first run left the first-run state unchanged, so the second must give the same journal,
  // wizard included.
  EXPECT_EQ(Run(), expected);

  CPreferences::GetInstance()->SetPastFirstRun();
  m_recorder.Take();
  EXPECT_EQ(Run(), kFullRun);
  EXPECT_TRUE(CPreferences::GetInstance()->GetPastFirstRun());
}

// --- what the log keeps ---------------------------------------------------------------

TEST_F(StartupHandlerTest, NeitherTheLogFileNorTheSystemLogHoldsTheTokensOrTheAddress) {
  Begin();
  Run();
  Run();
  // Shows that the token really went through the run. Without that, its absence from the logs
  // would prove nothing.
  ASSERT_EQ(m_recorder.Params("update_user_data")["access_token"], kMarkerAccess);
  CStringW path;
  GetPath_LogFile(path);
  std::ifstream in(StartupNarrow(path));
  ASSERT_TRUE(in.is_open());
  std::stringstream file;
  file << in.rdbuf();
  // Makes sure this is the file the run wrote to and that it holds events, so the searches below
  // aren't made in an empty text.
  ASSERT_NE(file.str().find("USER_DATA_SENT"), std::string::npos);
  std::string system;
  // Uses all the captured lines, including those the journal skips and those from Begin, where the
  // login with these texts took place.
  for (const std::string& line : m_recorder.AllLogText()) system += line;
  for (const char* marker : {kMarkerEmail, kMarkerAccess, kMarkerRefresh}) {
    EXPECT_EQ(file.str().find(marker), std::string::npos) << marker;
    EXPECT_EQ(system.find(marker), std::string::npos) << marker;
  }
}

}  // namespace
}  // namespace qor
