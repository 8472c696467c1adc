// The controller's page bridge and page messages with a recording page
// invoker and recording handlers: the checks of a page message, the command
// table, plug-in requests, the reply convention, the exact text of every
// named page message, and the end of start-up.
#include "ui/default_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;
using test::RecordingActor;
using test::RecordingHandler;
using test::RecordingInvoker;
using test::RecordingParsedParamsHandler;
using test::SystemLogCapture;

// Gives each test a new controller wired to a recording invoker, so whatever the controller sends
// to the page can be compared as text in invoker.texts.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() { controller.set_js_invoker(&invoker); }

  // A recording handler registered under `name`.
  std::shared_ptr<RecordingHandler> Register(const std::string& name, bool result = true) {
    // The handler is shared between the controller and the test, so the test can still read its
    // recorded calls, or set its effect, after registration. The result given here is what the
    // handler will report for its action.
    auto handler = std::make_shared<RecordingHandler>(&controller, result);
    controller.RegisterHandler(name, handler);
    return handler;
  }

  // Members are destroyed in reverse order: the controller goes first, while the invoker it points
  // to still exists, and the task manager reset goes last. Moving the controller above either of
  // them would break that.
  testing::ScopedSingletonReset<TaskManager> resetTaskManager;
  RecordingInvoker invoker;
  DefaultController controller;
};

// Page messages --------------------------------------------------------------------------

TEST_F(ControllerTest, PageMessagesAreCheckedBeforeTheHandlerRuns) {
  struct Case {
    const char* text;
    bool result;
    const char* logLine;  // null: none
    bool handlerCalled;
  };
  // The action is checked before the params. A message without an action, or an array such as
  // [1,2], is therefore reported as lacking the action, and the params line appears only once a
  // string action was found. Params must be an object: a list or a string counts as missing.
  const Case cases[] = {
      {R"({"action":"startup","params":{"a":1}})", true, nullptr, true},
      {R"({"params":{}})", false, "Failed to find action in JSON.", false},
      {R"({"action":5,"params":{}})", false, "Failed to find action in JSON.", false},
      {R"({"action":"startup"})", false, "Failed to find params in JSON.", false},
      {R"({"action":"startup","params":[1]})", false, "Failed to find params in JSON.", false},
      {R"({"action":"startup","params":"x"})", false, "Failed to find params in JSON.", false},
      {R"([1,2])", false, "Failed to find action in JSON.", false},
      // Names are compared exactly: no handler, no log line, nothing sent.
      {R"({"action":"Startup","params":{}})", false, nullptr, false},
  };
  // Each case gets its own controller and handler, so the call count starts at zero. The invoker
  // is shared and not cleared, because it has to stay empty through all the cases: a rejected
  // message is logged but not answered to the page.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DefaultController local;
    local.set_js_invoker(&invoker);
    auto handler = std::make_shared<RecordingHandler>(&local);
    local.RegisterHandler(kStartupAction, handler);
    json message = json::parse(c.text);
    SystemLogCapture log;
    EXPECT_EQ(local.JavaScriptToNative(message), c.result);
    EXPECT_EQ(handler->calls.size(), c.handlerCalled ? 1u : 0u);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.Contains(c.logLine));
    } else {
      // This looks for the common start of both log lines, so neither check may have complained.
      // That covers the accepted message as well as the one whose action merely has no handler.
      EXPECT_FALSE(log.Contains("Failed to find"));
    }
    EXPECT_TRUE(invoker.texts.empty());
  }
}

// The effect alters the params it is given, yet the caller's message keeps its old text, so a
// handler may edit its params freely. The recorded call lacks the change too, since the recording
// handler notes the params before it runs the effect.
TEST_F(ControllerTest, TheHandlerGetsACopyOfTheParams) {
  auto handler = Register("playGame");
  handler->effect = [](json& params) { params["changed"] = true; };
  json message = {{"action", "playGame"}, {"params", {{"wrappingID", "F1"}}}};
  EXPECT_TRUE(controller.JavaScriptToNative(message));
  ASSERT_EQ(handler->calls.size(), 1u);
  EXPECT_EQ(handler->calls[0].dump(), R"({"wrappingID":"F1"})");
  EXPECT_EQ(message.dump(), R"({"action":"playGame","params":{"wrappingID":"F1"}})");
}

