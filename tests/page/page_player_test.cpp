// What a player meets on the page: texts that say what happened, a running
// game on its card, lines that belong to their game, dialogs that ask first
// and start on the safe button, forms that Enter sends, covers, cards that fit
// what they hold, stalled downloads, the loading state, the options and the
// store's suggestions.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "loopback_json_server.h"
#include "page_test_fixture.h"

namespace qor::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Helpers on top of the page fixture: Q evaluates a script in the page and hands back its value as
// JSON, Send delivers a message to the page, and Sent lists what the page sent out. The aliases of
// this class further down only give gtest a separate suite name for each subject; the fixture
// behind them is the same.
class PagePlayer : public PageFixture {
 protected:
  // Runs a script that acts as the user would; the script's value must be true.
  void Act(const std::string& script) {
    // The script is wrapped in a function that ends in true, so one that throws never reaches that
    // value and fails here, with its source printed. A return inside the script would replace the
    // value. ASSERT leaves only this helper: the calling test goes on after a failure.
    ASSERT_EQ(Q("(function () {" + script + "; return true; })()"), true) << script;
  }
  // The selector uses double quotes inside, so it can be pasted into the single-quoted strings of
  // the scripts below. The id goes in unescaped.
  std::string Card(const std::string& id) { return ".game[data-wrapping-id=\"" + id + "\"]"; }
  std::string CardText(const std::string& id, const std::string& part) {
    return Text(Card(id) + " " + part);
  }
  // Reads the element's own hidden property only; an element inside a hidden parent does not count
  // as hidden.
  bool Hidden(const std::string& id) {
    return Q("document.getElementById('" + id + "').hidden") == true;
  }
  // Gives the empty string when the focused element has no id. Cards are therefore looked up by
  // their wrappingId instead, as the large library test does.
  std::string Focused() {
    const json id = Q("document.activeElement ? document.activeElement.id : ''");
    return id.is_string() ? id.get<std::string>() : "";
  }
  // The key names no target and goes to whatever holds the focus, so tests place or check the
  // focus before calling this.
  void Press(unsigned key) { ASSERT_TRUE(Page().PressKey(key)); }
  // Parameters of an update_game_data message for a single game. Unlike a full library it carries
  // no name and no list, so the page has to merge the state into the row it already holds.
  json Partial(const std::string& id, int state, int errorCode = 0) {
    return {{"wrappingID", id}, {"gameState", {{"state", state}, {"errorCode", errorCode}}}};
  }
};

// ------------------------------------------------------------------ texts

using PagePlayerTexts = PagePlayer;

// Walks the text table recursively and collects every offending entry under its path: a value
// "Open the Finder" at a.b is reported as "texts.a.b: Open the Finder". The word boundaries in the
// pattern keep "window" and "macro" from matching. A null or a number is reported as empty, since
// only strings pass.
TEST_F(PagePlayerTexts, EveryTextIsWrittenOutAndNamesNoOtherPlatform) {
  // Every entry of the table, and every label of the document, by its path.
  const json problems = Q(R"JS((function () {
    var bad = [];
    var walk = function (node, path) {
      Object.keys(node).forEach(function (k) {
        var value = node[k];
        var where = path + '.' + k;
        if (value !== null && typeof value === 'object') return walk(value, where);
        if (typeof value !== 'string' || value.trim() === '') bad.push(where + ' is empty');
        else if (/\b(windows|mac|macos|os x|finder|dock|steam)\b/i.test(value)) bad.push(where + ': ' + value);
      });
    };
    walk(window.qxTexts, 'texts');
    Array.prototype.forEach.call(document.querySelectorAll('[data-text]'), function (n) {
      if (n.textContent.trim() === '') bad.push(n.dataset.text + ' shows nothing');
    });
    return bad; })())JS");
  // Comparing the whole list, not its length, makes a failure print every bad entry at once.
  EXPECT_EQ(problems, json::array());
}

// One case of the table: the messages go to the page in order, then the text under the selector is
// searched. The expected part must not be empty, because an empty string is found in any text.
struct ReviewedText {
  const char* what;
  std::vector<json> messages;  // {"action", "params"}
  const char* selector;
  const char* says;     // a part the text must hold
  const char* saysNot;  // a part it must not hold ("" for none)
};

// A free function because the table below is built at namespace scope, where there is no fixture
// object to send through.
json Library(const json& row) {
  return Msg("update_game_data", {{"drawView", true}, {"installedGames", {row}}});
}

