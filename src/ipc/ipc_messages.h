// The message classes: one per context name.
//
// Each class derives from CIPCMessage, adds no data (all state is in the
// envelope) and knows its context, its parameters, the receiver its Init
// addresses and which parameters a received message must carry (Validate).
// Accessors read and write the first parameter of their name; getters return
// result codes and leave the output untouched on failure.
//
// Init writes the template and context, then the given parameters in order,
// then the default receiver; it refuses null arguments before writing
// anything and otherwise returns the result of CIPCMessage::Init(). A class
// without its own Init is initialised with CIPCMessage::Init().
//
// Messages are copyable (deep copies of the envelope), owned by whoever
// created them and destroyed through the virtual destructor.
#pragma once

#include "ipc/ipc_message.h"

namespace qor {

// A pair of accessors for one parameter of text, flag or number.
#define QOR_IPC_TEXT_PARAM(Name)                    \
  virtual HRESULT Get##Name(CStringW& out) const {  \
    return GetParam(L## #Name, out, 1);             \
  }                                                 \
  virtual HRESULT Set##Name(const wchar_t* value) { \
    return SetParam(L## #Name, value);              \
  }
#define QOR_IPC_FLAG_PARAM(Name)                      \
  virtual HRESULT Get##Name(signed char* out) const { \
    return GetParam(L## #Name, out, 1);               \
  }                                                   \
  virtual HRESULT Set##Name(signed char value) {      \
    return SetParam(L## #Name, value);                \
  }
#define QOR_IPC_NUMBER_PARAM(Name)                     \
  virtual HRESULT Get##Name(unsigned int* out) const { \
    return GetParam(L## #Name, out, 1);                \
  }                                                    \
  virtual HRESULT Set##Name(unsigned int value) {      \
    return SetParam(L## #Name, value);                 \
  }

// The context a class answers with.
#define QOR_IPC_CONTEXT(constant)                     \
  const wchar_t* GetMessageContext() const override { \
    return constant;                                  \
  }

class CErrorMessage : public CIPCMessage {
 public:
  // Addressed to receiverId; null data texts are written empty; without a
  // description the code's localized text (the code in decimal when there is
  // none) is used.
  HRESULT Init(const wchar_t* receiverId, IPCERROR code, const wchar_t* data, const wchar_t* data2,
               const wchar_t* description, bool forceRunning);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_Error)
  virtual HRESULT GetErrorCode(IPCERROR* out) const { return GetParam(L"ErrorCode", out, 1); }
  virtual HRESULT SetErrorCode(IPCERROR code) {
    return SetParam(L"ErrorCode", static_cast<unsigned int>(code));
  }
  QOR_IPC_TEXT_PARAM(Data)
  QOR_IPC_TEXT_PARAM(Data2)
  QOR_IPC_TEXT_PARAM(Description)
  QOR_IPC_FLAG_PARAM(ForceRunning)
};

class CSuccessMessage : public CIPCMessage {
 public:
  QOR_IPC_CONTEXT(c_IPC_Success)
};

class CLaunchGameMessage : public CIPCMessage {
 public:
  // Addressed to the game-services peer, which may be started.
  HRESULT Init(const wchar_t* gameId, const wchar_t* bundlePath, bool silentIfGameRunning,
               bool isStrategyGuide);
  // The form the game catalogue calls. The message has no parameter for
  // bypassing screens, so that flag is accepted and not sent.
  HRESULT Init(const wchar_t* gameId, const wchar_t* bundlePath, bool bypassScreens,
               bool silentIfGameRunning, bool isStrategyGuide);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_LaunchGame)
  QOR_IPC_TEXT_PARAM(GameId)
  QOR_IPC_TEXT_PARAM(BundlePath)
  QOR_IPC_FLAG_PARAM(SilentIfGameRunning)
  QOR_IPC_FLAG_PARAM(IsStrategyGuide)
};

class CShutdownMessage : public CIPCMessage {
 public:
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_Shutdown)
};

class CReceiverConnectMessage : public CIPCMessage {
 public:
  QOR_IPC_CONTEXT(c_IPC_ReceiverConnect)
};

class CReceiverDisconnectMessage : public CIPCMessage {
 public:
  QOR_IPC_CONTEXT(c_IPC_ReceiverDisconnect)
};

class CTransactionTimeoutMessage : public CErrorMessage {
 public:
  // An Error 703 for the monitor, with the transaction, the request's whole
  // text and the time-out.
  HRESULT Init(const transaction_id& id, const wchar_t* requestText, unsigned int timeoutMs);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_TransactionTimeout)
  QOR_IPC_TEXT_PARAM(TransactionId)
  QOR_IPC_TEXT_PARAM(OrigMessagePayload)
  QOR_IPC_NUMBER_PARAM(TimeoutMs)
};

class CClientConfigItemRequestMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* item);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_ClientConfigItemRequest)
  QOR_IPC_TEXT_PARAM(Item)
};

class CClientConfigItemResponseMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* item, const wchar_t* value);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_ClientConfigItemResponse)
  QOR_IPC_TEXT_PARAM(Item)
  QOR_IPC_TEXT_PARAM(Value)
};

class CRequestGameStateRequestMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* item);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_RequestGameStateRequest)
  QOR_IPC_TEXT_PARAM(Item)
};

class CRequestGameStateResponseMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* item, bool value);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_RequestGameStateResponse)
  QOR_IPC_TEXT_PARAM(Item)
  QOR_IPC_FLAG_PARAM(Value)
};

class CGetPropertyRequestMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* name);
  QOR_IPC_CONTEXT(c_IPC_GetPropertyRequest)
  QOR_IPC_TEXT_PARAM(Name)
};

class CSetPropertyRequestMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* name, const wchar_t* value);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_SetPropertyRequest)
  QOR_IPC_TEXT_PARAM(Name)
  QOR_IPC_TEXT_PARAM(Value)
};

class CGetPropertyResponseMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* name, const wchar_t* value);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_GetPropertyResponse)
  QOR_IPC_TEXT_PARAM(Name)
  QOR_IPC_TEXT_PARAM(Value)
};

class CSetPropertyResponseMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* name);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_SetPropertyResponse)
  QOR_IPC_TEXT_PARAM(Name)
};

// The three game notices differ only in context; a null id gives E_FAIL.
class CLegacyGameEndedMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* gameId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_LegacyGameEndedMessage)
  QOR_IPC_TEXT_PARAM(GameId)
};

class CGameStartedMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* gameId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_GameStarted)
  QOR_IPC_TEXT_PARAM(GameId)
};

class CGameStoppedMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* gameId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_GameStopped)
  QOR_IPC_TEXT_PARAM(GameId)
};

class CRequestRunningGameIdMessage : public CIPCMessage {
 public:
  HRESULT Init() override;
  QOR_IPC_CONTEXT(c_IPC_CheckRunningGameIdRequest)
};

class CRequestRunningGameIdResponse : public CIPCMessage {
 public:
  // A null guide id leaves GuideId out (the message then fails validation).
  HRESULT Init(const wchar_t* gameId, const wchar_t* guideId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_CheckRunningGameIdResponse)
  QOR_IPC_TEXT_PARAM(GameId)
  QOR_IPC_TEXT_PARAM(GuideId)
};

class CClientGameUninstalled : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* gameId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_ClientGameUninstalled)
  QOR_IPC_TEXT_PARAM(GameId)
  QOR_IPC_TEXT_PARAM(UninstallError)
};

// Parameters of any names, read by name or all at once with GetParams; the
// stub parameters come as numbered pairs c_IPC_GETPARAMS_KEYNAME_NAME and
// c_IPC_GETPARAMS_KEYNAME_VALUE.
class CClientParsedParams : public CIPCMessage {
 public:
  QOR_IPC_CONTEXT(c_IPC_ClientParsedParams)
};

class CInstallationProgress : public CIPCMessage {
 public:
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_InstallationProgress)
  QOR_IPC_TEXT_PARAM(GameId)
  QOR_IPC_NUMBER_PARAM(Progress)
};

class CRefreshGameCacheRecordMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* gameId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_RefreshGameCacheRecord)
  QOR_IPC_TEXT_PARAM(GameId)
};

class CSwitchLanguageMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* langId, const wchar_t* siteId);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_SwitchLanguage)
  QOR_IPC_TEXT_PARAM(LangId)
  QOR_IPC_TEXT_PARAM(SiteId)
};

class CRunDisplayTestMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* testName);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_RunDisplayTest)
  QOR_IPC_TEXT_PARAM(TestName)
};

class CDriveSearchMessage : public CIPCMessage {
 public:
  HRESULT Init() override;
  QOR_IPC_CONTEXT(c_IPC_SearchDrive)
};

class CPopulateDBMessage : public CIPCMessage {
 public:
  HRESULT Init() override;
  QOR_IPC_CONTEXT(c_IPC_PopulateDB)
};

class CSendDataToContentMessage : public CIPCMessage {
 public:
  HRESULT Init(const wchar_t* data);
  HRESULT Validate() const override;
  QOR_IPC_CONTEXT(c_IPC_SendDataToContent)
  QOR_IPC_TEXT_PARAM(Data)
};

#undef QOR_IPC_TEXT_PARAM
#undef QOR_IPC_FLAG_PARAM
#undef QOR_IPC_NUMBER_PARAM
#undef QOR_IPC_CONTEXT

}  // namespace qor
