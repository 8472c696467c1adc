// The other process of the messaging tests.
//
//   ipc_peer serve <channel>
//     Runs a messenger on <channel>, writes "ready" (or "refused" when the
//     channel is taken, exit status 3) on its own line, and serves until a
//     Shutdown message arrives. A ClientConfigItemRequest is answered with a
//     ClientConfigItemResponse of the same Item; the Item says how:
//       echo       Value "echo from peer"
//       nested     first asks the requester back (a ClientConfigItemRequest
//                  with Item "question from peer") inside the call, then
//                  answers with Value "peer heard: " and the requester's Value
//       busy:<ms>  keeps the main thread busy for <ms>, then answers
//       late:<ms>  answers after <ms> without blocking, then sends a
//                  SendDataToContent with Data "late answer sent"
//   ipc_peer send <own channel> <to channel> <data>
//     Sends one SendDataToContent message with <data> to <to channel>;
//     exit status 0 when it was delivered, 1 when not.
//   ipc_peer ask <own channel> <to channel> <timeout ms> <context> [values]
//     Sends one of the game messages to <to channel> from a messenger of its
//     own: writes "sending", then "sent" once it was delivered (or
//     "undelivered", exit status 1), each on its own line:
//       RequestGameStateRequest <item>   a request; then writes its answer:
//                                        "<context> <Item> <Value>" for a
//                                        response, "<context> <ErrorCode>" for
//                                        an error or the time-out, or "none"
//       InstallationProgress <game> <percent>
//       LegacyGameEndedMessage <game>
//       PopulateDB
//   ipc_peer sendfile <to channel> <file>
//     Sends the text of <file> as it stands (a message of any kind, or any
//     text at all) over the channel: writes "sending", then "answered <n>"
//     once the receiver took it, or "undelivered" (exit status 1).
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/timed_callback.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"
#include "platform/one_shot_timer.h"

namespace {

using qor::CIPCMessage;

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

class Peer : public qor::IIPCMessageHandler {
 public:
  explicit Peer(const std::wstring& channel) : m_channel(channel) {}

  bool Start() {
    m_messenger = qor::CIPCFactory::CreateMessenger(m_channel.c_str(), this);
    return m_messenger && SUCCEEDED(m_messenger->Run());
  }

  HRESULT HandleMessage(CIPCMessage* message) override {
    CStringW context;
    message->GetContext(context);
    if (context == qor::c_IPC_Shutdown) {
      m_messenger->Stop();
      qor::platform::QuitMainLoop();
    } else if (context == qor::c_IPC_ClientConfigItemResponse) {
      message->GetParam(L"Value", m_heard, 1);
    } else if (context == qor::c_IPC_ClientConfigItemRequest) {
      Answer(*message);
    }
    return S_OK;
  }

 private:
  void Answer(const CIPCMessage& request) {
    CStringW item;
    request.GetParam(L"Item", item, 1);
    const std::wstring what = item.GetString();
    if (what == L"echo") {
      Respond(request, L"echo from peer");
    } else if (what == L"nested") {
      std::wstring sender;
      request.GetSender(sender);
      qor::CClientConfigItemRequestMessage question;
      question.Init(L"question from peer");
      question.SetReceivers({qor::message_receiver(sender, false, 0)});
      m_heard = L"";
      m_messenger->Execute(&question, true, nullptr, 5000);
      Respond(request, (L"peer heard: " + std::wstring(m_heard.GetString())).c_str());
    } else if (what.rfind(L"busy:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(what.substr(5))));
      Respond(request, L"busy answer");
    } else if (what.rfind(L"late:", 0) == 0) {
      m_late = request.Copy();
      m_lateTimer = std::make_unique<qor::platform::OneShotTimer>(
          static_cast<unsigned int>(std::stoi(what.substr(5))), [this] { AnswerLate(); });
    }
  }

  void AnswerLate() {
    Respond(*m_late, L"late answer");
    std::wstring sender;
    m_late->GetSender(sender);
    qor::CSendDataToContentMessage note;
    note.Init(L"late answer sent");
    note.SetReceivers({qor::message_receiver(sender, false, 0)});
    m_messenger->Execute(&note, false, nullptr, 0);
  }

  void Respond(const CIPCMessage& request, const wchar_t* value) {
    CStringW item;
    request.GetParam(L"Item", item, 1);
    qor::CClientConfigItemResponseMessage response;
    response.Init(item.GetString(), value);
    std::unique_ptr<CIPCMessage> copy = request.Copy();
    m_messenger->ExecuteResponse(&response, copy.get());
  }

  std::wstring m_channel;
  std::unique_ptr<qor::IIPCMessenger> m_messenger;
  CStringW m_heard;
  std::unique_ptr<CIPCMessage> m_late;
  std::unique_ptr<qor::platform::OneShotTimer> m_lateTimer;
};

std::wstring Wide(const char* text) {
  return CStringW(text).GetString();
}

int Serve(const char* channel) {
  qor::CTimedCallbackManager timers;
  timers.Init();
  Peer peer(Wide(channel));
  if (!peer.Start()) {
    Say("refused");
    return 3;
  }
  Say("ready");
  qor::platform::RunMainLoop();
  timers.Shutdown();
  return 0;
}

class Quiet : public qor::IIPCMessageHandler {
 public:
  HRESULT HandleMessage(CIPCMessage*) override { return S_OK; }
};

int Send(const char* own, const char* to, const char* data) {
  Quiet handler;
  const std::wstring ownId = Wide(own);
  std::unique_ptr<qor::IIPCMessenger> messenger =
      qor::CIPCFactory::CreateMessenger(ownId.c_str(), &handler);
  if (!messenger) return 2;
  qor::CSendDataToContentMessage message;
  message.Init(Wide(data).c_str());
  message.SetReceivers({qor::message_receiver(Wide(to), false, 0)});
  Say("sending");
  return messenger->Execute(&message, false, nullptr, 0) == S_OK ? 0 : 1;
}

// Keeps the first answer to the request it sent.
class Asker : public qor::IIPCMessageHandler {
 public:
  HRESULT HandleMessage(CIPCMessage* message) override {
    if (!answer.empty()) return S_OK;
    CStringW context;
    message->GetContext(context);
    CStringW item;
    CStringW value;
    CStringW code;
    std::string line = CStringA(context).GetString();
    if (SUCCEEDED(message->GetParam(L"Item", item, 1))) {
      message->GetParam(L"Value", value, 1);
      line += std::string(" ") + CStringA(item).GetString() + " " + CStringA(value).GetString();
    } else if (SUCCEEDED(message->GetParam(L"ErrorCode", code, 1))) {
      line += std::string(" ") + CStringA(code).GetString();
    }
    answer = line;
    return S_OK;
  }

