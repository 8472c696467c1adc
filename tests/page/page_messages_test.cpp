// What the page shows for each native message, odd shapes included.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "page_test_fixture.h"

namespace qor::test {
namespace {

using nlohmann::json;

// The tests send a message as the native side would, then read the result out of the document with
// these helpers. Many end by checking that Sent() is empty, because merely showing a message must
// not make the page answer. Further test classes below derive from this one to use the same
// helpers.
class PageMessages : public PageFixture {
 protected:
  // Finds a part inside one card by the card's data-wrapping-id, so "F1T1L1" and ".state" give the
  // selector .game[data-wrapping-id="F1T1L1"] .state. The id goes into the selector unescaped and
  // must not contain quotes. The card has to be in the document, which in a long library holds
  // only for cards near the view.
  std::string CardText(const std::string& id, const std::string& part) {
    return Text(".game[data-wrapping-id=\"" + id + "\"] " + part);
  }
  // The actions come in document order, so a comparison checks the order of the buttons as well as
  // their presence. A card without buttons and a card that is not in the document both give an
  // empty array; check the card by another way where that difference matters.
  json CardActions(const std::string& id) {
    return Q("Array.prototype.map.call(document.querySelectorAll('.game[data-wrapping-id=\"" + id +
             "\"] button'), function (b) { return b.dataset.action; })");
  }
  // Counts the cards that are in the document now, which can be fewer than the games in the
  // library: of 300 games fewer than 60 have a card at one time.
  int CardCount() { return Q("document.querySelectorAll('#grid .game').length").get<int>(); }
  // The hidden flag is looked at first, so an id left on the overlay element after closing is not
  // taken for an open overlay. An empty string means that no overlay is open.
  std::string OverlayId() {
    return Q("document.getElementById('overlay-root').hidden ? '' : "
             "document.getElementById('overlay').dataset.overlayId")
        .get<std::string>();
  }
  std::string OverlayText() { return Text("#overlay-body"); }
};

TEST_F(PageMessages, StartupIsSentOncePerLoad) {
  Page().Settle();
  // Nothing is recorded when the test begins, so the startup message seen further down can only
  // come from the second load made here.
  EXPECT_TRUE(Page().Sent().empty());
  ASSERT_TRUE(Page().Load(PageIndex()));
  ASSERT_TRUE(Page().WaitUntil([&] { return !Page().Sent().empty(); }));
  // The wait above ends with the first message. Settling again gives a second startup the time to
  // arrive, without which the count of one would prove little.
  Page().Settle();
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (json{{"action", "startup"}, {"params", json::object()}}));
}

// The page names the states of a game's row as the native table does, with
// the same numbers, no state more and none fewer.
TEST_F(PageMessages, GameStatesAreTheNativeTable) {
  // nlohmann::json turns a list of pairs that begin with strings into an object, and objects
  // compare without regard to the order of entries. A state added to the native table therefore
  // needs its entry both here and in the page's qxGameStates.
  const json native = {
      {"NEW", GAME_STATE_NEW},
      {"DOWNLOADING", GAME_STATE_DOWNLOADING},
      {"DOWNLOADED", GAME_STATE_DOWNLOADED},
      {"INSTALLING", GAME_STATE_INSTALLING},
      {"INSTALLED", GAME_STATE_INSTALLED},
      {"INSTALL_QUEUED", GAME_STATE_INSTALL_QUEUED},
      {"DOWNLOAD_FAILED", GAME_STATE_DOWNLOAD_FAILED},
      {"INSTALL_FAILED", GAME_STATE_INSTALL_FAILED},
      {"PAUSED", GAME_STATE_PAUSED},
      {"DOWNLOAD_STOPPED", GAME_STATE_DOWNLOAD_STOPPED},
      {"DOWNLOAD_TIMED_OUT", GAME_STATE_DOWNLOAD_TIMED_OUT},
      {"DOWNLOAD_QUEUED", GAME_STATE_DOWNLOAD_QUEUED},
      {"REMOVED", GAME_STATE_REMOVED},
      {"MANIFEST_PENDING", GAME_STATE_MANIFEST_PENDING},
      {"UNAVAILABLE", GAME_STATE_UNAVAILABLE},
      {"TRANSIENT", GAME_STATE_TRANSIENT},
  };
  EXPECT_EQ(Q("window.qxGameStates"), native);
}

TEST_F(PageMessages, EveryStateHasItsTextAndActions) {
  struct Case {
    int state;
    const char* text;
    json actions;
  };
  // The states run from 0 to 22 without a gap. Seven of them (2, 8, 11, 14, 15, 18 and 20) show
  // "Not ready yet" and offer no button. No actions must be written as json::array(), since empty
  // braces would make a null, which is not equal to the empty array that CardActions returns.
  const Case cases[] = {
      {0, "Not downloaded", {"downloadGame", "uninstallGame"}},
      {1, "Downloading", {"pauseGameDownload", "uninstallGame"}},
      {2, "Not ready yet", json::array()},
      {3, "Ready to install", {"installGame", "uninstallGame"}},
      {4, "Installing", json::array()},
      {5, "Installed", {"playGame", "uninstallGame"}},
      {6, "Waiting to install", {"uninstallGame"}},
      {7, "Download failed", {"downloadGame", "uninstallGame"}},
      {8, "Not ready yet", json::array()},
      {9, "Installation failed", {"installGame", "uninstallGame"}},
      {10, "Paused", {"downloadGame", "uninstallGame"}},
      {11, "Not ready yet", json::array()},
      {12, "Download stopped", {"downloadGame", "uninstallGame"}},
      {13, "Download timed out", {"downloadGame", "uninstallGame"}},
      {14, "Not ready yet", json::array()},
      {15, "Not ready yet", json::array()},
      {16, "Waiting to download", {"pauseGameDownload", "uninstallGame"}},
      {17, "Removed", {"downloadGame"}},
      {18, "Not ready yet", json::array()},
      {19, "Preparing download", json::array()},
      {20, "Not ready yet", json::array()},
      {21, "Drive not connected", {"uninstallGame"}},
      {22, "Preparing", json::array()},
  };
  std::vector<json> rows;
  // The state is part of the id, so the card F7T1L1 is the one in state 7 and the second loop can
  // find it again without relying on the order in the grid.
  for (const Case& c : cases)
    rows.push_back(Row("F" + std::to_string(c.state) + "T1L1", "Game", c.state));
  SendLibrary(rows);
  // 23 is the number of cases, 0 to 22. It also shows that the whole list is near enough to the
  // view to be in the document, which the card checks below depend on.
  EXPECT_EQ(CardCount(), 23);
  for (const Case& c : cases) {
    const std::string id = "F" + std::to_string(c.state) + "T1L1";
    EXPECT_EQ(CardText(id, ".state"), c.text) << "state " << c.state;
    EXPECT_EQ(CardActions(id), c.actions) << "state " << c.state;
  }
  EXPECT_TRUE(Sent().empty());
}

// Each message in its odd shapes, and what the page then shows.
TEST_F(PageMessages, GameRowsMergeAndRedraw) {
  SendLibrary({Row("F1T1L1", "Alpha", 5), Row("F2T1L1", "Beta", 1)});
  ASSERT_EQ(CardCount(), 2);

  // A partial row: the error only; the state and the name stay.
  Send("update_game_data", {{"wrappingID", "F1T1L1"}, {"gameState", {{"errorCode", 910}}}});
  EXPECT_EQ(CardText("F1T1L1", ".name"), "Alpha");
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Installed");
  EXPECT_EQ(CardText("F1T1L1", ".error"),
            "The game is running, so its update was not installed. Close the game and install the "
            "update again.");

  // With a state, and with the drive as the replacement text.
  Send("update_game_data",
       {{"wrappingID", "F2T1L1"},
        {"gameState", {{"errorCode", 768}, {"state", 7}, {"replace", {"/media/usb"}}}}});
  EXPECT_EQ(CardText("F2T1L1", ".state"), "Download failed");
  // The text in replace is put into the sentence for the error code: 768 with "/media/usb" names
  // that folder. The state changed in the same message, from 1 to 7.
  EXPECT_EQ(CardText("F2T1L1", ".error"),
            "The download could not be saved in /media/usb. Make sure the drive has enough free "
            "space, then try again.");
  Send("update_game_data",
       {{"wrappingID", "F2T1L1"}, {"gameState", {{"errorCode", 322}, {"replace", json::array()}}}});
  // An empty replace list must not leave a hole in the sentence; the words "the drive" stand in
  // for the name. The message has no state, so the card remains in state 7.
  EXPECT_EQ(CardText("F2T1L1", ".error"),
            "This game is on a drive that is not connected (the drive). Connect the drive and try "
            "again.");
  Send("update_game_data", {{"wrappingID", "F2T1L1"}, {"gameState", {{"errorCode", 4242}}}});
  // A code without a sentence of its own still gives a readable text, with the number in it: 4242
  // becomes "error 4242".
  EXPECT_EQ(CardText("F2T1L1", ".error"), "Something went wrong (error 4242). Please try again.");

  // A full row replaces the fields; error 0 clears the error text.
  Send("update_game_data", Row("F2T1L1", "Beta Deluxe", 5));
  EXPECT_EQ(CardText("F2T1L1", ".name"), "Beta Deluxe");
  EXPECT_EQ(CardText("F2T1L1", ".error"), "");

  // A row of an unknown game adds it.
  Send("update_game_data", Row("F3T1L1", "Gamma", 0));
  EXPECT_EQ(CardCount(), 3);

  // Shapes that carry nothing usable change nothing.
  for (const json& params : {json("text"), json::array({1, 2}), json(nullptr), json::object(),
                             json{{"wrappingID", 12}}, json{{"wrappingID", ""}}}) {
    // These are a string, an array, a null, an object without an id, an id that is a number and an
    // empty id. The count afterwards shows that none of them was taken for a new game.
    Send("update_game_data", params);
  }
  EXPECT_EQ(CardCount(), 3);

  // Only the first of the three messages names a game in the library, so the count goes from 3 to
  // 2. The unknown id and the array must pass without removing anything else.
  Send("remove_game", {{"wrappingID", "F3T1L1"}});
  Send("remove_game", {{"wrappingID", "F9T9L9"}});
  Send("remove_game", json::array());
  EXPECT_EQ(CardCount(), 2);

  // With scrollTo set, the redraw also selects the card. The second message asks the same for an
  // id the library does not have, which must not bring forth an answer to the native side.
  Send("redraw_game_rows", {{"wrappingID", "F1T1L1"}, {"scrollTo", true}});
  EXPECT_EQ(Q("document.querySelector('.game.selected').dataset.wrappingId"), "F1T1L1");
  Send("redraw_game_rows", {{"wrappingID", "nope"}, {"scrollTo", true}});
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageMessages, AListWithoutDrawViewWaitsForARedraw) {
  SendLibrary({Row("F1T1L1", "Alpha", 5)});
  Send("update_game_data",
       {{"drawView", false}, {"installedGames", {Row("F2T1L1", "Beta", 5), "junk", 7}}});
  // The new list has been received but not drawn, so the one card here is still Alpha. The list
  // also holds a string and a number, which must not become cards once it is drawn.
  EXPECT_EQ(CardCount(), 1);
  Send("redraw_game_rows", {{"wrappingID", "F2T1L1"}, {"scrollTo", false}});
  // The count is 1 before and after the redraw, so it cannot tell the old list from the new one;
  // the name does. Alpha is gone because the list replaced the library instead of being merged
  // into it.
  EXPECT_EQ(CardCount(), 1);
  EXPECT_EQ(CardText("F2T1L1", ".name"), "Beta");
  // An installedGames value that is not a list counts as an empty one: with drawView set the last
  // card goes and the notice for an empty library appears.
  Send("update_game_data", {{"drawView", true}, {"installedGames", "not a list"}});
  EXPECT_EQ(CardCount(), 0);
  EXPECT_FALSE(Q("document.getElementById('library-empty').hidden").get<bool>());
}

TEST_F(PageMessages, MessagesThatAreNotEnvelopesAreIgnored) {
  SendLibrary({Row("F1T1L1", "Alpha", 5)});
  // Broken JSON, values that are not objects, and objects with a missing or wrong action all have
  // to be dropped. The names toString and __proto__ exist on ordinary JavaScript objects by
  // inheritance, so a plain lookup in a table of handlers would find something under them. The
  // last text has a known action but no params, and must leave the card in place.
  for (const char* text :
       {"", "not json", "[]", "null", "{\"action\":5}", "{\"params\":{}}",
        "{\"action\":\"no_such_message\",\"params\":{}}", "{\"action\":\"toString\"}",
        "{\"action\":\"__proto__\",\"params\":{}}", "{\"action\":\"remove_game\"}"}) {
    // The raw text goes straight to the page. Send takes an action and its params separately and
    // so could not express most of these shapes.
    ASSERT_TRUE(Page().SendToPage(std::string(text)));
  }
  EXPECT_EQ(CardCount(), 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageMessages, InstallProgressShowsThePercent) {
  SendLibrary({Row("F1T1L1", "Alpha", 4)});
  Send("update_install_progress", {{"wrappingID", "F1T1L1"}, {"installProgress", 45}});
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Installing 45%");
  EXPECT_EQ(Q("document.querySelector('.game progress').value"), 45);
  // Values above the range are cut to it, so 250 shows as 100%. A value that is not a number, as
  // in the next message, counts as 0 and does not keep the last percent.
  Send("update_install_progress", {{"wrappingID", "F1T1L1"}, {"installProgress", 250}});
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Installing 100%");
  Send("update_install_progress", {{"wrappingID", "F1T1L1"}, {"installProgress", "x"}});
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Installing 0%");
  Send("update_game_data",
       {{"wrappingID", "F1T1L1"}, {"gameState", {{"state", 5}, {"errorCode", 0}}}});
  // Once the game leaves state 4 the percent is no longer part of the state text.
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Installed");
}

TEST_F(PageMessages, OverlaysOpenAndClose) {
  struct Case {
    json params;
    const char* overlay;
    const char* text;
  };
  // The params are lists of pairs, which nlohmann::json reads as objects. The second found_games
  // case has a count that is not a number; it is treated like no games, so the text is "No games
  // were found on this computer." and the "x" does not appear.
  const Case cases[] = {
      {{{"overlayID", "finding_games"}}, "finding_games", "Looking for games on this computer…"},
      {{{"overlayID", "found_games"}, {"gameCount", 3}}, "found_games", "Found 3 games."},
      {{{"overlayID", "found_games"}, {"gameCount", "x"}},
       "found_games",
       "No games were found on this computer."},
      {{{"overlayID", "qx_update_required"}},
       "qx_update_required",
       "A newer version of Quaxel is needed to continue."},
      {{{"overlayID", "qx_exit"}}, "qx_exit", "Quaxel is closing…"},
      {{{"overlayID", "qx_start"}}, "qx_start", "Loading your games…"},
      {{{"overlayID", "uninstalling"}}, "uninstalling", "Uninstalling the game…"},
      {{{"overlayID", "purchasing"}}, "purchasing", "Completing your purchase…"},
      {{{"overlayID", "wizard_cancel"}},
       "wizard_cancel",
       "Quaxel will close if you leave setup now."},
  };
  // Closing after each case makes the next one start with no overlay, so an id found open can only
  // come from the message just sent.
  for (const Case& c : cases) {
    Send("show_overlay", c.params);
    EXPECT_EQ(OverlayId(), c.overlay);
    EXPECT_EQ(OverlayText(), c.text) << c.overlay;
    Send("close_overlay", json::object());
    EXPECT_EQ(OverlayId(), "");
  }
  // For these four only the id is compared. They are closed with a string as params, which shows
  // that close_overlay acts without looking for anything in them.
  for (const char* id : {"wizard", "options", "login", "buy"}) {
    Send("show_overlay", {{"overlayID", id}});
    EXPECT_EQ(OverlayId(), id);
    Send("close_overlay", "odd");
    EXPECT_EQ(OverlayId(), "");
  }
  // An id the page does not know and an id that is not a string both open nothing; in particular
  // no empty overlay may be left over the page.
  Send("show_overlay", {{"overlayID", "no_such_overlay"}});
  Send("show_overlay", {{"overlayID", 7}});
  EXPECT_EQ(OverlayId(), "");
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "about"}});
  // The tab named in overlayTab is the panel shown; the general panel has to be hidden at the same
  // time, since both belong to the one options overlay.
  EXPECT_FALSE(Q("document.getElementById('options-about').hidden").get<bool>());
  EXPECT_TRUE(Q("document.getElementById('options-gen').hidden").get<bool>());
  // The start overlay goes when the game list has come.
  Send("show_overlay", {{"overlayID", "qx_start"}});
  // An empty list is enough to end the start overlay. The options from the step before were not
  // closed, so the check that follows also shows that they do not come back when the start overlay
  // goes.
  SendLibrary({});
  EXPECT_EQ(OverlayId(), "");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageMessages, ErrorOverlayShowsTheGlobalOrTheGameError) {
  // A null in replace means that the message is sent without that key, not with a null value. A
  // text in braces becomes a list of one string, the shape in which the page gets its replacement
  // texts.
  struct Case {
    int code;
    json replace;
    const char* text;
  };
  // Code 2 has a general sentence without a number, whereas 31337 has no entry and gets the
  // fallback with the number. The folder for 912 contains markup, and its tags have to show up as
  // characters in the text.
  const Case globals[] = {
      {1, nullptr, "Quaxel could not find the store addresses it needs. Please reinstall Quaxel."},
      {2, nullptr, "Something went wrong. Please try again."},
      {200, nullptr, "Your purchase could not be completed. Please try again later."},
      {206, nullptr,
       "Your purchase did not contain any games Quaxel could deliver. Please contact support."},
      {299, nullptr,
       "Quaxel cannot reach the store. Check that this computer is online, then try again."},
      {334, nullptr,
       "The game could not be uninstalled. Close any program that uses it, then try again."},
      {599, nullptr, "The store sent an answer Quaxel could not read. Please try again later."},
      {700, nullptr,
       "Quaxel could not read its saved data. Restart Quaxel; if this happens again, reinstall "
       "it."},
      {703, nullptr, "Quaxel could not save its data. Make sure your home folder has free space."},
      {720, nullptr, "Quaxel could not talk to one of its helpers. Restart Quaxel and try again."},
      {725, nullptr, "Quaxel could not tell the state of a game. Restart Quaxel and try again."},
      {809, nullptr, "A game is already running. Close it before starting another."},
      {813, nullptr, "A strategy guide is already running. Close it before starting another."},
      {814, nullptr,
       "The game could not be started. Try again; if it still does not start, reinstall it."},
      {903, nullptr, "Quaxel cannot continue and will close now."},
      {905, nullptr, "Quaxel needs to close now."},
      {908, nullptr,
       "Your account may not install games on this computer. Ask an administrator for help."},
      {912,
       {"/home/me/<b>Games</b>"},
       "Games cannot be installed in the folder /home/me/<b>Games</b>. Choose another folder in "
       "Options."},
      {31337, nullptr, "Something went wrong (error 31337). Please try again."},
  };
  // The overlay is given no wrappingID, so its text follows the global code, which is sent first.
  // The replacement text travels with show_overlay here, while for the error of a game it travels
  // inside gameState.
  for (const Case& c : globals) {
    Send("set_global_error_code", {{"errorCode", c.code}});
    json params = {{"overlayID", "error"}};
    if (!c.replace.is_null()) params["replace"] = c.replace;
    Send("show_overlay", params);
    EXPECT_EQ(OverlayText(), c.text) << c.code;
    Send("close_overlay", json::object());
  }
  // Empty params: the global error (a purchase error).
  Send("set_global_error_code", {{"errorCode", 206}});
  Send("show_overlay", json::object());
  // show_overlay without an overlayID opens the error overlay. The one call therefore checks two
  // defaults: which overlay is opened, and that it takes the global code, 206, when no game is
  // named.
  EXPECT_EQ(OverlayId(), "error");
  EXPECT_EQ(
      OverlayText(),
      "Your purchase did not contain any games Quaxel could deliver. Please contact support.");
  Send("close_overlay", json::object());

  // The sentences for a game's error differ from the global ones in wording and in what they ask
  // for. Code 5 has no sentence here and ends in the fallback; as an error code it has nothing to
  // do with state 5, which the row keeps.
  const Case games[] = {
      {322,
       {"/media/disk"},
       "This game is on a drive that is not connected (/media/disk). Connect the drive and try "
       "again."},
      {345, nullptr,
       "You do not have permission to uninstall this game. Ask an administrator of this computer "
       "for help."},
      {346, nullptr, "The game is running. Close it, then uninstall it."},
      {760, nullptr, "The game is not available from the store right now. Try again later."},
      {762, nullptr,
       "The download stopped because the store did not send the game. Try again in a few minutes."},
      {764, nullptr,
       "The game could not be installed. Try again; if it fails again, remove it and download it "
       "anew."},
      {766, nullptr,
       "The game's installer could not be verified, so it was not run. Remove the game and "
       "download it again."},
      {767, nullptr, "The store could not prepare this download. Try again later."},
      {768,
       {"/media/disk"},
       "The download could not be saved in /media/disk. Make sure the drive has enough free space, "
       "then try again."},
      {769,
       {"/"},
       "There is not enough free space in /, or it cannot be written to. Free some space or choose "
       "another folder in Options."},
      {770, nullptr,
       "The download could not start: the store gave no usable address. Try again later."},
      {771, nullptr, "The downloaded files were damaged. Please try again."},
      {772, nullptr, "The store could not find this game. Try again later."},
      {773, nullptr, "The game is running. Close it and try again."},
      {774, nullptr, "The game is being installed. Please wait until it has finished."},
      {776, nullptr, "The tool could not be installed. Try again later."},
      {777, {"/media/disk"}, "The drive /media/disk is not connected. Connect it and try again."},
      {900, nullptr, "The game is not installed. Install it before playing."},
      {901, nullptr,
       "The game is on a drive that is not connected. Connect the drive and try again."},
      {909, nullptr, "The game could not be uninstalled and was removed from your library."},
      {910, nullptr,
       "The game is running, so its update was not installed. Close the game and install the "
       "update again."},
      {5, nullptr, "Something went wrong (error 5). Please try again."},
  };
  SendLibrary({Row("F1T1L1", "Alpha", 5)});
  // The error is first stored with the game by a partial row, then shown by an overlay that
  // carries only the wrappingID. Title and text thus come from the library, and the card and the
  // overlay must agree word for word.
  for (const Case& c : games) {
    json state = {{"errorCode", c.code}};
    if (!c.replace.is_null()) state["replace"] = c.replace;
    Send("update_game_data", {{"wrappingID", "F1T1L1"}, {"gameState", state}});
    Send("show_overlay", {{"overlayID", "error"}, {"wrappingID", "F1T1L1"}});
    EXPECT_EQ(Text("#overlay-title"), "Alpha");
    EXPECT_EQ(OverlayText(), c.text) << c.code;
    EXPECT_EQ(CardText("F1T1L1", ".error"), c.text) << c.code;
    Send("close_overlay", json::object());
  }
  EXPECT_TRUE(Sent().empty());
}

