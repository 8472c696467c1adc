// Games' messages get through while another process of the same user floods
// the client channel with connections that never send anything.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "gamelib/message_delivery.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;

constexpr int kCalls = 100;
constexpr int kHeld = 500;  // connections each flooding thread holds at most
constexpr auto kCallDeadline = 1s;

// One flooding thread: connects in a tight loop, holding up to kHeld
// connections and closing half of them whenever it holds that many.
void Flood(const std::filesystem::path& path, int ready) {
  sockaddr_un address{};
  ASSERT_TRUE(platform::MakeIpcSocketAddress(path, &address));
  std::vector<int> held;
  bool told = false;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      continue;
    }
    held.push_back(fd);
    if (static_cast<int>(held.size()) < kHeld) continue;
    if (!told) {
      told = true;
      (void)!::write(ready, "x", 1);
    }
    for (int i = 0; i < kHeld / 2; ++i) ::close(held[static_cast<std::size_t>(i)]);
    held.erase(held.begin(), held.begin() + kHeld / 2);
  }
}

// A process of this user flooding the channel at `path` from `threads`
// threads until it is destroyed.
class Flooder {
 public:
  Flooder(const std::filesystem::path& path, int threads) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(pipe[0]);
      std::vector<std::thread> floods;
      for (int i = 0; i < threads; ++i) floods.emplace_back(Flood, path, pipe[1]);
      for (std::thread& flood : floods) flood.join();
      ::_exit(0);
    }
    ::close(pipe[1]);
    // Flooding in earnest: a thread holds its full count once.
    pollfd started{pipe[0], POLLIN, 0};
    m_flooding = m_pid > 0 && ::poll(&started, 1, 10000) == 1;
    ::close(pipe[0]);
  }
  ~Flooder() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  bool Flooding() const { return m_flooding; }

 private:
  pid_t m_pid = -1;
  bool m_flooding = false;
};

class ConnectionFloodTest : public ClientFixture {};

TEST_F(ConnectionFloodTest, EveryCallIsDeliveredWithinASecond) {
  StartClient();
  gamelib::DeliverySettings settings = gamelib::DefaultDeliverySettings();
  settings.searchPath = BinDir().string();
  settings.installPrefix = EmptyDir().string();
  const struct {
    int threads;
    bool keptConnection;  // the calls reuse their connection, or connect anew each time
  } cases[] = {{1, false}, {4, false}, {1, true}, {4, true}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " flooding threads, kept connection " +
                 std::to_string(c.keptConnection));
    const Flooder flooder(ChannelPath(), c.threads);
    ASSERT_TRUE(flooder.Flooding());
    for (int call = 0; call < kCalls; ++call) {
      if (!c.keptConnection) platform::CloseKeptIpcConnections();
      const std::string data = "call " + std::to_string(call);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(gamelib::SendDataToContent(data.c_str(), settings), gamelib::kDelivered) << data;
      EXPECT_LE(std::chrono::steady_clock::now() - start, kCallDeadline) << data;
    }
    expected += kCalls;
  }
  // Every call was answered, so every message reached the client before.
  EXPECT_EQ(Messages().size(), expected);
}

}  // namespace
}  // namespace qor::test