// Where the forbidden part is set, it is the wording a careless text would produce: " ," is the
// hole left by a version that is not known, "0 updates" a count filled in blindly, "(" a bracket
// after a state that has no name. The full disk case sends the library first, as its one-game
// update needs a card to land on.
const ReviewedText kReviewed[] = {
    {"the store failed the download",
     {Library(PageFixture::Row("F1T1L1", "Alpha", 7, 762))},
     ".game .error",
     "store",
     "internet connection"},
    {"a full disk",
     {Library(PageFixture::Row("F1T1L1", "Alpha", 7)),
      Msg("update_game_data",
          {{"wrappingID", "F1T1L1"},
           {"gameState", {{"state", 7}, {"errorCode", 768}, {"replace", {"/media/usb"}}}}})},
     ".game .error",
     "free space",
     ""},
    {"a wrong password",
     {Msg("set_login_error_code", {{"errorCode", 203}})},
     "#login-status",
     "password",
     ""},
    {"the page's version not known",
     {Msg("show_overlay", {{"overlayID", "options"}, {"overlayTab", "about"}}),
      Msg("checkWebUpdateResponse", {{"errorCode", 0}, {"current", ""}, {"available", "12.5"}})},
     "#about-web-status",
     "12.5",
     " ,"},
    {"no game updates",
     {Msg("set_options", {{"gameUpdatesAvailable", 0}})},
     "#updates-status",
     "up to date",
     "0 updates"},
    {"no permission to uninstall",
     {Library(PageFixture::Row("F1T1L1", "Alpha", 5, 345))},
     ".game .error",
     "administrator",
     "Windows"},
    {"a state without a name",
     {Library(PageFixture::Row("F1T1L1", "Alpha", 11))},
     ".game .state",
     "Not ready",
     "("},
    {"an unknown code",
     {Library(PageFixture::Row("F1T1L1", "Alpha", 7, 4242))},
     ".game .error",
     "Please try again",
     ""},
};

// The page is loaded anew for each case, so no library, dialog or error code of one case can
// colour the next. A wrong text is only an EXPECT failure, which lets the remaining cases run; the
// trace names the case.
TEST_F(PagePlayerTexts, ReviewedTextsSayWhatHappenedAndWhatToDo) {
  for (const ReviewedText& c : kReviewed) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Page().Load(PageIndex()));
    for (const json& m : c.messages) ASSERT_TRUE(Page().SendToPage(m));
    const std::string shown = Text(c.selector);
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    // find("") succeeds at position 0 in every text, so a case without a forbidden part has to
    // skip this check or it would always fail.
    if (*c.saysNot != '\0') {
      EXPECT_EQ(shown.find(c.saysNot), std::string::npos) << shown;
    }
  }
}

// ---------------------------------------------------------- running games

using PagePlayerRunning = PagePlayer;

TEST_F(PagePlayerRunning, TheCardShowsTheRunningGameByNameUntilItStops) {
  // The name arrives with an HTML entity, and the banner must show the plain "&": the page decodes
  // it once and does not print "&amp;".
  SendLibrary({Row("F1T1L1", "Star &amp; Rally", 5), Row("F2T1L1", "Other", 5)});
  // The message is one free text, not fields. The page has to recognise the id at its start, find
  // that game in the library and put its name in place of the id.
  Send("Content", {{"data", "F1T1L1 is running"}});
  EXPECT_EQ(Text("#banner-text"), "Star & Rally is running.");
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Playing");
  EXPECT_EQ(Q("document.querySelector('" + Card("F1T1L1") + " [data-action=playGame]').disabled"),
            true);
  // Only the running game's own button is disabled. The other card keeps its button, which is why
  // a refused second start has to be explained below.
  EXPECT_EQ(Q("document.querySelector('" + Card("F2T1L1") + " [data-action=playGame]').disabled"),
            false);

  // A second start is refused naming the game that runs.
  Send("set_global_error_code", {{"errorCode", 809}});
  // The error dialog carries no code of its own; it speaks of the code set by the message before
  // it, so the two must be sent in this order.
  Send("show_overlay", {{"overlayID", "error"}});
  EXPECT_EQ(Text("#overlay-body"),
            "Star & Rally is already running. Close it before starting another game.");
  // Closes the error dialog before the test goes on with the card.
  Act("document.querySelector('#overlay-buttons button').click()");

  // An uninstall refused while it ran stops being said once it has stopped.
  Send("update_game_data", Partial("F1T1L1", 5, 346));
  EXPECT_NE(CardText("F1T1L1", ".error"), "");
  // No update_game_data follows, so on this text alone the page must put the card back from
  // "Playing" to "Installed" and drop the refusal shown a moment ago.
  Send("Content", {{"data", "F1T1L1 has stopped"}});
  EXPECT_EQ(Text("#banner-text"), "Star & Rally has stopped.");
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Installed");
  EXPECT_EQ(CardText("F1T1L1", ".error"), "");
  EXPECT_EQ(Q("document.querySelector('" + Card("F1T1L1") + " [data-action=playGame]').disabled"),
            false);

  // Words about a game the library lacks, or any other text, are shown as they come.
  Send("Content", {{"data", "F9T1L1 is running"}});
  // F9T1L1 is not in the library, so there is no name to put in and the text stays untouched.
  EXPECT_EQ(Text("#banner-text"), "F9T1L1 is running");
  Send("set_global_error_code", {{"errorCode", 809}});
  Send("show_overlay", {{"overlayID", "error"}});
  // With no known game to name, the same code 809 falls back to the general sentence instead of
  // showing a raw id.
  EXPECT_EQ(Text("#overlay-body"), "A game is already running. Close it before starting another.");
}

