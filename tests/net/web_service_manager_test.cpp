// The web-service manager against the demo store: ids, order, delivery on the
// main thread, exit codes, cancellation, the curl debug level taken from the
// preferences, and who frees a request handed over.
#include "net/web_service_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "storage/scoped_data_handle.h"
#include "support/singleton_test_access.h"
#include "support/text_files.h"
#include "web_service_test_support.h"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::RecordingCallback;
using Calls = std::vector<std::string>;

constexpr auto kServicePatience = 30s;

// A request that counts its destruction, to show who frees it.
class CountedRequest : public CWebServiceRequest {
 public:
  explicit CountedRequest(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
  ~CountedRequest() override { ++m_destroyed; }

 private:
  std::atomic<int>& m_destroyed;
};

// Persistence and preferences as the application core starts them, with a
// stored curl debug level.
class PreferencesScope {
 public:
  explicit PreferencesScope(int curlDebugLevel) {
    EXPECT_EQ(m_persistence.Init(), S_OK);
    {
      ScopedDataHandle data(ePersistentDataType_ClientData);
      EXPECT_TRUE(data);
      if (data) data->SetNumericValue(CStringW(c_PrefsCurlDebugOutput), curlDebugLevel);
    }
    EXPECT_EQ(m_preferences.Init(), S_OK);
  }
  ~PreferencesScope() { m_persistence.Shutdown(); }

 private:
  testing::ScopedSingletonReset<CPersistenceManager> m_persistenceReset;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  CPersistenceManager m_persistence;
  CPreferences m_preferences;
};

class WebServiceManagerTest : public ::testing::Test {
 protected:
  WebServiceManagerTest() : m_root(test::StoreRoot()), m_store(m_root) {
    test::WriteText(m_root / "list.json", "[1,2]");
  }
  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    m_manager = std::make_unique<CWebServiceManager>();
    ASSERT_EQ(m_manager->Init(), S_OK);
  }
  void TearDown() override {
    if (m_manager) m_manager->Shutdown();
    m_manager.reset();
  }

  CStringW RpcUrl(const std::string& switches = "") const {
    return CStringW((m_store.address() + "/xmlrpc" + switches).c_str());
  }
  std::unique_ptr<CountedRequest> Request(const char* method, const std::string& switches = "") {
    auto request = std::make_unique<CountedRequest>(m_destroyed);
    request->Init(RpcUrl(switches), CStringW(method));
    return request;
  }
  bool WaitForCalls(std::size_t count) {
    return platform::RunMainLoopUntil([&] { return m_calls.size() >= count; }, kServicePatience);
  }
  // Until the store has logged a request of that method, serving the main
  // loop meanwhile; false after the patience has run out.
  bool WaitUntilStoreReceived(const std::string& method) const {
    const auto deadline = std::chrono::steady_clock::now() + kServicePatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : m_store.RequestLog()) {
        if (nlohmann::json::parse(line)["method"] == method) return true;
      }
      platform::RunMainLoopFor(20ms);
    }
    return false;
  }

  testing::ScopedSingletonReset<CWebServiceManager> m_singletonReset;
  PreferencesScope m_preferences{0};
  std::filesystem::path m_root;
  test::DemoStore m_store;
  std::unique_ptr<CWebServiceManager> m_manager;
  std::atomic<int> m_destroyed{0};
  Calls m_calls;
};

TEST_F(WebServiceManagerTest, BothKindsShareOneIdCounterAndRunInQueueOrder) {
  RecordingCallback first(m_calls), second(m_calls), third(m_calls);
  auto echo = Request("echo");
  echo->AddUnnamedStringParameter(L"one");
  PlainHTTPWebService get(m_store.FileUrl("list.json"));
  int id1 = 0, id3 = 0;
  ASSERT_EQ(m_manager->RunWebService(&id1, echo.release(), &first, true), S_OK);
  ASSERT_EQ(m_manager->RunWebService(&get, &second), S_OK);
  ASSERT_EQ(m_manager->RunWebService(&id3, Request("echo").release(), &third, true), S_OK);
  EXPECT_EQ(id1, 1);
  EXPECT_EQ(id3, 3);

  ASSERT_TRUE(WaitForCalls(6));
  EXPECT_EQ(m_calls, (Calls{"begin 1", "complete 1 0", "begin 2", "complete 2 0", "begin 3",
                            "complete 3 0"}));
  for (const RecordingCallback* callback : {&first, &second, &third}) {
    EXPECT_FALSE(callback->offMainThread);
  }
  EXPECT_EQ(second.get_response(), "[1,2]");
  EXPECT_EQ(first.get_response(), "");  // an XML-RPC reply stays with its request
  EXPECT_EQ(m_destroyed, 2);            // both owned requests, once each

  std::vector<std::string> methods;
  for (const std::string& line : m_store.RequestLog()) {
    methods.push_back(nlohmann::json::parse(line)["method"]);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"POST", "GET", "POST"}));
}

// Failed calls still begin and complete; the exit code tells an XML-RPC
// caller what happened, while a plain GET completes with 0 and an empty buffer.
TEST_F(WebServiceManagerTest, FailuresArriveAsTheExitCodeAfterTheBegin) {
  RecordingCallback rpc(m_calls), get(m_calls);
  auto failing = Request("echo", "?status=500");
  CountedRequest* kept = failing.get();
  PlainHTTPWebService missing(m_store.FileUrl("missing.json"));
  int id = 0;
  ASSERT_EQ(m_manager->RunWebService(&id, failing.get(), &rpc, false), S_OK);
  ASSERT_EQ(m_manager->RunWebService(&missing, &get), S_OK);

  ASSERT_TRUE(WaitForCalls(4));
  EXPECT_EQ(m_calls,
            (Calls{"begin 1", "complete 1 " + std::to_string(E_FAIL), "begin 2", "complete 2 0"}));
  EXPECT_FALSE(rpc.offMainThread);
  EXPECT_EQ(get.get_response(), "");
  EXPECT_EQ(m_destroyed, 0);  // not handed over: the caller's to free
  EXPECT_EQ(kept, failing.get());
}

