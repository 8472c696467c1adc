// The page with the keyboard alone: real key presses through GTK.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "page_test_fixture.h"

namespace qor::test {
namespace {

using nlohmann::json;

// A name for an element: its id, or its game and what it does.
constexpr const char* kNameOf =
    "function (n) { if (!n || n === document.body) return '';"
    " if (n.id) return '#' + n.id;"
    " var card = n.closest('.game');"
    " if (card === n) return card.dataset.wrappingId + ' card';"
    " return (card ? card.dataset.wrappingId + ' ' : '') + (n.dataset.action || n.className || "
    "n.tagName); }";

// Tests press keys with Press and read the result back with Focused, which runs kNameOf in the
// page. Focus is thereby compared as short text, such as "F0T1L1 card" or "#btn-options"; an empty
// string means that nothing, or only the body, has it.
class PageKeyboard : public PageFixture {
 protected:
  std::string Focused() {
    return Q(std::string("(") + kNameOf + ")(document.activeElement)").get<std::string>();
  }
  // ASSERT_TRUE returns from the function it stands in, so a failed key press ends Press and marks
  // the test as failed, but the calling test still goes on to its next line.
  void Press(unsigned key, unsigned modifiers = 0) { ASSERT_TRUE(Page().PressKey(key, modifiers)); }
};

TEST_F(PageKeyboard, TabReachesEveryControl) {
  SendLibrary({Row("F1T1L1", "One", 5), Row("F2T1L1", "Two", 0)});
  // Every control a mouse can use that is visible now; of the game cards the
  // one that is the grid's Tab stop.
  const json wanted =
      Q("Array.prototype.filter.call(document.querySelectorAll('button, select, input, .game'), "
        "function (n) {"
        " return n.offsetParent !== null && !n.matches('.game:not([tabindex=\"0\"])'); }).map(" +
        std::string(kNameOf) + ")");
  ASSERT_TRUE(wanted.is_array());
  // The order of the Tab stops is left open: names are gathered in a set, the 60 presses have to
  // be enough to go round the page, and names beyond the wanted ones do no harm.
  std::set<std::string> reached;
  for (int i = 0; i < 60; ++i) {
    Press(GDK_KEY_Tab);
    reached.insert(Focused());
  }
  for (const auto& name : wanted) EXPECT_TRUE(reached.count(name.get<std::string>()) != 0) << name;
  EXPECT_TRUE(Sent().empty());
}

TEST_F(PageKeyboard, ArrowsMoveInTheGridAndEnterActs) {
  std::vector<json> rows;
  // Game 1 alone has state 0, so Enter on it downloads, while Enter on game 0, in state 5, plays.
  for (int i = 0; i < 8; ++i)
    rows.push_back(
        Row("F" + std::to_string(i) + "T1L1", "Game " + std::to_string(i), i == 1 ? 0 : 5));
  SendLibrary(rows);
  ASSERT_EQ(Q("(function () { document.querySelector('.game[tabindex=\"0\"]').focus(); return "
              "true; })()"),
            true);
  EXPECT_EQ(Focused(), "F0T1L1 card");
  // The number of columns depends on the layout, so it is measured by counting the leading cards
  // that share the first card's offsetTop. With 3 columns, Down from F0T1L1 must reach F3T1L1.
  const int columns =
      Q("(function () { var c = document.querySelectorAll('.game'); var n = 1;"
        " while (n < c.length && c[n].offsetTop === c[0].offsetTop) n++; return n; })()")
          .get<int>();
  ASSERT_GT(columns, 1);
  Press(GDK_KEY_Right);
  EXPECT_EQ(Focused(), "F1T1L1 card");
  Press(GDK_KEY_Left);
  EXPECT_EQ(Focused(), "F0T1L1 card");
  Press(GDK_KEY_Down);
  EXPECT_EQ(Focused(), "F" + std::to_string(columns) + "T1L1 card");
  Press(GDK_KEY_Up);
  EXPECT_EQ(Focused(), "F0T1L1 card");
  // At the first card Left has nowhere to go and must not wrap round to the last one.
  Press(GDK_KEY_Left);
  EXPECT_EQ(Focused(), "F0T1L1 card");
  Press(GDK_KEY_End);
  EXPECT_EQ(Focused(), "F7T1L1 card");
  Press(GDK_KEY_Home);
  Press(GDK_KEY_Return);
  Press(GDK_KEY_Right);
  Press(GDK_KEY_Return);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(Page().Sent());
  EXPECT_EQ(sent[0], (json{{"action", "playGame"},
                           {"params", {{"wrappingID", "F0T1L1"}, {"bypassScreens", true}}}}));
  EXPECT_EQ(sent[1], (json{{"action", "downloadGame"}, {"params", {{"wrappingID", "F1T1L1"}}}}));
  // Only one card is a Tab stop: the one last moved to.
  EXPECT_EQ(Q("document.querySelectorAll('.game[tabindex=\"0\"]').length"), 1);
}

TEST_F(PageKeyboard, EscapeClosesAndFocusReturns) {
  // The button gets the focus first, so that there is a known place for it to return to when the
  // overlay closes.
  ASSERT_EQ(Q("(function () { document.getElementById('btn-options').focus(); return true; })()"),
            true);
  Press(GDK_KEY_Return);
  EXPECT_FALSE(Q("document.getElementById('overlay-root').hidden").get<bool>());
  EXPECT_TRUE(Q("document.getElementById('overlay').contains(document.activeElement)").get<bool>());
  // Tab stays inside the dialog.
  for (int i = 0; i < 30; ++i) {
    Press(GDK_KEY_Tab);
    ASSERT_TRUE(
        Q("document.getElementById('overlay').contains(document.activeElement)").get<bool>())
        << i;
  }
  Press(GDK_KEY_Escape);
  EXPECT_TRUE(Q("document.getElementById('overlay-root').hidden").get<bool>());
  EXPECT_EQ(Focused(), "#btn-options");

  // The shutdown dialog: Escape keeps Quaxel running.
  Send("clientShutdownInitiation", json::object());
  Press(GDK_KEY_Escape);
  EXPECT_TRUE(Q("document.getElementById('overlay-root').hidden").get<bool>());
  // A single message in total also shows that opening, tabbing through and closing the options
  // sent nothing.
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0]["action"], "clientShutdownCancellation");
  // A waiting overlay cannot be closed from the keyboard.
  Send("show_overlay", {{"overlayID", "purchasing"}});
  Press(GDK_KEY_Escape);
  EXPECT_FALSE(Q("document.getElementById('overlay-root').hidden").get<bool>());
  Send("close_overlay", json::object());
  EXPECT_EQ(Focused(), "#btn-options");
}

}  // namespace
}  // namespace qor::test
