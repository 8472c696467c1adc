// The event log manager against the demo store on loopback: when it uploads
// (first run, the interval boundary, network, logging switch, collection
// status), what it sends (members, event order, server time offset), and what
// each kind of reply does to the stored rows and the stored state.
#include "events/event_log_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "core/fixed_clock.h"
#include "core/time.h"
#include "event_store_fixture.h"
#include "events/event_classes.h"
#include "events/event_log_sink_adapter.h"
#include "ipc/client_services.h"
#include "storage/account.h"
#include "storage/event_log_sink.h"
#include "support/demo_store.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The clock stands still unless a test calls Set, so expected times are plain sums on this value:
// kStart + 86401 is one second past a day.
constexpr std::int64_t kStart = 1700000000;  // the fixed clock's first moment
// The store's server time agrees with the fixed clock: no offset.
const std::string kServerNowIsStart = "/now=" + std::to_string(kStart);

class FakeClient : public IClientServices {
 public:
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return connected; }
  bool connected = true;
};

// What the event settings store holds after a shutdown.
struct StoredState {
  unsigned status = 0;
  unsigned interval = 0;
  std::int64_t lastReport = 0;  // seconds since 1970, 0 when never set
};

// Gives each test its own folder, named after the running test, so one test's config.xml can't be
// read by another. It must be called while a test is running, because current_test_info() is null
// otherwise. Repeated calls are fine: create_directories accepts a folder that exists.
fs::path StoreRoot() {
  const fs::path root =
      test::TestHome() / "events" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(root);
  return root;
}

// Holds a complete chain for one test: a demo store that answers and logs requests, a
// configuration pointing at it, a logged-in account and the manager under test. Tests save events,
// call SendEventsToServer, then look at three places: the store's request log through SentCalls,
// the database rows, and the settings left after Shutdown.
class EventLogManagerTest : public test::EventStoreTest {
 protected:
  // Preferences, account and configuration are all in place before the first manager is started.
  // Many tests later call UseStore without StartManager, so they depend on the running manager
  // looking the configuration up again when it sends.
  EventLogManagerTest() : m_store(StoreRoot()), m_clock(kStart) {
    SetClientServices(&m_client);
    StartPreferences();
    m_account.Init(nullptr);
    m_account.Login(L"user@example.com", L"token", L"1", L"refresh", L"2");
    UseStore("");
    StartManager();
  }
  // The sink is cleared first because a test may have registered an adapter that was a local
  // variable of its body and has ended by now. Each object is destroyed before its singleton slot
  // is reset, the same order StartManager and UseStore follow when they replace one.
  ~EventLogManagerTest() override {
    SetEventLogSink(nullptr);
    SetClientServices(nullptr);
    m_manager.reset();
    m_config.reset();
    testing::SingletonTestAccess<CEventLogManager>::Reset();
    testing::SingletonTestAccess<CConfig>::Reset();
  }
  // The check sits here because a fatal assertion can't be used in a constructor. A failure in
  // SetUp also keeps the test body from running, so a store that didn't start gives one clear
  // failure.
  void SetUp() override { ASSERT_TRUE(m_store.running()); }

  // Points the game service at the demo store with these switches, and the
  // web site at the store with these server-time path segments.
  void UseStore(const std::string& switches, const std::string& timeSegments = kServerNowIsStart) {
    // The switches become the query of the game service address and the time segments become the
    // path of the web site address. UseStore("?delay=6") gives ".../xmlrpc?delay=6" for uploads
    // and ".../now=1700000000" for the server time.
    UseAddresses(m_store.address() + "/xmlrpc" + switches, m_store.address() + timeSegments);
  }
  void UseAddresses(const std::string& gameService, const std::string& webSite) {
    const fs::path file = StoreRoot() / "config.xml";
    std::string escaped;
    // The switches can join several settings with '&', which would make the XML malformed if
    // written raw; "?event_frequency=600&event_collection=hold" is stored with "&amp;" in its
    // middle. Only '&' is replaced, and the web site text is written as given, so neither may
    // contain '<' and the web site may not contain '&'.
    for (char c : gameService) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is therefore complete before Init reads it below.
    std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                        << escaped << "</GameService></Webservices><Urls><WebSite>" << webSite
                        << "</WebSite></Urls></site></qorconfig>";
    testing::SetConfigFileForTesting(file);
    // The old configuration and its singleton slot go before the new object is built, so that two
    // never exist side by side. Any reference a test kept to the old one is dead after this.
    m_config.reset();
    testing::SingletonTestAccess<CConfig>::Reset();
    m_config = std::make_unique<CConfig>();
    // A failure here leaves only this function, not the calling test, which goes on and fails at
    // its own expectations.
    ASSERT_EQ(m_config->Init(), S_OK);
  }

