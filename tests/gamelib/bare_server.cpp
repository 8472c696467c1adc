// A bare server on a Unix socket for the game-side library's tests: it speaks
// just enough of the wire format to misbehave on request.
//
//   bare_server <socket path> <mode>
//     answer:<n>  reads each frame whole and answers <n>
//     close       reads the length and closes without answering
//     close-mid   reads 64 KiB and closes (the caller is still sending)
//     silent      reads each frame whole and never answers
// It writes "ready" on its own line once it listens, and serves until killed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReadExactly(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t count = ::recv(fd, buffer + got, size - got, 0);
    if (count <= 0) return false;
    got += static_cast<size_t>(count);
  }
  return true;
}

bool ReadFrame(int fd) {
  unsigned char header[4];
  if (!ReadExactly(fd, reinterpret_cast<char*>(header), 4)) return false;
  const size_t length = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) |
                        (size_t{header[2]} << 8) | size_t{header[3]};
  std::vector<char> body(length);
  return ReadExactly(fd, body.data(), length);
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3) return 2;
  const std::string path = argv[1];
  const std::string mode = argv[2];
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return 2;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("bare_server");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<int> held;  // connections left open in silent mode
  for (;;) {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    if (mode.rfind("answer:", 0) == 0) {
      if (ReadFrame(peer)) {
        const auto value = static_cast<unsigned int>(std::stoi(mode.substr(7)));
        const unsigned char answer[4] = {
            static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        (void)::send(peer, answer, 4, MSG_NOSIGNAL);
      }
    } else if (mode == "close") {
      char header[4];
      (void)ReadExactly(peer, header, 4);
    } else if (mode == "close-mid") {
      std::vector<char> part(64 * 1024);
      (void)ReadExactly(peer, part.data(), part.size());
    } else if (mode == "silent") {
      (void)ReadFrame(peer);
      held.push_back(peer);
      continue;
    }
    ::close(peer);
  }
}