// Confirming 903 has to be reported, with the code, because the native side waits for it no matter
// what the overlay showed. Confirming 299 sends nothing.
TEST_F(PageMessages, ConfirmingAnExitErrorTellsTheNativeSide) {
  Send("set_global_error_code", {{"errorCode", 903}});
  Send("show_overlay", {{"overlayID", "error"}});
  ASSERT_TRUE(Click("#overlay-buttons button"));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (json{{"action", "confirmError"}, {"params", {{"errorCode", 903}}}}));
  // The record is emptied between the two halves, so the final check speaks only about the second
  // click.
  Page().ClearSent();
  Send("set_global_error_code", {{"errorCode", 299}});
  Send("show_overlay", {{"overlayID", "error"}});
  ASSERT_TRUE(Click("#overlay-buttons button"));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageMessages, ShutdownIsConfirmedOrCancelled) {
  Send("clientShutdownInitiation", json::object());
  EXPECT_EQ(OverlayId(), "shutdown");
  ASSERT_TRUE(Click("#shutdown-confirm"));
  // The overlay goes with the click itself; no close_overlay from the native side is needed.
  EXPECT_EQ(OverlayId(), "");
  // The dialog opens even when the params are a string. Both rounds are recorded in one list, so
  // the checks below also fix that the confirmation came first and the cancellation second.
  Send("clientShutdownInitiation", "odd");
  ASSERT_TRUE(Click("#shutdown-cancel"));
  EXPECT_EQ(OverlayId(), "");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (json{{"action", "clientShutdownConfirmation"}, {"params", json::object()}}));
  EXPECT_EQ(sent[1], (json{{"action", "clientShutdownCancellation"}, {"params", json::object()}}));
}

