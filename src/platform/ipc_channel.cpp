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
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/unique_fd.h"

namespace qor::platform {
namespace {

using Clock = IpcClock;

// Callers wait in the kernel's queue (as long as the system allows) rather
// than being turned away: a full queue makes a caller retry blindly.
constexpr int kListenBacklog = SOMAXCONN;
// Connections waiting for a frame on one channel. When all are taken, one
// that has sent nothing for longer than its grace makes room for a newcomer,
// so idle connections of some other process cannot shut the callers out; a
// caller sends its frame right after connecting.
constexpr std::size_t kMaxConnections = 256;
constexpr auto kSilentGrace = std::chrono::milliseconds(50);
// A caller has 1 s to send its frame; one that has not finished after this
// long is dropped so it cannot hold a connection for ever.
constexpr auto kFrameDeadline = std::chrono::milliseconds(1000);
// A connection kept after its answer waits this long for the next call.
constexpr auto kIdleLife = std::chrono::seconds(5);
// How often overdue connections are looked for while there are any.
constexpr guint kSweepMs = 100;
constexpr int kAcceptBatch = 64;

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

// One turn of `context` (owned by the caller) that also polls `fd` for
// `events`, blocking until something is ready or `deadline`. True when `fd`
// became ready. The descriptor joins the context's own poll set for the
// turn: no source is made for a wait.
bool IterateWith(GMainContext* context, int fd, short events, Clock::time_point deadline) {
  std::array<GPollFD, 16> local;
  std::vector<GPollFD> more;
  GPollFD* fds = local.data();
  gint capacity = static_cast<gint>(local.size()) - 1;  // one is kept for `fd`
  gint priority = 0;
  (void)g_main_context_prepare(context, &priority);
  gint timeout = -1;
  gint count = g_main_context_query(context, priority, &timeout, fds, capacity);
  if (count > capacity) {
    more.resize(static_cast<std::size_t>(count) + 1);
    fds = more.data();
    count = g_main_context_query(context, priority, &timeout, fds, count);
  }
  const gint own = count;
  if (fd >= 0) fds[own] = {fd, static_cast<gushort>(events), 0};
  const guint left = MillisecondsUntil(deadline);
  const gint wait = timeout < 0 ? static_cast<gint>(left) : std::min<gint>(timeout, left);
  GPollFunc poll = g_main_context_get_poll_func(context);
  const guint watched = static_cast<guint>(own + (fd >= 0 ? 1 : 0));
  if (poll(fds, watched, wait) < 0) {
    // Interrupted: nothing is known to be ready; the caller comes round again.
    for (guint i = 0; i < watched; ++i) fds[i].revents = 0;
  }
  const bool ready = fd >= 0 && fds[own].revents != 0;
  if (g_main_context_check(context, priority, fds, own)) g_main_context_dispatch(context);
  return ready;
}

// Waits as PollUntil does, but with the calling thread's main context running
// meanwhile, so calls to this process's own channels, timers and posted
// messages are served. True when the descriptor became ready.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  GMainContext* context = CallingThreadContext();
  // A context another thread runs is left to that thread.
  if (context == nullptr || !g_main_context_acquire(context)) {
    return PollUntil(fd, events, deadline);
  }
  bool ready = false;
  while (!ready && Clock::now() < deadline) ready = IterateWith(context, fd, events, deadline);
  g_main_context_release(context);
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

// A source that watches one descriptor and can stop watching it for a while
// without being made again: one per connection and one for the listening
// socket, so serving a call makes no source.
struct FdWatch {
  GSource base;
  gpointer tag;
  gboolean (*ready)(void* target);
  void* target;
};

gboolean DispatchFdWatch(GSource* source, GSourceFunc, gpointer) {
  auto* watch = reinterpret_cast<FdWatch*>(source);
  return watch->ready(watch->target);
}

GSourceFuncs g_fdWatchFuncs = {nullptr, nullptr, DispatchFdWatch, nullptr, nullptr, nullptr};

GSource* NewFdWatch(int fd, gboolean (*ready)(void*), void* target) {
  GSource* source = g_source_new(&g_fdWatchFuncs, sizeof(FdWatch));
  auto* watch = reinterpret_cast<FdWatch*>(source);
  watch->ready = ready;
  watch->target = target;
  watch->tag = g_source_add_unix_fd(source, fd, G_IO_IN);
  // GLib takes a source that may not recurse out of the poll set while it is
  // dispatched and puts it back afterwards, waking the loop both times. The
  // watches guard themselves instead (a connection being served is not read).
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, nullptr);
  return source;
}

void SetWatching(GSource* source, bool on) {
  auto* watch = reinterpret_cast<FdWatch*>(source);
  g_source_modify_unix_fd(source, watch->tag, on ? G_IO_IN : static_cast<GIOCondition>(0));
}

}  // namespace

