#include "ipc/ipc_socket_messenger.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "core/log.h"
#include "ipc/ipc_messenger_test_hooks.h"
#include "platform/child_process.h"
#include "platform/system_log.h"

namespace qor {

namespace {

// How long a started client has to register its channel.
constexpr std::chrono::milliseconds kClientStartWait{5000};

std::mutex g_hooksMutex;
std::vector<std::string> g_clientCommand;  // empty: the installed program
std::atomic<unsigned int> g_replyLimitMs{0};

std::vector<std::string> ClientStartCommand() {
  {
    std::lock_guard lock(g_hooksMutex);
    if (!g_clientCommand.empty()) return g_clientCommand;
  }
  const std::string program = platform::FindInstalledProgram("quaxel");
  if (program.empty()) return {};
  return {program};
}

platform::IpcCallLimits CallLimits() {
  platform::IpcCallLimits limits;
  if (const unsigned int reply = g_replyLimitMs.load()) {
    limits.reply = std::chrono::milliseconds(reply);
  }
  return limits;
}

}  // namespace

namespace testing {

void SetClientStartCommandForTesting(std::vector<std::string> command) {
  std::lock_guard lock(g_hooksMutex);
  g_clientCommand = std::move(command);
}

void SetIPCReplyLimitForTesting(unsigned int milliseconds) {
  g_replyLimitMs.store(milliseconds);
}

}  // namespace testing

CIPCMessenger::~CIPCMessenger() {
  KillOpenTransactionTimers();
}

void* CIPCMessenger::GetReceiverHandleByName(const CStringW& name) {
  const std::string channel = static_cast<const char*>(name);
  // The connection that answers is kept for the send that follows.
  if (!platform::IsIpcChannelRegistered(channel)) return nullptr;
  // Nodes of a set never move, so the handle stays valid for the messenger's
  // life; there is one entry per name that was ever found.
  return const_cast<std::string*>(&*m_handles.insert(channel).first);
}

bool CIPCMessenger::SendIPCMessage(void* const& handle, void* const& payload) {
  if (handle == nullptr || payload == nullptr) return false;
  const std::string& channel = *static_cast<const std::string*>(handle);
  const platform::IpcCallResult call =
      platform::CallIpcChannel(channel, static_cast<const char*>(payload), CallLimits());
  if (!call.answered) {
    _ErrorLog("SendIPCMessage caught exception: %s (%s)", call.failure.c_str(), channel.c_str());
    return false;
  }
  return call.result == 0;
}

HRESULT CIPCMessenger::EnsureRunning(const CStringW& name, void*& handle, unsigned short) {
  // Only the client can be started, and only when it is addressed by its
  // channel name.
  if (name != IPCID_Client) return S_OK;
  const std::vector<std::string> command = ClientStartCommand();
  if (command.empty()) {
    LogQorErrorString(L"CIPCMessenger::EnsureRunning - the client program was not found");
    return E_FAIL;
  }
  int error = 0;
  const std::optional<pid_t> child = platform::StartProcess(
      command.front(), std::vector<std::string>(command.begin() + 1, command.end()), &error);
  if (!child) {
    LogQorErrorString(L"CIPCMessenger::EnsureRunning - the client could not be started (%d)",
                      error);
    return E_FAIL;
  }
  platform::ReleaseProcess(*child);
  if (!platform::WaitForIpcChannel(static_cast<const char*>(name), kClientStartWait)) {
    LogQorErrorString(L"CIPCMessenger::EnsureRunning - the client did not register its channel");
    return E_FAIL;
  }
  handle = GetReceiverHandleByName(name);
  return handle != nullptr ? S_OK : E_FAIL;
}

HRESULT CIPCMessenger::OnRun() {
  std::string failure;
  m_channel = platform::IpcChannel::Register(static_cast<const char*>(GetOwnId()), *this, &failure);
  if (!m_channel) {
    dprintfaFunc("CIPCMessenger::OnRun - %s\n", failure.c_str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CIPCMessenger::OnStop() {
  m_channel.reset();
  return S_OK;
}

unsigned int CIPCMessenger::SafeLockedIncrement(unsigned int& counter) {
  return std::atomic_ref<unsigned int>(counter).fetch_add(1) + 1;
}

void CIPCMessenger::SetTransactionTimer(unsigned int id, unsigned int ms) {
  CTimedCallbackManager::GetInstance()->SetCallbackTimer(id, ms, *this);
}

void CIPCMessenger::KillTransactionTimer(unsigned int id) {
  CTimedCallbackManager::GetInstance()->KillCallbackTimer(id, *this);
}

void CIPCMessenger::OnTimerCallback(int id) {
  (void)OnTransactionTimeout(static_cast<unsigned int>(id));
}

std::int32_t CIPCMessenger::OnIpcCall(std::string_view text) {
  // The caller learns that the text arrived, whatever became of it. The text
  // is NUL-terminated (IpcCallHandler).
  (void)DispatchUtf8Message(text.data());
  return 0;
}

}  // namespace qor