// A false result has two sources that the caller can't tell apart: a handler that ran and returned
// false, and a name without a handler.
TEST_F(ControllerTest, TheHandlersResultIsPassedBack) {
  Register("logout", false);
  json params = json::object();
  EXPECT_FALSE(controller.HandleJSONAction("logout", params));
  EXPECT_FALSE(controller.HandleJSONAction("unknown", params));
}

// The key exists but holds the number 7, so at() succeeds and get<std::string>() throws a JSON
// type error. The controller must catch it, log the action's name and return false. The logout
// that follows shows that the controller still works after the exception.
TEST_F(ControllerTest, AHandlerThatThrowsFailsItsActionOnly) {
  auto failing = Register("playGame");
  failing->effect = [](json& params) { (void)params.at("wrappingID").get<std::string>(); };
  auto next = Register("logout");
  json message = json::parse(R"({"action":"playGame","params":{"wrappingID":7}})");
  SystemLogCapture log;
  EXPECT_FALSE(controller.JavaScriptToNative(message));
  EXPECT_TRUE(log.Contains("HandleJSONAction playGame"));
  json logout = json::parse(R"({"action":"logout","params":{}})");
  EXPECT_TRUE(controller.JavaScriptToNative(logout));
  EXPECT_EQ(next->calls.size(), 1u);
}

// Registering a taken name changes nothing and raises no error: the first handler gets the call,
// and the second is never reached.
TEST_F(ControllerTest, ASecondRegistrationOfANameKeepsTheFirst) {
  auto first = Register("openUrl");
  auto second = Register("openUrl");
  json params = json::object();
  EXPECT_TRUE(controller.HandleJSONAction("openUrl", params));
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_TRUE(second->calls.empty());
}

// The handler is held by shared ownership, so one object can serve several names. Both calls land
// in the same record, which is why the count is 2.
TEST_F(ControllerTest, OneHandlerMayStandUnderTwoNames) {
  auto shared = std::make_shared<RecordingHandler>(&controller);
  controller.RegisterHandler(kOpenUrlAction, shared);
  controller.RegisterHandler(kAction_ExternalLink, shared);
  json params = json::object();
  EXPECT_TRUE(controller.HandleJSONAction("openUrl", params));
  EXPECT_TRUE(controller.HandleJSONAction("ExternalLink", params));
  EXPECT_EQ(shared->calls.size(), 2u);
}

// Plug-in requests -----------------------------------------------------------------------

TEST_F(ControllerTest, APluginRequestRunsWithThePluginsName) {
  // The plug-in claims to be "Fake" in its own params, but the name passed by the caller replaces
  // that value before the handler sees it. Handlers can therefore rely on pluginName, whatever the
  // plug-in wrote, while the other params pass through unchanged.
  auto handler = Register("LogMessage");
  EXPECT_TRUE(controller.PluginCallback("Real", "LogMessage", R"({"pluginName":"Fake","x":1})"));
  ASSERT_EQ(handler->calls.size(), 1u);
  EXPECT_EQ(handler->calls[0].dump(), R"({"pluginName":"Real","x":1})");
}

TEST_F(ControllerTest, PluginParamsThatAreNoObjectAreRefused) {
  auto handler = Register("LogMessage");
  // These 300 nested arrays are well-formed JSON, and deepObject wraps them in an object. Depth is
  // thus the only reason left to refuse that text: it passes both the syntax check and the object
  // check.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string deepObject = "{\"a\":" + deep + "}";
  for (const std::string& text : {std::string("{not json"), std::string("[1,2]"),
                                  std::string("\"text\""), std::string(""), deepObject}) {
    // Only the first 20 characters go into the trace, as the deep text is over 600 characters
    // long.
    SCOPED_TRACE(text.substr(0, 20));
    SystemLogCapture log;
    EXPECT_FALSE(controller.PluginCallback("P", "LogMessage", text));
    EXPECT_TRUE(log.Contains("Failed to parse params in JSON."));
  }
  EXPECT_TRUE(handler->calls.empty());
}

