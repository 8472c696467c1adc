// The page's shutdown, wizard, billboard and error-confirmation actions
// through the controller's command table, with the real timers, a client
// whose termination is recorded, and the real preference stores.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/client.h"
#include "core/sound_manager.h"
#include "core/timed_callback.h"
#include "handlers/page_actions_fixture.h"
#include "platform/main_loop.h"
#include "storage/preferences.h"
#include "storage/scoped_data_handle.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The handler the table makes for "startup": it sends one page message, so
// that its place among the page's messages shows when it ran.
test::RecordingHandler* g_startup = nullptr;
// The command table calls this maker in place of the program's one. The table shares ownership of
// the handler, while g_startup is a bare pointer for the test to look at, so it may be used only
// while the controller still keeps the handler.
std::shared_ptr<Handler> MakeStartup(DefaultController* controller) {
  auto handler = std::make_shared<test::RecordingHandler>(controller);
  handler->effect = [controller](json&) {
    controller->NativeToJavaScript(json{{"action", "startup_ran"}, {"params", json::object()}});
  };
  g_startup = handler.get();
  return handler;
}

// Adds a timer manager, a client and a changed command table to the page fixture. A test runs an
// action, serves the main loop where an end is due, then reads the termination count, the page
// messages and the stores.
class LifecycleTest : public test::PageActionsTest {
 protected:
  void SetUp() override {
    PageActionsTest::SetUp();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    testing::SingletonTestAccess<CClient>::Register(&m_client);
    // The end is counted and timed here, so a test can tell one end from two and measure the delay
    // before it.
    m_client.SetTerminationHandler([this] {
      ++m_terminations;
      m_terminatedAt = std::chrono::steady_clock::now();
    });
    // The program's table is copied row by row and only the maker of "startup" is swapped, so the
    // other actions still run their real handlers.
    for (const CommandTableRow& row : CommandTable()) {
      m_rows.push_back(row);
      if (std::string(row.action) == "startup") m_rows.back().make = &MakeStartup;
    }
    RegisterCommandTable(m_controller, m_rows);
  }
  // Timers stop first, so that no pending end can reach the client while it is taken down. The
  // base class goes last, as it was set up first.
  void TearDown() override {
    m_timers.Shutdown();
    testing::SingletonTestAccess<CClient>::Reset();
    testing::SingletonTestAccess<CTimedCallbackManager>::Reset();
    g_startup = nullptr;
    PageActionsTest::TearDown();
  }

  // The params come by value because the controller takes a modifiable object; this lets callers
  // pass temporaries and the const cases of a table. The result is true even for the malformed
  // params tried below, so it does not show that anything was stored.
  bool Run(const char* action, json params) {
    return m_controller.HandleJSONAction(action, params);
  }

  // Runs the main loop until the client's end ran or `limit` passed.
  bool WaitForEnd(std::chrono::milliseconds limit) {
    // The condition looks at the total count, so an end from an earlier run satisfies it at once.
    // A loop over cases must set m_terminations back to 0 first.
    return platform::RunMainLoopUntil([this] { return m_terminations > 0; }, limit);
  }

  CTimedCallbackManager m_timers;
  CClient m_client;
  std::vector<CommandTableRow> m_rows;
  int m_terminations = 0;
  // Holds a real time only once m_terminations is above 0.
  std::chrono::steady_clock::time_point m_terminatedAt;
};

TEST_F(LifecycleTest, ConfirmationEndsTheApplicationAfterAboutOneSecond) {
  // The clock is read before the action runs, so the measured span cannot come out shorter than
  // the timer's own delay.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Run("clientShutdownConfirmation", json::object()));
  // Still zero when the action returns: the end comes from a timer served by the main loop, not
  // from the handler itself.
  EXPECT_EQ(m_terminations, 0);
  ASSERT_TRUE(WaitForEnd(10s));
  EXPECT_EQ(m_terminations, 1);
  // The limit of 900 ms leaves some slack below one second. The 10 s above only bounds the wait
  // and says nothing about how late the end may be.
  EXPECT_GE(m_terminatedAt - start, 900ms);
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(LifecycleTest, CancellationCallsOffTheEndAndAConfirmationAfterItStillEnds) {
  EXPECT_TRUE(Run("clientShutdownConfirmation", json::object()));
  EXPECT_TRUE(Run("clientShutdownCancellation", json::object()));
  // The wait is longer than the delay of about one second, so an end that was still armed would
  // have shown up within it.
  EXPECT_FALSE(WaitForEnd(1500ms));
  EXPECT_EQ(m_terminations, 0);

  EXPECT_TRUE(Run("clientShutdownConfirmation", json::object()));
  ASSERT_TRUE(WaitForEnd(10s));
  // A count of exactly one shows that the cancelled end did not run later beside the new one.
  EXPECT_EQ(m_terminations, 1);
}

TEST_F(LifecycleTest, WizardCancelEndsTheApplicationWithoutAShutdownRequest) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Run("wizardCancel", json::object()));
  ASSERT_TRUE(WaitForEnd(10s));
  EXPECT_GE(m_terminatedAt - start, 900ms);
  EXPECT_FALSE(CSoundManager::IsSoundEnabled());
}

