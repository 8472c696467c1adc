#include "platform/ipc_socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/unique_fd.h"

namespace qor::platform {
namespace {

constexpr std::size_t kMaxNameBytes = 100;
// A full listen queue on a Unix socket cannot be waited for: the connection
// is tried again after this pause, within the send limit.
constexpr std::chrono::milliseconds kBusyRetry{10};

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

UniqueFd NewSocket() {
  return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// 0 once connected, else the errno value of the attempt.
int Connect(const UniqueFd& fd, const sockaddr_un& address) {
  for (;;) {
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return 0;
    }
    if (errno == EISCONN) return 0;  // an interrupted attempt completed meanwhile
    if (errno != EINTR) return errno;
  }
}

int MillisecondsUntil(IpcClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - IpcClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

IpcCallResult Failed(IpcCallFailure kind, std::string why) {
  IpcCallResult outcome;
  outcome.kind = kind;
  outcome.failure = std::move(why);
  return outcome;
}

// Sends the frame (its length word, then `text`) before the deadline, in one
// system call when the socket takes it; an empty text on success.
IpcCallResult SendFrame(const UniqueFd& fd, std::string_view text, IpcClock::time_point deadline,
                        IpcWaitFunction wait) {
  unsigned char header[4];
  EncodeIpcWord(static_cast<std::uint32_t>(text.size()), header);
  iovec parts[2] = {{header, sizeof(header)}, {const_cast<char*>(text.data()), text.size()}};
  std::size_t first = 0;  // the part still to send
  while (first < 2) {
    msghdr message{};
    message.msg_iov = parts + first;
    message.msg_iovlen = 2 - first;
    const ssize_t count = ::sendmsg(fd.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count >= 0) {
      auto left = static_cast<std::size_t>(count);
      while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
      if (first < 2) {
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
        parts[first].iov_len -= left;
      }
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait(fd.Get(), POLLOUT, deadline)) {
        return Failed(IpcCallFailure::kTimedOut,
                      "the message could not be sent within the send limit");
      }
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return Failed(IpcCallFailure::kClosed, "the receiver closed the connection");
    } else if (errno != EINTR) {
      return Failed(IpcCallFailure::kBroken, ErrnoText("send", errno));
    }
  }
  return {};
}

// The checked send of one frame over a connected socket and the wait for its
// answer.
IpcCallResult CallConnected(const UniqueFd& fd, const std::filesystem::path& path,
                            std::string_view text, IpcClock::time_point sendDeadline,
                            std::chrono::milliseconds replyLimit, IpcWaitFunction wait) {
  // Whom the text would go to: checked before a byte of it leaves.
  std::string why;
  if (!IsSafeSocketDir(path.parent_path(), &why)) {
    return Failed(IpcCallFailure::kUnsafeFolder, std::move(why));
  }
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return Failed(IpcCallFailure::kBroken, ErrnoText("SO_PEERCRED", errno));
  }
  if (credentials.uid != ::geteuid()) {
    return Failed(IpcCallFailure::kForeignPeer, "the receiver runs as another user");
  }

  IpcCallResult sent = SendFrame(fd, text, sendDeadline, wait);
  if (sent.kind != IpcCallFailure::kNone) return sent;

  const IpcClock::time_point replyDeadline = IpcClock::now() + replyLimit;
  unsigned char answer[4] = {};
  std::size_t received = 0;
  // The receiver has just been handed the text: its answer is waited for
  // before the first read.
  if (!wait(fd.Get(), POLLIN, replyDeadline)) {
    return Failed(IpcCallFailure::kTimedOut, "no reply within the reply limit");
  }
  while (received < sizeof(answer)) {
    const ssize_t count =
        ::recv(fd.Get(), answer + received, sizeof(answer) - received, MSG_DONTWAIT);
    if (count > 0) {
      received += static_cast<std::size_t>(count);
    } else if (count == 0 || errno == ECONNRESET) {
      return Failed(IpcCallFailure::kClosed,
                    "the receiver closed the connection without answering");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait(fd.Get(), POLLIN, replyDeadline)) {
        return Failed(IpcCallFailure::kTimedOut, "no reply within the reply limit");
      }
    } else if (errno != EINTR) {
      return Failed(IpcCallFailure::kBroken, ErrnoText("recv", errno));
    }
  }
  IpcCallResult outcome;
  outcome.answered = true;
  outcome.result = static_cast<std::int32_t>(DecodeIpcWord(answer));
  return outcome;
}

