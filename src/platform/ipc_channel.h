// Named inter-process channels over Unix stream sockets.
//
// A process registers a channel name and then receives calls on it; any
// process of the same user looks a name up and calls it with a text, getting
// back a 32-bit result. Each channel is one listening socket, named after the
// channel, in SocketDir() (platform/folders.h), a folder of mode 0700 that
// belongs to the user.
//
// One connection carries one call: the caller sends a 4-byte big-endian length
// and that many bytes of UTF-8 text, the receiver answers with a 4-byte
// big-endian signed result and closes. The receiver refuses peers of another
// user (SO_PEERCRED) and frames over kIpcMaxFrameBytes, and reads without
// blocking, so a slow or hostile client never stalls its main loop.
//
// Threads: a channel is registered, served and released on the main thread;
// its handler runs there, from the GLib default main context. Calls may be
// made on any thread; while a call waits, the calling thread's main context
// (the default one on the main thread) keeps running, so a process can call
// its own channels and calls can nest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qor::platform {

inline constexpr std::size_t kIpcMaxFrameBytes = 1024 * 1024;

// Receives the calls of a registered channel, on the main thread.
class IpcCallHandler {
 public:
  // `text` is what the caller sent; the result goes back to it.
  virtual std::int32_t OnIpcCall(std::string text) = 0;

 protected:
  ~IpcCallHandler() = default;
};

// A channel name is one plain file name: letters, digits, '_', '-' and '.',
// not starting with '.', at most 100 bytes. Names come from peers' messages,
// so nothing else may reach a path.
bool IsValidIpcChannelName(std::string_view name);

// Where the channel's socket lives (empty for an invalid name).
std::filesystem::path IpcChannelPath(const std::string& name);

struct IpcChannelState;

// A registered channel; releasing it unregisters the name.
class IpcChannel {
 public:
  // Registers `name` and serves its calls with `handler` (borrowed: it must
  // outlive the channel). Null when the name is invalid, the socket folder is
  // unusable, or a live process holds the name; `failure` then says why. A
  // socket left behind by a process that ended without unregistering is
  // replaced.
  static std::unique_ptr<IpcChannel> Register(const std::string& name, IpcCallHandler& handler,
                                              std::string* failure);
  ~IpcChannel();
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

 private:
  explicit IpcChannel(std::shared_ptr<IpcChannelState> state);

  std::shared_ptr<IpcChannelState> m_state;
};

// True when a process has registered `name` and accepts calls on it.
bool IsIpcChannelRegistered(const std::string& name);

struct IpcCallLimits {
  std::chrono::milliseconds send{1000};   // to connect and send the whole text
  std::chrono::milliseconds reply{5000};  // then to get the result
};

struct IpcCallResult {
  bool answered = false;    // the receiver took the text and answered
  std::int32_t result = 0;  // its answer
  std::string failure;      // why there is no answer
};

// Calls the channel with `text` and waits for its answer within the limits.
IpcCallResult CallIpcChannel(const std::string& name, std::string_view text,
                             const IpcCallLimits& limits = {});

// Waits until `name` is registered or the time is up, running the calling
// thread's main context meanwhile; answers whether it is registered.
bool WaitForIpcChannel(const std::string& name, std::chrono::milliseconds timeout);

}  // namespace qor::platform