TEST_F(LifecycleTest, WizardFinishStoresTheAnswersAndRunsStartUpBeforeReturning) {
  CPreferences& prefs = *CPreferences::GetInstance();
  // Read before the action changes it, since the old folder is looked for in the path history
  // afterwards.
  const CStringW previous = prefs.GetGameInstallPath();
  // Guards the later check: the flag starts false, so finding it true means that the wizard's
  // finish set it.
  ASSERT_FALSE(prefs.GetPastFirstRun());
  const std::string folder = (test::TestHome() / "wizard-games").string();
  // The first entry of the history becomes the install folder; "/other" is not chosen.
  EXPECT_TRUE(Run("wizardFinish", json{{"email", "a@example.com"},
                                       {"getDeals", true},
                                       {"gameInstallPathHistory", {folder, "/other"}}}));
  // The start-up's page message came before the handler returned.
  ASSERT_NE(g_startup, nullptr);
  EXPECT_EQ(g_startup->calls.size(), 1u);
  EXPECT_EQ(Actions(), (std::vector<std::string>{"startup_ran"}));

  {
    ScopedDataHandle client(ePersistentDataType_ClientData);
    ASSERT_TRUE(client);
    CStringW account;
    ASSERT_TRUE(client->GetStringValue(CStringW(L"Account"), account, false));
    EXPECT_EQ(CStringA(account).GetString(), std::string("a@example.com"));
  }
  // The answer is stored inverted: getDeals true gives an opt-out of false.
  EXPECT_FALSE(prefs.GetEmailOptOut());
  EXPECT_EQ(CStringA(prefs.GetGameInstallPath()).GetString(), folder);
  EXPECT_TRUE(prefs.GetGameInstallPathHistory().contains(previous));
  EXPECT_TRUE(prefs.GetPastFirstRun());

  // The stores are files: a fresh preferences object reads the same.
  CPreferences& again = StartPreferences();
  EXPECT_FALSE(again.GetEmailOptOut());
  EXPECT_EQ(CStringA(again.GetGameInstallPath()).GetString(), folder);
  EXPECT_TRUE(again.GetPastFirstRun());

  // A lone getDeals is accepted too. The result is read through GetInstance because
  // StartPreferences has replaced the object that `prefs` was taken from.
  EXPECT_TRUE(Run("wizardFinish", json{{"getDeals", false}}));
  EXPECT_TRUE(CPreferences::GetInstance()->GetEmailOptOut());
}

TEST_F(LifecycleTest, WizardFinishWithAMissingOrMistypedMemberStoresNothingForIt) {
  // Each flag says whether that one answer must reach its store; a bad member does not stop the
  // good ones beside it. With an email of 5 and getDeals true, the account stays as it was and the
  // opt-out changes.
  struct Case {
    const char* name;
    json params;
    bool accountStored;
    bool optOutStored;
    bool folderStored;
  };
  const std::string folder = (test::TestHome() / "wizard-games-2").string();
  const Case cases[] = {
      {"no email", json{{"getDeals", true}, {"gameInstallPathHistory", {folder}}}, false, true,
       true},
      {"email a number", json{{"email", 5}, {"getDeals", true}}, false, true, false},
      {"getDeals a text", json{{"email", "b@example.com"}, {"getDeals", "true"}}, true, false,
       false},
      {"no history", json{{"email", "b@example.com"}}, true, false, false},
      {"empty history", json{{"gameInstallPathHistory", json::array()}}, false, false, false},
      {"history of numbers", json{{"gameInstallPathHistory", {1, 2}}}, false, false, false},
      {"history a text", json{{"gameInstallPathHistory", folder}}, false, false, false},
      {"empty object", json::object(), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The known account text is written in its own scope, so that this handle is gone before the
      // handler opens the store.
      ScopedDataHandle client(ePersistentDataType_ClientData);
      ASSERT_TRUE(client);
      client->SetStringValue(CStringW(L"Account"), CStringW(L"before"));
    }
    CPreferences& prefs = StartPreferences();
    // Starts as true, so that a stored getDeals of true is visible as a change to false. Without
    // this, an ignored answer and a stored one could look alike.
    prefs.SetEmailOptOut(true);
    // Taken anew for each case because the folder stored by the first case lasts into the later
    // ones. A further case giving that same folder would show no change.
    const CStringW before = prefs.GetGameInstallPath();
    m_invoker.texts.clear();

    EXPECT_TRUE(Run("wizardFinish", c.params));

    ScopedDataHandle client(ePersistentDataType_ClientData);
    CStringW account;
    client->GetStringValue(CStringW(L"Account"), account, false);
    EXPECT_EQ(CStringA(account).GetString() == std::string("b@example.com"), c.accountStored);
    EXPECT_EQ(!prefs.GetEmailOptOut(), c.optOutStored);
    EXPECT_EQ(prefs.GetGameInstallPath() != before, c.folderStored);
    EXPECT_TRUE(prefs.GetPastFirstRun());
    // Start-up runs once per case, even for an empty object.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"startup_ran"}));
  }
}

