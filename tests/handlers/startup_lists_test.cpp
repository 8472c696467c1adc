// The start-up sequence's price and deal lists: two GETs one after the other
// on the real web-service worker against the demo store, the deal list asked
// for only from the price list's completion; and a later start-up run that
// replaces a chain whose GET is still running.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "handlers/startup_handler.h"
#include "net/plain_http_web_service.h"
#include "net/web_service_callback.h"
#include "net/web_service_manager.h"
#include "page_actions_fixture.h"
#include "platform/main_loop.h"
#include "support/main_thread_drain.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::SystemLogCapture;

// A GET of a missing file queued behind the others: the worker runs its
// tasks in order, so its completion comes after theirs.
class Marker : public IWebServiceCallback {
 public:
  explicit Marker(const std::string& url) : m_service(url) {}
  void Queue() { CWebServiceManager::GetInstance()->RunWebService(&m_service, this); }
  int OnWebServiceBegin(int id) override {
    m_id = id;
    return 0;
  }
  int OnWebServiceComplete(int id, int /*result*/) override {
    if (id != m_id) return 0;
    done = true;
    if (then) then();
    return 0;
  }
  bool done = false;
  std::function<void()> then;

 private:
  PlainHTTPWebService m_service;
  int m_id = -1;
};

// Wakes the main loop every few milliseconds while in scope, so a wait sees
// what changes outside it (the store's request log).
class LoopWaker {
 public:
  LoopWaker() : m_source(g_timeout_add(10, &Wake, nullptr)) {}
  ~LoopWaker() { g_source_remove(m_source); }
  LoopWaker(const LoopWaker&) = delete;
  LoopWaker& operator=(const LoopWaker&) = delete;

 private:
  static gboolean Wake(gpointer /*data*/) { return G_SOURCE_CONTINUE; }
  guint m_source;
};

class StartupListsTest : public test::PageActionsTest {
 protected:
  void SetUp() override {
    PageActionsTest::SetUp();
    ASSERT_EQ(m_webServices.Init(), S_OK);
  }
  void TearDown() override {
    m_webServices.Shutdown();
    test::DrainMainThreadQueue();
    PageActionsTest::TearDown();
  }

  // Store switches for one JSON service until the next reset.
  void Control(const std::string& query) {
    PlainHTTPWebService control(m_store.address() + "/control?" + query);
    std::string body;
    ASSERT_EQ(control.Execute(body), S_OK);
  }

  // Serves the main loop until everything the chain queued has been handled:
  // a marker behind the price-list GET, then one behind the deal-list GET
  // (queued, if at all, from the price list's completion).
  bool WaitForTheChain() {
    Marker first(m_store.address() + "/files/marker-1");
    Marker second(m_store.address() + "/files/marker-2");
    first.then = [&] { second.Queue(); };
    first.Queue();
    return platform::RunMainLoopUntil([&] { return second.done; }, 60s);
  }

  // The list requests the store received, by method.
  std::vector<std::string> ListRequests() const {
    std::vector<std::string> methods;
    for (const std::string& target : Targets()) {
      const std::size_t query = target.find("?json=");
      if (query == std::string::npos) continue;
      methods.push_back(json::parse(target.substr(query + 6))["method"].get<std::string>());
    }
    return methods;
  }

  testing::ScopedSingletonReset<CWebServiceManager> m_webServicesReset;
  CWebServiceManager m_webServices;
  StartupHandler m_handler{&m_controller};
};

constexpr char kPrefix[] = "StartupHandler::PlainHTTPWebServiceCallback::OnWebServiceComplete - ";

TEST_F(StartupListsTest, ThePriceListThenTheDealListByReply) {
  struct Price {
    const char* name;
    const char* switches;  // for ecm.getPriceList
    bool sent;
    bool dealFollows;
    const char* logged;  // after the prefix; null for none
  };
  const Price prices[] = {
      {"ok", "", true, true, nullptr},
      {"error", "error=no%20prices", false, true, "no prices"},
      {"500", "status=500", false, false, nullptr},
      {"array", "shape=array", false, false, "type must be object, but is array"},
      {"not JSON", "shape=text", false, false, nullptr},
      {"deep", "depth=100000", false, false, nullptr},
  };
  struct Deal {
    const char* name;
    const char* switches;
    bool sent;
  };
  const Deal deals[] = {{"ok", "", true}, {"error", "error=no%20deals", false}};
  for (const Price& price : prices) {
    for (const Deal& deal : deals) {
      SCOPED_TRACE(std::string("price ") + price.name + ", deal " + deal.name);
      Control("reset=1");
      if (*price.switches) Control(std::string("method=ecm.getPriceList&") + price.switches);
      if (*deal.switches) Control(std::string("method=ecm.getDealList&") + deal.switches);
      m_invoker.texts.clear();
      const std::size_t before = ListRequests().size();
      SystemLogCapture log;

      m_handler.SendChainedHTTPWebServiceRequests();
      ASSERT_TRUE(WaitForTheChain());

      std::vector<std::string> expected;
      if (price.sent) expected.push_back("set_price_list");
      if (price.dealFollows && deal.sent) expected.push_back("set_deal_list");
      EXPECT_EQ(Actions(), expected);
      std::vector<std::string> requests = ListRequests();
      requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
      std::vector<std::string> asked = {"ecm.getPriceList"};
      if (price.dealFollows) asked.push_back("ecm.getDealList");
      EXPECT_EQ(requests, asked);
      if (price.logged != nullptr) {
        EXPECT_TRUE(log.Contains(std::string(kPrefix) + price.logged));
      }
      const bool dealLogged = price.dealFollows && !deal.sent;
      EXPECT_EQ(log.Contains(std::string(kPrefix) + "no deals"), dealLogged);
      if (price.logged == nullptr && !dealLogged) {
        EXPECT_FALSE(log.Contains(kPrefix));
      }
    }
  }
  Control("reset=1");
}

TEST_F(StartupListsTest, ALaterRunRetiresTheChainWhoseGetIsStillRunning) {
  UseStore("delay=3/");
  m_handler.SendChainedHTTPWebServiceRequests();
  // The first run's price list is being answered, slowly.
  LoopWaker waker;
  ASSERT_TRUE(platform::RunMainLoopUntil(
      [&] {
        const std::vector<std::string> targets = Targets();
        return std::any_of(targets.begin(), targets.end(), [](const std::string& target) {
          return target.rfind("/delay=3/json?", 0) == 0;
        });
      },
      30s));
  UseStore();
  m_handler.SendChainedHTTPWebServiceRequests();
  ASSERT_TRUE(WaitForTheChain());

  EXPECT_EQ(Actions(), (std::vector<std::string>{"set_price_list", "set_deal_list"}));
  std::vector<std::string> lists;
  for (const std::string& target : Targets()) {
    if (target.find("?json=") != std::string::npos)
      lists.push_back(target.substr(0, target.find('?')));
  }
  // The first chain asked for nothing more once replaced.
  EXPECT_EQ(lists, (std::vector<std::string>{"/delay=3/json", "/json", "/json"}));
}

TEST_F(StartupListsTest, TheAdvertisementsOfTheSequence) {
  SystemLogCapture log;
  m_handler.LoadAdManifest();
  EXPECT_EQ(Actions(), std::vector<std::string>{"set_ads"});
  EXPECT_TRUE(log.Contains("ADS_SENT"));
}

}  // namespace
}  // namespace qor