  // Acts as a program restart: the new manager knows only what the settings store and the database
  // hold. Init is checked with EXPECT because ASSERT needs a function returning void, and this one
  // returns a reference.
  CEventLogManager& StartManager() {
    m_manager.reset();
    testing::SingletonTestAccess<CEventLogManager>::Reset();
    m_manager = std::make_unique<CEventLogManager>();
    EXPECT_EQ(m_manager->Init(), S_OK);
    return *m_manager;
  }

  // Stores the state a new manager reads at Init.
  void StoreState(unsigned status, unsigned interval) {
    // Every handle opened in these helpers is given back with Release. The values take effect with
    // the next StartManager, so a test calls that afterwards.
    auto handle = Manager().OpenDataHandle(ePersistentDataType_EventData, false);
    handle->SetNumericValue(CStringW(c_EventCollectionStatus), status);
    handle->SetNumericValue(CStringW(c_EventReportingInterval), interval);
    handle->Release();
  }
  // Makes the next manager see a first run. The report time has to go too: the clock doesn't move
  // between table cases, so a time left by one case would put the next inside its interval and
  // nothing would be sent.
  void ForgetState() {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_EventData, false);
    for (const wchar_t* key :
         {c_EventCollectionStatus, c_EventReportingInterval, c_LastReportTime}) {
      handle->DeleteValue(CStringW(key));
    }
    handle->Release();
  }
  // Reads through a fresh handle after Shutdown, so the numbers are what was really stored, not
  // what the manager holds in memory. Tests call it last, or start a new manager before going on.
  StoredState ShutdownAndRead() {
    m_manager->Shutdown();
    StoredState state;
    auto handle = Manager().OpenDataHandle(ePersistentDataType_EventData, false);
    handle->GetNumericValue(CStringW(c_EventCollectionStatus), state.status, false);
    handle->GetNumericValue(CStringW(c_EventReportingInterval), state.interval, false);
    CQORTimeStamp stamp;
    // A missing key and an empty stamp both leave lastReport at 0, which the tests read as "no
    // upload has been reported".
    if (handle->GetTimeStamp(CStringW(c_LastReportTime), stamp, false) &&
        !CQORTimeUtils::TimestampIsEmpty(stamp)) {
      state.lastReport = CQORTime(stamp, false).GetAsUnixUTCTime();
    }
    handle->Release();
    return state;
  }

  // Saves a usage event one second long. The start value doubles as a label by which tests
  // recognise a row later, and the manager's own result is passed on, since it differs between the
  // states (S_FALSE when collection is disabled).
  HRESULT SaveUsage(int start) {
    CQXUsageEvent event;
    event.SetStartTime(start);
    event.SetEndTime(start + 1);
    return m_manager->SaveEvent(event);
  }

  // The parameters of every qxs.sendEvents call the store received.
  std::vector<json> SentCalls() const {
    // The log is read and parsed anew on each call, so the list grows while a test runs; tests
    // that send more than once compare counts. Entries without a "call" member, or for another
    // method, are passed over.
    std::vector<json> calls;
    for (const std::string& line : m_store.RequestLog()) {
      const json entry = json::parse(line);
      if (entry.contains("call") && entry["call"]["method"] == "qxs.sendEvents") {
        calls.push_back(entry["call"]["params"][0]);
      }
    }
    return calls;
  }
  // Each event must have an eventTypeID, because operator[] on a const json requires the key to
  // exist. An event sent as an empty struct can't go through here.
  static std::vector<int> Types(const json& call) {
    std::vector<int> types;
    for (const json& event : call["eventList"]) types.push_back(event["eventTypeID"].get<int>());
    return types;
  }

  // Members are destroyed in reverse order, so the store, the clock and the log capture outlive
  // the account, the configuration and the manager that use them.
  test::DemoStore m_store;
  test::FixedClock m_clock;
  test::SystemLogCapture m_log;
  FakeClient m_client;
  // Declared ahead of m_account so that it is built before the account and cleaned up after it.
  testing::ScopedSingletonReset<CAccount> m_accountRegistration;
  CAccount m_account;
  std::unique_ptr<CConfig> m_config;
  std::unique_ptr<CEventLogManager> m_manager;
};

