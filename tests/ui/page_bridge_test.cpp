// The controller and the real page, joined as the main window joins them:
// what the page sends goes through JavaScriptToNative, and the controller's
// page-bound messages reach the page's event_to_js. The page's "startup"
// reaches its handler, the controller's overlays and error codes show in the
// page, and a reply to a request with a callback id settles that request.
#include "ui/page_bridge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/page_bridge_fakes.h"
#include "support/page_harness.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

using nlohmann::json;
using test::PageHarness;
using test::RecordingHandler;

// Hands the controller's messages to the page.
class PageInvoker : public JavaScriptInvoker {
 public:
  explicit PageInvoker(PageHarness& page) : m_page(page) {}
  void InvokeJavaScript(const json& message) override { EXPECT_TRUE(m_page.SendToPage(message)); }

 private:
  PageHarness& m_page;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PageHarness::DisplayAvailable()) GTEST_SKIP() << "no display (run under xvfb-run)";
    // The developer's panel (Extras) is reached, as with the program's switch.
    PageHarness::Options options;
    options.extraScript = kPageDeveloperScript;
    page = std::make_unique<PageHarness>(options);
    invoker = std::make_unique<PageInvoker>(*page);
    controller.set_js_invoker(invoker.get());
    startup = std::make_shared<RecordingHandler>(&controller);
    controller.RegisterHandler(kStartupAction, startup);
    query = std::make_shared<RecordingHandler>(&controller);
    query->effect = [this](json& params) {
      query->SendReply(
          params, "persistenceQueryResponse",
          {{"persistenceQueryResponseValue", "/g"}, {"persistenceQueryResponseDataType", "string"}},
          kHandlerErrorNone);
    };
    controller.RegisterHandler(kPersistenceQueryAction, query);
    const auto index =
        test::BesideTestProgram("../../QXResources/default/en_US/index.html").lexically_normal();
    ASSERT_TRUE(page->Load(index));
  }
  void TearDown() override {
    if (!page) return;
    page->Settle();
    EXPECT_TRUE(page->ScriptErrors().empty()) << ::testing::PrintToString(page->ScriptErrors());
    controller.set_js_invoker(nullptr);
  }

  // Hands everything the page has sent so far to the controller, as the
  // window does; the number of messages handled.
  int Pump() {
    int handled = 0;
    while (!page->Sent().empty()) {
      const std::vector<std::string> texts = page->Sent();
      page->ClearSent();  // what the page sends meanwhile waits for the next round
      for (const std::string& text : texts) {
        json message = json::parse(text, nullptr, false);
        if (controller.JavaScriptToNative(message)) ++handled;
      }
    }
    return handled;
  }
  std::string Q(const std::string& expression) {
    const json value = page->Query(expression);
    return value.is_string() ? value.get<std::string>() : "<not a text>";
  }
  std::string OverlayId() {
    return Q(
        "document.getElementById('overlay-root').hidden ? '' : "
        "document.getElementById('overlay').dataset.overlayId");
  }

  testing::ScopedSingletonReset<TaskManager> resetTaskManager;
  DefaultController controller;
  std::unique_ptr<PageHarness> page;
  std::unique_ptr<PageInvoker> invoker;
  std::shared_ptr<RecordingHandler> startup;
  std::shared_ptr<RecordingHandler> query;
};

TEST_F(PageBridgeTest, ThePageAndTheControllerUnderstandEachOther) {
  ASSERT_TRUE(page->WaitUntil([&] { return !page->Sent().empty(); }));
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(startup->calls.size(), 1u);

  controller.ShowFoundGamesOverlay(3u);
  EXPECT_EQ(OverlayId(), kOverlayIDFoundGames);
  EXPECT_EQ(Q("document.getElementById('overlay-body').textContent"), "Found 3 games.");
  controller.CloseOverlay();
  EXPECT_EQ(OverlayId(), "");

  controller.ShowBadInstallPathErrorOverlay("/games");
  EXPECT_EQ(OverlayId(), kOverlayIDError);
  EXPECT_NE(Q("document.getElementById('overlay-body').textContent").find("folder /games."),
            std::string::npos);
  controller.CloseOverlay();

  // A request with a callback id, answered through the reply convention.
  controller.ShowOptionsOverlay(kOptionsTabIDExtras);
  EXPECT_EQ(OverlayId(), kOverlayIDOptions);
  ASSERT_TRUE(page->Evaluate("document.getElementById('query-run').click()"));
  ASSERT_TRUE(page->WaitUntil([&] { return !page->Sent().empty(); }));
  EXPECT_EQ(Pump(), 1);
  ASSERT_EQ(query->calls.size(), 1u);
  EXPECT_TRUE(query->calls[0].contains(kCallbackIdJSONKey));
  EXPECT_EQ(Q("document.getElementById('query-status').textContent"), "/g (string)");
}

}  // namespace
}  // namespace qor
