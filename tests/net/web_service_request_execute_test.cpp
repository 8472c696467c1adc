// XML-RPC calls against the demo store's XML-RPC service on loopback: normal
// and fault replies, HTTP errors, malformed replies, time-outs, cancellation
// and what the traces show.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_layout.h"
#include "core/log.h"
#include "net/transfer_stop.h"
#include "net/web_service_request.h"
#include "support/demo_store.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t kFixture[] =
    L"<methodResponse><params><param><value><string>before</string></value></param></params>"
    L"</methodResponse>";

class WebServiceRequestExecuteTest : public ::testing::Test {
 protected:
  // Each test has its own store root, so the request log holds its calls only.
  static fs::path Root() {
    const fs::path root =
        test::TestHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(root);
    return root;
  }

  WebServiceRequestExecuteTest() : m_store(Root()) {}
  void SetUp() override { ASSERT_TRUE(m_store.running()); }

  CStringW Url(const std::string& switches = "") const {
    return CStringW((m_store.address() + "/xmlrpc" + switches).c_str());
  }

  // The bodies of the POSTs the store received, in order.
  std::vector<std::string> PostedBodies() const {
    std::vector<std::string> bodies;
    for (const std::string& line : m_store.RequestLog()) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      if (entry["method"] == "POST") bodies.push_back(entry["body"].get<std::string>());
    }
    return bodies;
  }

  test::DemoStore m_store;
  test::SystemLogCapture m_log;
};

TEST_F(WebServiceRequestExecuteTest, ANormalReplyIsParsedAndTheBodyArrivesAsBuilt) {
  CWebServiceRequest request;
  request.Init(Url(), L"echo");
  std::vector<CWebArrayEntry> members{{L"name", L"a&b <c> \u00e9\u4e16", false},
                                      {L"count", -7},
                                      {L"list", L"<value><int>1</int></value>", true}};
  request.AddUnnamedStructParameter(members);

  CStringW reply;
  ASSERT_EQ(request.Execute(&reply, 0), S_OK);
  EXPECT_GE(reply.Find(L"<methodResponse>"), 0);
  CStringW name;
  EXPECT_EQ(request.GetString(name, L"name"), S_OK);
  EXPECT_EQ(name, CStringW(L"a&b <c> \u00e9\u4e16"));
  int count = 0;
  EXPECT_EQ(request.GetInt(&count, L"count"), S_OK);
  EXPECT_EQ(count, -7);
  std::vector<CStringW> list;
  EXPECT_EQ(request.GetArray(list, L"list"), S_OK);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_FALSE(request.IsFault());

  CStringA body;
  request.XmlRpcBody(body);
  const std::vector<std::string> posted = PostedBodies();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], body.GetString());
}

TEST_F(WebServiceRequestExecuteTest, InjectionAttemptsComeBackAsTheSameText) {
  const wchar_t* text = L"</string></value></param><param><value><int>1</int></value>\"'()";
  CWebServiceRequest request;
  request.Init(Url(), L"echo");
  request.AddUnnamedStringParameter(text);
  ASSERT_EQ(request.Execute(nullptr, 0), S_OK);
  CStringW echoed;
  EXPECT_EQ(request.GetString(echoed), S_OK);
  EXPECT_EQ(echoed, CStringW(text));
}

