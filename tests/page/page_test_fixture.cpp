/*
 * Drives a web page inside a harness that the tests of a suite share: suite set-up builds it, each
 * test loads the page again through it, and suite tear-down destroys it. Without a display the
 * shared pointer stays null, so each test skips itself. The helpers talk to the page in two ways,
 * by JSON envelopes sent as messages and by script text evaluated in the page.
 */
#include "page_test_fixture.h"

#include <filesystem>

namespace qor::test {

std::unique_ptr<PageHarness> PageFixture::s_harness;

void PageFixture::SetUpTestSuite() {
  if (!PageHarness::DisplayAvailable()) return;
  PageHarness::Options options;
  options.fakeClock = true;
  // The tests reach the developer's panel, as the program's developer switch does.
  options.extraScript = "window.qxDeveloper = true;";
  s_harness = std::make_unique<PageHarness>(options);
}

void PageFixture::TearDownTestSuite() {
  s_harness.reset();
}

void PageFixture::SetUp() {
  if (!s_harness) GTEST_SKIP() << "no display (run under xvfb-run to include this test)";
  ASSERT_TRUE(Page().Load(PageIndex()));
  // Loading is not the end of startup: the page's single first message is awaited and then
  // cleared, so a test sees only messages sent after it began.
  ASSERT_TRUE(Page().WaitUntil([&] { return !Page().Sent().empty(); }));
  ASSERT_EQ(Page().Sent().size(), 1u);
  Page().ClearSent();
}

void PageFixture::TearDown() {
  // GoogleTest calls TearDown even when SetUp skipped, and Page() would then dereference a null
  // pointer.
  if (!s_harness) return;
  Screenshot();
  Page().Settle();
  EXPECT_TRUE(Page().ScriptErrors().empty()) << ::testing::PrintToString(Page().ScriptErrors());
}

void PageFixture::Send(const std::string& action, const nlohmann::json& params) {
  ASSERT_TRUE(Page().SendToPage(nlohmann::json{{"action", action}, {"params", params}}));
}

nlohmann::json PageFixture::Q(const std::string& expression) {
  return Page().Query(expression);
}

std::string PageFixture::Text(const std::string& selector) {
  // dump() turns the selector into a quoted, escaped script literal, so a[href="x"] arrives as
  // "a[href=\"x\"]" and cannot end the string early.
  const nlohmann::json value =
      Q("(function () { var n = document.querySelector(" + nlohmann::json(selector).dump() +
        "); return n ? n.textContent : ''; })()");
  // A failed script gives no string, which keeps it distinct from the empty text of a selector
  // without a match.
  return value.is_string() ? value.get<std::string>() : std::string("<script failed>");
}

bool PageFixture::Click(const std::string& selector) {
  const nlohmann::json value =
      Q("(function () { var n = document.querySelector(" + nlohmann::json(selector).dump() +
        "); if (!n) return false; n.click(); return true; })()");
  return value == true;
}

void PageFixture::Screenshot(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix;
  // Parameterized tests have slashes in their names, which would be read as folders:
  // Pages/PageTest.Opens/0 becomes Pages_PageTest.Opens_0.png.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  Page().SaveScreenshot(BesideTestProgram("screenshots") / (name + ".png"));
}

nlohmann::json PageFixture::Row(const std::string& id, const std::string& name, int state,
                                int errorCode) {
  return {{"wrappingID", id},
          {"name", name},
          {"downloadID", "0"},
          {"siteID", "1"},
          {"langID", "1"},
          {"downloadSize", 0},
          {"downloadProgress", 0},
          {"gameState", {{"state", state}, {"errorCode", errorCode}}},
          {"icon", ""},
          {"thumbnail", ""},
          {"feature", ""},
          {"flashFeature", ""},
          {"installTime", 0},
          {"lastActionTime", 0},
          {"isCollectors", false},
          {"VGGame", false},
          {"IGPGame", false},
          {"buildNumber", "1"},
          {"SDKVersion", "1"},
          {"tracking", {{"cdsrc", ""}}}};
}

void PageFixture::SendLibrary(const std::vector<nlohmann::json>& rows) {
  Send("update_game_data", {{"drawView", true}, {"installedGames", rows}});
}

}  // namespace qor::test
