// The application's stand-in in the game-side library's tests: a real
// messenger on the client channel that records every message it gets.
//
// It runs when a test starts it and when the library starts it as `quaxel`
// from a test PATH (a link to this program), so it takes its settings from
// the environment it inherits:
//   QUAXEL_RECORD_LOG  file that gets "started <pid>" and then one line per
//                      message: its context, a tab and its Data as hex
//   QUAXEL_RECORD_SILENT  when set, the program starts but never registers
// It ends on SIGTERM, on a Shutdown message, or after two minutes.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/timed_callback.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger.h"
#include "platform/main_loop.h"
#include "platform/one_shot_timer.h"

namespace {

constexpr unsigned int kLifetimeMs = 120000;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

class Recorder : public qor::IIPCMessageHandler {
 public:
  explicit Recorder(std::FILE* log) : m_log(log) {}

  HRESULT HandleMessage(qor::CIPCMessage* message) override {
    CStringW context;
    message->GetContext(context);
    CStringW data;
    if (FAILED(message->GetParam(L"Data", data, 1))) data = L"";
    std::fprintf(m_log, "%s\t%s\n", static_cast<const char*>(CStringA(context)),
                 Hex(static_cast<const char*>(CStringA(data))).c_str());
    std::fflush(m_log);
    if (context == qor::c_IPC_Shutdown) qor::platform::QuitMainLoop();
    return S_OK;
  }

 private:
  std::FILE* m_log;
};

}  // namespace

int main() {
  const char* logPath = std::getenv("QUAXEL_RECORD_LOG");
  if (logPath == nullptr) return 2;
  std::FILE* log = std::fopen(logPath, "a");
  if (log == nullptr) return 2;
  std::fprintf(log, "started %d\n", static_cast<int>(::getpid()));
  std::fflush(log);

  qor::platform::OneShotTimer lifetime(kLifetimeMs, [] { qor::platform::QuitMainLoop(); });
  if (std::getenv("QUAXEL_RECORD_SILENT") != nullptr) {
    qor::platform::RunMainLoop();
    return 0;
  }
  qor::CTimedCallbackManager timers;
  timers.Init();
  Recorder recorder(log);
  std::unique_ptr<qor::IIPCMessenger> messenger =
      qor::CIPCFactory::CreateMessenger(qor::IPCID_Client, &recorder);
  if (!messenger || FAILED(messenger->Run())) return 3;
  qor::platform::RunMainLoop();
  messenger->Stop();
  timers.Shutdown();
  std::fclose(log);
  return 0;
}
