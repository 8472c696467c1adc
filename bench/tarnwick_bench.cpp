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

#include "bare_socket_peer.h"
#include "core/timed_callback.h"
#include "gamelib/content_message.h"
#include "gamelib/tarnwick.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger.h"
#include "platform/folders.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"

namespace {

using namespace qor::bench;

const int kSizes[] = {100, 10 * 1000, 500 * 1000};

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
  ServeBareSocket(BareAnswer::kResultCode);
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
  const int fd = ConnectBareSocket(state);
  if (fd < 0) return;
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  char answer[4];
  for (auto _ : state) {
    if (!WriteFrame(fd, body) || !ReadAll(fd, answer, 4)) {
      state.SkipWithError("bare peer gone");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// What the client does with a content message before the page gets it: read
// the envelope and take the data out as UTF-8 text. Measured on its own,
// since a 500 KB message must be read within 10 ms.
void BM_ParseContentMessage(benchmark::State& state) {
  const std::string message = qor::gamelib::MakeSendDataToContentMessage(
      std::string(static_cast<size_t>(state.range(0)), 'x'));
  for (auto _ : state) {
    const std::unique_ptr<qor::CIPCMessage> parsed =
        qor::CIPCFactory::CreateMessageFromUtf8Payload(message.c_str());
    auto* content = dynamic_cast<qor::CSendDataToContentMessage*>(parsed.get());
    std::string data;
    if (content == nullptr || FAILED(content->GetParamUtf8(L"Data", data, 1)) ||
        data.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("not read");
      break;
    }
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_ParseContentMessage)->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SendDataToContent)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();
BENCHMARK(BM_BareSocketPingPong)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path runtime = qor::bench::MakeRunSocketFolder();
  if (runtime.empty()) return 1;

  const pid_t child = ::fork();
  if (child == 0) RunClient();

  if (!qor::platform::WaitForIpcChannel("QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430",
                                        std::chrono::seconds(10))) {
    std::fprintf(stderr, "the client did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  qor::bench::RatioReporter reporter("calls per second, sendDataToContent / bare socket ping-pong",
                                     "BM_SendDataToContent", "bytes", kSizes);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(runtime);
  return 0;
}
