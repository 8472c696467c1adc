// The test fixture that runs the demo store: it starts, answers on loopback
// and records what it was asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/demo_store.h"
#include "support/test_home.h"

namespace {

// One HTTP/1.0 GET over a plain socket; returns the whole reply.
std::string Get(const std::string& address, const std::string& path) {
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // When connecting or sending fails, the reply stays empty and the caller's expectations report
  // it.
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    // The range asks for everything from offset 2, so the five bytes of "hello" come back as "llo"
    // with status 206.
    const std::string request = "GET " + path + " HTTP/1.0\r\nRange: bytes=2-\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // The loop reads until the server closes the connection, which marks the end of an HTTP/1.0
      // reply, so no Content-Length has to be parsed.
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    }
  }
  close(fd);
  return reply;
}

TEST(DemoStoreFixtureTest, ServesFilesAndLogsRequests) {
  const auto root = qor::test::TestHome() / "store";
  std::filesystem::create_directories(root);
  std::ofstream(root / "hello.txt") << "hello";

  qor::test::DemoStore store(root);
  ASSERT_TRUE(store.running());
  EXPECT_EQ(store.address().rfind("http://127.0.0.1:", 0), 0u);

  const std::string reply = Get(store.address(), "/files/hello.txt");
  EXPECT_NE(reply.find("206 Partial Content"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 3), "llo");

  // Exactly one entry also shows that starting the store and waiting for it leave nothing in the
  // log.
  ASSERT_EQ(store.RequestLog().size(), 1u);
  EXPECT_NE(store.RequestLog()[0].find("\"range\": \"bytes=2-\""), std::string::npos);
}

}  // namespace