TEST_F(LifecycleTest, ABillboardShownTwiceIsRecordedOnce) {
  EXPECT_TRUE(Run("setBillboardShown", json{{"billboardID", "bb1"}}));
  EXPECT_TRUE(Run("setBillboardShown", json{{"billboardID", "bb1"}}));
  // An id that is a number, or no id at all, is accepted as an action but adds no entry.
  EXPECT_TRUE(Run("setBillboardShown", json{{"billboardID", 7}}));
  EXPECT_TRUE(Run("setBillboardShown", json::object()));
  std::vector<json> shown;
  CPreferences::GetInstance()->GetBillboardsShown(shown);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].dump().find("bb1"), std::string::npos);
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(LifecycleTest, ConfirmErrorActsOnlyOnItsTwoCodes) {
  // The expected outcome of one code: an end at once, a delayed end, the error overlay with a
  // logged event, or just a logged event.
  struct Case {
    const char* name;
    json params;
    int terminationsNow;  // ended at once
    bool endsLater;       // the delayed end was armed
    bool errorOverlay;    // global error 2 and the error overlay
    const char* logged;   // a text of the error event, or null
  };
  const Case cases[] = {
      {"903", json{{"errorCode", 903}}, 1, false, false, nullptr},
      {"905", json{{"errorCode", 905}}, 0, true, false, nullptr},
      {"42", json{{"errorCode", 42}}, 0, false, false, "not supported error code 42"},
      {"\"903\"", json{{"errorCode", "903"}}, 0, false, true,
       "[json.exception.type_error.302] type must be an integer, but is "},
      {"903.0", json{{"errorCode", 903.0}}, 0, false, true,
       "[json.exception.type_error.302] type must be an integer, but is "},
      {"missing", json::object(), 0, false, true,
       "[json.exception.out_of_range.403] key 'errorCode' not found"},
  };
  CPreferences::GetInstance()->SetPastFirstRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Count, messages and log capture begin empty for each case, so nothing from the case before
    // can satisfy a check.
    m_terminations = 0;
    m_invoker.texts.clear();
    test::SystemLogCapture log;

    EXPECT_TRUE(Run("confirmError", c.params));

    EXPECT_EQ(m_terminations, c.terminationsNow);
    const std::vector<std::string> actions = Actions();
    const bool exitOverlay = c.terminationsNow > 0 || c.endsLater;
    // Reads as "if an exit is expected, some message was sent". When none is expected both sides
    // are false and it holds; the later checks cover those cases.
    EXPECT_EQ(!actions.empty() && exitOverlay, exitOverlay) << json(actions).dump();
    if (c.errorOverlay) {
      ASSERT_EQ(actions.size(), 2u);
      EXPECT_EQ(Message(0)["params"].value("errorCode", 0), 2);
    }
    if (!exitOverlay && !c.errorOverlay) {
      EXPECT_TRUE(actions.empty());
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(
          log.Contains(std::string("ERROR_MESSAGE::ConfirmErrorHandler::Execute - ") + c.logged));
    }
    // For 903 the count is already 1 and the wait ends at once; for 905 the timer fires within the
    // 1.5 s; the other cases wait the full time without an end.
    EXPECT_EQ(WaitForEnd(1500ms), c.endsLater || c.terminationsNow > 0);
    // The timer is filed under the client as its receiver. Killing it keeps an end left over from
    // this case out of the next one's count.
    m_timers.KillCallbackTimer(kTimerShutdown, m_client);
  }
}

}  // namespace
}  // namespace qor