TEST_F(EventLogManagerTest, AFirstRunUploadsAtOnceWithTheAccountAndSiteMembers) {
  ASSERT_EQ(SaveUsage(100), S_OK);
  m_manager->SendEventsToServer();

  const std::vector<json> calls = SentCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["siteID"], 1);
  EXPECT_EQ(calls[0]["languageID"], 1);
  EXPECT_EQ(calls[0]["GUID"], std::string(CStringA(m_prefs->GetCLSID())));
  EXPECT_EQ(calls[0]["email"], "user@example.com");
  ASSERT_EQ(calls[0]["eventList"].size(), 1u);
  // The whole object is compared, so an extra member fails as well as a missing one. The times
  // arrive unshifted because the store's clock agrees with the fixed one, and the session is
  // compared as unsigned because that is how numbers are uploaded.
  EXPECT_EQ(calls[0]["eventList"][0],
            (json{{"eventTypeID", 16},
                  {"startTime", 100},
                  {"endTime", 101},
                  {"sessionID", static_cast<std::uint32_t>(CEvent::session_id_)},
                  {"currentVersion", std::string(CStringA(m_prefs->GetInstallVersion()))}}));
  EXPECT_TRUE(m_log.Contains("EVENT_LOG_SENDING_BEGIN"));
  EXPECT_TRUE(m_log.Contains("EVENT_LOG_SENDING_END"));
  EXPECT_TRUE(Rows().empty());
  const StoredState state = ShutdownAndRead();
  EXPECT_EQ(state.status, 0u);
  EXPECT_EQ(state.interval, 86400u);
  EXPECT_EQ(state.lastReport, kStart);
}

// No event is saved here: an upload with an empty list is still made and still starts the
// interval. After exactly 86400 seconds the call is skipped; one second more lets it through. The
// store keeps answering kStart all along, so the final report time shows that the local clock is
// recorded, not the server's.
TEST_F(EventLogManagerTest, TheNextUploadWaitsMoreThanOneInterval) {
  m_manager->SendEventsToServer();  // reports at kStart
  ASSERT_EQ(SentCalls().size(), 1u);
  m_clock.Set(kStart + 86400);
  m_manager->SendEventsToServer();
  EXPECT_EQ(SentCalls().size(), 1u);
  m_clock.Set(kStart + 86401);
  m_manager->SendEventsToServer();
  EXPECT_EQ(SentCalls().size(), 2u);
  EXPECT_EQ(ShutdownAndRead().lastReport, kStart + 86401);
}