// Page-bound messages --------------------------------------------------------------------

TEST_F(ControllerTest, WithoutAnInvokerMessagesAreDroppedAndReportedAsSent) {
  // Without an invoker the send still returns S_OK, so callers can't use the result to learn
  // whether the page got the message. Nothing is queued either: of the two CloseOverlay calls,
  // only the one made after the invoker was set arrives.
  DefaultController local;
  EXPECT_EQ(local.NativeToJavaScript(json{{"action", "x"}, {"params", json::object()}}), S_OK);
  local.CloseOverlay();
  local.set_js_invoker(&invoker);
  local.CloseOverlay();
  EXPECT_EQ(invoker.texts, std::vector<std::string>{R"({"action":"close_overlay","params":{}})"});
}

TEST_F(ControllerTest, RepliesAreWrappedForANonEmptyCallbackId) {
  struct Case {
    const char* request;
    const char* sent;
  };
  // Only a non-empty string counts as a callback id. A missing id, an empty one and the number 5
  // all give the plain reply. With "abc" the whole reply moves into the params of a js_callback
  // message, and the id is repeated in the inner params beside the error code.
  const Case cases[] = {
      {R"({})", R"({"action":"versioned_dbResponse","params":{"errorCode":0,"value":"v"}})"},
      {R"({"callback_id":""})",
       R"({"action":"versioned_dbResponse","params":{"errorCode":0,"value":"v"}})"},
      {R"({"callback_id":5})",
       R"({"action":"versioned_dbResponse","params":{"errorCode":0,"value":"v"}})"},
      {R"({"callback_id":"abc"})",
       R"({"action":"js_callback","params":{"action":"versioned_dbResponse","params":)"
       R"({"callback_id":"abc","errorCode":0,"value":"v"}}})"},
  };
  auto handler = Register("versioned_db");
  // The handler is captured by reference on purpose: the effect is stored in the handler itself,
  // so a captured shared_ptr copy would make it own itself and never be freed. The reference holds
  // because the effect runs only within this test.
  handler->effect = [&handler](json& params) {
    handler->SendReply(params, "versioned_dbResponse", {{"value", "v"}}, kHandlerErrorNone);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    invoker.texts.clear();
    json message = {{"action", "versioned_db"}, {"params", json::parse(c.request)}};
    EXPECT_TRUE(controller.JavaScriptToNative(message));
    EXPECT_EQ(invoker.texts, std::vector<std::string>{c.sent});
  }
}

// A null payload is accepted and yields params with just the error code. The always-wrapped form
// uses the js_callback envelope even though the request has no callback id, and then the inner
// params carry no callback_id.
TEST(HandlerReplyTest, CodesAndTheAlwaysWrappedForm) {
  EXPECT_EQ(BuildHandlerReply(json::object(), "r", nullptr, kHandlerErrorGeneric).dump(),
            R"({"action":"r","params":{"errorCode":1500}})");
  EXPECT_EQ(BuildHandlerReply(json::object(), "r", json::object(), kHandlerErrorMissingParameter,
                              ReplyForm::kAlwaysWrapped)
                .dump(),
            R"({"action":"js_callback","params":{"action":"r","params":{"errorCode":1502}}})");
}

// Named page messages --------------------------------------------------------------------