TEST_F(PageMessages, UpdatesAsOneObjectOrTheWholeList) {
  SendLibrary({Row("F1T1L1", "Alpha", 5), Row("F2T1L1", "Beta", 5)});
  const json first = {{"wrappingID", "F1T1L1"},
                      {"state", 0},
                      {"willLoseData", true},
                      {"displayable", true},
                      {"description", "<b>Fixes</b>"}};
  const json second = {{"wrappingID", "F2T1L1"},
                       {"state", 1},
                       {"willLoseData", false},
                       {"displayable", true},
                       {"description", "Speed"}};
  // An array stands for the whole list and replaces what was there. The first update loses data
  // and the second does not, so the warning tested below belongs to F1T1L1; its description has
  // tags that must remain text.
  Send("set_game_updates", json::array({first, second}));
  EXPECT_EQ(Q("document.querySelectorAll('#updates .update').length"), 2);
  EXPECT_EQ(Text("#updates .update .description"), "<b>Fixes</b>");
  EXPECT_EQ(Text("#updates .update .warn"), "Saved games will be lost.");
  EXPECT_EQ(Text("#updates-count"), "2");
  json hidden = second;
  hidden["displayable"] = false;
  // A single object changes only the update of its own game. With displayable false, F2T1L1 leaves
  // the list and F1T1L1 stays, so the count goes from 2 to 1 and not to 0.
  Send("set_game_updates", hidden);
  EXPECT_EQ(Q("document.querySelectorAll('#updates .update').length"), 1);
  Send("set_game_updates", json::array());
  EXPECT_EQ(Q("document.querySelectorAll('#updates .update').length"), 0);
  EXPECT_TRUE(Q("document.getElementById('updates-count').hidden").get<bool>());
  // Entries that are not objects are passed over, and the list as a whole is still accepted.
  Send("set_game_updates", json::array({"junk", 1, nullptr}));
  EXPECT_EQ(Q("document.querySelectorAll('#updates .update').length"), 0);
}