TEST_F(EventLogManagerTest, EachReplyDecidesRowsIntervalStatusAndReportTime) {
  // In each case rowsKept is the opposite of reported: a failed upload keeps its rows and records
  // no time, so the next call can try again. "12a" is no number and leaves 86400, while
  // 99999999999 is cut to 2147483647, the largest signed 32-bit value. With event_frequency
  // missing, "hold" isn't applied and the status stays 0, yet the upload counts as done.
  const struct {
    const char* switches;
    bool rowsKept;
    unsigned interval;
    unsigned status;
    bool reported;
    const char* logged;  // null: nothing particular
  } cases[] = {
      {"", false, 86400, 0, true, nullptr},
      {"?event_frequency=3600&event_collection=enable", false, 3600, 0, true, nullptr},
      {"?event_frequency=600&event_collection=hold", false, 600, 2, true, nullptr},
      {"?event_collection=disable", false, 86400, 1, true, nullptr},
      {"?event_frequency=0&event_collection=bogus", false, 0, 1, true,
       "invalid eventCollection parameter 'bogus', Using current value. hr=0"},
      {"?event_frequency=12a&event_collection=hold", false, 86400, 2, true, nullptr},
      {"?event_frequency=99999999999", false, 2147483647, 0, true, nullptr},
      {"?omit=event_frequency&event_collection=hold", false, 86400, 0, true,
       "failed eventFrequency hr="},
      {"?omit=event_collection&event_frequency=700", false, 700, 0, true,
       "invalid eventCollection parameter ''"},
      {"?event_log=failure", true, 86400, 0, false, "failed status='failure' hr=0"},
      {"?fault=5", true, 86400, 0, false, "failed status='' hr="},
      {"?status=500", true, 86400, 0, false, "RunWebService failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    // Settings, rows, configuration and manager are all renewed, in that order, so that a case
    // starts as a first run and owes nothing to the one before.
    ForgetState();
    m_database.ExecuteSQL(kDeleteEventsSQL);
    UseStore(c.switches);
    StartManager();
    ASSERT_EQ(SaveUsage(5), S_OK);
    m_manager->SendEventsToServer();
    EXPECT_EQ(Rows().size(), c.rowsKept ? 1u : 0u);
    const StoredState state = ShutdownAndRead();
    EXPECT_EQ(state.interval, c.interval);
    EXPECT_EQ(state.status, c.status);
    EXPECT_EQ(state.lastReport, c.reported ? kStart : 0);
    // m_log runs through all the cases and isn't cleared, so this works only while the expected
    // texts differ from case to case.
    if (c.logged) {
      EXPECT_TRUE(m_log.Contains(c.logged));
    }
  }
}

// The client gives up before the six-second delay ends, and the outcome matches a failed request:
// the row waits for another try and no report time holds that try back.
TEST_F(EventLogManagerTest, AReplySlowerThanTheTimeOutKeepsTheRows) {
  UseStore("?delay=6");
  ASSERT_EQ(SaveUsage(5), S_OK);
  m_manager->SendEventsToServer();
  EXPECT_TRUE(m_log.Contains("CEventLogManager::SendEventsToServer() - RunWebService failed"));
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(ShutdownAndRead().lastReport, 0);
}

TEST_F(EventLogManagerTest, SwitchingLoggingOffThenOnSendsSuspensionAndResumptionTogether) {
  CEventLogSinkAdapter adapter;
  // From here a change of the logging preference reaches the manager through the adapter, with no
  // direct call from the test.
  SetEventLogSink(&adapter);
  ASSERT_EQ(SaveUsage(5), S_OK);

  m_prefs->SetEventLoggingActive(false);
  EXPECT_TRUE(SentCalls().empty());
  // The usage row saved above is gone although nothing was sent: switching off discards the stored
  // events and leaves only the suspension.
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_NE(Rows()[0].find("\"eventType\":\"19\""), std::string::npos);
  EXPECT_NE(Rows()[0].find("\"timestamp\":\"1700000000\""), std::string::npos);
  EXPECT_EQ(SaveUsage(6), S_OK);  // not stored while logging is off
  EXPECT_EQ(Rows().size(), 1u);

  m_clock.Set(kStart + 10);
  // Store and clock move by the same ten seconds, so the offset stays 0. Had only the clock moved,
  // the offset would be -10 and both timestamps would be shifted in the upload.
  UseStore("", "/now=" + std::to_string(kStart + 10));
  m_prefs->SetEventLoggingActive(true);
  m_manager->SendEventsToServer();
  const std::vector<json> calls = SentCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Types(calls[0]), (std::vector<int>{19, 20}));
  EXPECT_EQ(calls[0]["eventList"][1]["timestamp"], kStart + 10);
}

