// A messaging endpoint, its transactions and the interface of its handler.
//
// A messenger (IIPCMessenger) owns a channel name, sends messages to receivers
// by name, numbers and time-stamps them, pairs requests with their responses
// through transactions with time-outs, turns delivery failures into Error
// replies (code 700) and hands every message it receives to its handler
// (IIPCMessageHandler). The transport (finding a receiver, sending text,
// starting a receiver, registering the channel, timers) is left to a derived
// class: CIPCMessenger (ipc_socket_messenger.h) for the real one.
//
// Every message goes to the IPC monitor first (ensureRunning 0), then to its
// own receivers. A request has exactly one receiver and opens a transaction
// whose number is the request's message id; the first response that carries
// its identifier closes it: the answer, an Error 700 when the request could
// not be delivered, or a TransactionTimeout (code 703) the messenger sends to
// itself when the time-out passes. Replies about failures go back to the
// failed message's sender, which is this messenger, through its own channel.
//
// Threads: everything runs on the main thread. The lock is re-entrant because
// a messenger that sends to its own channel receives the text inside its own
// Execute; nothing holds the lock across a send. The owner (the application
// core or a manager) creates the messenger, runs it, stops it and deletes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/threads.h"
#include "ipc/ipc_message.h"

namespace qor {

// Receives the messages of one messenger. The message belongs to the
// messenger and is deleted when the call returns; a handler that needs it
// later keeps a copy. Handlers are never deleted through this interface.
class IIPCMessageHandler {
 public:
  // The result is not used by the messenger.
  virtual HRESULT HandleMessage(CIPCMessage* message) = 0;

 protected:
  ~IIPCMessageHandler() = default;
};

// One open request: its identifier, the text that was sent, its time-out.
class CIPCTransaction {
 public:
  CIPCTransaction() = default;
  virtual ~CIPCTransaction() = default;

  // E_INVALIDARG for a null request. Copies the identifier, then the request's
  // text and the time-out when the text could be produced; the text's result.
  HRESULT Init(const transaction_id& id, CIPCMessage* request, unsigned int ms);
  // The same with the request's wire text already made.
  void Init(const transaction_id& id, const std::string& wireText, unsigned int ms);
  const transaction_id& GetId() const { return m_id; }
  // The request's text, made wide when asked for (only a time-out needs it).
  std::wstring GetMessageXml() const;
  unsigned int GetTimeout() const { return m_timeout; }

 private:
  transaction_id m_id;
  std::string m_wireText;  // UTF-8, as it went on the wire
  unsigned int m_timeout = 0;
};

class IIPCMessenger {
 public:
  IIPCMessenger();
  virtual ~IIPCMessenger();
  IIPCMessenger(const IIPCMessenger&) = delete;
  IIPCMessenger& operator=(const IIPCMessenger&) = delete;

  // Transport and timers, in the order the derived classes implement them.
  // Handles are opaque and borrowed from the derived class.
  virtual bool IsReceiverAvailable(const CStringW& name);
  virtual void* GetReceiverHandleByName(const CStringW& name) = 0;
  // `payload` points to the envelope's NUL-terminated UTF-8 text. True when
  // the receiver took it.
  virtual bool SendIPCMessage(void* const& handle, void* const& payload) = 0;
  virtual HRESULT DispatchIPCMessage(const CStringW& text);
  // The same for the UTF-8 text as it came from the wire.
  HRESULT DispatchUtf8Message(const char* text);
  // Tries to start the named receiver; may fill in its handle.
  virtual HRESULT EnsureRunning(const CStringW& name, void*& handle,
                                unsigned short showWindowFlag) = 0;
  virtual HRESULT OnRun() = 0;
  virtual HRESULT OnStop() = 0;
  virtual unsigned int SafeLockedIncrement(unsigned int& counter) = 0;
  // True to run every transaction for 1000 ms, whatever its sender asked.
  virtual bool ForceIPCQuickTimeout() const = 0;
  virtual void SetTransactionTimer(unsigned int id, unsigned int ms) = 0;
  virtual void KillTransactionTimer(unsigned int id) = 0;

  // Initialises the lock, keeps the handler (borrowed) and the channel name.
  HRESULT Init(const CStringW& ownId, IIPCMessageHandler& handler);
  // Registers the channel (once); E_FAIL without a handler.
  HRESULT Run();
  // Unregisters the channel; 0 also when not running.
  HRESULT Stop();

  // Sends the message to its receivers (and the monitor). S_OK when it reached
  // every receiver that counts; E_INVALIDARG for no message or no receivers,
  // E_FAIL for a request without exactly one receiver or a failed delivery
  // (after the Error 700 reply went back). outId receives the identifier of the
  // transaction a request opened.
  HRESULT Execute(CIPCMessage* message, bool isRequest, transaction_id* outId,
                  unsigned int timeoutMs);
  // Makes `response` the answer to `request` and sends it (60 s time-out).
  HRESULT ExecuteResponse(CIPCMessage* response, CIPCMessage* request);

  HRESULT BeginTransaction(const transaction_id& id, CIPCMessage* request, unsigned int ms);
  // The first open transaction with this identifier, or null. The pointer
  // stays valid until the transaction is completed.
  CIPCTransaction* FindTransaction(const transaction_id& id);
  // E_INVALIDARG for another channel's identifier; S_FALSE when none is open;
  // else disarms its timer and deletes it.
  HRESULT CompleteTransaction(const transaction_id& id);
  HRESULT CancelTransaction(const transaction_id& id);
  // A transaction timer fired: sends the TransactionTimeout message back to
  // this messenger as the response to the request.
  HRESULT OnTransactionTimeout(unsigned int number);
  HRESULT GetNewTransactionId(transaction_id* out);

  // Queues a received text; FlushIncomingQueue dispatches the queue in order.
  void OnMessageReceived(const CStringW& text);
  void FlushIncomingQueue();

  void Lock() { m_lock.Lock(); }
  void Unlock() { m_lock.Unlock(); }

  const CStringW& GetOwnId() const { return m_ownId; }
  bool IsRunning() const { return m_running; }

 protected:
  // Disarms the timers of the transactions still open; the derived class calls
  // it from its destructor, while its timer operations still work.
  void KillOpenTransactionTimers();

 private:
  std::vector<message_receiver> ReceiversWithMonitor(CIPCMessage& message, bool isRequest,
                                                     HRESULT* result);
  std::vector<std::wstring> Deliver(const std::vector<message_receiver>& receivers,
                                    std::string& text);
  HRESULT Dispatch(std::unique_ptr<CIPCMessage> message);
  // Opens the transaction of a request whose wire text is made.
  void BeginTransaction(const transaction_id& id, const std::string& wireText, unsigned int ms);
  HRESULT ReplyUndelivered(CIPCMessage* message, const std::vector<std::wstring>& undelivered);
  void HandOverTimeout(const transaction_id& id, CIPCMessage& timeout);

  CCriticalSection m_lock;
  IIPCMessageHandler* m_handler = nullptr;
  CStringW m_ownId;
  unsigned int m_counter;
  bool m_running = false;
  std::vector<std::unique_ptr<CIPCTransaction>> m_transactions;
  std::vector<CStringW> m_incoming;
  bool m_quickTimeout = false;
};

// The peers that speak the protocol, with a short name each.
struct IPCIDInfo {
  const wchar_t* id;
  const wchar_t* name;
};
extern const IPCIDInfo c_IPCInfo[];
extern const int c_LenIPCInfo;

// The row whose channel name equals `name` ignoring case, or null.
const IPCIDInfo* GetIPCIDInfo(const wchar_t* name);

}  // namespace qor