// ---------------------------------------------------------- per-game lines

using PagePlayerGameLines = PagePlayer;

TEST_F(PagePlayerGameLines, ALineBelongsToItsGameAndGoesWithItsNextState) {
  SendLibrary({Row("F1T1L1", "Alpha", 5), Row("F2T1L1", "Beta", 5)});
  // Selecting the card comes first: the upgrade button belongs to the details panel and acts on
  // the selected game.
  Act("document.querySelector('" + Card("F1T1L1") +
      "').click(); document.getElementById('btn-upgrade').click()");
  // The response names no game. The page has to remember for which one the upgrade was asked and
  // attach the line to that card alone.
  Send("demoToFullUpgradeResponse", {{"errorCode", 0}});
  const std::string line = "The full version is being downloaded.";
  EXPECT_EQ(CardText("F1T1L1", ".note"), line);
  EXPECT_EQ(Text("#details-status"), line);
  EXPECT_EQ(CardText("F2T1L1", ".note"), "");
  // The details panel is shared by all games, so its status line must change with the selection
  // and not keep Alpha's words while Beta is shown.
  Act("document.querySelector('" + Card("F2T1L1") + "').click()");
  EXPECT_EQ(Text("#details-status"), "");

  // The download starts and ends: the line has said its piece.
  Send("update_game_data", Partial("F1T1L1", 1));
  Send("update_game_data", Partial("F1T1L1", 5));
  // Beta is still selected, so Alpha is selected again to prove that its line is gone from the
  // details as well as from the card.
  Act("document.querySelector('" + Card("F1T1L1") + "').click()");
  EXPECT_EQ(CardText("F1T1L1", ".note"), "");
  EXPECT_EQ(Text("#details-status"), "");
}

// ------------------------------------------------ with the store's services

class PagePlayerServices : public PagePlayer {
 protected:
  // Signs a user in against a local server, in an order that matters: the answers are in place
  // before the page learns the addresses, and the addresses are filed under site "1", the site the
  // user data then names. A skip in the base SetUp returns only from there, so it is checked again
  // here. Clearing the sent messages last lets the tests count from zero.
  void SetUp() override {
    PagePlayer::SetUp();
    if (IsSkipped()) return;
    m_server.Answer("/store", R"({"purchaseID":"77"})");
    m_server.Answer("/susi", R"({"error":203})");
    Send("set_urls", {{"1",
                       {{"store", m_server.Url("/store")},
                        {"susi", m_server.Url("/susi")},
                        {"site", "https://example.com/"}}}});
    Send("update_user_data", {{"siteID", "1"}, {"isLoggedIn", true}, {"email", "me@example.com"}});
    Page().ClearSent();
  }
  // gtest builds a new fixture for each test, so the requests recorded here never mix between
  // tests.
  LoopbackJsonServer m_server;
};

using PagePlayerBuy = PagePlayerServices;

// Goes through the dialog three times: for a game without a price, with Enter on the safe button,
// and with a real purchase.
TEST_F(PagePlayerBuy, TheDialogShowsThePriceStartsOnCancelAndConfirms) {
  SendLibrary({Row("F1T1L1", "Alpha", 5), Row("F2T1L1", "Beta", 5)});
  // Only Alpha gets a price. Beta is left out on purpose, so that the dialog has to say the price
  // is not known instead of showing an empty or zero one.
  Send("set_price_list",
       {{"prices", {{{"wrappingID", "F1T1L1"}, {"price", 9.99}, {"currency", "EUR"}}}}});
  Send("show_overlay", {{"overlayID", "buy"}, {"wrappingID", "F2T1L1"}});
  EXPECT_EQ(Text("#buy-price"),
            "Price: not known. The store has not sent a price for this game yet.");
  Act("document.getElementById('buy-cancel').click()");

  // This time the dialog is opened as a player would, from the details of the selected card, and
  // must take title and price from that game.
  Act("document.querySelector('" + Card("F1T1L1") +
      "').click(); document.getElementById('btn-buy').click()");
  EXPECT_EQ(Text("#overlay-title"), "Buy Alpha");
  EXPECT_EQ(Text("#buy-price"), "Price: 9.99 EUR");
  // Enter on the dialog as it opens buys nothing.
  EXPECT_EQ(Focused(), "buy-cancel");
  Press(GDK_KEY_Return);
  EXPECT_EQ(Q("document.getElementById('overlay-root').hidden"), true);
  // That nothing was sent can be judged only after the page has come to rest; a check straight
  // after the key could pass before a request had left.
  Page().Settle();
  EXPECT_TRUE(m_server.Requests().empty());

  // Both clicks fit in one script because click() runs its handlers before it returns, so the
  // dialog is already open when the second one comes.
  Act("document.getElementById('btn-buy').click(); document.getElementById('buy-submit').click()");
  // The purchase runs through the store's service and does not finish within the click, so the
  // test waits for the page's message before it reads the banner.
  ASSERT_TRUE(Page().WaitUntil([&] { return !Page().Sent().empty(); }));
  EXPECT_EQ(Sent()[0]["action"], "purchase");
  EXPECT_EQ(Text("#banner-text"),
            "Thank you. Alpha is yours; Quaxel is adding the full version to your library.");
  // The game is bought: it is offered for sale no more.
  EXPECT_TRUE(Hidden("btn-buy"));
  EXPECT_TRUE(Hidden("btn-upgrade"));
  // Buying is remembered per game: Beta, which was not bought, must still offer its button.
  Act("document.querySelector('" + Card("F2T1L1") + "').click()");
  EXPECT_FALSE(Hidden("btn-buy"));
}

