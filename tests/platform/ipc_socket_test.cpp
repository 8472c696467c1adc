// The caller's half of the channels and the detached start, in plain POSIX.
#include "platform/ipc_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/detached_process.h"
#include "platform/unique_fd.h"
#include "support/test_home.h"

namespace qor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path FreshDir(const std::string& name, mode_t mode) {
  const fs::path dir = test::TestHome() / name;
  fs::create_directories(dir);
  ::chmod(dir.c_str(), mode);
  return dir;
}

TEST(IpcSocketTest, OnlyAPrivateFolderOfThisUserIsSafe) {
  const fs::path own = FreshDir("socket-own", 0700);
  const fs::path link = test::TestHome() / "socket-link";
  fs::create_directory_symlink(own, link);
  std::ofstream(test::TestHome() / "socket-file") << "x";
  const struct {
    fs::path dir;
    bool safe;
  } cases[] = {
      {own, true},
      {FreshDir("socket-readable", 0755), true},
      {FreshDir("socket-group", 0770), false},
      {FreshDir("socket-others", 0703), false},
      {link, false},
      {test::TestHome() / "socket-file", false},
      {test::TestHome() / "socket-missing", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(IsSafeSocketDir(c.dir, &why), c.safe) << c.dir << ": " << why;
  }
}

TEST(IpcSocketTest, WordsAreBigEndianAndKeepTheirSign) {
  unsigned char bytes[4];
  EncodeIpcWord(static_cast<std::uint32_t>(-2), bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "\xff\xff\xff\xfe");
  EXPECT_EQ(static_cast<std::int32_t>(DecodeIpcWord(bytes)), -2);
  EncodeIpcWord(0x01020304, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "\x01\x02\x03\x04");
}

TEST(IpcSocketTest, CallsSayWhyTheyFailed) {
  const fs::path dir = FreshDir("socket-calls", 0700);
  EXPECT_EQ(CallIpcSocket(dir / "nobody", std::string(kIpcMaxFrameBytes + 1, 'x'), {}).kind,
            IpcCallFailure::kTooLarge);
  EXPECT_EQ(CallIpcSocket(dir / "nobody", "x", {}).kind, IpcCallFailure::kNoReceiver);
  EXPECT_EQ(CallIpcSocket({}, "x", {}).kind, IpcCallFailure::kInvalidPath);

  // A receiver that takes the connection into its queue and never answers.
  const fs::path path = dir / "deaf";
  sockaddr_un address{};
  ASSERT_TRUE(MakeIpcSocketAddress(path, &address));
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener.Get(), 4), 0);
  const IpcCallResult call = CallIpcSocket(path, "hello", {1000ms, 50ms});
  EXPECT_FALSE(call.answered);
  EXPECT_EQ(call.kind, IpcCallFailure::kTimedOut) << call.failure;
  EXPECT_EQ(ProbeIpcSocket(path), IpcSocketProbe::kAlive);
  EXPECT_EQ(ProbeIpcSocket(dir / "nobody"), IpcSocketProbe::kMissing);
}

// A listening socket at `path` of this process.
UniqueFd ListenAt(const fs::path& path) {
  sockaddr_un address{};
  if (!MakeIpcSocketAddress(path, &address)) return UniqueFd();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.Get(), 4) != 0) {
    return UniqueFd();
  }
  return listener;
}