// One connection of a caller: the frame being read, then, after its answer,
// the wait for the caller's next frame.
struct IpcConnection {
  enum class Progress { Waiting, Complete, Drop };

  ~IpcConnection() { DestroySource(watch); }

  // Reads what has arrived without blocking.
  Progress ReadMore() {
    for (;;) {
      if (headerBytes == sizeof(header) && bodyBytes == length) return Progress::Complete;
      ssize_t count = 0;
      if (headerBytes < sizeof(header)) {
        count = ::recv(fd.Get(), header + headerBytes, sizeof(header) - headerBytes, MSG_DONTWAIT);
      } else {
        count = ::recv(fd.Get(), body.get() + bodyBytes, length - bodyBytes, MSG_DONTWAIT);
      }
      if (count == 0) return Progress::Drop;  // the caller gave up
      if (count < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Drop;
      }
      if (headerBytes == sizeof(header)) {
        bodyBytes += static_cast<std::size_t>(count);
        continue;
      }
      // A frame's second starts with its first byte (on a kept connection,
      // maybe long after the last answer).
      if (headerBytes == 0) since = Clock::now();
      headerBytes += static_cast<std::size_t>(count);
      if (headerBytes < sizeof(header)) continue;
      length = DecodeIpcWord(header);
      if (length > kIpcMaxFrameBytes) return Progress::Drop;
      // The buffer is the connection's, kept from frame to frame; a NUL
      // follows the text. Pages not written to are never touched.
      if (capacity < length + 1) {
        body = std::make_unique_for_overwrite<char[]>(length + 1);
        capacity = length + 1;
      }
    }
  }

  std::string_view Text() {
    body[length] = '\0';
    return {body.get(), length};
  }

  // Nothing of a frame has arrived since the connection was made or answered.
  bool Silent() const { return headerBytes == 0; }

  Clock::time_point Deadline() const {
    return since + (answered > 0 && Silent() ? kIdleLife : kFrameDeadline);
  }

  void AwaitNextFrame() {
    headerBytes = 0;
    length = 0;
    bodyBytes = 0;
    ++answered;
    since = Clock::now();
  }

  IpcChannelState* owner = nullptr;  // set while the channel's table holds it
  UniqueFd fd;
  GSource* watch = nullptr;
  bool serving = false;                    // its frame is with the handler
  bool paused = false;                     // its watch was stopped while serving
  Clock::time_point since = Clock::now();  // made, last answered, or frame begun
  unsigned answered = 0;
  unsigned char header[4] = {};
  std::size_t headerBytes = 0;
  std::size_t length = 0;
  std::size_t bodyBytes = 0;
  std::unique_ptr<char[]> body;
  std::size_t capacity = 0;
};

struct IpcChannelState : std::enable_shared_from_this<IpcChannelState> {
  ~IpcChannelState() { Close(); }

  // Stops serving: no more calls are taken, the socket is removed.
  void Close() {
    if (!listenFd) return;
    DestroySource(listenSource);
    DestroySource(resumeSource);
    DestroySource(sweepSource);
    connections.clear();
    listenFd.Reset();
    // Remove the socket only while it is still the one bound here.
    FolderLock lock(path.parent_path());
    if (SameFile(path, device, inode)) ::unlink(path.c_str());
  }

