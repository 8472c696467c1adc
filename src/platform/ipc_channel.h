// Named inter-process channels over Unix stream sockets.
//
// A process registers a channel name and then receives calls on it; any
// process of the same user looks a name up and calls it with a text, getting
// back a 32-bit result. Each channel is one listening socket, named after the
// channel, in SocketDir() (platform/folders.h), a folder of mode 0700 that
// belongs to the user.
//
// The wire format, the socket's path and the caller's checks are those of
// platform/ipc_socket.h, shared with the game-side library. The receiver
// refuses peers of another user (SO_PEERCRED) and frames over
// kIpcMaxFrameBytes, and reads without blocking, so a slow or hostile client
// never stalls its main loop.
//
// A connection stays open after its answer for the caller's next call (a
// caller that closes is as welcome); under a flood of connections that send
// nothing, a caller's frame that has arrived is served before anyone is
// turned away, and only connections silent past a short grace make room.
//
// Threads: a channel is registered, served and released on the main thread;
// its handler runs there, from the GLib default main context. Calls may be
// made on any thread; while a call waits, the calling thread's main context
// (the default one on the main thread) keeps running, so a process can call
// its own channels and calls can nest.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc_socket.h"

namespace qor::platform {

// Receives the calls of a registered channel, on the main thread.
class IpcCallHandler {
 public:
  // `text` is what the caller sent, followed by a NUL byte; it is the
  // connection's buffer, valid during the call. The result goes back to it.
  virtual std::int32_t OnIpcCall(std::string_view text) = 0;

 protected:
  ~IpcCallHandler() = default;
};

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

// True when a process has registered `name` and accepts calls on it. Without
// `connection`, a connection the process keeps to it counts, and a new one is
// kept for the calls that follow (ReachIpcSocket); with it, the connection
// that answered is handed over there (see ProbeIpcSocket).
bool IsIpcChannelRegistered(const std::string& name, UniqueFd* connection = nullptr);

// Calls the channel with `text` and waits for its answer within the limits
// (CallIpcSocket with the channel's path, the calling thread's main context
// running while it waits).
IpcCallResult CallIpcChannel(const std::string& name, std::string_view text,
                             const IpcCallLimits& limits = {});
// The same over the connection IsIpcChannelRegistered kept, when there is one.
IpcCallResult CallIpcChannel(const std::string& name, UniqueFd connection, std::string_view text,
                             const IpcCallLimits& limits = {});

// Waits until `name` is registered or the time is up, running the calling
// thread's main context meanwhile; answers whether it is registered.
bool WaitForIpcChannel(const std::string& name, std::chrono::milliseconds timeout);

}  // namespace qor::platform
