// A registered channel served on this thread's main context, called by raw
// sockets as callers of every age call it: one connection per call, closed
// after the answer (as callers built before connections were kept do), and
// several calls over one kept connection, the last after an idle spell. The
// caller's pauses are the slow caller being modelled, not waits for events.
#include "platform/ipc_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"
#include "support/test_home.h"

namespace qor::platform {
namespace {

using namespace std::chrono_literals;

class Recorder : public IpcCallHandler {
 public:
  std::int32_t OnIpcCall(std::string_view text) override {
    texts.emplace_back(text);
    return static_cast<std::int32_t>(texts.size());
  }
  std::vector<std::string> texts;
};

UniqueFd Connect(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!MakeIpcSocketAddress(path, &address)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return {};
  }
  return fd;
}

// Sends one frame and reads its answer; -1 when none came.
std::int64_t Call(const UniqueFd& fd, const std::string& text) {
  unsigned char header[4];
  EncodeIpcWord(static_cast<std::uint32_t>(text.size()), header);
  if (::send(fd.Get(), header, 4, MSG_NOSIGNAL) != 4 ||
      ::send(fd.Get(), text.data(), text.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(text.size())) {
    return -1;
  }
  unsigned char answer[4];
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t count = ::recv(fd.Get(), answer + got, 4 - got, 0);
    if (count <= 0) return -1;
    got += static_cast<std::size_t>(count);
  }
  return DecodeIpcWord(answer);
}

TEST(IpcChannelTest, CallersOfEveryAgeAreAnsweredInOrder) {
  const std::filesystem::path runtime = test::TestHome() / "channel-runtime";
  std::filesystem::create_directories(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Recorder recorder;
  std::string failure;
  const std::unique_ptr<IpcChannel> channel =
      IpcChannel::Register("QOR_Test_Ages", recorder, &failure);
  ASSERT_TRUE(channel) << failure;
  const std::filesystem::path path = IpcChannelPath("QOR_Test_Ages");

  std::vector<std::int64_t> answers;
  std::atomic<bool> done{false};
  std::thread callers([&] {
    for (int i = 0; i < 3; ++i) {  // one connection per call
      const UniqueFd fd = Connect(path);
      answers.push_back(Call(fd, "once " + std::to_string(i)));
    }
    const UniqueFd kept = Connect(path);  // three calls over one connection
    for (int i = 0; i < 3; ++i) answers.push_back(Call(kept, "kept " + std::to_string(i)));
    // Idle past a frame's second, then a frame that takes its time: its
    // second counts from its first byte, not from the last answer.
    std::this_thread::sleep_for(1200ms);
    unsigned char header[4];
    EncodeIpcWord(4, header);
    if (::send(kept.Get(), header, 4, MSG_NOSIGNAL) == 4) {
      std::this_thread::sleep_for(300ms);
      unsigned char answer[4];
      if (::send(kept.Get(), "late", 4, MSG_NOSIGNAL) == 4 &&
          ::recv(kept.Get(), answer, 4, MSG_WAITALL) == 4) {
        answers.push_back(DecodeIpcWord(answer));
      }
    }
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) RunMainLoopFor(5ms);
  callers.join();
  EXPECT_EQ(answers, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"once 0", "once 1", "once 2", "kept 0",
                                                      "kept 1", "kept 2", "late"}));
}

}  // namespace
}  // namespace qor::platform
