// Request/response round trips per second between two processes through the
// messenger, against a bare Unix-socket ping-pong of the same sizes, in one
// run. Prints the ratio of the medians for each size at the end: once for
// callers that read and write the parameter as wide text (both ends convert
// it), once for callers that keep it UTF-8 end to end.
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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_socket_peer.h"
#include "core/timed_callback.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger.h"
#include "platform/folders.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"

namespace {

using namespace qor::bench;

constexpr const wchar_t* kMain = L"QOR_Bench_Main";
constexpr const wchar_t* kPeer = L"QOR_Bench_Peer";
constexpr const wchar_t* kPeerUtf8 = L"QOR_Bench_PeerUtf8";
constexpr const char* kPeerName = "QOR_Bench_Peer";
const int kSizes[] = {16, 4096, 65536};

// The child: echoes frames on the bare socket, answers requests on the channel
// (the item read and written as wide text, or kept UTF-8).
class EchoPeer : public qor::IIPCMessageHandler {
 public:
  explicit EchoPeer(bool utf8) : m_utf8(utf8) {}
  HRESULT HandleMessage(qor::CIPCMessage* message) override {
    qor::CClientConfigItemResponseMessage response;
    if (m_utf8) {
      std::string item;
      message->GetParamUtf8(L"Item", item, 1);
      response.Init(L"", L"");
      response.SetParamUtf8(L"Item", item.c_str());
    } else {
      CStringW item;
      message->GetParam(L"Item", item, 1);
      response.Init(item.GetString(), L"");
    }
    m_messenger->ExecuteResponse(&response, message);
    return S_OK;
  }
  std::unique_ptr<qor::IIPCMessenger> m_messenger;

 private:
  bool m_utf8;
};

[[noreturn]] void RunChild() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ServeBareSocket(BareAnswer::kEcho);
  qor::CTimedCallbackManager timers;
  timers.Init();
  EchoPeer peer(false);
  peer.m_messenger = qor::CIPCFactory::CreateMessenger(kPeer, &peer);
  peer.m_messenger->Run();
  EchoPeer peerUtf8(true);
  peerUtf8.m_messenger = qor::CIPCFactory::CreateMessenger(kPeerUtf8, &peerUtf8);
  peerUtf8.m_messenger->Run();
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

void RoundTrips(benchmark::State& state, bool utf8) {
  Answers answers;
  std::unique_ptr<qor::IIPCMessenger> messenger =
      qor::CIPCFactory::CreateMessenger(kMain, &answers);
  messenger->Run();
  const std::wstring item(static_cast<size_t>(state.range(0)), L'x');
  const std::string itemUtf8(item.begin(), item.end());
  for (auto _ : state) {
    qor::CClientConfigItemRequestMessage request;
    if (utf8) {
      request.Init(L"");
      request.SetParamUtf8(L"Item", itemUtf8.c_str());
    } else {
      request.Init(item.c_str());
    }
    request.SetReceivers({qor::message_receiver(utf8 ? kPeerUtf8 : kPeer, false, 0)});
    const long before = answers.count;
    if (messenger->Execute(&request, true, nullptr, 60000) != S_OK || answers.count != before + 1) {
      state.SkipWithError("no answer");
      break;
    }
  }
  messenger->Stop();
  state.SetItemsProcessed(state.iterations());
}

void BM_MessengerRoundTrip(benchmark::State& state) {
  RoundTrips(state, false);
}

void BM_MessengerRoundTripUtf8(benchmark::State& state) {
  RoundTrips(state, true);
}

void BM_BareSocketPingPong(benchmark::State& state) {
  const int fd = ConnectBareSocket(state);
  if (fd < 0) return;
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
BENCHMARK(BM_MessengerRoundTripUtf8)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();
BENCHMARK(BM_BareSocketPingPong)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path runtime = qor::bench::MakeRunSocketFolder();
  if (runtime.empty()) return 1;

  const pid_t child = ::fork();
  if (child == 0) RunChild();

  qor::CTimedCallbackManager timers;
  timers.Init();
  if (!qor::platform::WaitForIpcChannel(kPeerName, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the peer did not start\n");
    return 1;
  }
  // Five repetitions with the runs of both sides interleaved, unless the
  // command line says otherwise: the ratio is that of the medians.
  std::vector<char*> arguments(argv, argv + argc);
  static char kRepetitions[] = "--benchmark_repetitions=5";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strncmp(argument, "--benchmark_repetitions", 23) == 0;
      })) {
    arguments.push_back(kRepetitions);
    arguments.push_back(kInterleave);
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  qor::bench::RatioReporter reporter("round trips per second, messenger / bare socket",
                                     "BM_MessengerRoundTrip", "characters", kSizes);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  reporter.PrintRatios("round trips per second, messenger with UTF-8 callers / bare socket",
                       "BM_MessengerRoundTripUtf8");
  benchmark::Shutdown();
  timers.Shutdown();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(runtime);
  return 0;
}
