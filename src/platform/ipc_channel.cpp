#include "platform/ipc_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/unique_fd.h"

namespace qor::platform {
namespace {

using Clock = IpcClock;

constexpr int kListenBacklog = 64;
// Calls being read on one channel. When all are taken, the oldest one still
// sending (or silent) makes room for the newcomer, so idle connections of
// some other process cannot shut the callers out.
constexpr std::size_t kMaxConnections = 64;
// A caller has 1 s to send its frame; one that has not finished after this
// long is dropped so it cannot hold a connection slot for ever.
constexpr guint kFrameDeadlineMs = 1000;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

UniqueFd NewListeningSocket() {
  return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// The run loop of the calling thread: the one it pushed as its thread default,
// else the default context on the main thread. Other threads have none.
GMainContext* CallingThreadContext() {
  if (GMainContext* context = g_main_context_get_thread_default()) return context;
  return IsMainThread() ? g_main_context_default() : nullptr;
}

guint MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<guint>(std::clamp<long long>(left, 0, G_MAXINT));
}

gboolean RaiseFlag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

gboolean RaiseFdFlag(gint, GIOCondition, gpointer flag) {
  return RaiseFlag(flag);
}

// Waits as PollUntil does, but with the calling thread's main context running
// meanwhile, so calls to this process's own channels, timers and posted
// messages are served. True when the descriptor became ready.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  GMainContext* context = CallingThreadContext();
  if (context == nullptr) return PollUntil(fd, events, deadline);
  bool ready = false;
  bool expired = false;
  GSource* fdSource = nullptr;
  if (fd >= 0) {
    const GIOCondition condition = (events & POLLOUT) != 0 ? G_IO_OUT : G_IO_IN;
    fdSource = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(fdSource, G_SOURCE_FUNC(RaiseFdFlag), &ready, nullptr);
    g_source_attach(fdSource, context);
  }
  GSource* timer = g_timeout_source_new(MillisecondsUntil(deadline));
  g_source_set_callback(timer, RaiseFlag, &expired, nullptr);
  g_source_attach(timer, context);
  while (!ready && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  if (fdSource != nullptr) {
    g_source_destroy(fdSource);
    g_source_unref(fdSource);
  }
  return ready;
}

// Creates the socket folder (mode 0700) or checks the one there: a real
// folder of this user that no one else may write to.
bool PrepareSocketDir(const std::filesystem::path& dir, std::string* failure) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *failure = ErrnoText("cannot create the socket folder", errno);
    return false;
  }
  return IsSafeSocketDir(dir, failure);
}