TEST_F(ControllerTest, EveryNamedMessageHasItsExactText) {
  // An entry lists every text its call sends, in order. An empty list means that the call must
  // send nothing, as for InitiateUIMinimize.
  struct Case {
    const char* name;
    std::function<void(DefaultController&)> call;
    std::vector<std::string> sent;
  };
  // Whole texts can be compared because the JSON library writes object keys in sorted order,
  // whatever order the code set them in: "gameCount" comes before "overlayID", and "errorCode"
  // before "state". A game state of -1 means that no state is sent, so the key is left out rather
  // than written as -1. The two "seam" entries pass a wide string and a signed count, and must
  // give texts of the same shape as the narrow string and the unsigned count above.
  const std::vector<Case> cases = {
      {"CloseOverlay",
       [](auto& c) { c.CloseOverlay(); },
       {R"({"action":"close_overlay","params":{}})"}},
      {"ShowFindingGamesOverlay",
       [](auto& c) { c.ShowFindingGamesOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"finding_games"}})"}},
      {"ShowFoundGamesOverlay",
       [](auto& c) { c.ShowFoundGamesOverlay(3u); },
       {R"({"action":"show_overlay","params":{"gameCount":3,"overlayID":"found_games"}})"}},
      {"SetGameErrorCode -1",
       [](auto& c) { c.SetGameErrorCode("F1", 910, GameState(-1)); },
       {R"({"action":"update_game_data","params":{"gameState":{"errorCode":910},"wrappingID":"F1"}})"}},
      {"SetGameErrorCode 5",
       [](auto& c) { c.SetGameErrorCode("F1", 801, GAME_STATE_INSTALLED); },
       {R"({"action":"update_game_data","params":{"gameState":{"errorCode":801,"state":5},)"
        R"("wrappingID":"F1"}})"}},
      {"SetGameErrorCodeWithReplace",
       [](auto& c) {
         // The replacement text is sent as a list with one element, and the state is written as
         // its number, here 7.
         c.SetGameErrorCodeWithReplace("F1", 768, "/media/x", GAME_STATE_DOWNLOAD_FAILED);
       },
       {R"({"action":"update_game_data","params":{"gameState":{"errorCode":768,"replace":["/media/x"],)"
        R"("state":7},"wrappingID":"F1"}})"}},
      {"SetGameErrorCodeWithReplace -1",
       [](auto& c) { c.SetGameErrorCodeWithReplace("F1", 768, "d", GameState(-1)); },
       {R"({"action":"update_game_data","params":{"gameState":{"errorCode":768,"replace":["d"]},)"
        R"("wrappingID":"F1"}})"}},
      {"ShowErrorOverlay empty",
       [](auto& c) { c.ShowErrorOverlay(""); },
       {R"({"action":"show_overlay","params":{"overlayID":"error"}})"}},
      {"ShowErrorOverlay game",
       [](auto& c) { c.ShowErrorOverlay("F1"); },
       {R"({"action":"show_overlay","params":{"overlayID":"error","wrappingID":"F1"}})"}},
      {"ShowBadInstallPathErrorOverlay",
       [](auto& c) { c.ShowBadInstallPathErrorOverlay("/games"); },
       {R"({"action":"set_global_error_code","params":{"errorCode":912}})",
        R"({"action":"show_overlay","params":{"overlayID":"error","replace":["/games"]}})"}},
      {"SetGlobalErrorCode",
       [](auto& c) { c.SetGlobalErrorCode(1); },
       {R"({"action":"set_global_error_code","params":{"errorCode":1}})"}},
      {"SetGameUpdate",
       [](auto& c) {
         // A braced list whose elements are all pairs starting with a string becomes a JSON
         // object, so this is {"id":"F1","size":2} and not a list of lists.
         c.SetGameUpdate("F1", json{{"id", "F1"}, {"size", 2}});
       },
       {R"({"action":"set_game_updates","params":{"id":"F1","size":2}})"}},
      {"SetGameUpdates empty",
       [](auto& c) { c.SetGameUpdates(json::array()); },
       {R"({"action":"set_game_updates","params":[]})"}},
      {"SetGameUpdates",
       [](auto& c) {
         // json::array makes the outer value a list explicitly. With bare braces the library would
         // choose between list and object from the contents.
         c.SetGameUpdates(json::array({json{{"id", "F1"}}}));
       },
       {R"({"action":"set_game_updates","params":[{"id":"F1"}]})"}},
      {"SetGameUpdateAvailable",
       [](auto& c) { c.SetGameUpdateAvailable(2); },
       {R"({"action":"set_options","params":{"gameUpdatesAvailable":2,"gameUpdatesError":0}})"}},
      {"SetGameUpdateError",
       [](auto& c) { c.SetGameUpdateError(7); },
       {R"({"action":"set_options","params":{"gameUpdatesAvailable":"error","gameUpdatesError":7}})"}},
      {"SetQXUpdateAvailable",
       [](auto& c) { c.SetQXUpdateAvailable(kAppliedJSONValue); },
       {R"({"action":"set_options","params":{"qxUpdateAvailable":"applied","qxUpdateError":0}})"}},
      {"SetQXUpdateError",
       [](auto& c) { c.SetQXUpdateError(762); },
       {R"({"action":"set_options","params":{"qxUpdateAvailable":"error","qxUpdateError":762}})"}},
      {"ShowBuyOverlay",
       [](auto& c) { c.ShowBuyOverlay("F2"); },
       {R"({"action":"show_overlay","params":{"overlayID":"buy","wrappingID":"F2"}})"}},
      {"ShowQXUpdateRequiredOverlay",
       [](auto& c) { c.ShowQXUpdateRequiredOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"qx_update_required"}})"}},
      {"ShowExitOverlay",
       [](auto& c) { c.ShowExitOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"qx_exit"}})"}},
      {"InitiateUIShutdown",
       [](auto& c) { c.InitiateUIShutdown(); },
       {R"({"action":"clientShutdownInitiation","params":{}})"}},
      {"InitiateUIMinimize", [](auto& c) { c.InitiateUIMinimize(); }, {}},
      {"ShowStartOverlay",
       [](auto& c) { c.ShowStartOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"qx_start"}})"}},
      {"ShowWizardOverlay",
       [](auto& c) { c.ShowWizardOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"wizard"}})"}},
      {"ShowWizardCancelOverlay",
       [](auto& c) { c.ShowWizardCancelOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"wizard_cancel"}})"}},
      {"ShowUninstallingOverlay",
       [](auto& c) { c.ShowUninstallingOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"uninstalling"}})"}},
      {"ShowPurchasingOverlay",
       [](auto& c) { c.ShowPurchasingOverlay(); },
       {R"({"action":"show_overlay","params":{"overlayID":"purchasing"}})"}},
      {"ShowOptionsOverlay",
       [](auto& c) { c.ShowOptionsOverlay(kOptionsTabIDAbout); },
       {R"({"action":"show_overlay","params":{"overlayID":"options","overlayTab":"about"}})"}},
      {"SetIsFTCUserData",
       [](auto& c) { c.SetIsFTCUserData(true); },
       {R"({"action":"update_user_data","params":{"isFTC":true}})"}},
      {"SetRecentlyPlayedGame",
       [](auto& c) { c.SetRecentlyPlayedGame("F3"); },
       {R"({"action":"set_recently_played_game","params":{"wrappingID":"F3"}})"}},
      {"seam ShowErrorOverlay",
       [](auto& c) { c.ShowErrorOverlay(CStringW(L"F4")); },
       {R"({"action":"show_overlay","params":{"overlayID":"error","wrappingID":"F4"}})"}},
      {"seam ShowFoundGamesOverlay",
       [](auto& c) { c.ShowFoundGamesOverlay(2); },
       {R"({"action":"show_overlay","params":{"gameCount":2,"overlayID":"found_games"}})"}},
  };
  // All entries run on the same controller, so the texts are cleared before each call. Otherwise
  // an entry would also see what the earlier ones had sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    invoker.texts.clear();
    c.call(controller);
    EXPECT_EQ(invoker.texts, c.sent);
  }
}

