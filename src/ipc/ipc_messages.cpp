/*
 * Builds and checks the concrete messages that travel in the CIPCMessage envelope. Sending starts
 * at an Init overload, which refuses null required texts, loads the template with the class's
 * context through the base Init, then writes parameters and, for messages with a fixed addressee,
 * the receiver entry. Receiving starts at InitFromPayload, which ends in the Validate override
 * here; that compares the context and asks for each named parameter. The base Init has to run
 * before any setter, because it loads the document that the setters write into. What an Init
 * returns is the outcome of the null checks and the template load; results of the later setters
 * are not passed on.
 */
#include "ipc/ipc_messages.h"

#include <string>

namespace qor {

namespace {

// Writes the template and context, then the one default receiver.
HRESULT InitAddressed(CIPCMessage& message, const wchar_t* receiver, bool ensureRunning) {
  // The qualified name switches off virtual dispatch. CRequestRunningGameIdMessage::Init() and the
  // other parameterless Init overrides call this helper, so a plain message.Init() would come
  // straight back here and recurse without end. The context is still the derived class's, since
  // the base Init asks the virtual GetMessageContext() for it.
  const HRESULT result = message.CIPCMessage::Init();
  if (SUCCEEDED(result)) {
    (void)message.SetReceivers({message_receiver(receiver, ensureRunning, 0)});
  }
  return result;
}

// Writes the template and context, then the one text parameter the message is
// made with; a null text gives `nullResult` and writes nothing.
template <class Message>
HRESULT InitWithText(Message& message, const wchar_t* text, HRESULT nullResult,
                     HRESULT (Message::*set)(const wchar_t*)) {
  // The null test comes before the template load, so a refused call leaves an already filled
  // message as it was.
  if (text == nullptr) return nullResult;
  const HRESULT result = message.CIPCMessage::Init();
  // Message is deduced from both the object and the setter pointer, so the setter must be declared
  // in the message's own class; one inherited from a base gives a different pointer type and does
  // not compile.
  if (SUCCEEDED(result)) (message.*set)(text);
  return result;
}

}  // namespace

// Error -------------------------------------------------------------------------

HRESULT CErrorMessage::Init(const wchar_t* receiverId, IPCERROR code, const wchar_t* data,
                            const wchar_t* data2, const wchar_t* description, bool forceRunning) {
  if (receiverId == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetErrorCode(code);
  // A null data text is written as an empty one, not left out, because Validate asks for Data and
  // Data2 by name.
  SetData(data != nullptr ? data : L"");
  SetData2(data2 != nullptr ? data2 : L"");
  SetForceRunning(forceRunning ? 1 : 0);
  CStringW text;
  // Only a null description falls back to the code's text; an empty string is kept as an empty
  // description.
  if (description != nullptr) {
    text = description;
  } else {
    // The code's own text, or the code in decimal when there is none.
    text.LoadString(static_cast<unsigned int>(code));
  }
  SetDescription(text.GetString());
  // The receiver entry has ensureRunning false whatever forceRunning says; that flag travels
  // solely as the ForceRunning parameter.
  SetReceivers({message_receiver(receiverId, false, 0)});
  return result;
}

HRESULT CErrorMessage::Validate() const {
  return ValidateParams({L"ErrorCode", L"Data", L"Data2", L"Description", L"ForceRunning"});
}

// TransactionTimeout --------------------------------------------------------------

HRESULT CTransactionTimeoutMessage::Init(const transaction_id& id, const wchar_t* requestText,
                                         unsigned int timeoutMs) {
  if (requestText == nullptr) return E_INVALIDARG;
  // The null description makes the base fill in the text for IPCERROR_TRANSACTION_TIMEOUT. This
  // call also loads the template, so the three parameters below must follow it.
  const HRESULT result = CErrorMessage::Init(IPCID_Monitor, IPCERROR_TRANSACTION_TIMEOUT, nullptr,
                                             nullptr, nullptr, false);
  if (FAILED(result)) return result;
  std::wstring idText;
  id.GetString(idText);
  // The identifier of the request that timed out goes in as text: owner "abc" with number 7
  // becomes "abc::7".
  SetTransactionId(idText.c_str());
  SetOrigMessagePayload(requestText);
  SetTimeoutMs(timeoutMs);
  return result;
}

// Replaces the check of CErrorMessage and does not call it, so ErrorCode, Data and the other error
// parameters are not required here.
HRESULT CTransactionTimeoutMessage::Validate() const {
  return ValidateParams({L"TransactionId", L"OrigMessagePayload", L"TimeoutMs"});
}

// LaunchGame ----------------------------------------------------------------------

HRESULT CLaunchGameMessage::Init(const wchar_t* gameId, const wchar_t* bundlePath,
                                 bool silentIfGameRunning, bool isStrategyGuide) {
  if (gameId == nullptr || bundlePath == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetGameId(gameId);
  SetBundlePath(bundlePath);
  SetSilentIfGameRunning(silentIfGameRunning ? 1 : 0);
  SetIsStrategyGuide(isStrategyGuide ? 1 : 0);
  SetReceivers({message_receiver(IPCID_DRM, true, 0)});
  return result;
}

// Takes the older argument list and drops the third argument. Mind the shift when changing a call:
// (id, path, true, false) sets SilentIfGameRunning to 1 and IsStrategyGuide to 0, while (id, path,
// true, false, true) sets them to 0 and 1.
HRESULT CLaunchGameMessage::Init(const wchar_t* gameId, const wchar_t* bundlePath,
                                 bool /*bypassScreens*/, bool silentIfGameRunning,
                                 bool isStrategyGuide) {
  return Init(gameId, bundlePath, silentIfGameRunning, isStrategyGuide);
}

// The two flags are not required, so a launch text without them still passes.
HRESULT CLaunchGameMessage::Validate() const {
  return ValidateParams({L"GameId", L"BundlePath"});
}

HRESULT CShutdownMessage::Validate() const {
  // With an empty list only the context is compared, so the one failure left is E_FAIL for a
  // different context.
  return ValidateParams({});
}

// Requests and responses with one or two texts --------------------------------------

HRESULT CClientConfigItemRequestMessage::Init(const wchar_t* item) {
  if (item == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetItem(item);
  // With ensureRunning true the messenger may start the client when it cannot be reached.
  SetReceivers({message_receiver(IPCID_Client, true, 0)});
  return result;
}

HRESULT CClientConfigItemRequestMessage::Validate() const {
  return ValidateParams({L"Item"});
}

// Unlike the matching request, this writes no receiver entry of its own.
HRESULT CClientConfigItemResponseMessage::Init(const wchar_t* item, const wchar_t* value) {
  if (item == nullptr || value == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetItem(item);
  SetValue(value);
  return result;
}

HRESULT CClientConfigItemResponseMessage::Validate() const {
  return ValidateParams({L"Item", L"Value"});
}

HRESULT CRequestGameStateRequestMessage::Init(const wchar_t* item) {
  if (item == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetItem(item);
  SetReceivers({message_receiver(IPCID_Client, true, 0)});
  return result;
}

HRESULT CRequestGameStateRequestMessage::Validate() const {
  return ValidateParams({L"Item"});
}

HRESULT CRequestGameStateResponseMessage::Init(const wchar_t* item, bool value) {
  if (item == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetItem(item);
  // The answer is stored as 1 or 0, the form in which the signed char reader of GetParam returns
  // it.
  SetValue(value ? 1 : 0);
  return result;
}

HRESULT CRequestGameStateResponseMessage::Validate() const {
  return ValidateParams({L"Item", L"Value"});
}

HRESULT CGetPropertyRequestMessage::Init(const wchar_t* name) {
  return InitWithText(*this, name, E_INVALIDARG, &CGetPropertyRequestMessage::SetName);
}

HRESULT CSetPropertyRequestMessage::Init(const wchar_t* name, const wchar_t* value) {
  // Empty texts pass; only null is refused, so a property can be set to an empty value.
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetName(name);
  SetValue(value);
  return result;
}

HRESULT CSetPropertyRequestMessage::Validate() const {
  return ValidateParams({L"Name", L"Value"});
}

HRESULT CGetPropertyResponseMessage::Init(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr || value == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetName(name);
  SetValue(value);
  return result;
}

HRESULT CGetPropertyResponseMessage::Validate() const {
  return ValidateParams({L"Name", L"Value"});
}

HRESULT CSetPropertyResponseMessage::Init(const wchar_t* name) {
  return InitWithText(*this, name, E_INVALIDARG, &CSetPropertyResponseMessage::SetName);
}

HRESULT CSetPropertyResponseMessage::Validate() const {
  return ValidateParams({L"Name"});
}

// Game notices --------------------------------------------------------------------

HRESULT CLegacyGameEndedMessage::Init(const wchar_t* gameId) {
  // A null id gives E_FAIL here and in the started, stopped and cache record notices, where the
  // property messages give E_INVALIDARG; callers that compare codes depend on the difference.
  return InitWithText(*this, gameId, E_FAIL, &CLegacyGameEndedMessage::SetGameId);
}

HRESULT CLegacyGameEndedMessage::Validate() const {
  return ValidateParams({L"GameId"});
}

HRESULT CGameStartedMessage::Init(const wchar_t* gameId) {
  return InitWithText(*this, gameId, E_FAIL, &CGameStartedMessage::SetGameId);
}

HRESULT CGameStartedMessage::Validate() const {
  return ValidateParams({L"GameId"});
}

HRESULT CGameStoppedMessage::Init(const wchar_t* gameId) {
  return InitWithText(*this, gameId, E_FAIL, &CGameStoppedMessage::SetGameId);
}

HRESULT CGameStoppedMessage::Validate() const {
  return ValidateParams({L"GameId"});
}

HRESULT CRefreshGameCacheRecordMessage::Init(const wchar_t* gameId) {
  return InitWithText(*this, gameId, E_FAIL, &CRefreshGameCacheRecordMessage::SetGameId);
}

HRESULT CRefreshGameCacheRecordMessage::Validate() const {
  return ValidateParams({L"GameId"});
}

HRESULT CRequestRunningGameIdMessage::Init() {
  // The request has no parameters; context and receiver are its whole content.
  return InitAddressed(*this, IPCID_DRM, true);
}

HRESULT CRequestRunningGameIdResponse::Init(const wchar_t* gameId, const wchar_t* guideId) {
  if (gameId == nullptr) return E_FAIL;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetGameId(gameId);
  if (guideId != nullptr) SetGuideId(guideId);
  // This response names its receiver itself, which the configuration and game state responses do
  // not.
  SetReceivers({message_receiver(IPCID_Client, true, 0)});
  return result;
}

HRESULT CRequestRunningGameIdResponse::Validate() const {
  return ValidateParams({L"GameId", L"GuideId"});
}

HRESULT CClientGameUninstalled::Init(const wchar_t* gameId) {
  // Null gives E_INVALIDARG, not the E_FAIL of the other notices that carry a game id.
  return InitWithText(*this, gameId, E_INVALIDARG, &CClientGameUninstalled::SetGameId);
}

HRESULT CClientGameUninstalled::Validate() const {
  return ValidateParams({L"GameId"});
}

HRESULT CInstallationProgress::Validate() const {
  // Only the presence of Progress is tested; whether its text is a number or within a range is
  // left to the reader.
  return ValidateParams({L"Progress", L"GameId"});
}

// Messages to the client ------------------------------------------------------------

HRESULT CSwitchLanguageMessage::Init(const wchar_t* langId, const wchar_t* siteId) {
  // Both texts are tested together up front, so the message never ends up with a language but no
  // site because of a null argument.
  if (langId == nullptr || siteId == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetLangId(langId);
  SetSiteId(siteId);
  SetReceivers({message_receiver(IPCID_Client, true, 0)});
  return result;
}

HRESULT CSwitchLanguageMessage::Validate() const {
  return ValidateParams({L"LangId", L"SiteId"});
}

HRESULT CRunDisplayTestMessage::Init(const wchar_t* testName) {
  if (testName == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  SetTestName(testName);
  SetReceivers({message_receiver(IPCID_Client, true, 0)});
  return result;
}

HRESULT CRunDisplayTestMessage::Validate() const {
  return ValidateParams({L"TestName"});
}

HRESULT CDriveSearchMessage::Init() {
  return InitAddressed(*this, IPCID_DriveSearch, true);
}

HRESULT CPopulateDBMessage::Init() {
  // Passes the same flags as the client messages that have parameters: the client may be started,
  // with a showWindowFlag of 0.
  return InitAddressed(*this, IPCID_Client, true);
}

HRESULT CSendDataToContentMessage::Init(const wchar_t* data) {
  if (data == nullptr) return E_INVALIDARG;
  const HRESULT result = CIPCMessage::Init();
  if (FAILED(result)) return result;
  // The text is stored as given and its form is not examined, neither here nor in Validate, which
  // only needs Data to be readable.
  SetData(data);
  SetReceivers({message_receiver(IPCID_Client, true, 0)});
  return result;
}

HRESULT CSendDataToContentMessage::Validate() const {
  return ValidateParams({L"Data"});
}

}  // namespace qor
