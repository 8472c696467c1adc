// Request/response round trips per second between two processes through the
// messenger, against a bare Unix-socket ping-pong of the same sizes, in one
// run. Prints the ratio for each size at the end.
//
// The process forks before anything else: the child serves both the
// messenger's channel (answering each request with a response of the same
// size) and a bare socket that echoes each frame on one connection.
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
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger.h"
#include "platform/folders.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"

namespace {

constexpr const wchar_t* kMain = L"QOR_Bench_Main";
constexpr const wchar_t* kPeer = L"QOR_Bench_Peer";
constexpr const char* kPeerName = "QOR_Bench_Peer";
const int kSizes[] = {16, 4096, 65536};

std::filesystem::path BareSocketPath() {
  return qor::platform::SocketDir() / "bench_bare";
}

sockaddr_un BareAddress() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = BareSocketPath().string();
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

// One frame: 4-byte big-endian length and the bytes.
bool WriteFrame(int fd, const std::string& body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
  return WriteAll(fd, header, 4) && WriteAll(fd, body.data(), body.size());
}

bool ReadFrame(int fd, std::string& body) {
  unsigned char header[4];
  if (!ReadAll(fd, reinterpret_cast<char*>(header), 4)) return false;
  body.resize((std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3]);
  return ReadAll(fd, body.data(), body.size());
}

// The child: echoes frames on the bare socket, answers requests on the channel.
class EchoPeer : public qor::IIPCMessageHandler {
 public:
  HRESULT HandleMessage(qor::CIPCMessage* message) override {
    CStringW item;
    message->GetParam(L"Item", item, 1);
    qor::CClientConfigItemResponseMessage response;
    response.Init(item.GetString(), L"");
    m_messenger->ExecuteResponse(&response, message);
    return S_OK;
  }
  std::unique_ptr<qor::IIPCMessenger> m_messenger;
};

[[noreturn]] void RunChild() {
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
      while (ReadFrame(peer, body) && WriteFrame(peer, body)) {
      }
      ::close(peer);
    }
  }).detach();
  qor::CTimedCallbackManager timers;
  timers.Init();
  EchoPeer peer;
  peer.m_messenger = qor::CIPCFactory::CreateMessenger(kPeer, &peer);
  peer.m_messenger->Run();
  qor::platform::RunMainLoop();
  std::_Exit(0);
}

class Answers : public qor::IIPCMessageHandler {
 public:
  HRESULT HandleMessage(qor::CIPCMessage*) override {
    ++count;
    return S_OK;
  }
  long count = 0;
};

void BM_MessengerRoundTrip(benchmark::State& state) {
  Answers answers;
  std::unique_ptr<qor::IIPCMessenger> messenger =
      qor::CIPCFactory::CreateMessenger(kMain, &answers);
  messenger->Run();
  const std::wstring item(static_cast<size_t>(state.range(0)), L'x');
  for (auto _ : state) {
    qor::CClientConfigItemRequestMessage request;
    request.Init(item.c_str());
    request.SetReceivers({qor::message_receiver(kPeer, false, 0)});
    const long before = answers.count;
    if (messenger->Execute(&request, true, nullptr, 60000) != S_OK || answers.count != before + 1) {
      state.SkipWithError("no answer");
      break;
    }
  }
  messenger->Stop();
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
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  std::string echo;
  for (auto _ : state) {
    if (!WriteFrame(fd, body) || !ReadFrame(fd, echo)) {
      state.SkipWithError("bare peer gone");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MessengerRoundTrip)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();
BENCHMARK(BM_BareSocketPingPong)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();

// Keeps the round trips per second of each run, to print the ratios after it.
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
    std::printf("\nround trips per second, messenger / bare socket:\n");
    for (const int size : kSizes) {
      const auto messenger =
          m_results.find("BM_MessengerRoundTrip/" + std::to_string(size) + "/real_time");
      const auto bare =
          m_results.find("BM_BareSocketPingPong/" + std::to_string(size) + "/real_time");
      if (messenger == m_results.end() || bare == m_results.end() || bare->second == 0) continue;
      std::printf("  %6d characters: %.3f (%.0f / %.0f)\n", size, messenger->second / bare->second,
                  messenger->second, bare->second);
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
  if (child == 0) RunChild();

  qor::CTimedCallbackManager timers;
  timers.Init();
  if (!qor::platform::WaitForIpcChannel(kPeerName, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the peer did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  timers.Shutdown();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(runtime);
  return 0;
}