// Both calls only fill the out parameter and leave the sending to the caller. The command is
// stored whole under "callback". The same variable is used twice to show that the second call
// replaces its old content: the errorCode 203 is gone from the login overlay text.
TEST_F(ControllerTest, LoginMessagesAreBuiltAndNotSent) {
  const json command = {{"action", "purchase"}, {"params", {{"wrappingID", "F1"}}}};
  json out;
  controller.GetLoginWithErrorJSON(out, command, 203);
  EXPECT_EQ(out.dump(), R"({"action":"set_login_error_code","params":{"callback":{"action":)"
                        R"("purchase","params":{"wrappingID":"F1"}},"errorCode":203}})");
  controller.GetLoginJSON(out, command);
  EXPECT_EQ(out.dump(), R"({"action":"show_overlay","params":{"callback":{"action":"purchase",)"
                        R"("params":{"wrappingID":"F1"}},"overlayID":"login"}})");
  EXPECT_TRUE(invoker.texts.empty());
}

TEST_F(ControllerTest, SelfUpdateResultsBecomePageValues) {
  // This prefix ends inside an open string value. Each use completes it, so adding
  // R"(no","qxUpdateError":0}})" gives the value "no" with error 0.
  const std::string available = R"({"action":"set_options","params":{"qxUpdateAvailable":")";
  const auto error = [](int code) {
    return R"({"action":"set_options","params":{"qxUpdateAvailable":"error","qxUpdateError":)" +
           std::to_string(code) + "}}";
  };
  // The table starts at result -1, so a result's text is at index result + 1: result 8 reads
  // cases[9], which is "yes", and result 11 reads cases[12], which is "applied". A new result must
  // be inserted at its place, and the loop's upper bound moved with it.
  const std::string cases[] = {
      error(2),                                  // -1
      available + R"(no","qxUpdateError":0}})",  // 0
      error(299),
      error(299),
      error(2),
      error(762),
      error(768),
      error(762),
      error(911),
      available + R"(yes","qxUpdateError":0}})",  // 8
      available + R"(yes","qxUpdateError":0}})",  // 9
      error(1),
      available + R"(applied","qxUpdateError":0}})",  // 11
      error(911),                                     // 12
      error(2),                                       // 13
  };
  for (int result = -1; result <= 13; ++result) {
    SCOPED_TRACE(result);
    invoker.texts.clear();
    SystemLogCapture log;
    controller.SetQXUpdateState(static_cast<eAutoUpdateResult>(result));
    EXPECT_EQ(invoker.texts, std::vector<std::string>{cases[result + 1]});
    const std::string line =
        "SetQXUpdateState:  Unknown AutoUpdateResult: " + std::to_string(result);
    // The values -1 and 13 lie just outside the known results. They are logged as unknown and
    // shown as error 2. Result 3 shows error 2 as well, but as a known result it must not be
    // logged.
    EXPECT_EQ(log.Contains(line), result == -1 || result == 13);
  }
}