// True when the receiver has neither closed `fd` nor sent anything unasked:
// a connection it still keeps for the next call.
bool IsStillOpen(const UniqueFd& fd) {
  pollfd entry{fd.Get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// The connections of answered calls, one per socket and a few sockets at
// most, for the process (a call takes its socket's connection for itself;
// threads calling at once each open their own). A library unloaded from the
// process closes them; a forked child drops its copies of its parent's.
class KeptConnections {
 public:
  static KeptConnections& Get() {
    static KeptConnections kept;
    return kept;
  }

  // The kept connection to `path` when the receiver still holds it open.
  UniqueFd Take(const std::filesystem::path& path) {
    UniqueFd fd;
    {
      std::lock_guard lock(m_mutex);
      const auto found = Find(path);
      if (found == m_entries.end()) return {};
      fd = std::move(found->fd);
      m_entries.erase(found);
    }
    return IsStillOpen(fd) ? std::move(fd) : UniqueFd();
  }

  bool Holds(const std::filesystem::path& path) {
    std::lock_guard lock(m_mutex);
    const auto found = Find(path);
    if (found == m_entries.end()) return false;
    if (IsStillOpen(found->fd)) return true;
    m_entries.erase(found);
    return false;
  }

  void Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
  }

  // Keeps `fd` for the next call to `path`, in place of an older one.
  void Keep(const std::filesystem::path& path, UniqueFd fd) {
    std::lock_guard lock(m_mutex);
    const auto found = Find(path);
    if (found != m_entries.end()) m_entries.erase(found);
    if (m_entries.size() >= kMaxKept) m_entries.erase(m_entries.begin());
    m_entries.push_back({path, std::move(fd)});
  }

 private:
  static constexpr std::size_t kMaxKept = 4;
  struct Entry {
    std::filesystem::path path;
    UniqueFd fd;
  };

  KeptConnections() {
    // No thread holds the lock across fork(); the child closes its copies,
    // which leaves the parent's connections open.
    ::pthread_atfork([] { Get().m_mutex.lock(); }, [] { Get().m_mutex.unlock(); },
                     [] {
                       KeptConnections& kept = Get();
                       kept.m_entries.clear();
                       kept.m_mutex.unlock();
                     });
  }

  std::vector<Entry>::iterator Find(const std::filesystem::path& path) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& entry) { return entry.path == path; });
  }

  std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

// CallConnected, keeping the connection when the receiver answered.
IpcCallResult CallAndKeep(UniqueFd fd, const std::filesystem::path& path, std::string_view text,
                          IpcClock::time_point sendDeadline, std::chrono::milliseconds replyLimit,
                          IpcWaitFunction wait) {
  IpcCallResult outcome = CallConnected(fd, path, text, sendDeadline, replyLimit, wait);
  if (outcome.answered) KeptConnections::Get().Keep(path, std::move(fd));
  return outcome;
}

// One call over a new connection.
IpcCallResult CallFresh(const sockaddr_un& address, const std::filesystem::path& path,
                        std::string_view text, const IpcCallLimits& limits, IpcWaitFunction wait) {
  const IpcClock::time_point sendDeadline = IpcClock::now() + limits.send;
  UniqueFd fd = NewSocket();
  if (!fd) return Failed(IpcCallFailure::kBroken, ErrnoText("socket", errno));
  for (;;) {
    const int error = Connect(fd, address);
    if (error == 0) break;
    if (error == ENOENT || error == ENOTDIR || error == ECONNREFUSED) {
      return Failed(IpcCallFailure::kNoReceiver, ErrnoText("connect", error));
    }
    if (error != EAGAIN) return Failed(IpcCallFailure::kBroken, ErrnoText("connect", error));
    if (IpcClock::now() >= sendDeadline) {
      return Failed(IpcCallFailure::kTimedOut, "the receiver did not accept the call in time");
    }
    wait(-1, POLLOUT, std::min(sendDeadline, IpcClock::now() + kBusyRetry));
  }
  return CallAndKeep(std::move(fd), path, text, sendDeadline, limits.reply, wait);
}

}  // namespace

