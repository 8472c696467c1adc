// sendDataToContent calls per second (libtarnwick.so, as a game calls it)
// against a client process serving the real messenger on the client channel,
// beside a bare Unix-socket ping-pong of the same sizes in the same run.
// Prints the ratio for each size at the end: the call blocks the game's
// thread for that long.
//
// The process forks before anything else: the child serves the client
// channel (counting what arrives) and a bare socket that answers each frame
// with four bytes on one connection.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/timed_callback.h"
#include "gamelib/tarnwick.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messenger.h"
#include "platform/folders.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"

namespace {

const int kSizes[] = {100, 10 * 1000, 500 * 1000};

sockaddr_un BareAddress() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (qor::platform::SocketDir() / "bench_bare").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool ReadAll(int fd, char* data, size_t length) {
  while (length > 0) {
    const ssize_t count = ::recv(fd, data, length, 0);
    if (count <= 0) return false;
    data += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t count = ::send(fd, data, length, MSG_NOSIGNAL);
    if (count <= 0) return false;
    data += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

class Counter : public qor::IIPCMessageHandler {
 public:
  HRESULT HandleMessage(qor::CIPCMessage*) override {
    ++count;
    return S_OK;
  }
  long count = 0;
};

[[noreturn]] void RunClient() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::thread([] {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = BareAddress();
    ::unlink(address.sun_path);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::listen(listener, 8);
    for (;;) {
      const int peer = ::accept(listener, nullptr, nullptr);
      std::string body;
      unsigned char header[4];
      const char answer[4] = {0, 0, 0, 0};
      while (ReadAll(peer, reinterpret_cast<char*>(header), 4)) {
        body.resize((std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) |
                    header[3]);
        if (!ReadAll(peer, body.data(), body.size()) || !WriteAll(peer, answer, 4)) break;
      }
      ::close(peer);
    }
  }).detach();
  qor::CTimedCallbackManager timers;
  timers.Init();
  Counter counter;
  std::unique_ptr<qor::IIPCMessenger> messenger =
      qor::CIPCFactory::CreateMessenger(qor::IPCID_Client, &counter);
  messenger->Run();
  qor::platform::RunMainLoop();
  std::_Exit(0);
}

void BM_SendDataToContent(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (sendDataToContent(data.c_str()) != 0) {
      state.SkipWithError("not delivered");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSocketPingPong(benchmark::State& state) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = BareAddress();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("no bare peer");
    ::close(fd);
    return;
  }
  const auto size = static_cast<std::uint32_t>(state.range(0));
  std::string frame = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
  frame.append(size, 'x');
  char answer[4];
  for (auto _ : state) {
    if (!WriteAll(fd, frame.data(), frame.size()) || !ReadAll(fd, answer, 4)) {
      state.SkipWithError("bare peer gone");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SendDataToContent)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();
BENCHMARK(BM_BareSocketPingPong)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();

// Keeps the calls per second of each run, to print the ratios after it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) {
        m_results[run.benchmark_name()] = static_cast<double>(items->second);
      }
    }
  }

  void PrintRatios() const {
    std::printf("\ncalls per second, sendDataToContent / bare socket ping-pong:\n");
    for (const int size : kSizes) {
      const auto library =
          m_results.find("BM_SendDataToContent/" + std::to_string(size) + "/real_time");
      const auto bare =
          m_results.find("BM_BareSocketPingPong/" + std::to_string(size) + "/real_time");
      if (library == m_results.end() || bare == m_results.end() || bare->second == 0) continue;
      std::printf("  %7d bytes: %.3f (%.0f / %.0f)\n", size, library->second / bare->second,
                  library->second, bare->second);
    }
  }

 private:
  std::map<std::string, double> m_results;
};

}  // namespace

int main(int argc, char** argv) {
  // A socket folder of this run only.
  std::string runtime = (std::filesystem::temp_directory_path() / "quaxel-bench-XXXXXX").string();
  if (::mkdtemp(runtime.data()) == nullptr) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::filesystem::create_directories(qor::platform::SocketDir());
  std::filesystem::permissions(qor::platform::SocketDir(), std::filesystem::perms::owner_all);

  const pid_t child = ::fork();
  if (child == 0) RunClient();

  if (!qor::platform::WaitForIpcChannel("QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430",
                                        std::chrono::seconds(10))) {
    std::fprintf(stderr, "the client did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(runtime);
  return 0;
}
