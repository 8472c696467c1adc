// Every control of the page and what it sends; requests that wait for an
// answer; the commands sent again after a login.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "loopback_json_server.h"
#include "page_test_fixture.h"
#include "ui/page_vocabulary.h"

namespace qor::test {
namespace {

using nlohmann::json;

// Serves both as the store's sign-in answer and as the expected params of loginComplete and
// updateUserData, so a token changed or lost on its way through the page shows up as a difference.
// The expiry times are strings on purpose: the comparison tells "1900000000" from the number.
const json kTokens = {{"email", "me@example.com"},
                      {"access_token", "a1"},
                      {"access_token_expires_at", "1900000000"},
                      {"refresh_token", "r1"},
                      {"refresh_token_expires_at", "1900000001"}};

// Puts the page in a known state with a local store behind it: signed out, one game in the
// library, and a sent list that starts empty. The tests then act through the page's own controls
// and read what it sends to the native side and what it posts to the store.
class PageServices : public PageFixture {
 protected:
  // The order counts: the server's answers and the URLs come first, then the site and user data,
  // then the library, and the sent list is cleared last so that nothing the page sends during
  // setup is counted by a test.
  void SetUp() override {
    PageFixture::SetUp();
    // A skip in the base SetUp returns from that function only, so this one has to stop by itself
    // before it uses the page.
    if (IsSkipped()) return;
    m_server.Answer("/susi", kTokens.dump());
    // The store's answer supplies the purchaseID "77" that the purchase tests expect in the page's
    // message.
    m_server.Answer("/store", R"({"purchaseID":"77"})");
    // The settings are keyed by site "1", the siteID sent with the user data below. The server's
    // port differs from run to run, so its URLs are built here and not written as constants.
    Send("set_urls", {{"1",
                       {{"store", m_server.Url("/store")},
                        {"susi", m_server.Url("/susi")},
                        {"site", "https://example.com/"},
                        {"streaming", ""},
                        {"extraUrls", ""}}}});
    // The languageId "1" comes back as langID in the expected purchase params.
    Send("set_ecommerce_ids", {{"1", {{"languageId", "1"}, {"platformId", "2"}}}});
    Send("update_user_data", {{"siteID", "1"}, {"isLoggedIn", false}});
    // F1T1L1 in state 5 is the game the library has at the start; tests that need other games send
    // their own library.
    SendLibrary({Row("F1T1L1", "Alpha", 5)});
    Page().ClearSent();
  }
  // Runs a script that acts as the user would; the script's value must be true.
  void Act(const std::string& script) {
    // The script becomes the body of a function that returns true, so it may hold several
    // statements. A missing element makes it throw before the return, and the assertion then
    // prints the script. ASSERT leaves only this helper: the test that called it goes on and fails
    // again at its next wait.
    ASSERT_EQ(Q("(function () {" + script + "; return true; })()"), true) << script;
  }
  // Waits for at least count messages since the last ClearSent. It cannot tell that there are no
  // more than that, which is why tests call Settle and then check the exact size.
  bool WaitForSent(size_t count) {
    return Page().WaitUntil([&] { return Page().Sent().size() >= count; },
                            std::chrono::seconds(10));
  }
  // Needs the login form to be open already, by btn-login or by a message that shows it. It
  // returns right after the click, without waiting for the store's answer; the caller waits for a
  // sent message or for a change of the status text.
  void SignIn() {
    Act("document.getElementById('login-email').value = 'me@example.com';"
        "document.getElementById('login-password').value = 'pw';"
        "document.getElementById('login-submit').click()");
  }