TEST_F(WebServiceManagerTest, CancellingARunningCallCompletesItWithAbort) {
  RecordingCallback callback(m_calls);
  auto slow = Request("slow");
  slow->AddUnnamedIntParameter(30);
  int id = 0;
  ASSERT_EQ(m_manager->RunWebService(&id, slow.release(), &callback, true), S_OK);
  ASSERT_TRUE(WaitForCalls(1));
  // The call has reached the store once the store logged it.
  ASSERT_TRUE(WaitUntilStoreReceived("POST"));
  EXPECT_EQ(m_manager->CancelTask(id), S_OK);

  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_EQ(m_calls, (Calls{"begin 1", "complete 1 " + std::to_string(E_ABORT)}));
  EXPECT_EQ(m_destroyed, 1);
}

// Shutting down stops the running call and runs nothing more; the owned
// requests of both are freed all the same, and no completion arrives.
TEST_F(WebServiceManagerTest, ShutdownFreesRunningAndQueuedOwnedRequests) {
  test::SystemLogCapture log;
  RecordingCallback running(m_calls), queued(m_calls);
  auto slow = Request("slow");
  slow->AddUnnamedIntParameter(30);
  int id = 0;
  ASSERT_EQ(m_manager->RunWebService(&id, slow.release(), &running, true), S_OK);
  ASSERT_EQ(m_manager->RunWebService(&id, Request("echo").release(), &queued, true), S_OK);
  ASSERT_TRUE(WaitForCalls(1));
  ASSERT_TRUE(WaitUntilStoreReceived("POST"));

  EXPECT_EQ(m_manager->Shutdown(), S_OK);
  EXPECT_TRUE(log.Contains("DEBUG: entered CWebServiceManager::Shutdown()"));
  EXPECT_TRUE(log.Contains("DEBUG: exited CWebServiceManager::Shutdown() hr = 0"));
  ASSERT_TRUE(test::DrainMainThreadQueue());  // the running call's completion, undelivered
  m_manager.reset();                          // frees what is still queued
  EXPECT_EQ(m_calls, (Calls{"begin 1"}));
  EXPECT_EQ(m_destroyed, 2);
  EXPECT_EQ(m_store.RequestLog().size(), 1u);
}

// A call that cannot be queued queues nothing, uses no id, and frees a request
// that was handed over with it.
TEST_F(WebServiceManagerTest, RefusedCallsQueueNothingAndFreeAnOwnedRequest) {
  RecordingCallback callback(m_calls);
  int id = -1;
  const struct {
    const char* what;
    bool id;
    bool request;
    bool callback;
  } cases[] = {
      {"no id", false, true, true},
      {"no request", true, false, true},
      {"no callback", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_destroyed = 0;
    CWebServiceRequest* request = c.request ? Request("echo").release() : nullptr;
    EXPECT_EQ(m_manager->RunWebService(c.id ? &id : nullptr, request,
                                       c.callback ? &callback : nullptr, true),
              E_INVALIDARG);
    EXPECT_EQ(m_destroyed, c.request ? 1 : 0);
    EXPECT_EQ(id, -1);
  }
  PlainHTTPWebService get(m_store.FileUrl("list.json"));
  EXPECT_EQ(m_manager->RunWebService(nullptr, &callback), E_INVALIDARG);
  EXPECT_EQ(m_manager->RunWebService(&get, nullptr), E_INVALIDARG);

  ASSERT_EQ(m_manager->RunWebService(&id, Request("echo").release(), &callback, true), S_OK);
  EXPECT_EQ(id, 1);
  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_EQ(m_calls, (Calls{"begin 1", "complete 1 0"}));
}

TEST_F(WebServiceManagerTest, ASecondManagerIsRefused) {
  CWebServiceManager second;
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(CWebServiceManager::GetInstance(), m_manager.get());
}

// Every XML-RPC call traces at the level the preferences give, whatever the
// request was set to before.
TEST(WebServiceManagerDebugLevelTest, TheRequestTakesTheCurlDebugLevelOfThePreferences) {
  testing::ScopedSingletonReset<CWebServiceManager> reset;
  for (int level : {1, 0}) {
    SCOPED_TRACE(level);
    testing::SingletonTestAccess<CWebServiceManager>::Reset();
    PreferencesScope preferences(level);
    test::DemoStore store(test::StoreRoot());
    ASSERT_TRUE(store.running());
    test::SystemLogCapture log;
    CWebServiceManager manager;
    ASSERT_EQ(manager.Init(), S_OK);

    Calls calls;
    RecordingCallback callback(calls);
    CWebServiceRequest request;
    request.Init(CStringW((store.address() + "/xmlrpc").c_str()), L"echo");
    request.SetDebugOutputLevel(2);
    int id = 0;
    ASSERT_EQ(manager.RunWebService(&id, &request, &callback, false), S_OK);
    EXPECT_EQ(request.GetDebugOutputLevel(), level);
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return calls.size() == 2; }, kServicePatience));
    EXPECT_EQ(log.Contains("CURLINFO_HEADER_OUT"), level == 1);
    manager.Shutdown();
  }
}

}  // namespace
}  // namespace qor