using PagePlayerForms = PagePlayerServices;

TEST_F(PagePlayerForms, EnterSendsTheFormAndTheWizardsEmailFillsTheSignIn) {
  // SetUp signed the user in; the wizard and the sign-in form are tried here as a signed-out user.
  Send("update_user_data", {{"isLoggedIn", false}, {"email", ""}});
  Send("show_overlay", {{"overlayID", "wizard"}});
  // Setting the value from a script does not move the focus, so the field is focused explicitly;
  // otherwise Enter would not reach the form.
  Act("var e = document.getElementById('wizard-email'); e.value = 'new@example.com'; e.focus()");
  Press(GDK_KEY_Return);
  ASSERT_TRUE(Page().WaitUntil([&] { return !Page().Sent().empty(); }));
  EXPECT_EQ(Sent()[0]["action"], "wizardFinish");
  EXPECT_EQ(Sent()[0]["params"]["email"], "new@example.com");

  Act("document.getElementById('btn-login').click()");
  // The address typed in the wizard is carried over to the sign-in, and since that field is filled
  // the focus starts on the password.
  EXPECT_EQ(Q("document.getElementById('login-email').value"), "new@example.com");
  EXPECT_EQ(Focused(), "login-password");
  Act("document.getElementById('login-password').value = 'pw'");
  Press(GDK_KEY_Return);
  ASSERT_TRUE(Page().WaitUntil([&] { return m_server.Requests().size() == 1; }, 10s));
  // The body is form-encoded, so the "@" must arrive as "%40". An address sent raw would fail this
  // comparison.
  EXPECT_EQ(m_server.Requests()[0].body, "email=new%40example.com&password=pw");
}

using PagePlayerStore = PagePlayerServices;

TEST_F(PagePlayerStore, SuggestionsLeaveOwnedGamesAndGoWhenDeclined) {
  SendLibrary({Row("F1T1L1", "Alpha", 5)});
  Send("set_upsells", {{"upsells",
                        {{{"wrappingID", "F1T1L1"}, {"gameName", "Alpha"}},
                         {{"wrappingID", "F8T1L1"}, {"gameName", "Eight"}}}}});
  // A NodeList has no map of its own, hence the call through Array.prototype. Alpha is in the
  // library and must be filtered out, which leaves one id of the two sent.
  EXPECT_EQ(Q("Array.prototype.map.call(document.querySelectorAll('#upsells .upsell'), "
              "function (n) { return n.dataset.wrappingId; })"),
            json::array({"F8T1L1"}));
  // Declining does three things the next lines check: it tells the application, removes the entry
  // at once without waiting for an answer, and brings up the note for an empty list.
  Act("document.querySelector('#upsells .upsell-remove').click()");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], Msg("removeUpsell", {{"wrappingID", "F8T1L1"}}));
  EXPECT_EQ(Q("document.querySelectorAll('#upsells .upsell').length"), 0);
  EXPECT_EQ(Text("#banner-text"), "Eight will not be suggested again.");
  EXPECT_FALSE(Hidden("upsells-empty"));
}

TEST_F(PagePlayerStore, VisitingTheWebsiteOpensItOrSaysWhyNot) {
  Act("document.getElementById('btn-site').click()");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], Msg("openUrl", {{"url", "https://example.com/"}}));
  EXPECT_EQ(Text("#banner-text"), "Opening the store's website in your browser…");

  // Without this the openUrl of the first click would still be listed, and the check that the
  // second click sends nothing could not hold.
  Page().ClearSent();
  Send("set_urls", {{"1", {{"site", ""}}}});
  Act("document.getElementById('btn-site').click()");
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(Text("#banner-text").find("not known yet"), std::string::npos);
}