// The bytes that reached the listener from the connection it has queued.
std::string BytesReceived(const UniqueFd& listener) {
  const UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!peer) return "<nobody connected>";
  char buffer[64];
  const ssize_t count = ::recv(peer.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
  return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

TEST(IpcSocketTest, NothingIsSentIntoAFolderOthersMayWriteTo) {
  for (const mode_t mode : {mode_t{0777}, mode_t{0770}}) {
    SCOPED_TRACE(mode);
    const fs::path dir = FreshDir("socket-open-" + std::to_string(mode), mode);
    const UniqueFd listener = ListenAt(dir / "channel");
    ASSERT_TRUE(listener);
    const IpcCallResult call = CallIpcSocket(dir / "channel", "secret", {1000ms, 200ms});
    EXPECT_FALSE(call.answered);
    EXPECT_EQ(call.kind, IpcCallFailure::kUnsafeFolder) << call.failure;
    EXPECT_EQ(BytesReceived(listener), "");
  }
}

// A look-up that keeps its connection and the call made over it reach the
// receiver as one connection carrying the one frame, with the same checks
// and failures as a call that connects by itself.
TEST(IpcSocketTest, ACallOverTheLookUpsConnectionIsOneConnection) {
  const fs::path dir = FreshDir("socket-kept", 0700);
  const UniqueFd listener = ListenAt(dir / "channel");
  ASSERT_TRUE(listener);
  UniqueFd connection(::dup(1));
  EXPECT_EQ(ProbeIpcSocket(dir / "nobody", &connection), IpcSocketProbe::kMissing);
  EXPECT_FALSE(connection);  // whatever it held is closed
  ASSERT_EQ(ProbeIpcSocket(dir / "channel", &connection), IpcSocketProbe::kAlive);
  ASSERT_TRUE(connection);
  const IpcCallResult call =
      CallIpcSocketOver(std::move(connection), dir / "channel", "hello", {1000ms, 50ms});
  EXPECT_EQ(call.kind, IpcCallFailure::kTimedOut) << call.failure;  // nobody answers
  EXPECT_EQ(BytesReceived(listener), std::string("\0\0\0\5hello", 9));
  pollfd waiting{listener.Get(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0);  // no second connection

  // No kept connection: the call connects by itself.
  EXPECT_EQ(CallIpcSocketOver(UniqueFd(), dir / "channel", "again", {1000ms, 50ms}).kind,
            IpcCallFailure::kTimedOut);
  EXPECT_EQ(BytesReceived(listener), std::string("\0\0\0\5again", 9));
  // A text over the frame limit is refused before a byte leaves.
  ASSERT_EQ(ProbeIpcSocket(dir / "channel", &connection), IpcSocketProbe::kAlive);
  EXPECT_EQ(CallIpcSocketOver(std::move(connection), dir / "channel",
                              std::string(kIpcMaxFrameBytes + 1, 'x'), {})
                .kind,
            IpcCallFailure::kTooLarge);
  EXPECT_EQ(BytesReceived(listener), "");
  EXPECT_EQ(CallIpcSocketOver(UniqueFd(), dir / "nobody", "x", {}).kind,
            IpcCallFailure::kNoReceiver);

  // The folder check still comes before the text.
  const fs::path open = FreshDir("socket-kept-open", 0777);
  const UniqueFd exposed = ListenAt(open / "channel");
  ASSERT_TRUE(exposed);
  ASSERT_EQ(ProbeIpcSocket(open / "channel", &connection), IpcSocketProbe::kAlive);
  EXPECT_EQ(CallIpcSocketOver(std::move(connection), open / "channel", "secret", {}).kind,
            IpcCallFailure::kUnsafeFolder);
  EXPECT_EQ(BytesReceived(exposed), "");
}

// A server that listens as another user (in a folder that looks like the
// caller's own) never receives the caller's text.
TEST(IpcSocketTest, NothingIsSentToAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const fs::path dir = FreshDir("socket-foreign", 0700);
  const fs::path path = dir / "channel";
  int ready[2];
  int received[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(received, O_CLOEXEC), 0);
  sockaddr_un address{};
  ASSERT_TRUE(MakeIpcSocketAddress(path, &address));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound while still root, then listening (which fixes the credentials a
    // caller sees) as nobody; reports how many bytes arrive. The alarm ends
    // it should the caller never connect.
    ::alarm(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(1);
    }
    char byte = 'r';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    const int peer = ::accept(fd, nullptr, nullptr);
    char buffer[64];
    const ssize_t count = peer >= 0 ? ::read(peer, buffer, sizeof buffer) : -1;
    byte = static_cast<char>('0' + (count > 0 ? 1 : 0));
    if (::write(received[1], &byte, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(received[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  const IpcCallResult call = CallIpcSocket(path, "secret", {1000ms, 200ms});
  EXPECT_FALSE(call.answered);
  EXPECT_EQ(call.kind, IpcCallFailure::kForeignPeer) << call.failure;
  ASSERT_EQ(::read(received[0], &byte, 1), 1);
  EXPECT_EQ(byte, '0');  // the server saw the connection close without a byte
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  ::close(ready[0]);
  ::close(received[0]);
}

TEST(DetachedProcessTest, StartsWithoutLeavingAChildAndReportsExecFailures) {
  int error = 0;
  ASSERT_TRUE(StartDetachedProcess("/bin/true", &error)) << std::strerror(error);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  EXPECT_FALSE(StartDetachedProcess("/nonexistent/quaxel", &error));
  EXPECT_EQ(error, ENOENT);
  const fs::path plain = test::TestHome() / "not-a-program";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_FALSE(StartDetachedProcess(plain.string(), &error));
  EXPECT_EQ(error, EACCES);
}

TEST(DetachedProcessTest, ProgramsAreFoundInAbsolutePathFoldersOnly) {
  const fs::path bin = FreshDir("path-bin", 0755);
  const fs::path other = FreshDir("path-other", 0755);
  fs::create_directories(other / "quaxel");  // a folder of that name is no program
  std::ofstream(other / "quaxel-data") << "x";
  fs::create_symlink("/bin/true", bin / "quaxel");
  const std::string found = (bin / "quaxel").string();
  EXPECT_EQ(FindProgramOnPath("quaxel", other.string() + ":" + bin.string()), found);
  EXPECT_EQ(FindProgramOnPath("quaxel", ":relative:" + other.string()), "");
  const fs::path saved = fs::current_path();
  fs::current_path(bin);
  EXPECT_EQ(FindProgramOnPath("quaxel", ".:"), "");
  fs::current_path(saved);
  EXPECT_EQ(FindProgramOnPath("quaxel", bin.string() + "/"), found);
  EXPECT_EQ(FindProgramOnPath("quaxel-data", other.string()), "");
}

}  // namespace
}  // namespace qor::platform