  std::string answer;
};

// The game message of `context` with its values, or null for another context
// or missing values.
std::unique_ptr<CIPCMessage> GameMessage(const std::string& context, int count, char** values) {
  if (context == "RequestGameStateRequest" && count == 1) {
    auto message = std::make_unique<qor::CRequestGameStateRequestMessage>();
    message->Init(Wide(values[0]).c_str());
    return message;
  }
  if (context == "InstallationProgress" && count == 2) {
    auto message = std::make_unique<qor::CInstallationProgress>();
    message->Init();
    message->SetGameId(Wide(values[0]).c_str());
    message->SetProgress(static_cast<unsigned int>(std::stoul(values[1])));
    return message;
  }
  if (context == "LegacyGameEndedMessage" && count == 1) {
    auto message = std::make_unique<qor::CLegacyGameEndedMessage>();
    message->Init(Wide(values[0]).c_str());
    return message;
  }
  if (context == "SearchDrive" && count == 0) {
    auto message = std::make_unique<qor::CDriveSearchMessage>();
    message->Init();
    return message;
  }
  if (context == "PopulateDB" && count == 0) {
    auto message = std::make_unique<qor::CPopulateDBMessage>();
    message->Init();
    return message;
  }
  return nullptr;
}

int Ask(const char* own, const char* to, const char* timeout, const std::string& context, int count,
        char** values) {
  std::unique_ptr<CIPCMessage> message = GameMessage(context, count, values);
  if (!message) return 2;
  qor::CTimedCallbackManager timers;
  timers.Init();
  Asker asker;
  const std::wstring ownId = Wide(own);
  std::unique_ptr<qor::IIPCMessenger> messenger =
      qor::CIPCFactory::CreateMessenger(ownId.c_str(), &asker);
  if (!messenger || FAILED(messenger->Run())) return 2;
  const bool isRequest = context == "RequestGameStateRequest";
  const unsigned int timeoutMs = static_cast<unsigned int>(std::stoul(timeout));
  message->SetReceivers({qor::message_receiver(Wide(to), false, 0)});
  qor::transaction_id id;
  Say("sending");
  if (messenger->Execute(message.get(), isRequest, &id, timeoutMs) != S_OK) {
    Say("undelivered");
    return 1;
  }
  Say("sent");
  if (isRequest) {
    qor::platform::RunMainLoopUntil([&asker] { return !asker.answer.empty(); },
                                    std::chrono::milliseconds(timeoutMs + 5000));
    Say(asker.answer.empty() ? "none" : asker.answer.c_str());
  }
  messenger->Stop();
  messenger.reset();
  timers.Shutdown();
  return 0;
}

int SendFile(const char* to, const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 2;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Say("sending");
  const qor::platform::IpcCallResult result = qor::platform::CallIpcChannel(to, text);
  if (!result.answered) {
    Say("undelivered");
    return 1;
  }
  Say(("answered " + std::to_string(result.result)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer never outlives the test that started it, even one that failed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return Serve(argv[2]);
  if (mode == "send" && argc == 5) return Send(argv[2], argv[3], argv[4]);
  if (mode == "ask" && argc >= 6)
    return Ask(argv[2], argv[3], argv[4], argv[5], argc - 6, argv + 6);
  if (mode == "sendfile" && argc == 4) return SendFile(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: ipc_peer serve <channel> | send <own> <to> <data> |"
               " ask <own> <to> <timeout ms> <context> [values] | sendfile <to> <file>\n");
  return 2;
}