  // As a member it exists before SetUp runs, so its port is known when the URLs are sent to the
  // page. A new fixture is made for each test, so the recorded requests start empty.
  LoopbackJsonServer m_server;
};

// Two names for the same fixture, so that the controls and the replies are separate suites and can
// be filtered apart.
class PageControls : public PageServices {};
class PageReplies : public PageServices {};

// One row of the control table, run as its own test: the setup messages are sent in order, the
// sent list is cleared, the script runs, and the single message that follows must have this action
// and these params.
struct ControlCase {
  const char* action;
  std::vector<json> setup;  // messages sent first
  const char* script;       // what the user does
  json params;              // what is sent ("callback_id" checked apart)
};

// The "ext" tab of the options overlay holds the relay, plugin, add-on, query and key-value
// controls, so rows that click one of them open it first. This and the next constants are copied
// into kControls when it is initialised, so they have to stay above it.
const json kExtras = Msg("show_overlay", {{"overlayID", "options"}, {"overlayTab", "ext"}});
const json kAbout = Msg("show_overlay", {{"overlayID", "options"}, {"overlayTab", "about"}});
// Has one game for each state whose card buttons the rows click: state 0 offers downloadGame, 1
// pauseGameDownload, 3 installGame, and 5 playGame and uninstallGame. The upgrade row also selects
// the state 5 game.
const json kLibrary = Msg(
    "update_game_data",
    {{"drawView", true},
     {"installedGames",
      {{{"wrappingID", "F0T1L1"},
        {"name", "Zero"},
        {"gameState", {{"state", 0}, {"errorCode", 0}}}},
       {{"wrappingID", "F1T1L1"}, {"name", "One"}, {"gameState", {{"state", 1}, {"errorCode", 0}}}},
       {{"wrappingID", "F3T1L1"},
        {"name", "Three"},
        {"gameState", {{"state", 3}, {"errorCode", 0}}}},
       {{"wrappingID", "F5T1L1"},
        {"name", "Five"},
        {"gameState", {{"state", 5}, {"errorCode", 0}}}}}}});
// The plugin's metadata is a string that happens to hold JSON text. The loadPlugin row expects it
// back unchanged as metaDataString, so the page must not parse it and write it out anew.
const json kPlugins = Msg("surveyPluginsResponse",
                          {{"plugins", {{"mac", {{"Chess", "{\"v\":1}"}}}}}, {"errorCode", 0}});

// Clicks the button for an action inside one game's card. The arguments are joined as string
// literals, so they cannot be variables. The text has no semicolon at its end: a script that goes
// on after it must start with one, as the uninstallGame row does. The three macros below do end
// with one and go in front of the click.
#define CARD(id, action)                                                              \
  "document.querySelector('.game[data-wrapping-id=\"" id "\"] [data-action=\"" action \
  "\"]').click()"
#define LOG_LINE "document.getElementById('log-line').value = 'hi';"
// Fills all four add-on fields, whichever button follows. The download row expects the URL among
// its params and the execute row expects it left out. The category "Addons" in both rows is not
// typed here: the page adds it.
#define ADDON                                                               \
  "document.getElementById('addon-url').value = 'http://127.0.0.1:1/pack';" \
  "document.getElementById('addon-folder').value = 'Chess';"                \
  "document.getElementById('addon-file').value = 'chess.zip';"              \
  "document.getElementById('addon-key').value = 'k1';"
// The chosen store becomes the action of the message, while the button clicked afterwards gives
// the "action" inside its params: kv-setkeyvalue with "persistent_db" sends persistent_db with
// setkeyvalue. The value 42 is expected in the getkeyvalue row too.
#define KV(store)                                         \
  "document.getElementById('kv-store').value = '" store   \
  "';"                                                    \
  "document.getElementById('kv-table').value = 'Scores';" \
  "document.getElementById('kv-key').value = 'best';"     \
  "document.getElementById('kv-value').value = '42';"

// Some rows check a choice the page makes, not just a click. installUpdates offers F1T1L1 in state
// 1 and F2T1L1 in state 0, and expects F1T1L1 alone. setOptions puts "/new" in front of "/games"
// and "/old". setBillboardShown starts at ad1 and reports ad2 after one step. purchase and the two
// sign-in rows go through the local server first, so their params come from its answers.
// wizardCancel clicks twice, because a button in the overlay has to confirm it.
const ControlCase kControls[] = {
    {"clientShutdownCancellation",
     {Msg("clientShutdownInitiation", json::object())},
     "document.getElementById('shutdown-cancel').click()",
     json::object()},
    {"clientShutdownConfirmation",
     {Msg("clientShutdownInitiation", json::object())},
     "document.getElementById('shutdown-confirm').click()",
     json::object()},
    {"demoToFullUpgrade",
     {kLibrary},
     "document.querySelector('.game[data-wrapping-id=\"F5T1L1\"]').click();"
     "document.getElementById('btn-upgrade').click()",
     {{"wrappingID", "F5T1L1"}}},
    {"DisplayWait",
     {kExtras},
     LOG_LINE "document.getElementById('relay-DisplayWait').click()",
     {{"message", "hi"}}},
    {"PrepareToStream",
     {kExtras},
     LOG_LINE "document.getElementById('relay-PrepareToStream').click()",
     {{"message", "hi"}}},
    {"Refresh",
     {kExtras},
     LOG_LINE "document.getElementById('relay-Refresh').click()",
     {{"message", "hi"}}},
    {"resume",
     {kExtras},
     LOG_LINE "document.getElementById('relay-resume').click()",
     {{"message", "hi"}}},
    {"purchaseComplete",
     {kExtras},
     LOG_LINE "document.getElementById('relay-purchaseComplete').click()",
     {{"message", "hi"}}},
    {"surveyPlugins",
     {kExtras},
     "document.getElementById('extras-survey').click()",
     json::object()},
    {"loadPlugin",
     {kExtras, kPlugins},
     "document.querySelector('.plugin-load').click()",
     {{"pluginName", "Chess"}, {"metaDataString", "{\"v\":1}"}}},
    {"unloadPlugin",
     {kExtras, kPlugins},
     "document.querySelector('.plugin-unload').click()",
     {{"pluginName", "Chess"}}},
    {"pluginExecute",
     {kExtras, kPlugins},
     "document.querySelector('.plugin-command').value = "
     "'move';document.querySelector('.plugin-run').click()",
     {{"pluginName", "Chess"}, {"action", "move"}, {"params", "{}"}}},
    {"loginComplete",
     {},
     "document.getElementById('btn-login').click();"
     "document.getElementById('login-email').value = 'me@example.com';"
     "document.getElementById('login-password').value = 'pw';"
     "document.getElementById('login-submit').click()",
     kTokens},
    {"Content",
     {kExtras},
     LOG_LINE "document.getElementById('relay-Content').click()",
     {{"data", "hi"}}},
    {"downloadNewGame",
     {Msg("set_deal_list", {{"deals", {{{"wrappingID", "F6T1L1"}, {"name", "Six"}}}}})},
     "document.querySelector('.deal-trial').click()",
     {{"wrappingID", "F6T1L1"}}},
    {"persistenceQuery",
     {kExtras},
     "document.getElementById('query-path').value = '/Machine/Client/Config/GameBasePath';"
     "document.getElementById('query-run').click()",
     {{"path", "/Machine/Client/Config/GameBasePath"}}},
    {"checkWebUpdateRequest",
     {kAbout},
     "document.getElementById('about-web').click()",
     json::object()},
    {"appDataExecute",
     {kExtras},
     ADDON "document.getElementById('addon-execute').click()",
     {{"category", "Addons"},
      {"file_folder", "Chess"},
      {"file_name", "chess.zip"},
      {"appdata_key", "k1"}}},
    {"appDataDownload",
     {kExtras},
     ADDON "document.getElementById('addon-download').click()",
     {{"appdata_url", "http://127.0.0.1:1/pack"},
      {"category", "Addons"},
      {"file_folder", "Chess"},
      {"file_name", "chess.zip"},
      {"appdata_key", "k1"}}},
    {"LogMessage",
     {kExtras},
     LOG_LINE "document.getElementById('relay-LogMessage').click()",
     {{"logString", "hi"}}},
    {"qorLog",
     {kExtras},
     LOG_LINE "document.getElementById('log-write').click()",
     {{"message", "hi"}}},
    {"playGame",
     {kLibrary},
     CARD("F5T1L1", "playGame"),
     {{"wrappingID", "F5T1L1"}, {"bypassScreens", true}}},
    {"downloadGame", {kLibrary}, CARD("F0T1L1", "downloadGame"), {{"wrappingID", "F0T1L1"}}},
    {"pauseGameDownload",
     {kLibrary},
     CARD("F1T1L1", "pauseGameDownload"),
     {{"wrappingID", "F1T1L1"}}},
    {"installGame", {kLibrary}, CARD("F3T1L1", "installGame"), {{"wrappingID", "F3T1L1"}}},
    {"uninstallGame",
     {kLibrary},
     CARD("F5T1L1", "uninstallGame") ";document.getElementById('uninstall-confirm').click()",
     {{"wrappingID", "F5T1L1"}}},
    {"logout",
     {Msg("update_user_data", {{"isLoggedIn", true}, {"email", "me@example.com"}})},
     "document.getElementById('btn-logout').click()",
     json::object()},
    {"purchase",
     {Msg("show_overlay", {{"overlayID", "buy"}, {"wrappingID", "F1T1L1"}})},
     "document.getElementById('buy-submit').click()",
     {{"purchaseID", "77"}, {"siteID", "1"}, {"langID", "1"}}},
    {"tryUpsell",
     {Msg("set_upsells", {{"upsells", {{{"wrappingID", "F8T1L1"}, {"gameName", "Eight"}}}}})},
     "document.querySelector('.upsell-try').click()",
     {{"wrappingID", "F8T1L1"}, {"page", "upsells"}}},
    {"installUpdates",
     {Msg("set_game_updates",
          json::array({{{"wrappingID", "F1T1L1"}, {"state", 1}, {"displayable", true}},
                       {{"wrappingID", "F2T1L1"}, {"state", 0}, {"displayable", true}}}))},
     "document.getElementById('btn-install-updates').click()",
     {{"wrappingIDs", {"F1T1L1"}}}},
    {"setOptions",
     {Msg("set_options", {{"soundEnabled", true},
                          {"quickExit", false},
                          {"showGameVideos", true},
                          {"eventLoggingActive", false},
                          {"autoGameUpdates", true},
                          {"gameInstallPathHistory", {"/games", "/old"}}}),
      Msg("show_overlay", {{"overlayID", "options"}, {"overlayTab", "gen"}})},
     "document.getElementById('option-folder').value = "
     "'/new';document.getElementById('options-save').click()",
     {{"soundEnabled", true},
      {"quickExit", false},
      {"showGameVideos", true},
      {"eventLoggingActive", false},
      {"autoGameUpdates", true},
      {"gameInstallPathHistory", {"/new", "/games", "/old"}}}},
    {"browseForGameInstallationPath",
     {Msg("set_options", {{"gameInstallPathHistory", {"/games"}}}),
      Msg("show_overlay", {{"overlayID", "options"}, {"overlayTab", "dl"}})},
     "document.getElementById('option-browse').click()",
     {{"selectedPath", "/games"}}},
    {"findGames", {}, "document.getElementById('btn-find').click()", json::object()},
    {"checkForQXUpdates",
     {kAbout},
     "document.getElementById('about-check').click()",
     json::object()},
    {"installQXUpdate",
     {kAbout},
     "document.getElementById('about-install').click()",
     json::object()},
    {"cancelQXUpdate", {kAbout}, "document.getElementById('about-cancel').click()", json::object()},
    {"checkForGameUpdates",
     {},
     "document.getElementById('btn-check-updates').click()",
     json::object()},
    {"installToolbar",
     {kExtras},
     "document.getElementById('extras-toolbar').click()",
     json::object()},
    {"wizardFinish",
     {Msg("set_options", {{"gameInstallPathHistory", {"/games", "/old"}}}),
      Msg("show_overlay", {{"overlayID", "wizard"}})},
     "document.getElementById('wizard-email').value = 'me@example.com';"
     "document.getElementById('wizard-deals').checked = true;"
     "document.getElementById('wizard-finish').click()",
     {{"email", "me@example.com"},
      {"getDeals", true},
      {"gameInstallPathHistory", {"/games", "/old"}}}},
    {"wizardCancel",
     {Msg("show_overlay", {{"overlayID", "wizard"}})},
     "document.getElementById('wizard-cancel').click();document.querySelector('#overlay-buttons "
     "button').click()",
     json::object()},
    {"startup", {kExtras}, "document.getElementById('extras-startup').click()", json::object()},
    {"setBillboardShown",
     {Msg("set_ads",
          {{"ads", {{{"id", "ad1"}, {"title", "One"}}, {{"id", "ad2"}, {"title", "Two"}}}}})},
     "document.getElementById('ad-next').click()",
     {{"billboardID", "ad2"}}},
    {"getPriceList", {}, "document.getElementById('btn-prices').click()", json::object()},
    {"getDealList", {}, "document.getElementById('btn-deals').click()", json::object()},
    {"confirmError",
     {Msg("set_global_error_code", {{"errorCode", 905}}),
      Msg("show_overlay", {{"overlayID", "error"}})},
     "document.querySelector('#overlay-buttons button').click()",
     {{"errorCode", 905}}},
    {"saveUserData",
     {},
     "var s = document.getElementById('sort'); s.value = 'recent'; s.dispatchEvent(new "
     "Event('change'))",
     {{"sort", "recent"}}},
    {"removeUpsell",
     {Msg("set_upsells", {{"upsells", {{{"wrappingID", "F8T1L1"}, {"gameName", "Eight"}}}}})},
     "document.querySelector('.upsell-remove').click()",
     {{"wrappingID", "F8T1L1"}}},
    {"ignoreUpdate",
     {Msg("set_game_updates", json::array({{{"wrappingID", "F1T1L1"}, {"state", 0}}}))},
     "document.querySelector('.update-ignore').click()",
     {{"wrappingID", "F1T1L1"}}},
    {"openUrl",
     {},
     "document.getElementById('btn-site').click()",
     {{"url", "https://example.com/"}}},
    {"ExternalLink",
     {Msg("set_ads", {{"ads", {{{"id", "ad1"}, {"url", "https://example.com/sale"}}}}})},
     "document.getElementById('ad-open').click()",
     {{"url", "https://example.com/sale"}}},
    {"persistent_db",
     {kExtras},
     KV("persistent_db") "document.getElementById('kv-setkeyvalue').click()",
     {{"action", "setkeyvalue"}, {"table", "Scores"}, {"key", "best"}, {"value", "42"}}},
    {"versioned_db",
     {kExtras},
     KV("versioned_db") "document.getElementById('kv-getkeyvalue').click()",
     {{"action", "getkeyvalue"}, {"table", "Scores"}, {"key", "best"}, {"value", "42"}}},
    {"Event",
     {kExtras},
     LOG_LINE "document.getElementById('relay-Event').click()",
     {{"message", "hi"}}},
    {"ErrorMessage",
     {kExtras},
     LOG_LINE "document.getElementById('relay-ErrorMessage').click()",
     {{"message", "hi"}}},
    {"updateUserData",
     {Msg("update_user_data",
          {{"isLoggedIn", true}, {"email", "me@example.com"}, {"refresh_token", "r0"}})},
     "document.getElementById('btn-refresh-login').click()",
     kTokens},
};

// The actions whose requests carry a callback id.
const std::set<std::string> kWithCallback = {"persistenceQuery", "appDataExecute",
                                             "appDataDownload", "persistent_db", "versioned_db"};

// Compares the table with the command table in both directions: an action without a row fails, and
// so does a row whose action the command table does not know.
TEST_F(PageControls, EveryActionIsReachableFromAControl) {
  std::set<std::string> covered;
  for (const ControlCase& c : kControls) covered.insert(c.action);
  // The command table's own list: a new action needs its control here.
  std::set<std::string> all(std::begin(kCommandTableActions), std::end(kCommandTableActions));
  // A set drops duplicates, so an action listed twice would make it smaller than the table size
  // and fail here.
  EXPECT_EQ(all.size(), kCommandTableSize);
  EXPECT_EQ(covered, all);
}

// The parameter is the row's index, not the row itself, so the test and the name generator below
// both look it up in kControls.
class PageControlsEach : public PageControls, public ::testing::WithParamInterface<size_t> {};

// Holds a control to one message, with exactly the expected action and params.
TEST_P(PageControlsEach, SendsItsActionAndParams) {
  const ControlCase& c = kControls[GetParam()];
  // A failed send stops the test here, since the script would then look for controls that were
  // never shown.
  for (const json& message : c.setup) ASSERT_TRUE(Page().SendToPage(message));
  // Whatever the page sends in reply to the setup messages is not part of the check.
  Page().ClearSent();
  Act(c.script);
  ASSERT_TRUE(WaitForSent(1)) << c.action;
  // Gives a second, unwanted message time to arrive, so that a control which sends twice fails the
  // size check.
  Page().Settle();
  auto sent = Sent();
  // An ASSERT, because sent[0] is read next; the failure prints the messages that did arrive.
  ASSERT_EQ(sent.size(), 1u) << c.action << ": " << ::testing::PrintToString(Page().Sent());
  json params = sent[0]["params"];
  // The id is made up by the page, so it is checked for being a non-empty string and then taken
  // out before the comparison. For the other actions it is left in, so an unexpected callback_id
  // makes the params differ.
  if (kWithCallback.count(c.action) != 0) {
    ASSERT_TRUE(params["callback_id"].is_string() &&
                !params["callback_id"].get<std::string>().empty());
    params.erase("callback_id");
  }
  EXPECT_EQ(sent[0]["action"], c.action);
  EXPECT_EQ(params, c.params) << c.action;
}

// The action becomes the last part of the test's name, as in "SendsItsActionAndParams/playGame".
// GoogleTest needs these names to be unique and made of letters, digits and underscores, so an
// action cannot have a second row unless the naming changes.
INSTANTIATE_TEST_SUITE_P(All, PageControlsEach, ::testing::Range<size_t>(0, std::size(kControls)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kControls[info.param].action);
                         });

// ------------------------------------------------------------ after login

TEST_F(PageReplies, TheLoginOverlayReplaysItsCommandOnce) {
  // A complete message, action and params, given to the page as the callback to send once the user
  // has signed in.
  const json command = Msg("downloadGame", {{"wrappingID", "F1T1L1"}});
  Send("show_overlay", {{"overlayID", "login"}, {"callback", command}});
  SignIn();
  // Two messages are due: the login's own, then the replayed command.
  ASSERT_TRUE(WaitForSent(2));
  Page().Settle();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The order is part of the contract: the native side hears of the login before it gets the
  // command that needed it.
  EXPECT_EQ(sent[0], Msg("loginComplete", kTokens));
  EXPECT_EQ(sent[1], command);
  ASSERT_EQ(m_server.Requests().size(), 1u);
  // The form is sent URL-encoded, so the @ of the address arrives as %40.
  EXPECT_EQ(m_server.Requests()[0].body, "email=me%40example.com&password=pw");

  // A later sign-in sends nothing more.
  Page().ClearSent();
  // The button opens the form without a callback, so a second downloadGame could only be the first
  // one kept by mistake.
  Act("document.getElementById('btn-login').click()");
  SignIn();
  ASSERT_TRUE(WaitForSent(1));
  Page().Settle();
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(PageReplies, TheLoginErrorReplaysThePurchaseOnce) {
  const json command = Msg("purchase", {{"purchaseID", "9"}, {"siteID", "1"}, {"langID", "1"}});
  // This time the callback comes with an error code instead of an overlay request. The message
  // opens the login form by itself, so SignIn can follow directly.
  Send("set_login_error_code", {{"errorCode", 250}, {"callback", command}});
  EXPECT_EQ(Text("#login-status"), "Your session has expired. Please sign in again.");
  SignIn();
  ASSERT_TRUE(WaitForSent(2));
  Page().Settle();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["action"], "loginComplete");
  EXPECT_EQ(sent[1], command);

  // Cancelled: the command is dropped.
  Page().ClearSent();
  Send("set_login_error_code", {{"errorCode", 203}, {"callback", command}});
  EXPECT_EQ(Text("#login-status"),
            "Your e-mail address or password was not accepted. Check them and sign in again.");
  // The overlay's buttons are told apart by their label. querySelectorAll returns a NodeList,
  // which has no filter of its own, so the array method is borrowed. Without a Cancel button, [0]
  // is undefined and the click throws, which fails Act.
  Act("Array.prototype.filter.call(document.querySelectorAll('#overlay-buttons button'),"
      " function (b) { return b.textContent === 'Cancel'; })[0].click()");
  // Cancel closed the form, so it is opened again; the sign-in that follows must send
  // loginComplete and nothing from the cancelled request.
  Act("document.getElementById('btn-login').click()");
  SignIn();
  ASSERT_TRUE(WaitForSent(1));
  Page().Settle();
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0]["action"], "loginComplete");

  // Odd shapes: a callback that is not a command is not sent.
  Page().ClearSent();
  // A code that is not a number still gets a message: the same text that AFailedSignInSendsNothing
  // expects for error 251.
  Send("set_login_error_code", {{"errorCode", "x"}, {"callback", "purchase"}});
  EXPECT_EQ(Text("#login-status"), "Your e-mail address or password is not correct.");
  // Here the callback is an object, but its action is a number, so it is no command either. The
  // one sign-in below covers both odd callbacks: just loginComplete may be sent.
  Send("set_login_error_code", {{"errorCode", 251}, {"callback", {{"action", 5}}}});
  SignIn();
  ASSERT_TRUE(WaitForSent(1));
  Page().Settle();
  EXPECT_EQ(Sent().size(), 1u);
}