TEST_F(PageMessages, OptionsArePartial) {
  // A nullptr means that the text is not checked for this case, while an empty string means that
  // it must be empty. The two differ because each message carries only some of the options.
  struct Case {
    json params;
    const char* gameUpdates;
    const char* appUpdate;
  };
  // The two cases on game updates come first: they expect the text about Quaxel itself to be
  // empty, which holds only until a message with qxUpdateAvailable arrives. The value "error"
  // leaves the choice of the sentence to the error code beside it, so 299 and 768 give different
  // texts under the same value. Code 77 has no sentence and ends in the fallback.
  const Case cases[] = {
      {{{"gameUpdatesAvailable", 3}, {"gameUpdatesError", 0}}, "3 updates are available.", ""},
      {{{"gameUpdatesAvailable", "error"}, {"gameUpdatesError", 299}},
       "Quaxel cannot reach the update service. Check that this computer is online.",
       ""},
      {{{"qxUpdateAvailable", "yes"}, {"qxUpdateError", 0}},
       nullptr,
       "A newer version of Quaxel is available."},
      {{{"qxUpdateAvailable", "no"}}, nullptr, "Quaxel is up to date."},
      {{{"qxUpdateAvailable", "applied"}}, nullptr, "Quaxel has been updated."},
      {{{"qxUpdateAvailable", "downloading"}}, nullptr, "Downloading the update…"},
      {{{"qxUpdateAvailable", "installing"}}, nullptr, "Installing the update…"},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 1}},
       nullptr,
       "The update service could not be found. Please reinstall Quaxel."},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 2}},
       nullptr,
       "The update check failed. Please try again later."},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 762}},
       nullptr,
       "The update could not be downloaded. Please try again later."},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 768}},
       nullptr,
       "The update could not be saved. Make sure your home folder has free space."},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 911}},
       nullptr,
       "The update was not installed. Please try again."},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 299}},
       nullptr,
       "Quaxel cannot reach the update service. Check that this computer is online."},
      {{{"qxUpdateAvailable", "error"}, {"qxUpdateError", 77}},
       nullptr,
       "Something went wrong (error 77). Please try again."},
  };
  // The overlay is opened before the messages are sent, so the texts have to change in options
  // that are already on the screen.
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "about"}});
  for (const Case& c : cases) {
    Send("set_options", c.params);
    if (c.gameUpdates != nullptr) {
      EXPECT_EQ(Text("#updates-status"), c.gameUpdates);
    }
    if (c.appUpdate != nullptr) {
      EXPECT_EQ(Text("#about-update"), c.appUpdate);
    }
  }
  // The booleans and the folder reach the open options.
  Send("set_options", {{"soundEnabled", true}, {"gameInstallPathHistory", {"/games", "/old"}}});
  EXPECT_EQ(Q("document.getElementById('option-soundEnabled').checked"), true);
  // The folder shown is the first of the history, so "/games" is in the field and "/old" is not.
  EXPECT_EQ(Q("document.getElementById('option-folder').value"), "/games");
  Send("set_options", {{"quickExit", true}});
  // The message before has quickExit only. An option that is missing from a message keeps its
  // value, so the box for the sound stays ticked and is not reset to false.
  EXPECT_EQ(Q("document.getElementById('option-soundEnabled').checked"), true);
  Send("set_options", json::array({1}));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageMessages, UserDataIsPartial) {
  Send("update_user_data", {{"email", "a@example.com"},
                            {"isLoggedIn", true},
                            {"access_token", "secret-token"},
                            {"refresh_token", "secret-refresh"},
                            {"version", "1.0.0.0 (7)"},
                            {"isOnline", false},
                            {"hasToolbar", false},
                            {"isFTC", true},
                            {"sort", "state"},
                            {"updateReason", "startup"}});
  EXPECT_EQ(Text("#account-email"), "a@example.com");
  // One message sets several parts of the page: isLoggedIn brings up the logout button, isOnline
  // false the offline notice, and sort the value of the list below.
  EXPECT_FALSE(Q("document.getElementById('btn-logout').hidden").get<bool>());
  EXPECT_FALSE(Q("document.getElementById('offline').hidden").get<bool>());
  EXPECT_EQ(Q("document.getElementById('sort').value"), "state");
  // Tokens are never shown.
  EXPECT_EQ(Q("document.body.textContent.indexOf('secret')"), -1);

  EXPECT_FALSE(Q("document.getElementById('ftc').hidden").get<bool>());
  Send("update_user_data", {{"hasToolbar", true}});
  Send("update_user_data", {{"isFTC", false}});
  EXPECT_TRUE(Q("document.getElementById('ftc').hidden").get<bool>());
  // The two messages before had no email, so the address from the first one must still be there.
  EXPECT_EQ(Text("#account-email"), "a@example.com");
  Send("update_user_data",
       {{"isLoggedIn", true}, {"email", "b@example.com"}, {"updateReason", "login"}});
  EXPECT_EQ(Text("#account-email"), "b@example.com");
  Send("update_user_data", {{"updateReason", "logout"},
                            {"userLoggedOut", true},
                            {"email", ""},
                            {"access_token", ""},
                            {"access_token_expires_at", ""},
                            {"refresh_token", ""},
                            {"refresh_token_expires_at", ""}});
  // Logging out sends an empty email, which is a value and clears the address, unlike an email
  // that is missing. The buttons for login and logout change places with it.
  EXPECT_EQ(Text("#account-email"), "");
  EXPECT_FALSE(Q("document.getElementById('btn-login').hidden").get<bool>());
  EXPECT_TRUE(Q("document.getElementById('btn-logout').hidden").get<bool>());
  Send("update_user_data", "odd");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageMessages, StoreListsPromotionsAndAds) {
  Send("set_urls", {{"1",
                     {{"store", "http://127.0.0.1:1/store"},
                      {"susi", "http://127.0.0.1:1/susi"},
                      {"site", "http://127.0.0.1:1/"},
                      {"streaming", ""},
                      {"extraUrls", ""}}}});
  Send("set_ecommerce_ids", {{"1", {{"languageId", "1"}, {"platformId", "2"}}}});
  Send("set_upsells", {{"upsells",
                        {{{"wrappingID", "F5T1L1"},
                          {"gameName", "Caf&#233; &#60;Deluxe&#62;"},
                          {"desc", "<i>Fun</i>"},
                          {"gameGenre", "Puzzle"},
                          {"image_8080", "javascript:alert(1)"},
                          {"rank", 1},
                          {"shoppingCartURL", "javascript:alert(2)"}},
                         "junk"}}});
  // Character references in a name are decoded and the result is shown as text: "&#60;" becomes
  // "<" but starts no element. The string "junk" in the same list is passed over.
  EXPECT_EQ(Text("#upsells .upsell .name"), "Café <Deluxe>");
  EXPECT_EQ(Text("#upsells .upsell .description"), "<i>Fun</i>");
  // The address of the picture is not one the page accepts, so the built-in cover takes its place.
  EXPECT_EQ(Q("document.querySelector('#upsells .upsell img').getAttribute('src')"),
            "images/cover.svg");
  // The cart address is refused as well, and with no usable address there is no cart button at
  // all.
  EXPECT_EQ(Q("document.querySelectorAll('#upsells .upsell-cart').length"), 0);
  // A value that is not a list empties the offers; the earlier ones do not stay on the page.
  Send("set_upsells", {{"upsells", "none"}});
  EXPECT_EQ(Q("document.querySelectorAll('#upsells .upsell').length"), 0);

  Send("set_price_list",
       {{"prices",
         {{{"wrappingID", "F5T1L1"}, {"name", "Five"}, {"price", 9.99}, {"currency", "EUR"}}}}});
  // A price may be a number or, as in the deal below, a string. The currency is put behind it, so
  // 9.99 and "EUR" give "9.99 EUR".
  EXPECT_EQ(Text("#prices .price .amount"), "9.99 EUR");
  Send("set_deal_list",
       {{"deals", {{{"wrappingID", "F6T1L1"}, {"name", "Six &#153;"}, {"price", "4.99"}}}}});
  // The reference 153 is read as the trade mark sign, as HTML does for the numbers from 128 to 159
  // that Windows-1252 gives a character.
  EXPECT_EQ(Text("#deals .deal .name"), "Six ™");
  // An answer that carries an error and no deals empties the list too.
  Send("set_deal_list", {{"error", "x"}});
  EXPECT_EQ(Q("document.querySelectorAll('#deals .deal').length"), 0);

  Send("set_ads", {{"ads",
                    {{{"id", "ad1"},
                      {"title", "Sale <now>"},
                      {"image", "file:///nope.png"},
                      {"url", "https://example.com/sale"}}}}});
  EXPECT_FALSE(Q("document.getElementById('billboard').hidden").get<bool>());
  EXPECT_EQ(Text("#ad-title"), "Sale <now>");
  const auto sent = Sent();
  // Showing an ad is the one step in this test that the native side is told about. That the count
  // is exactly 1 also proves that addresses, offers, prices and deals were taken in silently.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"action", "setBillboardShown"}, {"params", {{"billboardID", "ad1"}}}}));
}

