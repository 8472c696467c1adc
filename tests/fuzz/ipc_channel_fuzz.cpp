// A caller's bytes as the channel's server reads them: any stream of frames
// over one connection (lengths that lie, frames cut short, frames beyond the
// limit, many frames kept on one connection), each complete frame read into
// a message on the UTF-8 road. Every complete frame gets its answer, in
// order, before the server lets the connection go; nothing else comes back.
#include <glib.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_message.h"
#include "platform/ipc_channel.h"

namespace {

class Reader : public qor::platform::IpcCallHandler {
 public:
  std::int32_t OnIpcCall(std::string_view text) override {
    if (text.data()[text.size()] != '\0') std::abort();  // the promised NUL
    (void)qor::CIPCFactory::CreateMessageFromUtf8Payload(text.data());
    return 0;
  }
};

qor::platform::IpcChannel& Channel() {
  static Reader reader;
  static const std::unique_ptr<qor::platform::IpcChannel> channel = [] {
    ::setenv("XDG_RUNTIME_DIR", qor::fuzz::ScratchFolder().c_str(), 1);
    std::unique_ptr<qor::platform::IpcChannel> registered =
        qor::platform::IpcChannel::Register("fuzz_channel", reader, nullptr);
    if (!registered) std::abort();
    return registered;
  }();
  return *channel;
}

// How many answers the stream earns: its complete frames up to the first
// one over the limit.
std::size_t CompleteFrames(std::string_view bytes) {
  std::size_t frames = 0;
  while (bytes.size() >= 4) {
    const std::uint32_t length =
        qor::platform::DecodeIpcWord(reinterpret_cast<const unsigned char*>(bytes.data()));
    if (length > qor::platform::kIpcMaxFrameBytes || bytes.size() - 4 < length) break;
    ++frames;
    bytes.remove_prefix(4 + length);
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)Channel();
  const std::string bytes = qor::fuzz::Bytes(data, size);
  sockaddr_un address{};
  if (!qor::platform::MakeIpcSocketAddress(qor::platform::IpcChannelPath("fuzz_channel"),
                                           &address)) {
    std::abort();
  }
  const qor::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    std::abort();
  }
  // The inputs are far smaller than the socket's buffer: all of it goes at once.
  if (::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  ::shutdown(fd.Get(), SHUT_WR);
  std::string answers;
  // The server runs only in this loop, so turns that bring nothing, not time,
  // tell a hang: a starved process (fuzzing runs at the lowest priority on a
  // busy machine) takes as many turns as a fast one.
  constexpr int kIdleTurns = 5000;
  for (int idle = 0;; ++idle) {
    // One turn of the server, then its answers are read, as a caller reads
    // each answer before its next frame: a caller that leaves its answers
    // unread while sending frame after frame is let go once they fill its
    // connection.
    if (g_main_context_iteration(nullptr, FALSE)) idle = 0;
    char chunk[4096];
    const ssize_t count = ::recv(fd.Get(), chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0) break;  // the server let the connection go
    if (count > 0) {
      answers.append(chunk, static_cast<std::size_t>(count));
      idle = 0;
      continue;
    }
    if (idle > kIdleTurns) std::abort();  // the server hangs
    if (idle > 0) {
      pollfd ready{fd.Get(), POLLIN, 0};
      ::poll(&ready, 1, 1);
    }
  }
  if (answers != std::string(4 * CompleteFrames(bytes), '\0')) std::abort();
  return 0;
}