// The native side answers a sign-in with the e-mail only: the store's
// purchase form still gets the tokens the sign-in gave, for a deal that is
// not in the library yet.
TEST_F(PageReplies, ABuyAfterSignInCarriesTheTokensOfTheSignIn) {
  // The tokens come from this sign-in; the user data sent next has none, so the page must keep
  // them itself and not let that message wipe them.
  Act("document.getElementById('btn-login').click()");
  SignIn();
  ASSERT_TRUE(WaitForSent(1));
  Send("update_user_data",
       {{"isLoggedIn", true}, {"email", "me@example.com"}, {"updateReason", "login"}});
  // The name holds a numeric character reference. HTML parsers map 153 to the trade mark sign,
  // which the overlay title must show instead of the raw text.
  Send("set_deal_list", {{"deals",
                          {{{"wrappingID", "F6T1L1"}, {"name", "Six &#153;"}},
                           {{"wrappingID", "F7T1L1"}, {"name", "Seven"}}}}});
  Page().ClearSent();
  // Picks the deal by its id, because two are on offer and the second one is needed later.
  Act("document.querySelector('#deals .deal[data-wrapping-id=F6T1L1] .deal-buy').click()");
  EXPECT_EQ(Text("#overlay-title"), "Buy Six ™");
  Act("document.getElementById('buy-submit').click()");
  ASSERT_TRUE(WaitForSent(1));
  Page().Settle();
  // The purchaseID is the one the store answered, not something the page had before.
  EXPECT_EQ(Sent()[0], Msg("purchase", {{"purchaseID", "77"}, {"siteID", "1"}, {"langID", "1"}}));
  // Two requests so far: the sign-in, then the purchase form. The form is therefore at index 1.
  ASSERT_EQ(m_server.Requests().size(), 2u);
  EXPECT_EQ(m_server.Requests()[1].body,
            "wrappingID=F6T1L1&email=me%40example.com&access_token=a1");

  // A later sign-in's tokens replace them.
  json later = kTokens;
  // Changing the access token alone is enough to see in the next purchase which sign-in it used.
  later["access_token"] = "a2";
  m_server.Answer("/susi", later.dump());
  // Opens the form without a callback, so the sign-in sends just loginComplete.
  Send("set_login_error_code", {{"errorCode", 250}});
  Page().ClearSent();
  SignIn();
  ASSERT_TRUE(WaitForSent(1));
  // The game bought is no longer for sale; the other one is bought.
  EXPECT_EQ(
      Q("document.querySelectorAll('#deals .deal[data-wrapping-id=F6T1L1] .deal-buy').length"), 0);
  // With the buy button of F6T1L1 gone, the first one left belongs to F7T1L1.
  Act("document.querySelector('#deals .deal-buy').click();"
      "document.getElementById('buy-submit').click()");
  // Sign-in, purchase, sign-in, purchase make four requests. The server records a request before
  // it answers, so the body can be read without waiting for the page's message.
  ASSERT_TRUE(Page().WaitUntil([&] { return m_server.Requests().size() == 4; }));
  EXPECT_EQ(m_server.Requests()[3].body,
            "wrappingID=F7T1L1&email=me%40example.com&access_token=a2");
}

