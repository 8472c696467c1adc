/*
 * Maps context names to message classes through one constant table and uses it to turn received
 * text into typed messages. Both payload entry points parse into a plain CIPCMessage;
 * CreateMessageFromReader then picks the class by the context found there, moves the parsed
 * document into the new object and lets that class validate it. FormatResponse addresses a
 * prepared response from its request, and CreateMessenger builds and initialises the platform
 * messenger.
 */
#include "ipc/ipc_factory.h"

#include <cinttypes>
#include <cwchar>
#include <string>

#include "core/log.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_socket_messenger.h"

namespace qor {

namespace {

// Gives every message class a creator with one common signature, so the table can hold it as a
// plain function pointer.
template <class Message>
std::unique_ptr<CIPCMessage> Make() {
  return std::make_unique<Message>();
}

struct ContextClass {
  const wchar_t* context;
  std::unique_ptr<CIPCMessage> (*create)();
};

// Every context a received message may name, with its class.
constexpr ContextClass kContextClasses[] = {
    {c_IPC_Error, Make<CErrorMessage>},
    {c_IPC_Success, Make<CSuccessMessage>},
    {c_IPC_LaunchGame, Make<CLaunchGameMessage>},
    {c_IPC_Shutdown, Make<CShutdownMessage>},
    {c_IPC_ReceiverConnect, Make<CReceiverConnectMessage>},
    {c_IPC_ReceiverDisconnect, Make<CReceiverDisconnectMessage>},
    {c_IPC_TransactionTimeout, Make<CTransactionTimeoutMessage>},
    {c_IPC_ClientConfigItemRequest, Make<CClientConfigItemRequestMessage>},
    {c_IPC_ClientConfigItemResponse, Make<CClientConfigItemResponseMessage>},
    {c_IPC_RequestGameStateRequest, Make<CRequestGameStateRequestMessage>},
    {c_IPC_RequestGameStateResponse, Make<CRequestGameStateResponseMessage>},
    {c_IPC_GetPropertyRequest, Make<CGetPropertyRequestMessage>},
    {c_IPC_SetPropertyRequest, Make<CSetPropertyRequestMessage>},
    {c_IPC_GetPropertyResponse, Make<CGetPropertyResponseMessage>},
    {c_IPC_SetPropertyResponse, Make<CSetPropertyResponseMessage>},
    {c_IPC_LegacyGameEndedMessage, Make<CLegacyGameEndedMessage>},
    {c_IPC_GameStarted, Make<CGameStartedMessage>},
    {c_IPC_GameStopped, Make<CGameStoppedMessage>},
    {c_IPC_CheckRunningGameIdRequest, Make<CRequestRunningGameIdMessage>},
    {c_IPC_CheckRunningGameIdResponse, Make<CRequestRunningGameIdResponse>},
    {c_IPC_ClientGameUninstalled, Make<CClientGameUninstalled>},
    {c_IPC_ClientParsedParams, Make<CClientParsedParams>},
    {c_IPC_InstallationProgress, Make<CInstallationProgress>},
    {c_IPC_RefreshGameCacheRecord, Make<CRefreshGameCacheRecordMessage>},
    {c_IPC_SwitchLanguage, Make<CSwitchLanguageMessage>},
    {c_IPC_RunDisplayTest, Make<CRunDisplayTestMessage>},
    {c_IPC_SearchDrive, Make<CDriveSearchMessage>},
    {c_IPC_PopulateDB, Make<CPopulateDBMessage>},
    {c_IPC_SendDataToContent, Make<CSendDataToContentMessage>},
};

}  // namespace

std::unique_ptr<CIPCMessage> CIPCFactory::CreateMessageFromContext(const wchar_t* name) {
  if (name == nullptr) return nullptr;
  // The table is searched in order and the first equal name wins, so a second entry with the same
  // context would never be reached.
  for (const ContextClass& entry : kContextClasses) {
    if (std::wcscmp(entry.context, name) == 0) return entry.create();
  }
  return nullptr;
}

std::unique_ptr<CIPCMessage> CIPCFactory::CreateMessageFromPayload(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  // The base class can read a message of any kind because its Validate accepts everything, so only
  // a parse error can fail here.
  CIPCMessage reader;
  return CreateMessageFromReader(reader, reader.InitFromPayload(text));
}

std::unique_ptr<CIPCMessage> CIPCFactory::CreateMessageFromUtf8Payload(const char* text) {
  if (text == nullptr) return nullptr;
  CIPCMessage reader;
  return CreateMessageFromReader(reader, reader.InitFromUtf8Payload(text));
}

// Takes the load result as an argument so both entry points share one failure path; the log lines
// therefore name CreateMessageFromPayload for UTF-8 text too.
std::unique_ptr<CIPCMessage> CIPCFactory::CreateMessageFromReader(CIPCMessage& reader,
                                                                  HRESULT loaded) {
  HRESULT result = loaded;
  if (FAILED(result)) {
    LogQorErrorString(L"CreateMessageFromPayload:  Failed to init reader from payload.  hr=0x%08x",
                      result);
    return nullptr;
  }
  CStringW context;
  // A missing context element fails here and is logged, while an empty one succeeds with "",
  // matches no table entry and ends in the null return below without a log line.
  result = reader.GetContext(context);
  if (FAILED(result)) {
    LogQorErrorString(L"CreateMessageFromPayload:  Failed to get message context.  hr=0x%08x",
                      result);
    return nullptr;
  }
  std::unique_ptr<CIPCMessage> message = CreateMessageFromContext(context.GetString());
  if (!message) return nullptr;
  // The document the reader parsed is the one the message would parse from
  // the same text: it is handed over instead of parsed again.
  message->m_xml.Swap(reader.m_xml);
  // Must come after the swap: a class that checks itself through ValidateParams reads its own
  // document, which holds nothing until then.
  result = message->Validate();
  if (FAILED(result)) {
    LogQorErrorString(L"CreateMessageFromPayload:  Failed to init rtn from payload.  hr=0x%08x",
                      result);
    return nullptr;
  }
  return message;
}

// The setters change elements that already exist, so the response needs its envelope, for example
// from Init, before this call.
HRESULT CIPCFactory::FormatResponse(CIPCMessage* response, CIPCMessage* request) {
  if (response == nullptr || request == nullptr) return E_INVALIDARG;
  transaction_id id;
  // The id goes through transaction_id and back, so "A::7" returns as "A::7". Text without an
  // owner before "::" does not fail but yields a default id, which the response then carries.
  HRESULT result = request->GetTransactionId(&id);
  if (SUCCEEDED(result)) result = response->SetTransactionId(id);
  if (FAILED(result)) return result;
  std::wstring sender;
  result = request->GetSender(sender);
  // The sender is the peer's own word: SetReceivers keeps it as text.
  if (SUCCEEDED(result)) result = response->SetReceivers({message_receiver(sender, false, 0)});
  // On this return the response already holds the request's transaction id, so a failed call can
  // leave it partly changed.
  if (FAILED(result)) return result;
  return response->SetIsResponse(1);
}

std::unique_ptr<IIPCMessenger> CIPCFactory::CreateMessenger(const wchar_t* ownId,
                                                            IIPCMessageHandler* handler) {
  dprintfaFunc("entered CIPCFactory::CreateMessenger()\n");
  if (ownId == nullptr || handler == nullptr) return nullptr;
  std::unique_ptr<IIPCMessenger> messenger = std::make_unique<CIPCMessenger>();
  // Init takes the handler by reference, hence the null check above. A messenger that fails to
  // initialise is destroyed here, so the caller gets either an initialised one or null.
  if (FAILED(messenger->Init(ownId, *handler))) messenger.reset();
  // Also reached after a failed Init, where the pointer is logged as 0x0.
  dprintfaFunc("exited CIPCFactory::CreateMessenger() - messenger=0x%" PRIxPTR "\n",
               reinterpret_cast<std::uintptr_t>(messenger.get()));
  return messenger;
}

}  // namespace qor