TEST_F(WebServiceRequestExecuteTest, TextsComeBackExactlyAsSent) {
  const struct {
    const wchar_t* sent;
    const wchar_t* echoed;
  } cases[] = {
      {L"two  spaces", L"two  spaces"},
      {L"line1\nline2\n\tindented", L"line1\nline2\n\tindented"},
      {L"  leading and trailing  ", L"  leading and trailing  "},
      {L"cr\rlf\r\nend", L"cr\rlf\r\nend"},
      // Characters XML cannot carry are replaced, so the server takes the call.
      {L"bell\x07 escape\x1B", L"bell\xFFFD escape\xFFFD"},
      // Characters outside the Basic Multilingual Plane: the store's own
      // XML-RPC server (Python's xmlrpc.server) takes the body and echoes them.
      {L"\U0001F3AE night \U0001F600\U0001F600", L"\U0001F3AE night \U0001F600\U0001F600"},
      {L"\U00010000\U0010FFFD", L"\U00010000\U0010FFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CStringA(c.sent).GetString());
    CWebServiceRequest request;
    request.Init(Url(), L"echo");
    request.AddUnnamedStringParameter(c.sent);
    ASSERT_EQ(request.Execute(nullptr, 0), S_OK);
    EXPECT_FALSE(request.IsFault());
    CStringW echoed;
    EXPECT_EQ(request.GetString(echoed), S_OK);
    EXPECT_EQ(echoed, CStringW(c.echoed));
    // The store received exactly the body, ending where it ends.
    CStringA body;
    request.XmlRpcBody(body);
    ASSERT_FALSE(PostedBodies().empty());
    EXPECT_EQ(PostedBodies().back(), body.GetString());
    EXPECT_TRUE(PostedBodies().back().ends_with("</params></methodCall>"));
  }
}

TEST_F(WebServiceRequestExecuteTest, AFaultReplySucceedsWithReadableFaultData) {
  CWebServiceRequest request;
  request.Init(Url(), L"fault");
  request.AddUnnamedIntParameter(98);
  request.AddUnnamedStringParameter(L"x");
  EXPECT_EQ(request.Execute(nullptr, 0), S_OK);
  EXPECT_TRUE(request.IsFault());
  int code = 0;
  CStringW text;
  EXPECT_EQ(request.GetFaultData(&code, text), S_OK);
  EXPECT_EQ(code, 98);
  EXPECT_EQ(text, CStringW(L"x"));
  EXPECT_TRUE(m_log.Contains(
      "CWebServiceRequest::ExecuteCurl - url: " + std::string(CStringA(Url()).GetString()) +
      ", function: fault, error code: 98"));
}

// Failed calls keep the response that was there and give E_FAIL, E_ABORT or
// the load failure as the table in web_service_request.cpp orders them.
TEST_F(WebServiceRequestExecuteTest, FailedCallsKeepThePreviousResponse) {
  struct Case {
    const char* what;
    std::string switches;
    const wchar_t* method;
    unsigned timeoutMs;
    HRESULT result;
    const char* logged;
    const wchar_t* httpError;
  };
  const std::vector<Case> cases = {
      {"HTTP error", "?status=500", L"echo", 0, E_FAIL,
       "CWebServiceRequest::Execute HTTP error received 500", L"500"},
      {"not found", "?status=404", L"echo", 0, E_FAIL,
       "CWebServiceRequest::Execute HTTP error received 404", L"404"},
      {"time-out under one second", "", L"slow", 300, E_FAIL,
       "CWebServiceRequest::Execute() curl_easy_perform failed error code 28", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CWebServiceRequest request;
    ASSERT_EQ(request.Init(CStringW(kFixture)), S_OK);
    request.Init(Url(c.switches), c.method);
    request.AddUnnamedIntParameter(5);
    CStringW reply(L"untouched");
    EXPECT_EQ(request.Execute(&reply, c.timeoutMs), c.result);
    EXPECT_EQ(reply, CStringW(L"untouched"));
    EXPECT_TRUE(m_log.Contains(c.logged));
    EXPECT_EQ(GetHTTPErrorCode(), CStringW(c.httpError));
    CStringW kept;
    EXPECT_EQ(request.GetString(kept), S_OK);
    EXPECT_EQ(kept, CStringW(L"before"));
  }
}

TEST_F(WebServiceRequestExecuteTest, AMalformedReplySucceedsButReadsNothing) {
  CWebServiceRequest request;
  request.Init(CStringW(kFixture));
  request.Init(Url("?malformed=1"), L"echo");
  CStringW reply;
  EXPECT_EQ(request.Execute(&reply, 0), S_OK);
  EXPECT_GE(reply.Find(L"<methodResponse>"), 0);
  CStringW value;
  EXPECT_TRUE(FAILED(request.GetString(value)));
  EXPECT_FALSE(request.IsFault());
}

TEST_F(WebServiceRequestExecuteTest, AnUnparsableUrlFailsAndReadsNoReply) {
  CWebServiceRequest request;
  request.Init(CStringW(kFixture));
  request.Init(L"not a url", L"echo");
  EXPECT_EQ(request.Execute(nullptr, 0), E_FAIL);
  EXPECT_TRUE(m_log.Contains("CWebServiceRequest::Execute crack url failed -2147467259"));
  CStringW kept;
  EXPECT_EQ(request.GetString(kept), S_OK);
  EXPECT_EQ(kept, CStringW(L"before"));
}

// The request's own Shutdown, or the program's stop of every transfer, ends
// a running call; once the stop is lowered, calls run again.
TEST_F(WebServiceRequestExecuteTest, ShutdownOrTheProgramsStopEndsARunningCall) {
  for (const bool everyTransfer : {false, true}) {
    SCOPED_TRACE(everyTransfer ? "StopAllTransfers" : "Shutdown");
    const std::size_t before = PostedBodies().size();
    CWebServiceRequest request;
    request.Init(Url(), L"slow");
    request.AddUnnamedIntParameter(30);
    HRESULT result = S_OK;
    std::thread worker([&] { result = request.Execute(nullptr, 0); });
    // Wait until the call has reached the store: the stop ends a running call.
    for (int i = 0; i < 600 && PostedBodies().size() == before; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    if (everyTransfer) {
      StopAllTransfers();
    } else {
      EXPECT_EQ(request.Shutdown(), S_OK);
    }
    worker.join();
    AllowTransfers();
    EXPECT_EQ(result, E_ABORT);
    EXPECT_TRUE(m_log.Contains("CWebServiceRequest::Execute() curl_easy_perform aborted by user "));
  }
  CWebServiceRequest next;
  next.Init(Url(), L"echo");
  next.AddUnnamedIntParameter(7);
  EXPECT_EQ(next.Execute(nullptr, 0), S_OK);
}

// A cancel that comes before the worker begins the call is not lost: the call
// stops at once instead of running to its time-out. It ends with that call.
TEST_F(WebServiceRequestExecuteTest, ShutdownBeforeTheCallStopsItAndOnlyIt) {
  CWebServiceRequest request;
  request.Init(Url(), L"slow");
  request.AddUnnamedIntParameter(30);
  EXPECT_EQ(request.Shutdown(), S_OK);
  EXPECT_EQ(request.Execute(nullptr, 0), E_ABORT);
  EXPECT_FALSE(request.GetCancelFlag());

  request.Init(Url(), L"echo");
  request.ClearParameters();
  request.AddUnnamedIntParameter(7);
  EXPECT_EQ(request.Execute(nullptr, 0), S_OK);

  // Init starts a new call afresh, so a cancel of the previous set-up is gone.
  EXPECT_EQ(request.Shutdown(), S_OK);
  request.Init(Url(), L"echo");
  EXPECT_FALSE(request.GetCancelFlag());
}

std::string ReadTraceFile() {
  CStringW logFile;
  GetPath_LogFile(logFile);
  const fs::path trace =
      fs::path(CStringA(logFile).GetString()).parent_path() / "RequestResponse.txt";
  std::ifstream in(trace, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Level 1 traces to the error log, level 2 to "RequestResponse.txt"; neither
// shows the e-mail or a token, whether sent or echoed back.
TEST_F(WebServiceRequestExecuteTest, TracesMaskTheEmailAndTokens) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    test::SystemLogCapture log;
    CWebServiceRequest request;
    request.Init(Url(), L"echo");
    request.SetDebugOutputLevel(level);
    std::vector<CWebArrayEntry> members{{L"email", L"player.one@example.com", false},
                                        {L"access_token", L"tok-SECRET-1", false},
                                        {L"game", L"visible-game", false}};
    request.AddUnnamedStructParameter(members);
    ASSERT_EQ(request.Execute(nullptr, 0), S_OK);

    std::string trace;
    if (level == 1) {
      for (const std::string& line : log.Texts()) trace += line + "\n";
    } else {
      trace = ReadTraceFile();
      for (const std::string& line : log.Texts()) {
        EXPECT_EQ(line.find("CWebServiceRequest::OnDebug"), std::string::npos);
      }
    }
    EXPECT_NE(trace.find("CWebServiceRequest::OnDebug curl_infotype=CURLINFO_DATA_OUT"),
              std::string::npos);
    EXPECT_NE(trace.find("visible-game"), std::string::npos);
    EXPECT_EQ(trace.find("player.one"), std::string::npos);
    EXPECT_EQ(trace.find("tok-SECRET-1"), std::string::npos);
  }
}

}  // namespace
}  // namespace qor
