// A messenger whose transport is a table in memory, and a handler that keeps
// what it receives, for the tests of sending, receiving and transactions.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/ipc_messenger.h"

namespace qor::test {

// Keeps a copy of every message it receives; `onMessage` may act on it.
class RecordingHandler : public IIPCMessageHandler {
 public:
  HRESULT HandleMessage(CIPCMessage* message) override {
    received.push_back(message->Copy());
    if (onMessage) onMessage(*message);
    return S_OK;
  }

  std::vector<std::wstring> Contexts() const {
    std::vector<std::wstring> contexts;
    for (const auto& message : received) {
      CStringW context;
      if (message) message->GetContext(context);
      contexts.push_back(message ? context.GetString() : L"<invalid>");
    }
    return contexts;
  }

  std::vector<std::unique_ptr<CIPCMessage>> received;
  std::function<void(CIPCMessage&)> onMessage;
};

// Receivers are reachable when listed in `reachable`; a send to the own
// channel is dispatched at once, inside the send, as the socket transport does.
class TableMessenger : public IIPCMessenger {
 public:
  enum class Reach { Deliver, Fail };

  ~TableMessenger() override { KillOpenTransactionTimers(); }

  void* GetReceiverHandleByName(const CStringW& name) override {
    const auto found = reachable.find(name.GetString());
    return found == reachable.end() ? nullptr : const_cast<std::wstring*>(&found->first);
  }
  bool SendIPCMessage(void* const& handle, void* const& payload) override {
    const std::wstring name = *static_cast<const std::wstring*>(handle);
    const char* text = static_cast<const char*>(payload);
    sentTo.push_back(name);
    sentTexts.push_back(text);
    if (reachable[name] == Reach::Fail) return false;
    if (name == GetOwnId().GetString()) DispatchIPCMessage(CStringW(text));
    return true;
  }
  HRESULT EnsureRunning(const CStringW& name, void*& handle, unsigned short) override {
    started.push_back(name.GetString());
    if (SUCCEEDED(startResult) && startRegisters) {
      reachable[name.GetString()] = Reach::Deliver;
      handle = GetReceiverHandleByName(name);
    }
    return startResult;
  }
  HRESULT OnRun() override {
    ++runs;
    return runResult;
  }
  HRESULT OnStop() override {
    ++stops;
    return S_OK;
  }
  unsigned int SafeLockedIncrement(unsigned int& counter) override { return ++counter; }
  bool ForceIPCQuickTimeout() const override { return quick; }
  void SetTransactionTimer(unsigned int id, unsigned int ms) override { armed[id] = ms; }
  void KillTransactionTimer(unsigned int id) override { armed.erase(id); }

  std::map<std::wstring, Reach> reachable;
  std::vector<std::wstring> sentTo;
  std::vector<std::string> sentTexts;
  std::vector<std::wstring> started;
  HRESULT startResult = E_FAIL;
  bool startRegisters = false;
  int runs = 0;
  int stops = 0;
  HRESULT runResult = S_OK;
  bool quick = false;
  std::map<unsigned int, unsigned int> armed;  // timer id -> milliseconds
};

}  // namespace qor::test