bool IsValidIpcChannelName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

std::filesystem::path IpcChannelPath(const std::string& name) {
  if (!IsValidIpcChannelName(name)) return {};
  return SocketDir() / name;
}

bool IsSafeSocketDir(const std::filesystem::path& dir, std::string* failure) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *failure = "the socket folder is not a folder";
    return false;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *failure = "the socket folder belongs to another user or is writable by others";
    return false;
  }
  return true;
}

void EncodeIpcWord(std::uint32_t value, unsigned char out[4]) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

std::uint32_t DecodeIpcWord(const unsigned char in[4]) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

bool MakeIpcSocketAddress(const std::filesystem::path& path, sockaddr_un* address) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof(address->sun_path)) return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool PollUntil(int fd, short events, IpcClock::time_point deadline) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, fd < 0 ? 0 : 1, MillisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      if (IpcClock::now() >= deadline) return false;
      continue;  // poll rounds to whole milliseconds
    }
    if (errno != EINTR) return false;
  }
}

IpcSocketProbe ProbeIpcSocket(const std::filesystem::path& path, UniqueFd* connection) {
  if (connection != nullptr) connection->Reset();
  sockaddr_un address{};
  if (!MakeIpcSocketAddress(path, &address)) return IpcSocketProbe::kError;
  // A name nobody registered is the usual answer: told without a socket.
  struct stat info {};
  if (::lstat(address.sun_path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return IpcSocketProbe::kMissing;
  }
  UniqueFd fd = NewSocket();
  if (!fd) return IpcSocketProbe::kError;
  switch (Connect(fd, address)) {
    case 0:
      if (connection != nullptr) *connection = std::move(fd);
      return IpcSocketProbe::kAlive;
    case EAGAIN:  // the listener's queue is full: it is alive but busy
      return IpcSocketProbe::kAlive;
    case ECONNREFUSED:
      return IpcSocketProbe::kRefused;
    case ENOENT:
    case ENOTDIR:
      return IpcSocketProbe::kMissing;
    default:
      return IpcSocketProbe::kError;
  }
}

IpcCallResult CallIpcSocket(const std::filesystem::path& path, std::string_view text,
                            const IpcCallLimits& limits, IpcWaitFunction wait) {
  return CallIpcSocketOver(UniqueFd(), path, text, limits, wait);
}

IpcCallResult CallIpcSocketOver(UniqueFd connection, const std::filesystem::path& path,
                                std::string_view text, const IpcCallLimits& limits,
                                IpcWaitFunction wait) {
  if (text.size() > kIpcMaxFrameBytes) {
    return Failed(IpcCallFailure::kTooLarge, "the message is larger than 1 MiB");
  }
  sockaddr_un address{};
  if (!MakeIpcSocketAddress(path, &address)) {
    return Failed(IpcCallFailure::kInvalidPath, "invalid channel name");
  }
  if (!connection) connection = KeptConnections::Get().Take(path);
  if (connection) {
    IpcCallResult outcome = CallAndKeep(std::move(connection), path, text,
                                        IpcClock::now() + limits.send, limits.reply, wait);
    // A receiver that closed the connection meanwhile took nothing from it.
    if (outcome.kind != IpcCallFailure::kClosed) return outcome;
  }
  IpcCallResult outcome = CallFresh(address, path, text, limits, wait);
  // Closed before answering: the receiver did not take the text (it may have
  // made room for another caller); once more over a new connection.
  if (outcome.kind == IpcCallFailure::kClosed)
    outcome = CallFresh(address, path, text, limits, wait);
  return outcome;
}

void CloseKeptIpcConnections() {
  KeptConnections::Get().Clear();
}

bool ReachIpcSocket(const std::filesystem::path& path) {
  KeptConnections& kept = KeptConnections::Get();
  if (kept.Holds(path)) return true;
  UniqueFd connection;
  if (ProbeIpcSocket(path, &connection) != IpcSocketProbe::kAlive) return false;
  if (connection) kept.Keep(path, std::move(connection));
  return true;
}

}  // namespace qor::platform