// Serialises registration and unregistration of names in the socket folder
// between processes, so two processes cannot both take over a stale socket.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir)
      : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd) {
      while (::flock(m_fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (m_fd) ::flock(m_fd.Get(), LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  UniqueFd m_fd;
};

bool SameFile(const std::filesystem::path& path, dev_t device, ino_t inode) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

void DestroySource(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

// One incoming call being read.
struct IpcConnection {
  enum class Progress { Waiting, Complete, Drop };

  ~IpcConnection() { StopWatching(); }

  void StopWatching() {
    DestroySource(readSource);
    DestroySource(deadlineSource);
  }

  // Reads what has arrived without blocking.
  Progress ReadMore() {
    for (;;) {
      if (headerBytes == sizeof(header) && body.size() == length) return Progress::Complete;
      ssize_t count = 0;
      if (headerBytes < sizeof(header)) {
        count = ::recv(fd.Get(), header + headerBytes, sizeof(header) - headerBytes, MSG_DONTWAIT);
      } else {
        const std::size_t had = body.size();
        body.resize(had + std::min(kReadChunk, length - had));
        count = ::recv(fd.Get(), body.data() + had, body.size() - had, MSG_DONTWAIT);
        body.resize(had + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
      }
      if (count == 0) return Progress::Drop;  // the caller gave up
      if (count < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Drop;
      }
      if (headerBytes < sizeof(header)) {
        headerBytes += static_cast<std::size_t>(count);
        if (headerBytes == sizeof(header)) {
          length = DecodeIpcWord(header);
          if (length > kIpcMaxFrameBytes) return Progress::Drop;
        }
      }
    }
  }

  IpcChannelState* owner = nullptr;
  std::uint64_t accepted = 0;  // the order in which the channel took it
  UniqueFd fd;
  GSource* readSource = nullptr;
  GSource* deadlineSource = nullptr;
  unsigned char header[4] = {};
  std::size_t headerBytes = 0;
  std::size_t length = 0;
  std::string body;
};

struct IpcChannelState {
  ~IpcChannelState() {
    DestroySource(listenSource);
    connections.clear();
    listenFd.Reset();
    // Remove the socket only while it is still the one bound here.
    FolderLock lock(path.parent_path());
    if (SameFile(path, device, inode)) ::unlink(path.c_str());
  }

  std::unique_ptr<IpcConnection> Take(IpcConnection* connection) {
    const auto found = connections.find(connection);
    if (found == connections.end()) return nullptr;
    std::unique_ptr<IpcConnection> owned = std::move(found->second);
    connections.erase(found);
    return owned;
  }

  static gboolean OnListenReady(gint, GIOCondition, gpointer self) {
    static_cast<IpcChannelState*>(self)->AcceptAll();
    return G_SOURCE_CONTINUE;
  }

  void AcceptAll() {
    for (;;) {
      UniqueFd peer(::accept4(listenFd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!peer) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: all taken; anything else: try again on the next wake-up
      }
      ucred credentials{};
      socklen_t size = sizeof(credentials);
      if (::getsockopt(peer.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
          credentials.uid != ::geteuid()) {
        continue;  // another user's process: closed unanswered
      }
      if (connections.size() >= kMaxConnections) DropOldest();
      Watch(std::move(peer));
    }
  }

  // Closes the connection that has waited longest for its frame.
  void DropOldest() {
    auto oldest = connections.begin();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (it->second->accepted < oldest->second->accepted) oldest = it;
    }
    if (oldest != connections.end()) connections.erase(oldest);
  }

  void Watch(UniqueFd peer) {
    auto connection = std::make_unique<IpcConnection>();
    connection->owner = this;
    connection->accepted = ++acceptedCount;
    connection->fd = std::move(peer);
    connection->readSource = g_unix_fd_source_new(connection->fd.Get(), G_IO_IN);
    g_source_set_callback(connection->readSource, G_SOURCE_FUNC(OnReadable), connection.get(),
                          nullptr);
    g_source_attach(connection->readSource, nullptr);
    connection->deadlineSource = g_timeout_source_new(kFrameDeadlineMs);
    g_source_set_callback(connection->deadlineSource, OnFrameDeadline, connection.get(), nullptr);
    g_source_attach(connection->deadlineSource, nullptr);
    IpcConnection* key = connection.get();
    connections.emplace(key, std::move(connection));
  }

  static gboolean OnFrameDeadline(gpointer data) {
    auto* connection = static_cast<IpcConnection*>(data);
    connection->owner->Take(connection);  // destroyed here
    return G_SOURCE_REMOVE;
  }

  static gboolean OnReadable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<IpcConnection*>(data);
    const IpcConnection::Progress progress = connection->ReadMore();
    if (progress == IpcConnection::Progress::Waiting) return G_SOURCE_CONTINUE;
    IpcChannelState& state = *connection->owner;
    std::unique_ptr<IpcConnection> owned = state.Take(connection);
    if (progress == IpcConnection::Progress::Drop || !owned) return G_SOURCE_REMOVE;
    // The handler may run the main context again (to send, and so to receive
    // nested calls) and may even release the channel: from here on only the
    // connection, now owned by this call, is touched.
    owned->StopWatching();
    const std::int32_t result = state.handler->OnIpcCall(std::move(owned->body));
    unsigned char answer[4];
    EncodeIpcWord(static_cast<std::uint32_t>(result), answer);
    // A fresh connection has room for four bytes; a caller that left is gone.
    (void)::send(owned->fd.Get(), answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
    return G_SOURCE_REMOVE;
  }

  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  IpcCallHandler* handler = nullptr;
  UniqueFd listenFd;
  GSource* listenSource = nullptr;
  std::map<IpcConnection*, std::unique_ptr<IpcConnection>> connections;
  std::uint64_t acceptedCount = 0;
};

IpcChannel::IpcChannel(std::shared_ptr<IpcChannelState> state) : m_state(std::move(state)) {}

IpcChannel::~IpcChannel() = default;

std::unique_ptr<IpcChannel> IpcChannel::Register(const std::string& name, IpcCallHandler& handler,
                                                 std::string* failure) {
  std::string ignored;
  std::string& why = failure != nullptr ? *failure : ignored;
  if (!IsValidIpcChannelName(name)) {
    why = "invalid channel name";
    return nullptr;
  }
  const std::filesystem::path dir = SocketDir();
  if (!PrepareSocketDir(dir, &why)) return nullptr;
  const std::filesystem::path path = dir / name;
  sockaddr_un address{};
  if (!MakeIpcSocketAddress(path, &address)) {
    why = "the socket path is too long";
    return nullptr;
  }
  FolderLock lock(dir);
  UniqueFd fd = NewListeningSocket();
  if (!fd) {
    why = ErrnoText("socket", errno);
    return nullptr;
  }
  const auto bindSocket = [&] {
    return ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  };
  if (!bindSocket()) {
    if (errno != EADDRINUSE) {
      why = ErrnoText("bind", errno);
      return nullptr;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      why = "a file that is no socket holds the channel's name";
      return nullptr;
    }
    switch (ProbeIpcSocket(path)) {
      case IpcSocketProbe::kAlive:
        why = "the channel is registered by a running process";
        return nullptr;
      case IpcSocketProbe::kRefused:  // left behind by a process that ended: take it over
        ::unlink(path.c_str());
        break;
      case IpcSocketProbe::kMissing:
        break;
      case IpcSocketProbe::kError:
        why = "the channel's socket cannot be checked";
        return nullptr;
    }
    if (!bindSocket()) {
      why = ErrnoText("bind", errno);
      return nullptr;
    }
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || ::listen(fd.Get(), kListenBacklog) != 0) {
    why = ErrnoText("listen", errno);
    ::unlink(path.c_str());
    return nullptr;
  }
  auto state = std::make_shared<IpcChannelState>();
  state->path = path;
  state->device = info.st_dev;
  state->inode = info.st_ino;
  state->handler = &handler;
  state->listenFd = std::move(fd);
  state->listenSource = g_unix_fd_source_new(state->listenFd.Get(), G_IO_IN);
  g_source_set_callback(state->listenSource, G_SOURCE_FUNC(IpcChannelState::OnListenReady),
                        state.get(), nullptr);
  g_source_attach(state->listenSource, nullptr);
  return std::unique_ptr<IpcChannel>(new IpcChannel(std::move(state)));
}

bool IsIpcChannelRegistered(const std::string& name, UniqueFd* connection) {
  if (connection != nullptr) connection->Reset();
  const std::filesystem::path path = IpcChannelPath(name);
  return !path.empty() && ProbeIpcSocket(path, connection) == IpcSocketProbe::kAlive;
}

IpcCallResult CallIpcChannel(const std::string& name, std::string_view text,
                             const IpcCallLimits& limits) {
  return CallIpcSocket(IpcChannelPath(name), text, limits, WaitFor);
}

IpcCallResult CallIpcChannel(const std::string& name, UniqueFd connection, std::string_view text,
                             const IpcCallLimits& limits) {
  return CallIpcSocketOver(std::move(connection), IpcChannelPath(name), text, limits, WaitFor);
}

bool WaitForIpcChannel(const std::string& name, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (IsIpcChannelRegistered(name)) return true;
    if (Clock::now() >= deadline) return false;
    WaitFor(-1, POLLIN, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
  }
}

}  // namespace qor::platform
