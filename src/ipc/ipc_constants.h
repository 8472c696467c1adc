// The fixed texts of inter-process messaging: the envelope template, the
// XPath expressions that address its elements, the channel names of the peers,
// the context names of the message kinds and the error codes an Error message
// carries.
//
// These texts are shared with the other processes that speak the protocol and
// with the game-side library, so they must not change.
#pragma once

#include <cstdint>

namespace qor {

// The envelope every message starts from; Init writes the context into it.
inline constexpr const wchar_t* c_MessageXml =
    L"<message><sender></sender><id></id><timestamp></timestamp><context></context>"
    L"<receivers></receivers><params></params><transactionId></transactionId>"
    L"<transactionTimeout>0</transactionTimeout><isResponse>0</isResponse></message>";

// One addressee: channel name, ensureRunning (1 or 0), show-window value.
// The channel name is escaped before it is formatted in (see SetReceivers).
inline constexpr const wchar_t* c_ReceiverXml =
    L"<receiver><id>%s</id><ensureRunning>%d</ensureRunning><showWindowFlag>%d</showWindowFlag>"
    L"</receiver>";
inline constexpr const wchar_t* c_ReceiversWrapXml = L"<receivers>%s</receivers>";

// Every expression starts with "//message/", so an envelope inside an outer
// root element or after an XML declaration is read the same way.
inline constexpr const wchar_t* c_SenderXPath = L"//message/sender";
inline constexpr const wchar_t* c_local_IdXPath = L"//message/id";
inline constexpr const wchar_t* c_TimestampXPath = L"//message/timestamp";
inline constexpr const wchar_t* c_ContextXPath = L"//message/context";
inline constexpr const wchar_t* c_ReceiversXPath = L"//message/receivers";
inline constexpr const wchar_t* c_ReceiversSelectXPath = L"//message/receivers/receiver";
inline constexpr const wchar_t* c_ParamsXPath = L"//message/params";
inline constexpr const wchar_t* c_ParamsSelectXPath = L"//message/params/*";
inline constexpr const wchar_t* c_ParamXPath = L"//message/params/%s";
inline constexpr const wchar_t* c_ParamXPathGet = L"//message/params/%s[%d]";
inline constexpr const wchar_t* c_TransactionIdXPath = L"//message/transactionId";
inline constexpr const wchar_t* c_TransactionTimeoutXPath = L"//message/transactionTimeout";
inline constexpr const wchar_t* c_IsResponseXPath = L"//message/isResponse";

// Inside one receiver entry, loaded on its own.
inline constexpr const wchar_t* c_ReceiverIdXPath = L"//receiver/id";
inline constexpr const wchar_t* c_ReceiverEnsureRunningXPath = L"//receiver/ensureRunning";
inline constexpr const wchar_t* c_ReceiverShowWindowFlagXPath = L"//receiver/showWindowFlag";

// Registered channel names of the peers.
inline constexpr const wchar_t* IPCID_Client = L"QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430";
inline constexpr const wchar_t* IPCID_Launcher =
    L"QOR_Launcher_88ab0b89-81d0-4e94-9aba-a72615c806f9";
inline constexpr const wchar_t* IPCID_DRM = L"QOR_DRM_71f48295-5ff7-4894-b2c3-92f72b83a864";
inline constexpr const wchar_t* IPCID_Monitor = L"QOR_Monitor_f8c5f096-93d6-4f5f-8474-fc53d9c7540c";
inline constexpr const wchar_t* IPCID_QorProcess =
    L"QOR_QorProcess_29b33c97-0f68-49d5-b0ff-42d5c732cd56";
inline constexpr const wchar_t* IPCID_Installer =
    L"QOR_Game_Installer_4e92f742-bf7f-4a3d-92aa-b0f69e31ccce";
inline constexpr const wchar_t* IPCID_DriveSearch =
    L"QOR_Drive_Searcher_e5997c90-4345-11df-9879-0800200c9a66";
inline constexpr const wchar_t* IPCID_Upgrade = L"QOR_Upgrade_E5E4D69E-1500-4fb8-A396-C2B39BE80A8D";

// Context names: the message kind, matched exactly and case-sensitively.
inline constexpr const wchar_t* c_IPC_Unknown = L"Unknown";
inline constexpr const wchar_t* c_IPC_Error = L"Error";
inline constexpr const wchar_t* c_IPC_Success = L"Success";
inline constexpr const wchar_t* c_IPC_LaunchGame = L"LaunchGame";
inline constexpr const wchar_t* c_IPC_Shutdown = L"Shutdown";
inline constexpr const wchar_t* c_IPC_ReceiverConnect = L"ReceiverConnect";
inline constexpr const wchar_t* c_IPC_ReceiverDisconnect = L"ReceiverDisconnect";
inline constexpr const wchar_t* c_IPC_TransactionTimeout = L"TransactionTimeout";
inline constexpr const wchar_t* c_IPC_ClientConfigItemRequest = L"ClientConfigItemRequest";
inline constexpr const wchar_t* c_IPC_ClientConfigItemResponse = L"ClientConfigItemResponse";
inline constexpr const wchar_t* c_IPC_RequestGameStateRequest = L"RequestGameStateRequest";
inline constexpr const wchar_t* c_IPC_RequestGameStateResponse = L"RequestGameStateResponse";
inline constexpr const wchar_t* c_IPC_GetPropertyRequest = L"GetPropertyRequest";
inline constexpr const wchar_t* c_IPC_SetPropertyRequest = L"SetPropertyRequest";
inline constexpr const wchar_t* c_IPC_GetPropertyResponse = L"GetPropertyResponse";
inline constexpr const wchar_t* c_IPC_SetPropertyResponse = L"SetPropertyResponse";
inline constexpr const wchar_t* c_IPC_LegacyGameEndedMessage = L"LegacyGameEndedMessage";
inline constexpr const wchar_t* c_IPC_GameStarted = L"GameStarted";
inline constexpr const wchar_t* c_IPC_GameStopped = L"GameStopped";
inline constexpr const wchar_t* c_IPC_CheckRunningGameIdRequest = L"CheckRunningGameIdRequest";
inline constexpr const wchar_t* c_IPC_CheckRunningGameIdResponse = L"CheckRunningGameIdResponse";
inline constexpr const wchar_t* c_IPC_ClientGameUninstalled = L"ClientGameUninstalled";
inline constexpr const wchar_t* c_IPC_ClientParsedParams = L"ClientParsedParams";
inline constexpr const wchar_t* c_IPC_InstallationProgress = L"InstallationProgress";
inline constexpr const wchar_t* c_IPC_RefreshGameCacheRecord = L"RefreshGameCacheRecord";
inline constexpr const wchar_t* c_IPC_SwitchLanguage = L"SwitchLanguage";
inline constexpr const wchar_t* c_IPC_RunDisplayTest = L"RunDisplayTest";
inline constexpr const wchar_t* c_IPC_SearchDrive = L"SearchDrive";
inline constexpr const wchar_t* c_IPC_PopulateDB = L"PopulateDB";
inline constexpr const wchar_t* c_IPC_SendDataToContent = L"SendDataToContent";

// The numbered parameter pairs of a ClientParsedParams message, and the value
// that marks a disc game with a demo.
inline constexpr const wchar_t* c_IPC_GETPARAMS_KEYNAME_NAME = L"Name";
inline constexpr const wchar_t* c_IPC_GETPARAMS_KEYNAME_VALUE = L"Value";
inline constexpr const wchar_t* c_IPC_DEMOGAME_HASDEMO = L"HASDEMO";

// The code an Error message carries in its ErrorCode parameter (decimal).
enum IPCERROR : std::int32_t {
  IPCERROR_UNDELIVERED = 700,              // Data: the channels, each followed by ","
  IPCERROR_TRANSACTION_TIMEOUT = 703,      // a request's transaction timed out
  IPCERROR_CONFIG_ITEM_UNAVAILABLE = 720,  // a configuration request had no answer
  IPCERROR_GAME_STATE_UNAVAILABLE = 725,   // a game-state request had no answer
  IPCERROR_GAME_ALREADY_RUNNING = 809,     // a game launch refused: a game runs
  IPCERROR_GUIDE_ALREADY_RUNNING = 813,    // a guide launch refused: a guide runs
  IPCERROR_GAME_LAUNCH_FAILED = 814,       // a game could not be launched
};

}  // namespace qor