// The message that opens the update dialog names no game. The page must remember which suggestion
// was being tried, so that putting the update off can say that Eight was not downloaded.
TEST_F(PagePlayerStore, LaterSaysWhatWasNotDone) {
  Send("set_upsells", {{"upsells", {{{"wrappingID", "F8T1L1"}, {"gameName", "Eight"}}}}});
  Act("document.querySelector('#upsells .upsell-try').click()");
  Send("show_overlay", {{"overlayID", "qx_update_required"}});
  Act("document.querySelector('#overlay-buttons button:last-child').click()");
  EXPECT_EQ(Text("#banner-text"),
            "Quaxel was not updated, so Eight was not downloaded. Install the update to try it.");
}

// -------------------------------------------------------------- uninstall

using PagePlayerUninstall = PagePlayer;

// Runs the dialog twice: Escape must send nothing, and only the confirm button sends
// uninstallGame. The focus starts on the button that keeps the game, so a hasty Enter does no harm
// either.
TEST_F(PagePlayerUninstall, AsksFirstAndEscLeavesTheGame) {
  SendLibrary({Row("F1T1L1", "Alpha", 5)});
  Act("document.querySelector('" + Card("F1T1L1") + " [data-action=uninstallGame]').click()");
  EXPECT_EQ(Text("#overlay-title"), "Uninstall Alpha?");
  EXPECT_EQ(Focused(), "uninstall-keep");
  Press(GDK_KEY_Escape);
  EXPECT_EQ(Q("document.getElementById('overlay-root').hidden"), true);
  // Lets the page come to rest, so that a message sent late would be seen by the next check.
  Page().Settle();
  EXPECT_TRUE(Sent().empty());

  Act("document.querySelector('" + Card("F1T1L1") + " [data-action=uninstallGame]').click()");
  Act("document.getElementById('uninstall-confirm').click()");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], Msg("uninstallGame", {{"wrappingID", "F1T1L1"}}));
}

// ----------------------------------------------------------------- covers

using PagePlayerCovers = PagePlayer;

// A game's cover is a file of its installed bundle: it shows from the first
// drawing of the library, as after a restart.
TEST_F(PagePlayerCovers, ACoverOnDiskShowsFromTheFirstDrawing) {
  // Borrows an image that lies beside the page itself, so the test needs no cover file of its own.
  const std::string cover = (PageIndex().parent_path() / "images" / "logo.svg").string();
  // Loads the page afresh, so that the library sent below is the first one it draws.
  ASSERT_TRUE(Page().Load(PageIndex()));
  json row = Row("F1T1L1", "Alpha", 5);
  row["thumbnail"] = cover;
  SendLibrary({row});
  // Images load asynchronously, hence the wait. "complete" is also true for an image that failed,
  // so the natural width must be above zero; the check of the source makes sure that this file is
  // shown and not another picture.
  EXPECT_TRUE(Page().WaitUntil([&] {
    return Q("(function () { var i = document.querySelector('" + Card("F1T1L1") +
             " img.cover'); return !!i && i.complete && i.naturalWidth > 0 && "
             "/logo\\.svg$/.test(i.src); })()") == true;
  }));
}

// ----------------------------------------------------------------- layout

using PagePlayerLayout = PagePlayer;

// The three rows differ in what they must hold: a long name with a download, an error text, and a
// plain card.
TEST_F(PagePlayerLayout, CardsGrowToFitAndListButtonsLineUp) {
  json downloading = Row("F1T1L1", "A game with a rather long name to wrap", 1);
  downloading["downloadSize"] = 1000000;
  downloading["downloadProgress"] = 1000;
  SendLibrary({downloading, Row("F2T1L1", "Beta", 7, 769), Row("F3T1L1", "Gamma", 5)});
  // Lists the cards whose content is taller than the card. One pixel is allowed for rounding: with
  // a client height of 200, a content height of 201 passes and 202 is reported.
  const char* clipped =
      "Array.prototype.filter.call(document.querySelectorAll('.game'), function (c) {"
      " return c.scrollHeight > c.clientHeight + 1; }).map(function (c) { return "
      "c.dataset.wrappingId; })";
  EXPECT_EQ(Q(clipped), json::array());
  Screenshot("-grid");

  Act("document.getElementById('btn-view').click()");
  EXPECT_EQ(Q(clipped), json::array());
  // A row of the list is as tall as it needs, not as a card of the grid was.
  EXPECT_EQ(Q("Array.prototype.every.call(document.querySelectorAll('.game'), function (c) {"
              " return c.offsetHeight < 160; })"),
            true);
  // The left edges are rounded to whole pixels, so differences in fractions do not count as
  // buttons out of line.
  const json lefts =
      Q("Array.prototype.map.call(document.querySelectorAll('.game .row-actions'), function (r) {"
        " return Math.round(r.getBoundingClientRect().left); })");
  // Must stop the test on a wrong count, because reading past the end of a constant JSON array is
  // undefined.
  ASSERT_EQ(lefts.size(), 3u);
  EXPECT_EQ(lefts[0], lefts[1]);
  EXPECT_EQ(lefts[1], lefts[2]);
  Screenshot("-list");
}

