// The caller's half of the inter-process channels, in plain POSIX: where a
// channel's socket lives, how a call is framed, and one bounded synchronous
// call. The application's messenger (platform/ipc_channel.h) and the
// game-side library both call through here, so they cannot drift apart.
//
// A call is one frame and its answer: the caller sends a 4-byte big-endian
// length and that many bytes of UTF-8 text (at most kIpcMaxFrameBytes), the
// receiver answers with a 4-byte big-endian signed result. A receiver may
// close the connection after its answer (every peer may expect that) or keep
// it open for the next call; the process keeps the connection of its last
// answered call to a socket and uses it for the next call there when the
// receiver has not closed it meanwhile. A call whose connection closes before
// the receiver answered (the receiver never took the text) is made once more
// over a new connection.
//
// Before a byte is sent the call checks whom it talks to: the socket folder
// must be a real folder of this user that nobody else may write to, and the
// process listening on the socket must run as this user (SO_PEERCRED). In the
// /tmp fallback another user could otherwise create the folder first and
// read every message.
//
// Threads: every function may be called on any thread; the only state is the
// kept connections, which one call at a time takes (a forked child drops
// those of its parent, an unloaded library closes them). Nothing here installs signal handlers or
// changes signal masks. Interrupted system calls are retried within the call's limits.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace qor::platform {

inline constexpr std::size_t kIpcMaxFrameBytes = 1024 * 1024;

// A channel name is one plain file name: letters, digits, '_', '-' and '.',
// not starting with '.', at most 100 bytes. Names come from peers' messages,
// so nothing else may reach a path.
bool IsValidIpcChannelName(std::string_view name);

// Where the channel's socket lives: SocketDir() (platform/folders.h) / name;
// empty for an invalid name.
std::filesystem::path IpcChannelPath(const std::string& name);

// True when `dir` is a real folder (not a link) of this user that neither the
// group nor others may write to; else false with the reason in *failure.
bool IsSafeSocketDir(const std::filesystem::path& dir, std::string* failure);

// The 4-byte big-endian length or result of the wire format.
void EncodeIpcWord(std::uint32_t value, unsigned char out[4]);
std::uint32_t DecodeIpcWord(const unsigned char in[4]);

struct IpcCallLimits {
  std::chrono::milliseconds send{1000};   // to connect and send the whole text
  std::chrono::milliseconds reply{5000};  // then to get the result
};

enum class IpcCallFailure {
  kNone,          // answered
  kInvalidPath,   // no valid channel name, or a path too long for a socket
  kTooLarge,      // over kIpcMaxFrameBytes: refused before connecting
  kUnsafeFolder,  // the socket folder failed IsSafeSocketDir
  kForeignPeer,   // the listening process runs as another user
  kNoReceiver,    // nothing listens on the socket
  kTimedOut,      // not accepted or sent within `send`, or no answer within `reply`
  kClosed,        // the receiver closed the connection without answering
  kBroken,        // any other failure of the transport
};

struct IpcCallResult {
  bool answered = false;    // the receiver took the text and answered
  std::int32_t result = 0;  // its answer
  IpcCallFailure kind = IpcCallFailure::kNone;
  std::string failure;  // why there is no answer
};

using IpcClock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT; a broken
// descriptor counts as ready) or `deadline` passes; with fd -1 it just waits
// for the deadline. True when the descriptor became ready.
using IpcWaitFunction = bool (*)(int fd, short events, IpcClock::time_point deadline);

// The plain waiter: poll(2), retried after interruptions until the deadline.
bool PollUntil(int fd, short events, IpcClock::time_point deadline);

// Calls the socket at `path` with `text` and waits for its answer within the
// limits; `wait` blocks between the steps (a caller with a run loop keeps it
// running there). Uses the connection this thread kept to `path` when the
// receiver still holds it open, and keeps the connection of an answered call.
// A connection closed without an answer is followed by one more call over a
// new connection.
IpcCallResult CallIpcSocket(const std::filesystem::path& path, std::string_view text,
                            const IpcCallLimits& limits, IpcWaitFunction wait = PollUntil);

// Calls as CallIpcSocket does, over `connection` when it is a connection to
// `path` that ProbeIpcSocket made and nothing was sent on yet; a fresh one
// otherwise. The receiver sees the same single call either way.
IpcCallResult CallIpcSocketOver(UniqueFd connection, const std::filesystem::path& path,
                                std::string_view text, const IpcCallLimits& limits,
                                IpcWaitFunction wait = PollUntil);

enum class IpcSocketProbe { kAlive, kRefused, kMissing, kError };

// Asks whether a process listens on the socket at `path` (connects; nothing
// is sent). The connection is closed again, or, when `connection` is given,
// handed to it while alive (none when the listener was too busy to take it),
// so a call made right after needs no second one.
IpcSocketProbe ProbeIpcSocket(const std::filesystem::path& path, UniqueFd* connection = nullptr);

// True when the process keeps a connection to `path` that the receiver still
// keeps open, or a new connection to it succeeds (kept for the next call).
bool ReachIpcSocket(const std::filesystem::path& path);

// Closes the connections the process keeps, so the next calls connect anew
// (tests use it to make every call a first one).
void CloseKeptIpcConnections();

// Fills a Unix socket address; false when the path is empty or too long.
bool MakeIpcSocketAddress(const std::filesystem::path& path, sockaddr_un* address);

}  // namespace qor::platform
