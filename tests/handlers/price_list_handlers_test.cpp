// The price and deal lists fetched on demand and the advertisement manifest,
// against the demo store's JSON services and their fault switches.
#include "handlers/price_list_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/plain_http_web_service.h"
#include "page_actions_fixture.h"
#include "support/system_log_capture.h"
#include "ui/json_object_text.h"

namespace qor {
namespace {

using nlohmann::json;
using test::SystemLogCapture;

// Drives the two list actions and the manifest send against a demo store whose replies are shaped
// by switches, then compares what reached the page with what was logged. The two table tests swap
// the store, clear the recorded messages and open a new log capture for each case, so nothing from
// one reply can satisfy the checks of the next. The request tests look instead at the exact target
// the store received. NestsWithin is checked on plain text, with no store involved.
class PriceListTest : public test::PageActionsTest {};

TEST_F(PriceListTest, TheRequestGoesOutCompactSortedAndUnescaped) {
  const std::string url = ListRequestUrl(m_store.address() + "/json", kGetPriceListMethod,
                                         {eSiteID_KeldrinUS, eSiteID_KeldrinDE});
  PlainHTTPWebService service(url);
  std::string body;
  ASSERT_EQ(service.Execute(body), S_OK);
  // The target is compared as one exact string, so a space, a percent escape or another key order
  // would fail here. The two site enumerators appear as the numbers 1 and 2.
  EXPECT_EQ(
      Targets(),
      (std::vector<std::string>{
          R"(/json?json={"method":"ecm.getPriceList","params":{"siteIds":[1,2],"typeId":2}})"}));
  EXPECT_TRUE(json::parse(body).contains("prices"));
}

TEST_F(PriceListTest, TheConfiguredRequestNamesEveryKnownSite) {
  json params = json::object();
  GetDealListHandler handler(&m_controller);
  EXPECT_TRUE(handler.Execute(params));
  // Built in the order of kKnownSites, so the handler has to send the sites in that same order.
  json sites = json::array();
  for (const eSiteID site : kKnownSites) sites.push_back(static_cast<int>(site));
  const json request = {{"method", "ecm.getDealList"},
                        {"params", {{"siteIds", sites}, {"typeId", 2}}}};
  // dump() writes compact text with the keys sorted, whatever order they were written in above.
  EXPECT_EQ(Targets(), std::vector<std::string>{"/json?json=" + request.dump()});
}

// One list asked for by the page, with the store's reply shaped by a switch:
// what reaches the page and what is logged.
TEST_F(PriceListTest, OnDemandListsByReply) {
  struct Case {
    const char* switches;
    bool sent;
    const char* logged;  // a fragment of the error line, or null for none
  };
  // The text in the error switch is percent-encoded for the address and is logged decoded,
  // "no%20list" as "no list". A failed status, text that is not JSON and a reply nested too deeply
  // send nothing and leave no line naming ExecuteGetPriceOrDealList.
  const Case cases[] = {
      {"", true, nullptr},
      {"error=no%20list/", false, "ExecuteGetPriceOrDealList - no list"},
      {"status=500/", false, nullptr},
      {"shape=array/", false, "ExecuteGetPriceOrDealList - type must be object, but is array"},
      {"shape=text/", false, nullptr},
      {"depth=100000/", false, nullptr},
      {"error_int=7/", false, "ExecuteGetPriceOrDealList - type must be string, but is number"},
  };
  struct List {
    const char* action;
    const char* message;
    const char* member;
  };
  const List lists[] = {{"getPriceList", "set_price_list", "prices"},
                        {"getDealList", "set_deal_list", "deals"}};
  RegisterCommandTableForTest();
  for (const List& list : lists) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(list.action) + " " + c.switches);
      UseStore(c.switches);
      m_invoker.texts.clear();
      SystemLogCapture log;
      json params = json::object();
      // The action returns only once the list was sent or the failure logged.
      EXPECT_TRUE(m_controller.HandleJSONAction(list.action, params));
      if (c.sent) {
        // ASSERT ends the whole test, so Message(0) is not read when no message was sent.
        ASSERT_EQ(Actions(), std::vector<std::string>{list.message});
        EXPECT_TRUE(Message(0)["params"].contains(list.member));
      } else {
        EXPECT_TRUE(Actions().empty());
      }
      if (c.logged != nullptr) {
        EXPECT_TRUE(log.Contains(c.logged));
      } else {
        EXPECT_FALSE(log.Contains("ExecuteGetPriceOrDealList"));
      }
    }
  }
}

TEST_F(PriceListTest, TheAdvertisementManifestByReply) {
  struct Case {
    const char* switches;
    bool sent;
    const char* logged;
  };
  // Unlike the lists, a manifest that cannot be parsed or is too deep does leave an error line;
  // the failed status stays silent.
  const Case cases[] = {
      {"", true, "ADS_SENT"},
      {"shape=text/", false,
       "StartupHandler::LoadAdManifest - failed to read json string this is not JSON"},
      {"shape=array/", false, "StartupHandler::LoadAdManifest - type must be object, but is array"},
      {"depth=100000/", false, "StartupHandler::LoadAdManifest - failed to read json string"},
      {"status=404/", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    // The manifest switches go in the second argument; the first stays empty here.
    UseStore("", c.switches);
    m_invoker.texts.clear();
    SystemLogCapture log;
    SendAdManifest(&m_controller);
    if (c.sent) {
      ASSERT_EQ(Actions(), std::vector<std::string>{"set_ads"});
      EXPECT_TRUE(Message(0)["params"].contains("ads"));
    } else {
      EXPECT_TRUE(Actions().empty());
      EXPECT_FALSE(log.Contains("ADS_SENT"));
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    } else {
      EXPECT_FALSE(log.Contains("LoadAdManifest"));
    }
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST(NestsWithinTest, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    bool within;
  };
  // The limit is inclusive and an object counts as one level: 1 + 255 brackets make 256 and pass,
  // 1 + 256 make 257 and fail. The 300 brackets inside a string add nothing, and an escaped quote
  // does not end the string.
  const Case cases[] = {
      {std::string(256, '[') + std::string(256, ']'), true},
      {std::string(257, '[') + std::string(257, ']'), false},
      {"{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}", true},
      {"{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}", false},
      {"[\"" + std::string(300, '[') + "\"]", true},
      {"[\"\\\"" + std::string(300, '{') + "\"]", true},
  };
  for (const Case& c : cases) {
    // Twelve characters are enough to tell the failing text without printing hundreds of brackets.
    EXPECT_EQ(NestsWithin(c.text, kMaxJsonDepth), c.within) << c.text.substr(0, 12);
  }
}

}  // namespace
}  // namespace qor