// ------------------------------------------------------------------ stall

using PagePlayerStall = PagePlayer;

// The clock is moved by hand, so the waiting takes no real time. Steps of 100000 bytes a second
// give the page a rate to show before the bytes stop.
TEST_F(PagePlayerStall, ADownloadWithoutBytesSaysItWaitsAndItsFiguresReturn) {
  json row = Row("F1T1L1", "Alpha", 1);
  row["downloadSize"] = 10000000;
  SendLibrary({row});
  auto progress = [&](int bytes) {
    Send("update_download_progress",
         {{"wrappingID", "F1T1L1"}, {"downloadSize", 10000000}, {"downloadProgress", bytes}});
  };
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(Page().AdvanceClock(1s));
    progress(i * 100000);
  }
  EXPECT_NE(CardText("F1T1L1", ".speed").find("/s"), std::string::npos);
  EXPECT_NE(CardText("F1T1L1", ".left"), "");

  // Messages without bytes, then none at all.
  ASSERT_TRUE(Page().AdvanceClock(4s));
  // Repeats the last figure: a message, but no new byte. At the check below 11 seconds have passed
  // since the last byte but only 7 since the last message, so the page has to watch the bytes.
  progress(300000);
  ASSERT_TRUE(Page().AdvanceClock(7s));
  EXPECT_EQ(CardText("F1T1L1", ".speed"), "No data has come for a while. Waiting for the store…");
  EXPECT_EQ(CardText("F1T1L1", ".left"), "");

  ASSERT_TRUE(Page().AdvanceClock(1s));
  // A single message with new bytes is enough to bring back both the speed and the time left.
  progress(400000);
  EXPECT_NE(CardText("F1T1L1", ".speed").find("/s"), std::string::npos);
  EXPECT_NE(CardText("F1T1L1", ".left"), "");
}

// ---------------------------------------------------------------- loading

using PagePlayerLoading = PagePlayer;

// Follows the page from knowing nothing, through the user data, to the game list.
TEST_F(PagePlayerLoading, TheLibrarySaysItLoadsUntilTheGameListComes) {
  EXPECT_FALSE(Hidden("library-loading"));
  EXPECT_TRUE(Hidden("library-empty"));
  // Nothing offers a sign-in before the page knows whether there is one.
  EXPECT_TRUE(Hidden("btn-login"));
  Send("update_user_data", {{"isLoggedIn", false}});
  EXPECT_FALSE(Hidden("btn-login"));
  // An empty list is an answer too: the loading note must give way to the note for an empty
  // library, and the two never show together.
  SendLibrary({});
  EXPECT_TRUE(Hidden("library-loading"));
  EXPECT_FALSE(Hidden("library-empty"));
}

// ---------------------------------------------------------------- options

using PagePlayerOptions = PagePlayer;

TEST_F(PagePlayerOptions, OneSizeForEveryTabArrowsBetweenTabsAndSaveInView) {
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "gen"}});
  // Gives width, height and whether the save button lies inside both the window and the dialog.
  // Comparing this whole value for each tab checks the size and the button in one go.
  const char* box =
      "(function () { var r = document.getElementById('overlay').getBoundingClientRect();"
      " var s = document.getElementById('options-save').getBoundingClientRect();"
      " return [Math.round(r.width), Math.round(r.height), s.bottom <= window.innerHeight &&"
      " s.bottom <= r.bottom]; })()";
  const json first = Q(box);
  ASSERT_TRUE(first.is_array());
  EXPECT_EQ(first[2], true);
  // The "gen" tab is missing here because it is the one the dialog opened on, and so the measure
  // for the others.
  const std::vector<std::string> tabs = {"dl", "adv", "ext", "about"};
  for (const std::string& tab : tabs) {
    Act("document.getElementById('options-tab-" + tab + "').click()");
    EXPECT_EQ(Q(box), first) << tab;
  }

  // click() from a script does not move the focus, and the arrow keys act on the focused tab, so
  // focus() is called as well.
  Act("document.getElementById('options-tab-gen').click(); "
      "document.getElementById('options-tab-gen').focus()");
  Press(GDK_KEY_Right);
  EXPECT_EQ(Focused(), "options-tab-dl");
  EXPECT_FALSE(Hidden("options-dl"));
  EXPECT_TRUE(Hidden("options-gen"));
  Press(GDK_KEY_End);
  EXPECT_EQ(Focused(), "options-tab-about");
  // The tabs form a ring: Right on the last one leads to the first, and Left leads back to the
  // last.
  Press(GDK_KEY_Right);
  EXPECT_EQ(Focused(), "options-tab-gen");
  Press(GDK_KEY_Left);
  EXPECT_EQ(Focused(), "options-tab-about");
  EXPECT_FALSE(Hidden("options-about"));
  // Moving between tabs changes only the view; nothing may reach the application without a save.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PagePlayerOptions, ExtrasOnlyWithTheDeveloperSwitch) {
  // The test before this one finds the "ext" tab without setting the switch, so it is on from the
  // start here and has to be taken away first.
  Act("window.qxDeveloper = undefined");
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "ext"}});
  EXPECT_EQ(Q("document.getElementById('options-tab-ext') === null"), true);
  // Asking for a tab that is not there must fall back to the general one, not open an empty
  // dialog.
  EXPECT_FALSE(Hidden("options-gen"));
  Act("document.querySelector('#overlay-buttons button:last-child').click()");
  // The page is not reloaded, so the dialog has to read the switch each time it opens. That is why
  // it was closed just before.
  Act("window.qxDeveloper = true");
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "ext"}});
  EXPECT_FALSE(Hidden("options-ext"));
}

