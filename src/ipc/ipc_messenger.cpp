#include "ipc/ipc_messenger.h"

#include <algorithm>
#include <cwctype>

#include "core/log.h"
#include "core/win32_compat.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"

namespace qor {

namespace {

// The time-out of responses and of the application's own senders.
constexpr unsigned int kResponseTimeoutMs = 60000;
// The time-out of every transaction when the quick flag is set.
constexpr unsigned int kQuickTimeoutMs = 1000;

bool IsUndeliveredReply(const CIPCMessage& message, const CStringW& context) {
  IPCERROR code{};
  return context == c_IPC_Error && SUCCEEDED(message.GetParam(L"ErrorCode", &code, 1)) &&
         code == IPCERROR_UNDELIVERED;
}

}  // namespace

// Transactions ------------------------------------------------------------------

HRESULT CIPCTransaction::Init(const transaction_id& id, CIPCMessage* request, unsigned int ms) {
  if (request == nullptr) return E_INVALIDARG;
  m_id = id;
  std::string text;
  const HRESULT result = request->GetWireText(text);
  if (SUCCEEDED(result)) {
    m_wireText = std::move(text);
    m_timeout = ms;
  }
  return result;
}

void CIPCTransaction::Init(const transaction_id& id, const std::string& wireText, unsigned int ms) {
  m_id = id;
  m_wireText = wireText;
  m_timeout = ms;
}

std::wstring CIPCTransaction::GetMessageXml() const {
  return CStringW(m_wireText.c_str()).GetString();
}

// Life cycle --------------------------------------------------------------------

IIPCMessenger::IIPCMessenger() : m_counter(timeGetTime()) {}

IIPCMessenger::~IIPCMessenger() = default;

HRESULT IIPCMessenger::Init(const CStringW& ownId, IIPCMessageHandler& handler) {
  m_lock.Initialize();
  m_handler = &handler;
  m_ownId = ownId;
  m_quickTimeout = ForceIPCQuickTimeout();
  return S_OK;
}

HRESULT IIPCMessenger::Run() {
  CCriticalSectionLock lock(m_lock);
  if (m_running) return S_OK;
  if (m_handler == nullptr) return E_FAIL;
  const HRESULT result = OnRun();
  if (SUCCEEDED(result)) m_running = true;
  return result;
}

HRESULT IIPCMessenger::Stop() {
  CCriticalSectionLock lock(m_lock);
  if (!m_running) return S_OK;
  (void)OnStop();
  m_running = false;
  return S_OK;
}

void IIPCMessenger::KillOpenTransactionTimers() {
  CCriticalSectionLock lock(m_lock);
  for (const auto& transaction : m_transactions) {
    KillTransactionTimer(static_cast<unsigned int>(transaction->GetId().number));
  }
}

bool IIPCMessenger::IsReceiverAvailable(const CStringW& name) {
  return GetReceiverHandleByName(name) != nullptr;
}

// Sending -----------------------------------------------------------------------

HRESULT IIPCMessenger::Execute(CIPCMessage* message, bool isRequest, transaction_id* outId,
                               unsigned int timeoutMs) {
  if (message == nullptr) return E_INVALIDARG;
  HRESULT result = S_OK;
  const std::vector<message_receiver> receivers =
      ReceiversWithMonitor(*message, isRequest, &result);
  if (SUCCEEDED(result)) result = message->SetSender(m_ownId);
  // The counter advances even for a message that is refused.
  const unsigned int number = SafeLockedIncrement(m_counter);
  if (SUCCEEDED(result)) result = message->SetId(number);
  if (SUCCEEDED(result)) result = message->SetTimestamp(timeGetTime());
  transaction_id id;
  if (SUCCEEDED(result)) result = message->GetTransactionId(&id);
  if (FAILED(result)) return result;
  if (isRequest) (void)message->SetTransactionTimeout(timeoutMs);  // 0 is refused and stays 0

  // A message that carries a transaction and is no response opens one.
  if (!isRequest && id.number != -1) {
    signed char isResponse = 0;
    result = message->GetIsResponse(&isResponse);
    if (FAILED(result)) return result;
    if (isResponse == 0) isRequest = true;
  }
  if (isRequest) {
    // A request's transaction number is its message id.
    if (id.number == -1) id = transaction_id(m_ownId.GetString(), static_cast<int>(number));
    result = message->SetTransactionId(id);
    if (FAILED(result)) return result;
  }

  // The wire text is the message's own: sends made while this one waits have
  // their own texts. A request's transaction keeps the same text.
  std::string text;
  result = message->GetWireText(text);
  if (FAILED(result)) return result;
  if (isRequest) {
    BeginTransaction(id, text, m_quickTimeout ? kQuickTimeoutMs : timeoutMs);
    if (outId != nullptr) *outId = id;
  }
  const std::vector<std::wstring> undelivered = Deliver(receivers, text);
  if (undelivered.empty()) return S_OK;
  return ReplyUndelivered(message, undelivered);
}

std::vector<message_receiver> IIPCMessenger::ReceiversWithMonitor(CIPCMessage& message,
                                                                  bool isRequest, HRESULT* result) {
  std::vector<message_receiver> receivers;
  *result = message.GetReceivers(receivers);
  if (FAILED(*result)) return {};
  if (isRequest && receivers.size() != 1) {
    *result = E_FAIL;
    return {};
  }
  receivers.insert(receivers.begin(), message_receiver(IPCID_Monitor, false, 0));
  // An id listed twice is written once, but it is sent to as often as listed.
  *result = message.SetReceivers(receivers);
  return receivers;
}

std::vector<std::wstring> IIPCMessenger::Deliver(const std::vector<message_receiver>& receivers,
                                                 std::string& text) {
  void* const payload = text.data();
  std::vector<std::wstring> undelivered;
  for (const message_receiver& receiver : receivers) {
    const CStringW name(receiver.id.c_str());
    void* handle = GetReceiverHandleByName(name);
    if (handle == nullptr) {
      if (!receiver.ensureRunning) continue;  // not running, and not to be started
      if (FAILED(EnsureRunning(name, handle, receiver.showWindowFlag))) {
        if (receiver.id != IPCID_Monitor && m_ownId != IPCID_Monitor) {
          undelivered.push_back(receiver.id);
        }
        continue;
      }
      // A receiver that was started and is reachable now gets the message.
      if (handle == nullptr) continue;
    }
    if (!SendIPCMessage(handle, payload)) undelivered.push_back(receiver.id);
  }
  return undelivered;
}

HRESULT IIPCMessenger::ReplyUndelivered(CIPCMessage* message,
                                        const std::vector<std::wstring>& undelivered) {
  std::wstring names;
  for (const std::wstring& name : undelivered) names += name + L",";
  CStringW context;
  (void)message->GetContext(context);
  // An Error reply that cannot be delivered is not answered again: the reply
  // goes to this messenger's own channel, and when that fails once it would
  // fail for every further reply.
  if (IsUndeliveredReply(*message, context)) {
    dprintfaFunc("IIPCMessenger::Execute - an undelivered-message reply could not be delivered\n");
    return E_FAIL;
  }
  CErrorMessage error;
  HRESULT result = error.Init(m_ownId.GetString(), IPCERROR_UNDELIVERED, names.c_str(),
                              context.GetString(), nullptr, false);
  if (SUCCEEDED(result)) result = ExecuteResponse(&error, message);
  return FAILED(result) ? result : E_FAIL;
}

HRESULT IIPCMessenger::ExecuteResponse(CIPCMessage* response, CIPCMessage* request) {
  if (response == nullptr || request == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCFactory::FormatResponse(response, request);
  if (FAILED(result)) return result;
  return Execute(response, false, nullptr, kResponseTimeoutMs);
}

// Receiving ---------------------------------------------------------------------

HRESULT IIPCMessenger::DispatchIPCMessage(const CStringW& text) {
  return Dispatch(CIPCFactory::CreateMessageFromPayload(text.GetString()));
}

HRESULT IIPCMessenger::DispatchUtf8Message(const char* text) {
  return Dispatch(CIPCFactory::CreateMessageFromUtf8Payload(text));
}

HRESULT IIPCMessenger::Dispatch(std::unique_ptr<CIPCMessage> message) {
  if (!message) return E_FAIL;
  signed char isResponse = 0;
  transaction_id id;
  if (FAILED(message->GetIsResponse(&isResponse)) || FAILED(message->GetTransactionId(&id))) {
    return E_FAIL;
  }
  bool paired = false;
  if (isResponse != 0 && !id.owner.empty() && m_ownId != IPCID_Monitor) {
    if (FindTransaction(id) == nullptr) return S_FALSE;  // a late or foreign response
    paired = true;
  }
  if (m_handler != nullptr) (void)m_handler->HandleMessage(message.get());
  if (paired) (void)CompleteTransaction(id);
  return S_OK;
}

void IIPCMessenger::OnMessageReceived(const CStringW& text) {
  CCriticalSectionLock lock(m_lock);
  m_incoming.push_back(text);
}

void IIPCMessenger::FlushIncomingQueue() {
  std::vector<CStringW> texts;
  {
    CCriticalSectionLock lock(m_lock);
    texts.swap(m_incoming);
  }
  for (const CStringW& text : texts) (void)DispatchIPCMessage(text);
}

// Transactions ------------------------------------------------------------------

HRESULT IIPCMessenger::BeginTransaction(const transaction_id& id, CIPCMessage* request,
                                        unsigned int ms) {
  if (request == nullptr) return E_INVALIDARG;
  auto transaction = std::make_unique<CIPCTransaction>();
  const HRESULT result = transaction->Init(id, request, ms);
  if (FAILED(result)) return result;
  SetTransactionTimer(static_cast<unsigned int>(id.number), ms);
  CCriticalSectionLock lock(m_lock);
  m_transactions.push_back(std::move(transaction));
  return S_OK;
}

void IIPCMessenger::BeginTransaction(const transaction_id& id, const std::string& wireText,
                                     unsigned int ms) {
  auto transaction = std::make_unique<CIPCTransaction>();
  transaction->Init(id, wireText, ms);
  SetTransactionTimer(static_cast<unsigned int>(id.number), ms);
  CCriticalSectionLock lock(m_lock);
  m_transactions.push_back(std::move(transaction));
}

CIPCTransaction* IIPCMessenger::FindTransaction(const transaction_id& id) {
  CCriticalSectionLock lock(m_lock);
  const auto found = std::find_if(
      m_transactions.begin(), m_transactions.end(),
      [&](const std::unique_ptr<CIPCTransaction>& open) { return open->GetId() == id; });
  return found == m_transactions.end() ? nullptr : found->get();
}

HRESULT IIPCMessenger::CompleteTransaction(const transaction_id& id) {
  if (id.owner != m_ownId.GetString()) return E_INVALIDARG;
  CCriticalSectionLock lock(m_lock);
  const auto found = std::find_if(
      m_transactions.begin(), m_transactions.end(),
      [&](const std::unique_ptr<CIPCTransaction>& open) { return open->GetId() == id; });
  if (found == m_transactions.end()) return S_FALSE;
  KillTransactionTimer(static_cast<unsigned int>(id.number));
  m_transactions.erase(found);
  return S_OK;
}

HRESULT IIPCMessenger::CancelTransaction(const transaction_id& id) {
  return CompleteTransaction(id);
}

HRESULT IIPCMessenger::OnTransactionTimeout(unsigned int number) {
  const transaction_id id(m_ownId.GetString(), static_cast<int>(number));
  std::wstring requestText;
  unsigned int timeout = 0;
  {
    CCriticalSectionLock lock(m_lock);
    const CIPCTransaction* transaction = FindTransaction(id);
    if (transaction == nullptr) return E_FAIL;  // already completed
    requestText = transaction->GetMessageXml();
    timeout = transaction->GetTimeout();
  }
  CTransactionTimeoutMessage timeoutMessage;
  if (FAILED(timeoutMessage.Init(id, requestText.c_str(), timeout))) return E_FAIL;
  const std::unique_ptr<CIPCMessage> request =
      CIPCFactory::CreateMessageFromPayload(requestText.c_str());
  // The message goes back to this messenger as the response to the request,
  // which closes the transaction when it is dispatched.
  const HRESULT result = request ? ExecuteResponse(&timeoutMessage, request.get()) : E_OUTOFMEMORY;
  if (FindTransaction(id) != nullptr) HandOverTimeout(id, timeoutMessage);
  return result;
}

void IIPCMessenger::HandOverTimeout(const transaction_id& id, CIPCMessage& timeout) {
  // Neither the time-out message nor an Error reply about it came back through
  // the channel (it is not registered, or the delivery failed). The requester
  // still learns that its request ended: the handler gets the message directly
  // and the transaction is closed, so it does not stay open for ever. The
  // monitor pairs no responses, so it only closes the transaction.
  dprintfaFunc("IIPCMessenger::OnTransactionTimeout - time-out of #%d handed over directly\n",
               id.number);
  if (m_ownId != IPCID_Monitor && m_handler != nullptr) {
    (void)timeout.SetTransactionId(id);
    (void)timeout.SetIsResponse(1);
    (void)m_handler->HandleMessage(&timeout);
  }
  (void)CompleteTransaction(id);
}

HRESULT IIPCMessenger::GetNewTransactionId(transaction_id* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = transaction_id(m_ownId.GetString(), static_cast<int>(SafeLockedIncrement(m_counter)));
  return S_OK;
}

// Peers -------------------------------------------------------------------------

const IPCIDInfo c_IPCInfo[] = {
    {IPCID_Client, L"Client"},
    {IPCID_Launcher, L"Launcher"},
    {IPCID_DRM, L"DRM"},
    {IPCID_Monitor, L"Monitor"},
    {IPCID_QorProcess, L"QorProcess"},
    {IPCID_Installer, L"Game Installer"},
};
const int c_LenIPCInfo = static_cast<int>(std::size(c_IPCInfo));

const IPCIDInfo* GetIPCIDInfo(const wchar_t* name) {
  if (name == nullptr) return nullptr;
  const auto lower = [](const wchar_t* text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
  };
  const std::wstring wanted = lower(name);
  for (const IPCIDInfo& info : c_IPCInfo) {
    if (lower(info.id) == wanted) return &info;
  }
  return nullptr;
}

}  // namespace qor