TEST_F(PageReplies, ASignInHandsOnThePurchasesWhoseGamesTheLibraryLacks) {
  // One game in state 5 and one still downloading in state 1; the purchases below are weighed
  // against these two.
  SendLibrary({Row("F1T1L1", "Alpha", 5), Row("F4T1L1", "Busy", 1)});
  json reply = kTokens;
  // Three of the nine entries lead to a message. P2 lacks its game, P5 lacks F5T1L1 although
  // F1T1L1 is here, and the number 7 is taken as an id. P3 has its game already, and P6 is held
  // back because F4T1L1 is downloading, even though F6T1L1 is missing. An empty id, an empty game
  // list, a game that is not a string and an entry that is not an object are passed over without
  // stopping the rest.
  reply["purchases"] = {{{"purchaseID", "P2"}, {"games", {"F2T1L1"}}},            // not here
                        {{"purchaseID", "P3"}, {"games", {"F1T1L1"}}},            // here already
                        {{"purchaseID", "P5"}, {"games", {"F1T1L1", "F5T1L1"}}},  // one of two here
                        {{"purchaseID", "P6"}, {"games", {"F6T1L1", "F4T1L1"}}},  // one downloading
                        {{"purchaseID", 7}, {"games", {"F7T1L1"}}},               // a number
                        {{"purchaseID", ""}, {"games", {"F8T1L1"}}},              // odd shapes
                        {{"purchaseID", "P9"}, {"games", json::array()}},
                        {{"purchaseID", "P10"}, {"games", {5}}},
                        "P11"};
  m_server.Answer("/susi", reply.dump());
  Act("document.getElementById('btn-login').click()");
  SignIn();
  // loginComplete and the three purchases.
  ASSERT_TRUE(WaitForSent(4));
  Page().Settle();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  // Equal to kTokens, so the purchases list itself is not handed on with the login.
  EXPECT_EQ(sent[0], Msg("loginComplete", kTokens));
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i]["action"], "purchase");
  // The full params are checked once; for the other two the id shows which entry was sent and that
  // the order of the reply was kept.
  EXPECT_EQ(sent[1]["params"], json({{"purchaseID", "P2"}, {"siteID", "1"}, {"langID", "1"}}));
  EXPECT_EQ(sent[2]["params"]["purchaseID"], "P5");
  // The numeric id goes out as a string, like the others.
  EXPECT_EQ(sent[3]["params"]["purchaseID"], "7");
}