// ---------------------------------------------------------- large library

using PagePlayerLarge = PagePlayer;

// With a thousand games only the rows near the view are in the document; the
// keys still walk the whole library, and the focus follows.
TEST_F(PagePlayerLarge, TheKeysReachEveryGameOfAThousand) {
  // The numbers start at 1000 so that all have four digits and sort alike as text and as numbers.
  // With 0 to 999, "Game 10" would come before "Game 2".
  std::vector<json> rows;
  for (int i = 0; i < 1000; ++i) {
    rows.push_back(
        Row("F" + std::to_string(1000 + i) + "T1L1", "Game " + std::to_string(1000 + i), 5));
  }
  SendLibrary(rows);
  EXPECT_LT(Q("document.querySelectorAll('#grid .game').length").get<int>(), 60);
  const char* focused =
      "(function () { var c = document.activeElement && document.activeElement.closest('.game');"
      " return c ? c.dataset.wrappingId : ''; })()";
  // Of the cards, the one with tabindex 0 is where the Tab key enters the grid.
  Act("document.querySelector('.game[tabindex=\"0\"]').focus()");
  EXPECT_EQ(Q(focused), "F1000T1L1");
  // The last card is not in the document yet when End is pressed. The page must draw its rows
  // before it can give it the focus, and the selection has to go with it.
  Press(GDK_KEY_End);
  EXPECT_EQ(Q(focused), "F1999T1L1");
  EXPECT_EQ(Q("document.querySelector('.game.selected').dataset.wrappingId"), "F1999T1L1");
  Press(GDK_KEY_Up);
  // How many cards a row holds depends on the window's width, so the test asks only that Up leaves
  // the last card and that Down returns to it.
  ASSERT_TRUE(Page().WaitUntil([&] { return Q(focused) != "F1999T1L1"; }));
  const json up = Q(focused);
  Press(GDK_KEY_Down);
  EXPECT_EQ(Q(focused), "F1999T1L1");
  Press(GDK_KEY_Home);
  EXPECT_EQ(Q(focused), "F1000T1L1");
  Press(GDK_KEY_Right);
  EXPECT_EQ(Q(focused), "F1001T1L1");
  EXPECT_NE(up, "F1999T1L1");
  // Checked again after the walk: rows that were left behind must be removed, or the document
  // would grow with every jump.
  EXPECT_LT(Q("document.querySelectorAll('#grid .game').length").get<int>(), 60);
  Press(GDK_KEY_Return);
  // A single message shows that Enter acted on the focused game and that none of the moves before
  // it sent anything.
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0]["params"]["wrappingID"], "F1001T1L1");
}

// ------------------------------------------------------------ appearance

class PagePlayerLook : public PagePlayer {
 protected:
  // gtest calls TearDown even after a skip, when there may be no page to reset. The light
  // appearance is restored before the base class tears down, while the page is still there, so a
  // dark run does not carry over.
  void TearDown() override {
    if (!IsSkipped()) Page().SetDarkAppearance(false);
    PagePlayer::TearDown();
  }
};

// Each text colour of the page against each background it is drawn on.
constexpr const char* kColourPairs[][2] = {
    {"--ink", "--bg"},
    {"--ink", "--panel"},
    {"--ink", "--raised"},
    {"--muted", "--bg"},
    {"--muted", "--panel"},
    {"--muted", "--raised"},
    {"--accent", "--panel"},
    {"--accent", "--bg"},
    {"--accent-ink", "--accent-bg"},
    {"--accent-ink", "--accent-hover"},
    {"--accent-bg", "--accent-ink"},
    {"--warn", "--panel"},
    {"--warn", "--bg"},
    {"--danger-ink", "--danger-bg"},
    {"--badge-ink", "--badge-bg"},
    {"--banner-ink", "--banner-bg"},
};

