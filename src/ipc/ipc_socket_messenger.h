// The messenger over the Unix-socket channels of platform/ipc_channel.h.
//
// CIPCMessenger implements the transport of IIPCMessenger: Run registers the
// messenger's channel name (refused while a live process holds it), a send
// looks the receiver's channel up by name and calls it synchronously (1 s to
// send, 5 s for the reply), and every text that arrives on the channel is
// dispatched on the main thread before the caller gets its answer (always 0).
// Transaction timers run on the process-wide CTimedCallbackManager with the
// messenger as their receiver, so that manager must be registered while
// requests are open.
//
// A message that must reach the client (IPCID_Client, marked ensureRunning)
// while the client is not running starts the installed "quaxel" program,
// waits a few seconds for its channel and then sends.
//
// Owned by whoever created it (CIPCFactory::CreateMessenger); the owner calls
// Stop before deleting it. Used on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "core/timed_callback.h"
#include "ipc/ipc_messenger.h"
#include "platform/ipc_channel.h"

namespace qor {

class CIPCMessenger : public IIPCMessenger,
                      public ITimedCallbackReceiver,
                      private platform::IpcCallHandler {
 public:
  CIPCMessenger() = default;
  // Disarms the timers of open transactions; a channel still registered is
  // released with the messenger.
  ~CIPCMessenger() override;

  // A handle is the receiver's channel name, kept by the messenger; the
  // connection the look-up made or found is the one the send uses.
  void* GetReceiverHandleByName(const CStringW& name) override;
  // Calls the channel; a failed call writes "SendIPCMessage caught exception: "
  // and the reason to the system log.
  bool SendIPCMessage(void* const& handle, void* const& payload) override;
  HRESULT EnsureRunning(const CStringW& name, void*& handle,
                        unsigned short showWindowFlag) override;
  HRESULT OnRun() override;
  HRESULT OnStop() override;
  unsigned int SafeLockedIncrement(unsigned int& counter) override;
  bool ForceIPCQuickTimeout() const override { return false; }
  void SetTransactionTimer(unsigned int id, unsigned int ms) override;
  void KillTransactionTimer(unsigned int id) override;

  void OnTimerCallback(int id) override;

 private:
  std::int32_t OnIpcCall(std::string_view text) override;

  std::unique_ptr<platform::IpcChannel> m_channel;
  // Names found so far; handles point into it.
  std::set<std::string> m_handles;
};

}  // namespace qor