// The getter returns a C string, so STREQ is needed to compare the characters and not the
// pointers. Before any path is set it gives an empty string, not null.
TEST_F(ControllerTest, TheCookieJarPathIsEmptyUntilSet) {
  EXPECT_STREQ(controller.GetPathToCookieJar(), L"");
  std::wstring path = L"/tmp/jar";
  controller.SetPathToCookieJar(path);
  EXPECT_STREQ(controller.GetPathToCookieJar(), L"/tmp/jar");
}

TEST_F(ControllerTest, InitRegistersTheCatalogueOverlaysUntilTheControllerGoes) {
  {
    // Init makes this controller the process-wide overlay service. The block ends its life right
    // after Shutdown, and the check behind it makes sure that no pointer to the dead controller
    // stays registered.
    DefaultController local;
    local.Init();
    EXPECT_EQ(GetControllerOverlayServices(), &local);
    EXPECT_TRUE(local.GetTaskManager().GetId() == TaskManager::kReceiverName);
    local.Shutdown();
  }
  EXPECT_EQ(GetControllerOverlayServices(), nullptr);
}

// End of start-up ------------------------------------------------------------------------

std::unique_ptr<CClientParsedParams> StubParams(const wchar_t* marker) {
  // The message must be initialised before a parameter can be set. The marker tells messages apart
  // later, when the recording handler lists the markers it was given. The caller owns the message.
  auto message = std::make_unique<CClientParsedParams>();
  EXPECT_EQ(message->Init(), S_OK);
  EXPECT_EQ(message->SetParam(L"marker", marker), S_OK);
  return message;
}