// 4.5 to 1 is the WCAG AA minimum for text of normal size.
TEST_F(PagePlayerLook, TextContrastIsAtLeastFourAndAHalfInBothAppearances) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ASSERT_TRUE(Page().SetDarkAppearance(dark));
    // The page follows the desktop: its background is dark exactly when asked.
    const json background =
        Q("(function () { var c = getComputedStyle(document.documentElement).backgroundColor"
          ".match(/\\d+/g).map(Number); return (c[0] + c[1] + c[2]) / 3; })()");
    ASSERT_TRUE(background.is_number());
    // The mean of red, green and blue, each 0 to 255, counts as dark below 80: rgb(30, 33, 36)
    // gives 33. Comparing with the flag checks both directions, so a page that stays dark in the
    // light run fails too.
    EXPECT_EQ(background.get<double>() < 80, dark) << background;
    for (const auto& pair : kColourPairs) {
      // The WCAG contrast ratio from colours written as #rrggbb: each channel is made linear and
      // weighted, and the lighter sum plus 0.05 is divided by the darker plus 0.05. White on black
      // gives 1.05 / 0.05 = 21; #767676 on white has a luminance of about 0.181 and gives 1.05 /
      // 0.231, about 4.54, which just passes. Order within a pair does not matter.
      const json ratio = Q(std::string(R"JS((function (fore, back) {
        var style = getComputedStyle(document.documentElement);
        var luminance = function (name) {
          var hex = style.getPropertyValue(name).trim().slice(1);
          return [0, 2, 4].map(function (i) {
            var c = parseInt(hex.substr(i, 2), 16) / 255;
            return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
          }).reduce(function (sum, c, i) { return sum + c * [0.2126, 0.7152, 0.0722][i]; }, 0);
        };
        var a = luminance(fore), b = luminance(back);
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      })(')JS") + pair[0] + "', '" +
                           pair[1] + "')");
      // A variable that is missing or not six hex digits long ends as NaN, which JSON cannot hold,
      // so it is caught here with the names of the pair.
      ASSERT_TRUE(ratio.is_number()) << pair[0] << " on " << pair[1];
      EXPECT_GE(ratio.get<double>(), 4.5) << pair[0] << " on " << pair[1];
    }
  }
}

// The library, a download, a running game, the store and the options, in
// both appearances, saved beside the test program.
TEST_F(PagePlayerLook, ScreenshotsOfBothAppearances) {
  json downloading = Row("F2T1L1", "Café Crème Bistro", 1);
  downloading["downloadSize"] = 50000000;
  downloading["downloadProgress"] = 21000000;
  const std::vector<json> rows = {Row("F1T1L1", "Star Rally", 5), downloading,
                                  Row("F3T1L1", "Demo Puzzle", 5), Row("F4T1L1", "Demo Tool", 0),
                                  Row("F5T1L1", "Harbour Lights", 7, 769)};
  for (const bool dark : {false, true}) {
    const std::string look = dark ? "-dark" : "-light";
    // Both appearances start from a fresh page, so the dark pictures do not inherit the open tab
    // or the running game of the light ones.
    ASSERT_TRUE(Page().Load(PageIndex()));
    ASSERT_TRUE(Page().SetDarkAppearance(dark));
    Send("update_user_data", {{"isLoggedIn", true}, {"email", "player@example.com"}});
    SendLibrary(rows);
    // The steps of 900000 bytes a second give the card a speed and a time left to show: after
    // three of them 23.7 of 50 million bytes are in.
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(Page().AdvanceClock(1s));
      Send("update_download_progress", {{"wrappingID", "F2T1L1"},
                                        {"downloadSize", 50000000},
                                        {"downloadProgress", 21000000 + i * 900000}});
    }
    Send("Content", {{"data", "F1T1L1 is running"}});
    Act("document.querySelector('" + Card("F3T1L1") + "').click()");
    Screenshot(look + "-library");

    Send("set_upsells", {{"upsells",
                          {{{"wrappingID", "F8T1L1"},
                            {"gameName", "Lantern Keep"},
                            {"gameGenre", "Adventure"},
                            {"desc", "Light the way through the old keep."}},
                           {{"wrappingID", "F9T1L1"},
                            {"gameName", "Tidepool"},
                            {"gameGenre", "Puzzle"},
                            {"desc", "Match the tides before they turn."}}}}});
    Send("set_deal_list", {{"deals",
                            {{{"wrappingID", "F8T1L1"}, {"name", "Lantern Keep"}, {"price", 4.99}},
                             {{"wrappingID", "F9T1L1"}, {"name", "Tidepool"}, {"price", 2.99}}}}});
    // Only Lantern Keep gets a list price, 9.99 against its deal of 4.99, so the picture holds one
    // deal with a price to compare and one without.
    Send("set_price_list", {{"prices",
                             {{{"wrappingID", "F8T1L1"},
                               {"name", "Lantern Keep"},
                               {"price", 9.99},
                               {"currency", "EUR"}}}}});
    Act("document.getElementById('tab-store').click()");
    Screenshot(look + "-store");

    Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "gen"}});
    Screenshot(look + "-options");
    Act("document.querySelector('#overlay-buttons button:last-child').click()");
  }
}

}  // namespace
}  // namespace qor::test