TEST_F(EventLogManagerTest, RowsAreSentInTheTextOrderOfTheirIds) {
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(SaveUsage(i), S_OK);
  // Row ids equal the start times, so 1, 2 and 10 remain. As text "10" sorts before "2", which
  // gives the order 1, 10, 2.
  ASSERT_EQ(m_database.ExecuteSQL("DELETE FROM events WHERE rowid BETWEEN 3 AND 9"), 0);
  m_manager->SendEventsToServer();
  const std::vector<json> calls = SentCalls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<int> starts;
  for (const json& event : calls[0]["eventList"]) starts.push_back(event["startTime"].get<int>());
  EXPECT_EQ(starts, (std::vector<int>{1, 10, 2}));
}

TEST_F(EventLogManagerTest, ServerTimeMovesTheTimeKeysOfTheUpload) {
  // The store is 30 seconds ahead of the fixed clock, so the offset becomes 30. It is applied when
  // the upload text is made: the stamp saved as 1000 goes out as 1030, while the session number
  // stays as it is.
  UseStore("", "/now=" + std::to_string(kStart + 30));
  CUpsellRemovalEvent event;
  event.SetTimestamp(1000);
  event.SetWrappingID(L"w");
  ASSERT_EQ(m_manager->SaveEvent(event), S_OK);
  m_manager->SendEventsToServer();
  EXPECT_EQ(CEvent::timestamp_offset_, 30);
  const std::vector<json> calls = SentCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["eventList"][0]["timestamp"], 1030);
  EXPECT_EQ(calls[0]["eventList"][0]["sessionID"], static_cast<std::uint32_t>(CEvent::session_id_));
}

TEST_F(EventLogManagerTest, ServerTimeFailuresGiveZeroAndSayWhy) {
  const struct {
    std::string segments;
    const char* logged;  // null: no message
  } cases[] = {
      {"/status=500", "Failed to retrieve server time."},
      {"/body=%5B1%5D", "Failed to retrieve server time. Reason: "},
      {"/body=%7B%22now%22%3A%22x%22%7D", "Failed to retrieve server time. Reason: "},
      {"/body=not%20json", "Failed to retrieve server time. Reason: "},
      {"/body=%7B%7D", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segments);
    // The cases share their message, so each needs a capture of its own; with a common one the
    // last case, which expects silence, would find the text of an earlier case.
    test::SystemLogCapture log;
    UseStore("", c.segments);
    EXPECT_EQ(m_manager->GetServerTime(), 0);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    } else {
      EXPECT_FALSE(log.Contains("Failed to retrieve server time"));
    }
  }
  // Nothing is expected to listen on port 1, so the connection is refused; libcurl's code 7 means
  // it couldn't connect.
  UseAddresses(m_store.address() + "/xmlrpc", "http://127.0.0.1:1");
  EXPECT_EQ(m_manager->GetServerTime(), 0);
  EXPECT_TRUE(m_log.Contains("Failed to retrieve server time. Curl code: 7."));
  UseStore("", "/now=123");
  EXPECT_EQ(m_manager->GetServerTime(), 123);
}