TEST_F(PageMessages, RelaysAndRepliesAreShownAsText) {
  Send("show_overlay", {{"overlayID", "options"}, {"overlayTab", "ext"}});
  Send("Content", {{"data", "<script>window.hacked=1</script>"}});
  EXPECT_EQ(Text("#banner-text"), "<script>window.hacked=1</script>");
  for (const char* name : {"pluginEvent", "PrepareToStream", "ErrorMessage", "DisplayWait",
                           "Refresh", "resume", "purchaseComplete"}) {
    // The same params go to all seven messages, with markup in both fields, so whichever field a
    // message shows is tested for being plain text.
    Send(name, {{"pluginName", "<b>x</b>"}, {"message", "<img src=x>"}});
  }
  // One line came from Content and seven from the loop, which makes 8: the log keeps a line for
  // each message, while the banner shows only the latest.
  EXPECT_EQ(Q("document.querySelectorAll('#message-log li').length"), 8);
  EXPECT_EQ(Q("document.querySelectorAll('#message-log img, #banner img, #message-log b').length"),
            0);
  // purchaseComplete was last in the loop. It has its own sentence for the banner and does not use
  // the message it was given.
  EXPECT_EQ(Text("#banner-text"), "Thank you for your purchase.");
  EXPECT_FALSE(Q("document.getElementById('wait').hidden").get<bool>());

  Send("surveyPluginsResponse",
       {{"plugins", {{"mac", {{"Chess<b>", "{\"v\":1}"}}}}}, {"errorCode", 0}});
  // The plug-ins are grouped by a platform key, and the name of a plug-in is itself a key below
  // it. Names in keys need the same care as names in values, hence the tag in "Chess<b>".
  EXPECT_EQ(Text("#plugins .plugin span"), "Chess<b>");
  EXPECT_EQ(Text("#plugin-status"), "Done.");
  Send("surveyPluginsResponse", {{"errorCode", 1504}});
  EXPECT_EQ(Text("#plugin-status"), "Plug-ins are not available.");
  Send("loadPluginResponse", {{"pluginName", "Chess"}, {"errorCode", 0}});
  // The status joins the name of the plug-in and the sentence for the code with a space: "Chess"
  // and code 0 give "Chess Done.".
  EXPECT_EQ(Text("#plugin-status"), "Chess Done.");
  Send("unloadPluginResponse", {{"pluginName", "Chess"}, {"errorCode", 1507}});
  EXPECT_EQ(Text("#plugin-status"), "Chess The plug-in is not loaded.");
  Send("pluginExecuteResponse", {{"pluginName", "Chess"}, {"move", "<e4>"}});
  // The whole answer is shown as JSON text. Its keys are in alphabetical order, "move" before
  // "pluginName", because nlohmann::json keeps objects sorted by key; the order in which they are
  // written in the call has no effect.
  EXPECT_EQ(Text("#plugin-status"), "Chess: {\"move\":\"<e4>\",\"pluginName\":\"Chess\"}");
  Send("checkWebUpdateResponse", {{"errorCode", 0}, {"current", "1"}, {"available", "2"}});
  EXPECT_EQ(Text("#about-web-status"), "Page version 1, newest 2.");
  Send("checkWebUpdateResponse", {{"errorCode", 1511}});
  EXPECT_EQ(Text("#about-web-status"), "The page update check failed.");
  Send("stub", {{"gameID", "F7T1L1"}, {"gameName", "<img src=x onerror=alert(1)>"}});
  EXPECT_EQ(Text("#banner-text"), "Preparing <img src=x onerror=alert(1)>…");
  SendLibrary({Row("F1T1L1", "Alpha", 5)});
  // The answer belongs to the game whose full version was asked for.
  Q("(function () { document.querySelector('.game[data-wrapping-id=F1T1L1]').click();"
    "document.getElementById('btn-upgrade').click(); })()");
  // Whatever the two clicks sent is dropped here, so the last check of the test is about the
  // messages received after them.
  Page().ClearSent();
  Send("demoToFullUpgradeResponse", {{"errorCode", 0}});
  EXPECT_EQ(Text("#details-status"), "The full version is being downloaded.");
  Send("demoToFullUpgradeResponse", {{"errorCode", 1502}});
  EXPECT_EQ(Text("#details-status"), "The request was incomplete.");
  Send("set_recently_played_game", {{"wrappingID", "F1T1L1"}});
  // The message carries only the id. The name comes from the library, so the game has to be in it
  // before the message is sent.
  EXPECT_EQ(Text("#recent"), "Last played: Alpha");
  EXPECT_EQ(Text(".game[data-wrapping-id=\"F1T1L1\"] .badge"), "Recently played");
  // The script from the Content message at the top would have set this value. It is read at the
  // end, after all the other texts have been shown.
  EXPECT_EQ(Q("window.hacked === undefined"), true);
  EXPECT_TRUE(Sent().empty());
}