TEST_F(PageReplies, AFailedSignInSendsNothing) {
  // The store refuses in the answer's body while the HTTP status is still 200, so the page has to
  // look at the body.
  m_server.Answer("/susi", R"({"error":251})");
  Act("document.getElementById('btn-login').click()");
  SignIn();
  // A failed sign-in sends no message to wait for, so the end of the progress text is the sign
  // that the answer has been handled.
  ASSERT_TRUE(Page().WaitUntil([&] { return Text("#login-status") != "Signing in…"; }));
  EXPECT_EQ(Text("#login-status"), "Your e-mail address or password is not correct.");
  // An empty access token counts as an unreadable answer, not as a login.
  m_server.Answer("/susi", R"({"email":"me@example.com","access_token":""})");
  // The form stays open after a failure, so it can be filled in again without btn-login.
  SignIn();
  ASSERT_TRUE(Page().WaitUntil([&] { return Text("#login-status") != "Signing in…"; }));
  EXPECT_EQ(Text("#login-status"),
            "The store sent an answer Quaxel could not read. Please try again later.");
  // Valid JSON, but an array where an object is needed.
  m_server.Answer("/susi", "[1,2]");
  SignIn();
  ASSERT_TRUE(Page().WaitUntil([&] { return Text("#login-status") != "Signing in…"; }));
  // Leaves time for a late message before the list is checked for being empty; it covers all three
  // attempts.
  Page().Settle();
  EXPECT_TRUE(Sent().empty());
}