TEST_F(EventLogManagerTest, ARowSavedDuringAnUploadSurvivesIt) {
  UseStore("?delay=2");
  ASSERT_EQ(SaveUsage(1), S_OK);
  std::thread upload([this] { m_manager->SendEventsToServer(); });
  // The call has reached the store once its request is logged; the store then
  // holds the reply for two seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The wait has a limit, so a request that never arrives ends in failed expectations and not in a
  // hanging test.
  while (SentCalls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CQXUsageEvent late;
  late.SetStartTime(2);
  // This must not be an ASSERT: returning before join() would destroy a joinable thread, which
  // ends the whole process. The row goes straight to the database because the manager is busy in
  // the other thread.
  EXPECT_EQ(m_database.Save(late), S_OK);
  upload.join();
  ASSERT_EQ(SentCalls().size(), 1u);
  EXPECT_EQ(Types(SentCalls()[0]), (std::vector<int>{16}));
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The clean-up after an upload removes only the rows that were read for it, so the later row is
  // still there to be sent next time.
  EXPECT_NE(rows[0].find("\"startTime\":\"2\""), std::string::npos);
}

// One bad row spoils the whole read: the good row isn't sent either, and both stay. The upload
// still counts as reported, so the next attempt waits for the interval.
TEST_F(EventLogManagerTest, RowsThatCannotBeReadAreSentAsAnEmptyListAndKept) {
  ASSERT_EQ(SaveUsage(1), S_OK);
  ASSERT_EQ(m_database.ExecuteSQL("INSERT INTO events (json) values ('not json')"), 0);
  m_manager->SendEventsToServer();
  const std::vector<json> calls = SentCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0]["eventList"].empty());
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(ShutdownAndRead().lastReport, kStart);
}

// No class exists for type 99, so the event keeps its place in the list but carries no members. It
// counts as sent, and its row is deleted.
TEST_F(EventLogManagerTest, AnUnknownStoredTypeIsSentAsAnEmptyStruct) {
  ASSERT_EQ(m_database.ExecuteSQL("INSERT INTO events (json) values ('{\"eventType\":\"99\"}')"),
            0);
  m_manager->SendEventsToServer();
  const std::vector<json> calls = SentCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["eventList"], json::parse("[{}]"));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(EventLogManagerTest, TheStoredStatusAndIntervalDecideStoringAndSending) {
  // The results tell two refusals apart: status 1 answers S_FALSE, while interval 0 answers S_OK
  // and still stores nothing.
  const struct {
    const char* name;
    unsigned status, interval;
    bool network;
    HRESULT saved;
    std::size_t rows;
    bool sent;
  } cases[] = {
      {"hold stores and does not send", 2, 86400, true, S_OK, 1, false},
      {"disable stores nothing", 1, 86400, true, S_FALSE, 0, false},
      {"interval 0 stores nothing", 0, 0, true, S_OK, 0, false},
      {"no network: stored, not sent", 0, 86400, false, S_OK, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_database.ExecuteSQL(kDeleteEventsSQL);
    ForgetState();
    StoreState(c.status, c.interval);
    StartManager();
    m_client.connected = c.network;
    // The request log covers the whole test, so each case is judged by the difference and not by
    // the total.
    const std::size_t before = SentCalls().size();
    EXPECT_EQ(SaveUsage(1), c.saved);
    m_manager->SendEventsToServer();
    EXPECT_EQ(Rows().size(), c.rows);
    EXPECT_EQ(SentCalls().size() - before, c.sent ? 1u : 0u);
  }
  // The suspension is stored even in status disable.
  m_client.connected = true;
  StoreState(1, 86400);
  StartManager();
  m_manager->ReportEventLoggingSuspended();
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(EventLogManagerTest, TheRequestBodyInTheLogMasksTheEmail) {
  auto handle = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
  handle->SetNumericValue(CStringW(L"Dbg_CurlOutput"), 2);
  handle->Release();
  // The preferences are started again so that they take up the new debug level, and the check
  // below makes sure they did.
  StartPreferences();
  ASSERT_EQ(m_prefs->GetCurlDebugLevel(), 2);
  m_manager->SendEventsToServer();
  ASSERT_EQ(SentCalls().size(), 1u);
  // Finding the body in the log comes first; without it, the absence of the address further down
  // would prove nothing.
  EXPECT_TRUE(m_log.Contains("<methodName>qxs.sendEvents</methodName>"));
  EXPECT_TRUE(m_log.Contains("<name>email</name><value><string>***</string>"));
  EXPECT_FALSE(m_log.Contains("user@example.com"));
}

}  // namespace
}  // namespace qor