// Only the rows of cards near the view are in the document, spacers standing
// for the others; a card far below comes in as it scrolls near and shows the
// game as it is by then, with the changes that came meanwhile. Sorting builds
// the cards near the view at once.
TEST_F(PageMessages, AFarCardIsBuiltWhenItScrollsNearWithWhatChangedMeanwhile) {
  std::vector<json> rows;
  // The numbers all have four digits, so sorting the names as text gives the same order as
  // counting. That makes F1000T1L1 the first card and F1299T1L1 the last.
  for (int i = 1000; i < 1300; ++i) {
    rows.push_back(Row("F" + std::to_string(i) + "T1L1", "Game " + std::to_string(i), 5));
  }
  SendLibrary(rows);
  EXPECT_GT(CardCount(), 8);
  // Both bounds are loose, because the number of cards in the document depends on the size of the
  // view. What counts is that it is far below 300.
  EXPECT_LT(CardCount(), 60);
  // The document is as tall as the whole library would be.
  EXPECT_GT(Q("document.body.scrollHeight").get<int>(), 300 / 4 * 250);
  const std::string first = "F1000T1L1";
  const std::string far = "F1299T1L1";
  const std::string farCard = ".game[data-wrapping-id=\"" + far + "\"]";
  EXPECT_EQ(CardActions(first), (json{"playGame", "uninstallGame"}));
  EXPECT_EQ(CardText(first, ".name"), "Game 1000");
  // The query compares with null inside the page, so the answer is a plain true or false and no
  // element has to be turned into JSON.
  EXPECT_EQ(Q("document.querySelector('" + farCard + "') === null"), true);

  Send("update_game_data", {{"wrappingID", far}, {"gameState", {{"state", 1}}}});
  Send("update_download_progress",
       {{"wrappingID", far}, {"downloadSize", 10 * 1048576}, {"downloadProgress", 3 * 1048576}});
  Send("set_recently_played_game", {{"wrappingID", far}});
  // Three messages have now changed a game without a card. They must be kept with the game and
  // must not put the card into the document.
  EXPECT_EQ(Q("document.querySelector('" + farCard + "') === null"), true);

  ASSERT_EQ(Q("window.scrollTo(0, document.body.scrollHeight), true"), true);
  // The card is built some time after the scroll, so the test has to wait. Until then CardActions
  // gives an empty array; a game in state 1 has two buttons.
  ASSERT_TRUE(Page().WaitUntil([&] { return CardActions(far).size() == 2; }));
  EXPECT_EQ(CardActions(far), (json{"pauseGameDownload", "uninstallGame"}));
  EXPECT_EQ(CardText(far, ".name"), "Game 1299");
  EXPECT_EQ(CardText(far, ".state"), "Downloading");
  // The sizes are counted in units of 1048576 bytes, so the game has 3.0 of 10.0 MB, and the bar
  // checked below stands at 3 / 10 = 30 percent.
  EXPECT_EQ(CardText(far, ".amount"), "3.0 MB of 10.0 MB");
  EXPECT_EQ(CardText(far, ".badge"), "Recently played");
  EXPECT_EQ(Q("document.querySelector('" + farCard + " progress').value"), 30);
  // Building cards at the bottom must go with removing those at the top, or the document would
  // grow as the user scrolls.
  EXPECT_EQ(Q("document.querySelector('.game[data-wrapping-id=\"" + first + "\"]') === null"),
            true);
  // The click shows that a card built late has working buttons and not only the right texts.
  ASSERT_TRUE(Click(farCard + " [data-action=\"pauseGameDownload\"]"));
  EXPECT_EQ(Sent().back(),
            (json{{"action", "pauseGameDownload"}, {"params", {{"wrappingID", far}}}}));

  // By state, the downloading game comes first: it is near the view again,
  // and built at once.
  ASSERT_EQ(Q("window.scrollTo(0, 0), document.getElementById('sort').value = 'state', "
              "document.getElementById('sort').dispatchEvent(new Event('change')), true"),
            true);
  EXPECT_EQ(Q("document.querySelector('#grid .game').dataset.wrappingId"), far);
  EXPECT_EQ(CardActions(far), (json{"pauseGameDownload", "uninstallGame"}));
  EXPECT_EQ(Q("document.querySelector('.game[data-wrapping-id=\"F1298T1L1\"]') === null"), true);
}