// ------------------------------------------------------- answered requests

TEST_F(PageReplies, AnswersFindTheirRequestByCallbackId) {
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "ext"}});
  Act(KV("persistent_db") "document.getElementById('kv-getkeyvalue').click()");
  ASSERT_TRUE(WaitForSent(1));
  // The page makes this id up, so the test has to read it from the request in order to answer it.
  const std::string id = Sent()[0]["params"]["callback_id"];
  EXPECT_EQ(Text("#kv-status"), "Waiting for an answer…");
  // An unknown id is ignored, wrapped or not.
  Send("js_callback", Msg("persistent_db", {{"callback_id", "nope"},
                                            {"action", "getkeyvalue"},
                                            {"key", "best"},
                                            {"value", "1"},
                                            {"errorCode", 0},
                                            {"table", "Scores"}}));
  // Params that are a string, and then a callback that is no object at all: neither may end the
  // wait or stop the page from handling the real answer below.
  Send("js_callback", {{"action", "persistent_db"}, {"params", "odd"}});
  Send("js_callback", "odd");
  EXPECT_EQ(Text("#kv-status"), "Waiting for an answer…");
  Send("js_callback", Msg("persistent_db", {{"callback_id", id},
                                            {"action", "getkeyvalue"},
                                            {"key", "best"},
                                            {"value", "<42>"},
                                            {"errorCode", 0},
                                            {"table", "Scores"}}));
  EXPECT_EQ(Text("#kv-status"), "best = <42>");
  // Answered once: the same id again changes nothing.
  Send("js_callback", Msg("persistent_db", {{"callback_id", id}, {"errorCode", 1517}}));
  EXPECT_EQ(Text("#kv-status"), "best = <42>");
  // An unwrapped answer without an id is shown as it comes.
  Send("versioned_db",
       {{"action", "setkeyvalue"}, {"errorCode", 1502}, {"key", ""}, {"table", "bad name"}});
  EXPECT_EQ(Text("#kv-status"), "The request was incomplete.");

  Act("document.getElementById('query-run').click()");
  // The sent list is not cleared in this test, so the counts add up: the key-value request was the
  // first, this query is the second, and the add-on download further down is the fourth.
  ASSERT_TRUE(WaitForSent(2));
  const std::string query = Sent().back()["params"]["callback_id"];
  // The answer's action differs from the request's, persistenceQueryResponse for persistenceQuery;
  // the id ties the two together.
  Send("js_callback",
       Msg("persistenceQueryResponse", {{"callback_id", query},
                                        {"persistenceQueryResponseValue", "/g"},
                                        {"persistenceQueryResponseDataType", "string"},
                                        {"errorCode", 0}}));
  EXPECT_EQ(Text("#query-status"), "/g (string)");
  Act("document.getElementById('query-run').click()");
  Send("js_callback",
       Msg("persistenceQueryResponse", {{"callback_id", Sent().back()["params"]["callback_id"]},
                                        {"error", 1510},
                                        {"errorCode", 1500}}));
  EXPECT_EQ(Text("#query-status"), "The value was not found.");

  Act(ADDON "document.getElementById('addon-download').click()");
  ASSERT_TRUE(WaitForSent(4));
  Send("js_callback",
       Msg("appDataDownloadResponse", {{"callback_id", Sent().back()["params"]["callback_id"]},
                                       {"appDataKeyValue", "k1"},
                                       {"errorCode", 1515}}));
  // The status starts with the add-on's key from the answer, so the user can see which package
  // failed.
  EXPECT_EQ(Text("#addon-status"), "k1: The package could not be unpacked.");
  // The execute answer comes unwrapped and without an id, and is still shown.
  Send("appDataExecuteResponse", {{"appDataKeyValue", "k1"}, {"errorCode", 1516}});
  EXPECT_EQ(Text("#addon-status"), "k1: The program was not found.");
}

TEST_F(PageReplies, AMissingAnswerTimesOutVisibly) {
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "ext"}});
  Act("document.getElementById('query-run').click()");
  ASSERT_TRUE(WaitForSent(1));
  const std::string id = Sent().back()["params"]["callback_id"];
  // Stops one millisecond short of the limit and then takes the last step: at 29999 the request is
  // still waiting, at 30000 it has timed out. Moving the page's clock spares the test half a
  // minute of real waiting.
  ASSERT_TRUE(Page().AdvanceClock(std::chrono::milliseconds(29999)));
  EXPECT_EQ(Text("#query-status"), "Waiting for an answer…");
  ASSERT_TRUE(Page().AdvanceClock(std::chrono::milliseconds(1)));
  EXPECT_EQ(Text("#query-status"), "Quaxel did not answer in time. Please try again.");
  // A late answer is ignored.
  Send("js_callback",
       Msg("persistenceQueryResponse", {{"callback_id", id},
                                        {"persistenceQueryResponseValue", "/g"},
                                        {"persistenceQueryResponseDataType", "string"},
                                        {"errorCode", 0}}));
  EXPECT_EQ(Text("#query-status"), "Quaxel did not answer in time. Please try again.");
}

}  // namespace
}  // namespace qor::test
