// Plain GETs against the demo store on loopback: what reaches the caller's
// string, the events recorded, the time limit and the addresses refused.
#include "net/plain_http_web_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/transfer_stop.h"
#include "support/text_files.h"
#include "web_service_test_support.h"

namespace qor {
namespace {

// Bytes with many zeros, different at every offset within a long period, and
// longer than one chunk of the store's chunked coding and one libcurl write.
std::string BinaryBody() {
  std::string bytes(200 * 1024, '\0');
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    if (i % 3 != 0) bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}

class PlainHTTPWebServiceTest : public ::testing::Test {
 protected:
  PlainHTTPWebServiceTest() : m_root(test::StoreRoot()), m_store(m_root) {
    test::WriteText(m_root / "empty.json", "");
    test::WriteText(m_root / "small.json", "{\"now\":1}");
    test::WriteText(m_root / "binary.bin", BinaryBody());
  }
  void SetUp() override { ASSERT_TRUE(m_store.running()); }

  std::filesystem::path m_root;
  test::DemoStore m_store;
  test::SystemLogCapture m_log;
};

TEST_F(PlainHTTPWebServiceTest, WriteCallbackAppendsEveryByteOrNothingWithoutAString) {
  char data[] = {'a', '\0', 'b', '\0', '\0', 'c'};
  EXPECT_EQ(WriteWebServiceResponse(data, 3, 2, nullptr), 0u);
  std::string out = "x";
  EXPECT_EQ(WriteWebServiceResponse(data, 3, 2, &out), 6u);
  EXPECT_EQ(WriteWebServiceResponse(data, 1, 0, &out), 0u);
  EXPECT_EQ(out, std::string("xa\0b\0\0c", 7));
}

// Only a reply with status 200 adds to the caller's string, and then exactly
// the bytes received; every outcome records the begin event and, when a
// reply came, the end event with its status.
TEST_F(PlainHTTPWebServiceTest, OnlyAReplyWithStatus200AddsItsBody) {
  const struct {
    const char* what;
    std::string url;
    HRESULT result;
    std::string added;
    const char* status;  // the end event's parameter; null: no reply, an error event
  } cases[] = {
      {"404", m_store.FileUrl("missing.json"), E_FAIL, "", "404"},
      {"500", m_store.FileUrl("small.json", "status=500"), E_FAIL, "", "500"},
      {"empty 200", m_store.FileUrl("empty.json"), S_OK, "", "200"},
      {"small 200", m_store.FileUrl("small.json"), S_OK, "{\"now\":1}", "200"},
      {"binary in chunks", m_store.FileUrl("binary.bin", "chunked=1"), S_OK, BinaryBody(), "200"},
      {"redirect not followed", m_store.FileUrl("small.json", "redirect=1"), E_FAIL, "", "302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SystemLogCapture log;
    PlainHTTPWebService service(c.url);
    std::string body = "kept";
    EXPECT_EQ(service.Execute(body), c.result);
    EXPECT_TRUE(body == "kept" + c.added) << body.size();
    EXPECT_TRUE(test::HasEvent(log, "PERF", "PLAIN_HTTP_WEBSERVICE_BEGIN"));
    EXPECT_TRUE(test::HasEvent(log, "PERF", std::string("PLAIN_HTTP_WEBSERVICE_END::") + c.status));
    EXPECT_FALSE(log.Contains("ERROR_MESSAGE"));
  }
}

TEST_F(PlainHTTPWebServiceTest, RepeatedGetsAppendOneBodyAfterTheOther) {
  PlainHTTPWebService service(m_store.FileUrl("small.json"));
  std::string body = "[";
  EXPECT_EQ(service.Execute(body), S_OK);
  EXPECT_EQ(service.Execute(body), S_OK);
  EXPECT_EQ(body, "[{\"now\":1}{\"now\":1}");
  EXPECT_EQ(m_store.RequestLog().size(), 2u);
}

// Addresses that are not http or https are refused before anything is
// fetched, and a refused or unreachable address is a libcurl failure.
TEST_F(PlainHTTPWebServiceTest, FailedTransfersRecordTheLibcurlCode) {
  test::WriteText(m_root / "secret.txt", "local file");
  const struct {
    const char* what;
    std::string url;
    int code;
  } cases[] = {
      {"file address", "file://" + (m_root / "secret.txt").string(), CURLE_UNSUPPORTED_PROTOCOL},
      {"ftp address", "ftp://127.0.0.1:1/x", CURLE_UNSUPPORTED_PROTOCOL},
      {"nobody listening", "http://127.0.0.1:1/x", CURLE_COULDNT_CONNECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SystemLogCapture log;
    PlainHTTPWebService service(c.url);
    std::string body = "kept";
    EXPECT_EQ(service.Execute(body), E_FAIL);
    EXPECT_EQ(body, "kept");
    EXPECT_TRUE(test::HasEvent(log, "ERROR",
                               "ERROR_MESSAGE::PlainHTTPWebService::ExecuteCurl - "
                               "result code (" +
                                   std::to_string(c.code) + ")"));
    EXPECT_FALSE(log.Contains("PLAIN_HTTP_WEBSERVICE_END"));
  }
}

// A cancel from another thread, or the program's stop of every transfer,
// ends a GET the store does not answer: libcurl's code 42 (aborted by the
// progress callback), not the time-out's 28. The next GET runs again.
TEST_F(PlainHTTPWebServiceTest, ACancelOrTheProgramsStopEndsTheGet) {
  using namespace std::chrono_literals;
  for (const bool everyTransfer : {false, true}) {
    SCOPED_TRACE(everyTransfer ? "StopAllTransfers" : "Cancel");
    test::SystemLogCapture log;
    const std::string name = everyTransfer ? "empty.json" : "small.json";
    PlainHTTPWebService service(m_store.FileUrl(name, "delay=30"));
    std::string body = "kept";
    HRESULT result = S_OK;
    std::thread worker([&] { result = service.Execute(body); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto asked = [&] {
      for (const std::string& line : m_store.RequestLog()) {
        if (line.find(name) != std::string::npos) return true;
      }
      return false;
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (everyTransfer) {
      StopAllTransfers();
    } else {
      service.Cancel();
    }
    worker.join();
    AllowTransfers();
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(body, "kept");
    EXPECT_TRUE(test::HasEvent(
        log, "ERROR", "ERROR_MESSAGE::PlainHTTPWebService::ExecuteCurl - result code (42)"));
  }
  PlainHTTPWebService again(m_store.FileUrl("small.json"));
  std::string body;
  EXPECT_EQ(again.Execute(body), S_OK);
  EXPECT_EQ(body, "{\"now\":1}");
}

// The one test that waits for the whole limit: a store that does not answer
// within it.
TEST_F(PlainHTTPWebServiceTest, AServerSlowerThanTheLimitGivesTheTimeOutCode) {
  PlainHTTPWebService service(m_store.FileUrl("small.json", "delay=30"));
  std::string body = "kept";
  EXPECT_EQ(service.Execute(body), E_FAIL);
  EXPECT_EQ(body, "kept");
  EXPECT_TRUE(test::HasEvent(m_log, "ERROR",
                             "ERROR_MESSAGE::PlainHTTPWebService::ExecuteCurl - result code (28)"));
}

}  // namespace
}  // namespace qor