  void StartListening() {
    // A call served here may call this channel (a messenger sending to
    // itself): that caller is accepted inside the first one's handler.
    listenSource = NewFdWatch(listenFd.Get(), OnListenReady, this);
  }

  static gboolean OnListenReady(void* self) {
    // Serving a call may release the channel: it lives until this returns.
    const std::shared_ptr<IpcChannelState> state =
        static_cast<IpcChannelState*>(self)->shared_from_this();
    state->AcceptSome();
    return G_SOURCE_CONTINUE;
  }

  // Takes the callers waiting to be accepted, a batch per wake-up so the
  // loop's other work goes on during a flood. A caller's frame is usually
  // there when it is accepted: it is served then and takes no slot.
  void AcceptSome() {
    for (int taken = 0; taken < kAcceptBatch && listenFd; ++taken) {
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
      auto connection = std::make_unique<IpcConnection>();
      connection->fd = std::move(peer);
      if (!Advance(std::move(connection))) return;
    }
  }

  // Reads what `connection` has sent and serves its frame when complete, or
  // keeps it waiting. False when the channel stopped meanwhile or cannot take
  // more connections for now.
  bool Advance(std::unique_ptr<IpcConnection> connection) {
    switch (connection->ReadMore()) {
      case IpcConnection::Progress::Drop:
        return true;
      case IpcConnection::Progress::Complete:
        return Serve(std::move(connection));
      case IpcConnection::Progress::Waiting:
        return Keep(std::move(connection));
    }
    return true;
  }

  // Watches a connection that waits for (the rest of) a frame. With every
  // slot taken, a connection silent past its grace makes room; when none is,
  // a silent newcomer is closed (its caller calls again) and no one more is
  // accepted until the first grace ends.
  bool Keep(std::unique_ptr<IpcConnection> connection) {
    if (connections.size() >= kMaxConnections && !DropOneSilent()) {
      PauseListening();
      // A caller in the middle of its frame keeps its connection, up to a
      // bound: it is closed at its frame's deadline.
      if (connection->Silent() || connections.size() >= 2 * kMaxConnections) return false;
    }
    connection->owner = this;
    if (connection->watch == nullptr) {
      connection->watch = NewFdWatch(connection->fd.Get(), OnReadable, connection.get());
    } else if (connection->paused) {
      SetWatching(connection->watch, true);
      connection->paused = false;
    }
    IpcConnection* key = connection.get();
    connections.emplace(key, std::move(connection));
    if (sweepSource == nullptr) {
      sweepSource = g_timeout_source_new(kSweepMs);
      g_source_set_callback(sweepSource, OnSweep, this, nullptr);
      g_source_attach(sweepSource, nullptr);
    }
    return true;
  }