// Messages that arrive while the document is still loading are kept and
// handled in order once the page is built; "startup" follows them.
TEST(PageEarlyMessages, AreHandledOnceThePageIsBuilt) {
  // This is a plain TEST because its harness needs other options. Without the fixture it has to
  // look for a display itself, and GTEST_SKIP ends the test here if there is none.
  if (!PageHarness::DisplayAvailable())
    GTEST_SKIP() << "no display (run under xvfb-run to include this test)";
  PageHarness::Options options;
  // Run when the page's own script has run and the document is parsed, just
  // before the page builds itself.
  options.extraScript =
      "document.addEventListener('readystatechange', function () {"
      " if (document.readyState !== 'interactive') return;"
      " event_to_js(JSON.stringify({action: 'update_game_data', params: {drawView: true, "
      "installedGames: ["
      "{wrappingID: 'F1T1L1', name: 'Early', gameState: {state: 5, errorCode: 0}}]}}));"
      " event_to_js(JSON.stringify({action: 'set_global_error_code', params: {errorCode: 299}}));"
      " event_to_js(JSON.stringify({action: 'show_overlay', params: {overlayID: 'error'}}));"
      " window.qxEarlyState = qxPage === null ? 'queued' : 'ready'; });";
  PageHarness page(options);
  ASSERT_TRUE(page.Load(PageIndex()));
  // Since "startup" follows the kept messages, its arrival means that they have been handled and
  // the page can be read.
  ASSERT_TRUE(page.WaitUntil([&] { return !page.Sent().empty(); }));
  page.Settle();
  // This confirms that the messages really came too early. If the page had been ready by then, the
  // checks below would pass without the queue having been used.
  EXPECT_EQ(page.Query("window.qxEarlyState"), "queued");
  EXPECT_EQ(page.Query("document.querySelector('.game .name').textContent"), "Early");
  // The sentence belongs to code 299, so the message with the code was handled before the one that
  // opened the overlay. Another order would have shown another text.
  EXPECT_EQ(page.Query("document.getElementById('overlay-body').textContent"),
            "Quaxel cannot reach the store. Check that this computer is online, then try again.");
  ASSERT_EQ(page.SentMessages().size(), 1u);
  EXPECT_EQ(page.SentMessages()[0], (json{{"action", "startup"}, {"params", json::object()}}));
  // Without the fixture the script errors have to be looked at here as well.
  EXPECT_TRUE(page.ScriptErrors().empty()) << ::testing::PrintToString(page.ScriptErrors());
}

// ------------------------------------------------------------- safe text

class PageSafeText : public PageMessages {};

TEST_F(PageSafeText, NamesWithMarkupAreShownLiterally) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // References are decoded once and no more: "&amp;#60;b" becomes "&#60;b" and not "<b". Numbers
  // from 128 to 159 follow Windows-1252, so 128 is the euro sign. References the page does not
  // take, such as 129, 173, 208, the hexadecimal form, an unknown name or one without its
  // semicolon, stay as they were written.
  const Case cases[] = {
      {"<img src=x "
       "onerror=window.external.javascriptToNative('{\"action\":\"playGame\",\"params\":{}}')>",
       "<img src=x "
       "onerror=window.external.javascriptToNative('{\"action\":\"playGame\",\"params\":{}}')>"},
      {"&#60;script&#62;window.external.javascriptToNative('x')&#60;/script&#62;",
       "<script>window.external.javascriptToNative('x')</script>"},
      {"Quest&#153;", "Quest™"},
      {"&#128; &#130; &#131; &#132; &#133; &#134; &#135; &#136; &#137; &#138; &#139; &#140; &#142;",
       "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž"},
      {"&#145;&#146;&#147;&#148;&#149;&#150;&#151;&#152;&#153;&#154;&#155;&#156;&#158;&#159;",
       "‘’“”•–—˜™š›œžŸ"},
      {"&#161;&#233;&#255; &#173; &#208; &#129;", "¡éÿ &#173; &#208; &#129;"},
      {"&amp;&#34;&#39;&#40;&#41;&#92; &lt;&gt;&apos;&quot;&trade;", "&\"'()\\ <>'\"™"},
      {"&Eacute;&OElig;&szlig;&yuml;&copy;&reg;&#8216;&#8217;", "ÉŒßÿ©®‘’"},
      {"&amp;#60;b&amp;#62; stays", "&#60;b&#62; stays"},
      {"&nbsp;&#x3c;&bogus;&#60", "&nbsp;&#x3c;&bogus;&#60"},
  };
  std::vector<json> rows;
  for (size_t i = 0; i < std::size(cases); ++i)
    rows.push_back(Row("F" + std::to_string(i) + "T1L1", cases[i].name, 5));
  SendLibrary(rows);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(CardText("F" + std::to_string(i) + "T1L1", ".name"), cases[i].shown) << cases[i].name;
  }
  // Shown as text: nothing was parsed into elements, nothing ran.
  EXPECT_EQ(Q("document.querySelectorAll('#grid script, #grid .name *').length"), 0);
  EXPECT_EQ(Q("document.querySelectorAll('#grid img:not(.cover)').length"), 0);
  // Overlays and details show the same texts.
  Send("update_game_data", {{"wrappingID", "F0T1L1"}, {"gameState", {{"errorCode", 900}}}});
  Send("show_overlay", {{"overlayID", "error"}, {"wrappingID", "F0T1L1"}});
  EXPECT_EQ(Text("#overlay-title"), cases[0].shown);
  Send("show_overlay", {{"overlayID", "buy"}, {"wrappingID", "F1T1L1"}});
  // The title is put together from fixed words and the name, and the name must remain text in that
  // case too. The overlay replaces the error overlay without a close in between.
  EXPECT_EQ(Text("#overlay-title"), std::string("Buy ") + cases[1].shown);
  // A picture that fails to load reports it later, so a handler inside a name would run only after
  // a while. Settling first gives it that time.
  Page().Settle();
  EXPECT_TRUE(Page().Sent().empty());
}