TEST_F(ControllerTest, OnlyTheLastStubParamsAreHandledAtTheEndOfStartUp) {
  RecordingParsedParamsHandler handler;
  controller.set_message_handler(&handler);
  {
    // Each message is destroyed at the end of its block, well before PostStartup. There is a
    // single place for a pending message, so the second replaces the first, which is never
    // handled.
    auto first = StubParams(L"first");
    controller.SetPendingParsedParamsMessage(first.get());
  }
  {
    auto second = StubParams(L"second");
    controller.SetPendingParsedParamsMessage(second.get());
  }  // the controller keeps its own copy
  EXPECT_FALSE(controller.is_startup_finished());
  controller.PostStartup();
  EXPECT_EQ(handler.markers, std::vector<std::string>{"second"});
  EXPECT_TRUE(controller.is_startup_finished());
  // A second end of start-up finds nothing pending, so the markers stay as they were.
  controller.PostStartup();
  EXPECT_EQ(handler.markers, std::vector<std::string>{"second"});
  EXPECT_TRUE(invoker.texts.empty());
}

TEST_F(ControllerTest, ActorsRunOnceInOrderAtTheEndOfStartUp) {
  // The controller takes over the actors and deletes them, which the "~" entries show. The journal
  // is a local and dies before the fixture's controller, so the actors have to be gone by the end
  // of the test.
  std::vector<std::string> journal;
  controller.AddActor(new RecordingActor(journal, "a", [&] {
    controller.AddActor(new RecordingActor(journal, "c"));
    controller.PostStartup();  // a nested end of start-up runs only what is new
  }));
  controller.AddActor(new RecordingActor(journal, "b"));
  controller.PostStartup();
  // The outer call takes a and b as one batch. While a runs, it adds c, and the nested call runs
  // and deletes c alone, as a and b are no longer in the controller's list. Then b runs, and the
  // batch is deleted in order only after its last actor has run.
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "c", "~c", "b", "~a", "~b"}));
  controller.PostStartup();
  EXPECT_EQ(journal.size(), 6u);
}

// Here a adds b without a nested call. The journal shows that a's batch is finished and deleted
// first, and that PostStartup then looks again and runs b as a new batch. It goes on until no
// actor is left.
TEST_F(ControllerTest, AnActorAddedByAnActorRunsInTheSameEnd) {
  std::vector<std::string> journal;
  controller.AddActor(new RecordingActor(
      journal, "a", [&] { controller.AddActor(new RecordingActor(journal, "b")); }));
  controller.PostStartup();
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "~a", "b", "~b"}));
}

TEST_F(ControllerTest, WithoutAMessageHandlerTheStubParamsStayKept) {
  // With no handler set, PostStartup logs the fact and keeps the message instead of dropping it.
  // Once a handler is there, the next PostStartup delivers it.
  auto message = StubParams(L"kept");
  controller.SetPendingParsedParamsMessage(message.get());
  {
    SystemLogCapture log;
    controller.PostStartup();
    EXPECT_TRUE(log.Contains("no message handler"));
  }
  RecordingParsedParamsHandler handler;
  controller.set_message_handler(&handler);
  controller.PostStartup();
  EXPECT_EQ(handler.markers, std::vector<std::string>{"kept"});
}

TEST_F(ControllerTest, AHandlerOfStubParamsMayStartUpAgain) {
  RecordingParsedParamsHandler handler;
  // The handler calls PostStartup again while its message is being handled. The controller must
  // therefore take the message out of its pending place before calling the handler. If it cleared
  // it only afterwards, the nested call would deliver the same message again, without end.
  handler.effect = [&] { controller.PostStartup(); };
  controller.set_message_handler(&handler);
  auto message = StubParams(L"once");
  controller.SetPendingParsedParamsMessage(message.get());
  controller.PostStartup();
  EXPECT_EQ(handler.markers, std::vector<std::string>{"once"});
}

}  // namespace
}  // namespace qor