  // Closes the connection silent longest, when its grace has passed.
  bool DropOneSilent() {
    const Clock::time_point graceEnd = Clock::now() - kSilentGrace;
    auto oldest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      const IpcConnection& candidate = *it->second;
      if (!candidate.Silent() || candidate.since > graceEnd) continue;
      if (oldest == connections.end() || candidate.since < oldest->second->since) oldest = it;
    }
    if (oldest == connections.end()) return false;
    connections.erase(oldest);
    return true;
  }

  // Stops accepting until the first silent connection's grace has passed.
  void PauseListening() {
    if (resumeSource != nullptr) return;
    Clock::time_point first = Clock::now() + kSilentGrace;
    for (const auto& [key, connection] : connections) {
      if (connection->Silent()) first = std::min(first, connection->since + kSilentGrace);
    }
    SetWatching(listenSource, false);
    resumeSource = g_timeout_source_new(MillisecondsUntil(first) + 1);
    g_source_set_callback(resumeSource, OnResume, this, nullptr);
    g_source_attach(resumeSource, nullptr);
  }

  static gboolean OnResume(gpointer self) {
    auto* state = static_cast<IpcChannelState*>(self);
    g_source_unref(state->resumeSource);
    state->resumeSource = nullptr;
    SetWatching(state->listenSource, true);
    return G_SOURCE_REMOVE;
  }

  // Closes the connections whose frame or next call is overdue.
  static gboolean OnSweep(gpointer self) {
    auto* state = static_cast<IpcChannelState*>(self);
    const Clock::time_point now = Clock::now();
    std::erase_if(state->connections,
                  [&](const auto& entry) { return entry.second->Deadline() <= now; });
    if (!state->connections.empty()) return G_SOURCE_CONTINUE;
    g_source_unref(state->sweepSource);
    state->sweepSource = nullptr;
    return G_SOURCE_REMOVE;
  }

  std::unique_ptr<IpcConnection> Take(IpcConnection* connection) {
    const auto found = connections.find(connection);
    if (found == connections.end()) return nullptr;
    std::unique_ptr<IpcConnection> owned = std::move(found->second);
    connections.erase(found);
    return owned;
  }

  static gboolean OnReadable(void* data) {
    auto* connection = static_cast<IpcConnection*>(data);
    if (connection->serving) {
      // The caller gave up or sends out of turn while its call is served: its
      // descriptor is left alone until the answer went out.
      SetWatching(connection->watch, false);
      connection->paused = true;
      return G_SOURCE_CONTINUE;
    }
    const IpcConnection::Progress progress = connection->ReadMore();
    if (progress == IpcConnection::Progress::Waiting) return G_SOURCE_CONTINUE;
    // The channel's table holds every watched connection.
    IpcChannelState& state = *connection->owner;
    std::unique_ptr<IpcConnection> owned = state.Take(connection);
    if (owned && progress == IpcConnection::Progress::Complete) {
      const std::shared_ptr<IpcChannelState> alive = state.shared_from_this();
      (void)alive->Serve(std::move(owned));
    }
    return G_SOURCE_CONTINUE;  // a dropped connection destroyed its source
  }

  // Answers a complete frame and keeps the connection for the caller's next
  // one. False when the channel stopped meanwhile.
  bool Serve(std::unique_ptr<IpcConnection> connection) {
    // The handler may run the main context again (to send, and so to receive
    // nested calls) and may even release the channel: the connection is owned
    // here, and its caller is not read from until the answer went out.
    connection->serving = true;
    const std::weak_ptr<IpcChannelState> self = weak_from_this();
    const std::int32_t result = handler->OnIpcCall(connection->Text());
    connection->serving = false;
    unsigned char answer[4];
    EncodeIpcWord(static_cast<std::uint32_t>(result), answer);
    // The answer fits the connection's empty buffer; a caller that left is gone.
    if (::send(connection->fd.Get(), answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        sizeof(answer)) {
      return true;
    }
    const std::shared_ptr<IpcChannelState> alive = self.lock();
    if (!alive || !alive->listenFd) return false;
    connection->AwaitNextFrame();
    return alive->Keep(std::move(connection));
  }

  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  IpcCallHandler* handler = nullptr;
  UniqueFd listenFd;
  GSource* listenSource = nullptr;
  GSource* resumeSource = nullptr;
  GSource* sweepSource = nullptr;
  std::map<IpcConnection*, std::unique_ptr<IpcConnection>> connections;
};

IpcChannel::IpcChannel(std::shared_ptr<IpcChannelState> state) : m_state(std::move(state)) {}

IpcChannel::~IpcChannel() {
  // A call being served may hold the state a little longer; it serves no more.
  m_state->Close();
}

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
  state->StartListening();
  return std::unique_ptr<IpcChannel>(new IpcChannel(std::move(state)));
}

bool IsIpcChannelRegistered(const std::string& name, UniqueFd* connection) {
  if (connection != nullptr) connection->Reset();
  const std::filesystem::path path = IpcChannelPath(name);
  if (path.empty()) return false;
  if (connection == nullptr) return ReachIpcSocket(path);
  return ProbeIpcSocket(path, connection) == IpcSocketProbe::kAlive;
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