TEST_F(PageSafeText, AddressesMustBeWebOrFiles) {
  struct Case {
    const char* thumbnail;
    const char* src;
  };
  // A path that starts with a slash is turned into a file address, with the space encoded as %20.
  // A relative path has no known folder to start from, and it gets the cover, as do the empty text
  // and the schemes that are not for web or files.
  const Case cases[] = {
      {"javascript:window.hacked=1", "images/cover.svg"},
      {"data:image/png;base64,AAAA", "images/cover.svg"},
      {"http://127.0.0.1:47123/c.png", "http://127.0.0.1:47123/c.png"},
      {"https://127.0.0.1:47123/c.png", "https://127.0.0.1:47123/c.png"},
      {"file:///tmp/c.png", "file:///tmp/c.png"},
      {"/home/me/Games/A b.app/icon.png", "file:///home/me/Games/A%20b.app/icon.png"},
      {"relative/c.png", "images/cover.svg"},
      {"", "images/cover.svg"},
  };
  std::vector<json> rows;
  for (size_t i = 0; i < std::size(cases); ++i) {
    json row = Row("F" + std::to_string(i) + "T1L1", "G", 5);
    row["thumbnail"] = cases[i].thumbnail;
    rows.push_back(row);
  }
  SendLibrary(rows);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // getAttribute returns the address as it was set. The src property would give it resolved
    // against the page, and "images/cover.svg" would not compare equal.
    EXPECT_EQ(Q("document.querySelector('.game[data-wrapping-id=\"F" + std::to_string(i) +
                "T1L1\"] img').getAttribute('src')"),
              cases[i].src)
        << cases[i].thumbnail;
  }
  // Links from outside are followed only when they are web addresses.
  Send("set_urls", {{"1", {{"site", "javascript:window.hacked=1"}}}});
  // The button can still be clicked with an address that is refused; the click just leads to no
  // message. The same click after the next set_urls does send one.
  ASSERT_TRUE(Click("#btn-site"));
  EXPECT_TRUE(Sent().empty());
  Send("set_urls", {{"1", {{"site", "https://example.com/"}}}});
  ASSERT_TRUE(Click("#btn-site"));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0],
            (json{{"action", "openUrl"}, {"params", {{"url", "https://example.com/"}}}}));
  EXPECT_EQ(Q("window.hacked === undefined"), true);
}

// -------------------------------------------------------------- progress

class PageProgress : public PageMessages {};

TEST_F(PageProgress, SpeedAndTimeLeftFollowTheClock) {
  json row = Row("F1T1L1", "Alpha", 1);
  row["downloadSize"] = 10 * 1048576;
  row["downloadID"] = "7";
  SendLibrary({row});
  // afterMs counts from the step before, not from the start: the samples fall at 0, 1, 2, 4 and 7
  // seconds. The speed is an average over recent samples and not the rate since the last one.
  struct Step {
    int afterMs;
    long long bytes;
    const char* amount;
    const char* speed;
    const char* left;
    int percent;
  };
  // At 2 s the speed is 3 MB / 2 s = 1.5 MB/s, and 7 MB at that rate take 4.67 s, rounded up to 5.
  // At 4 s nothing was added, so 3 MB / 4 s = 768 KB/s. At 7 s only the samples from 2 s on count:
  // 1 MB in 5 s is 204.8 KB/s, and the 6 MB left take 30 s.
  const Step steps[] = {
      {0, 0, "0 bytes of 10.0 MB", "", "", 0},
      {1000, 1048576, "1.0 MB of 10.0 MB", "1.0 MB/s", "About 9 s left", 10},
      {1000, 3 * 1048576, "3.0 MB of 10.0 MB", "1.5 MB/s", "About 5 s left", 30},
      {2000, 3 * 1048576, "3.0 MB of 10.0 MB", "768.0 KB/s", "About 10 s left", 30},
      {3000, 4 * 1048576, "4.0 MB of 10.0 MB", "204.8 KB/s", "About 30 s left", 40},
  };
  for (const Step& s : steps) {
    // The clock moves before the message is sent, because the page takes the time of a sample when
    // the message arrives. The test sets the time itself, so the speeds are exact and do not
    // depend on the machine.
    ASSERT_TRUE(Page().AdvanceClock(std::chrono::milliseconds(s.afterMs)));
    Send("update_download_progress", {{"wrappingID", "F1T1L1"},
                                      {"downloadSize", 10 * 1048576},
                                      {"downloadProgress", s.bytes},
                                      {"downloadID", "7"}});
    EXPECT_EQ(CardText("F1T1L1", ".amount"), s.amount);
    EXPECT_EQ(CardText("F1T1L1", ".speed"), s.speed);
    EXPECT_EQ(CardText("F1T1L1", ".left"), s.left);
    EXPECT_EQ(Q("document.querySelector('.game progress').value"), s.percent);
  }
  // A long pause leaves only the recent samples in the rate.
  ASSERT_TRUE(Page().AdvanceClock(std::chrono::minutes(10)));
  Send("update_download_progress", {{"wrappingID", "F1T1L1"},
                                    {"downloadSize", 10 * 1048576},
                                    {"downloadProgress", 5 * 1048576}});
  ASSERT_TRUE(Page().AdvanceClock(std::chrono::seconds(1)));
  Send("update_download_progress", {{"wrappingID", "F1T1L1"},
                                    {"downloadSize", 10 * 1048576},
                                    {"downloadProgress", 7 * 1048576}});
  // Only the two samples after the pause count: 2 MB in 1 s. The 3 MB left would take 1.5 s, which
  // is rounded up to 2. With the older samples the ten minutes would have pushed the speed close
  // to zero.
  EXPECT_EQ(CardText("F1T1L1", ".speed"), "2.0 MB/s");
  EXPECT_EQ(CardText("F1T1L1", ".left"), "About 2 s left");
  // Odd shapes and unknown games change nothing.
  Send("update_download_progress", {{"wrappingID", "F1T1L1"}, {"downloadProgress", "x"}});
  Send("update_download_progress", {{"wrappingID", "F9T1L1"}, {"downloadProgress", 5}});
  Send("update_download_progress", json::array());
  // The amount is still that of the last good message, so the text "x" was not read as 0 as it is
  // for the progress of an installation.
  EXPECT_EQ(CardText("F1T1L1", ".amount"), "7.0 MB of 10.0 MB");
  // A paused game keeps its bar without speed.
  Send("update_game_data", {{"wrappingID", "F1T1L1"}, {"gameState", {{"state", 10}}}});
  EXPECT_EQ(CardText("F1T1L1", ".state"), "Paused");
  EXPECT_EQ(CardText("F1T1L1", ".amount"), "7.0 MB of 10.0 MB");
  // The speed element itself has to be gone, not just empty, while the amount stays since the
  // bytes are still there.
  EXPECT_EQ(Q("document.querySelectorAll('.game .speed').length"), 0);
}

}  // namespace
}  // namespace qor::test
