/*
 * Takes the messages that other processes send to the client and turns them into calls on the
 * catalogue, the update manager and the page's controller. LinkMessageHandler wires the parts
 * together and must come first; Handle then picks the branch by the message's type. Stub
 * parameters become one page message and possibly an installation or a download, and an uninstall
 * result becomes a catalogue change or an error overlay. Game updates run in two halves:
 * InstallGameUpdates sends the application's update check, and the callback goes on when the
 * result arrives.
 */
#include "ui/message_handler.h"

#include <cwchar>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <vector>

#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "config/config.h"
#include "core/log.h"
#include "ipc/ipc_constants.h"
#include "ipc/ipc_messages.h"
#include "net/web_service_request.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {

inline constexpr char kStubAction[] = "stub";
inline constexpr char kDataJSONKey[] = "data";

namespace {

constexpr char kInfoEvent[] = "INFO_MESSAGE";
constexpr char kErrorEvent[] = "ERROR_MESSAGE";

// Error codes shown by the page.
constexpr int kErrorLimitedAccount = 908;
constexpr int kErrorUninstallerPath = 334;
constexpr int kErrorUninstallBusy = 346;
constexpr int kErrorUninstallPermission = 345;
constexpr int kErrorUpdateWhileRunning = 910;
constexpr int kErrorUpdateCheckNetwork = 299;
constexpr int kErrorUpdateCheckOther = 2;
constexpr int kErrorUpdateCheckNotSetUp = 1;

// The uninstaller's codes.
constexpr long kUninstallerBadPath = 1100;
constexpr long kUninstallerBusy = 1101;
constexpr long kUninstallerPermission = 1103;

constexpr int kDisableUIForUpdates = 3;

// The page members of the stub codes.
const std::map<std::int32_t, const char*>& StubMembers() {
  // The keys are what HandleParsedParams makes of a parameter's name, its first letter in lower
  // case. The demo parameter needs a code of its own, because its first letter is already taken by
  // downloadID.
  static const std::map<std::int32_t, const char*> members = {
      {L'c', "cdsrc"},           {L'd', "downloadID"},
      {L'e', "email"},           {L'g', "gameID"},
      {L'i', "gameIconPath"},    {L'l', "langID"},
      {L'n', "gameName"},        {L'p', "purchaseID"},
      {L's', "siteID"},          {L't', "streamingGameID"},
      {L'u', "gameInstallPath"}, {L'x', "extData"},
      {L'z', "gameStubPath"},    {kDemoGameParamCode, "trialType"},
  };
  return members;
}

std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// E-mail addresses replaced by "***", as the request traces show them.
CStringW WithoutAddresses(const CStringW& text) {
  return CWebServiceRequest().Masked(text);
}

void LogMessageXML(const CIPCMessage& message) {
  CStringW xml;
  message.GetXML(xml);
  LogQorErrorString(L"%s", WithoutAddresses(xml).GetString());
}

IClientMessageServices* Client() {
  return GetClientMessageServices();
}

IClientUpdateManager* Updates() {
  IClientMessageServices* client = Client();
  // Null without a client or without its update manager, so callers test one pointer for both.
  return client != nullptr ? client->GetUpdateManager() : nullptr;
}

// The uninstaller's code: the decimal value of its text, 0 when it does not
// read as a number.
long UninstallerCode(const CStringW& text) {
  const wchar_t* start = text.GetString();
  wchar_t* end = nullptr;
  const long code = std::wcstol(start, &end, 10);
  // An unmoved `end` means that no digits were read. Text after the number is ignored: "1101 busy"
  // gives 1101.
  return end == start ? 0 : code;
}

// The request decided from the stub parameters' values.
struct StubValues {
  std::map<std::int32_t, CStringW> byCode;
  const CStringW& operator[](std::int32_t code) const {
    // A missing code gives a reference to this shared empty string, so the caller's reference
    // stays valid and the map gains no entry.
    static const CStringW empty;
    const auto found = byCode.find(code);
    return found != byCode.end() ? found->second : empty;
  }
  // Default for the site and language codes: missing and empty both read as "1".
  CStringW OrOne(std::int32_t code) const {
    const CStringW& value = (*this)[code];
    return value.IsEmpty() ? CStringW(L"1") : value;
  }
};

}  // namespace

bool IsPlainAbsoluteFilePath(const CStringW& path) {
  const std::wstring_view text = path.View();
  // A NUL inside the text is refused because a C string would end there, and the path checked
  // would differ from the path used.
  if (text.empty() || text.front() != L'/' || text.find(L'\0') != std::wstring_view::npos) {
    return false;
  }
  // Walks the parts between slashes. In "/a/../b" the first part is "a" at 1 and the second is
  // ".." at 3, which ends the check with false. Empty parts, as in "/a//b", pass.
  for (std::size_t start = 1; start <= text.size();) {
    const std::size_t end = std::min(text.find(L'/', start), text.size());
    const std::wstring_view part = text.substr(start, end - start);
    if (part == L"." || part == L"..") return false;
    start = end + 1;
  }
  std::error_code error;
  // Asks about the last name itself and does not follow it, so a symbolic link to a file is not a
  // regular file here. Directories and missing files give false too.
  const auto status = std::filesystem::symlink_status(Utf8(path), error);
  return !error && std::filesystem::is_regular_file(status);
}

MessageHandler::MessageHandler() = default;

// Leaves no pointer to this handler in the client or the controller. A controller that is still
// linked must therefore be alive at this point.
MessageHandler::~MessageHandler() {
  if (IClientMessageServices* client = Client()) {
    IClientMessageHandler* current = client->SetMessageHandler(nullptr);
    // The registration can be read only by replacing it, so a different handler found there is put
    // back.
    if (current != this) client->SetMessageHandler(current);
  }
  if (m_controller != nullptr) m_controller->set_message_handler(nullptr);
}

// The client learns of the handler last, so that the first message finds the controller and the
// catalogue already set. Linking again with other pointers simply replaces them.
void LinkMessageHandler(MessageHandler& handler, DefaultController* controller, CGameDB* gameDB) {
  handler.set_controller(controller);
  handler.set_game_db(gameDB);
  // Without a catalogue there is no disc installer, and HandleParsedParams then fails a disc
  // installation instead of starting it.
  handler.set_disc_installer(gameDB != nullptr ? handler.GetGameDBDiscInstaller() : nullptr);
  if (controller != nullptr) controller->set_message_handler(handler.GetParsedParamsHandler());
  if (IClientMessageServices* client = Client()) client->SetMessageHandler(&handler);
}

HRESULT MessageHandler::GameDBDiscLink::ProcessCDGame(const CStringW& wrapId, const CStringW& name,
                                                      const CStringW& siteId,
                                                      const CStringW& langId,
                                                      const CStringW& installerLocation,
                                                      const CStringW& cdSrc,
                                                      const CStringW& iconPath, bool hasDemo) {
  // Read through the owner at call time, so the link follows the catalogue set last.
  if (m_owner->m_gameDB == nullptr) return E_FAIL;
  return m_owner->m_gameDB->ProcessCDGame(wrapId, name, siteId, langId, installerLocation, cdSrc,
                                          iconPath, hasDemo);
}

// Tries the known types one after another, and the first that fits decides the result. False means
// a null or unknown message, a missing receiver or a failed call; messages that need the catalogue
// give false while none is linked.
bool MessageHandler::Handle(CIPCMessage* message) {
  if (message == nullptr) return false;
  if (auto* params = dynamic_cast<CClientParsedParams*>(message)) {
    return HandleParsedParams(params);
  }
  if (auto* progress = dynamic_cast<CInstallationProgress*>(message)) {
    return m_gameDB != nullptr && SUCCEEDED(m_gameDB->HandleInstallationProgress(progress));
  }
  if (auto* request = dynamic_cast<CRequestGameStateRequestMessage*>(message)) {
    return m_gameDB != nullptr && SUCCEEDED(m_gameDB->HandleRequestGameStateRequest(request));
  }
  if (auto* uninstalled = dynamic_cast<CClientGameUninstalled*>(message)) {
    return HandleUninstallGame(uninstalled);
  }
  if (auto* configRequest = dynamic_cast<CClientConfigItemRequestMessage*>(message)) {
    CConfig* config = CConfig::GetInstance();
    return config != nullptr && SUCCEEDED(config->HandleClientConfigItemRequest(configRequest));
  }
  if (auto* running = dynamic_cast<CRequestRunningGameIdResponse*>(message)) {
    InstallGameUpdates(running);
    return true;
  }
  if (auto* ended = dynamic_cast<CLegacyGameEndedMessage*>(message)) {
    return m_gameDB != nullptr && SUCCEEDED(m_gameDB->HandleLegacyGameEndedMessage(ended));
  }
  if (auto* shutdown = dynamic_cast<CShutdownMessage*>(message)) {
    IClientMessageServices* client = Client();
    return client != nullptr && SUCCEEDED(client->HandleShutdownMessage(shutdown));
  }
  if (auto* populate = dynamic_cast<CPopulateDBMessage*>(message)) {
    return m_gameDB != nullptr && SUCCEEDED(m_gameDB->HandlePopulateDB(populate));
  }
  if (auto* content = dynamic_cast<CSendDataToContentMessage*>(message)) {
    // The data goes to the page as UTF-8: it is not made wide on the way.
    std::string data;
    (void)content->GetParamUtf8(L"Data", data, 1);
    RelayContent(std::move(data));
    return true;
  }
  if (auto* error = dynamic_cast<CErrorMessage*>(message)) {
    return HandleError(error);
  }
  CStringW xml;
  message->GetXML(xml);
  LogQorErrorString(L"Unknown message: %s", WithoutAddresses(xml).GetString());
  return false;
}

void MessageHandler::ShowWizardCancelOverlay() {
  if (m_controller != nullptr) m_controller->ShowWizardCancelOverlay();
}

void MessageHandler::InitiateUIShutdown() {
  if (m_controller != nullptr) m_controller->InitiateUIShutdown();
}

void MessageHandler::RelayContent(std::string data) {
  if (m_controller == nullptr) return;
  // One string for the page; it is not parsed here.
  nlohmann::json params = {{kDataJSONKey, std::move(data)}};
  m_controller->HandleJSONAction(kContentAction, params);
}

// Works in three passes: read the numbered pairs, build the page's message from them, then choose
// between a disc installation, a download and a logged complaint. The page is told before that
// choice, so it hears of parameters that lead to nothing too.
bool MessageHandler::HandleParsedParams(CClientParsedParams* message) {
  LogInfoEvent(kInfoEvent, {CStringW(L"Stub message received.")});
  if (message == nullptr) {
    dprintfwFunc(L"HandleParsedParams message null\n");
    LogQorErrorString(L"CClient::HandleParsedParams - message is null");
    return false;
  }
  if (!CPreferences::GetInstance()->GetPastFirstRun()) {
    // Kept by the controller until the page's start-up ends.
    if (m_controller != nullptr) m_controller->SetPendingParsedParamsMessage(message);
    // Counts as handled although nothing was started yet.
    return true;
  }
  IClientMessageServices* client = Client();
  // Comes before the account check, so the window is asked for even when the request is then
  // refused with an overlay.
  if (client != nullptr) client->RestoreWindow();
  if (client != nullptr && client->IsLimitedAccessAccount()) {
    LogQorErrorString(L"CClient::HandleParsedParams - is limited access account");
    if (m_controller != nullptr) {
      m_controller->SetGlobalErrorCode(kErrorLimitedAccount);
      m_controller->ShowErrorOverlay(std::string());
    }
    return false;
  }

  std::vector<InstallerNameParam> pairs;
  std::vector<CStringW> listed;
  for (int index = 1;; ++index) {
    CStringW name;
    // Pairs are numbered from 1, and the first name that cannot be read ends the list. A value
    // that cannot be read does not end it.
    if (FAILED(message->GetParam(c_IPC_GETPARAMS_KEYNAME_NAME, name, index))) break;
    CStringW value;
    message->GetParam(c_IPC_GETPARAMS_KEYNAME_VALUE, value, index);
    CStringW lower(name);
    lower.MakeLower();
    if (lower.IsEmpty()) {
      // Its code would be a NUL character, a page member named by nothing.
      LogErrorEvent(kErrorEvent, {CStringW(L"Stub param without a name skipped")});
      continue;
    }
    // The first letter decides: "GameID" becomes "gameid" and then g. "demogame" is tested as a
    // whole word, or it would be taken for the download ID.
    const std::int32_t code =
        lower == L"demogame" ? kDemoGameParamCode : static_cast<std::int32_t>(lower.GetAt(0));
    pairs.push_back({code, value});
    CStringW entry;
    // An e-mail value is hidden completely; other values lose just the addresses found inside
    // them.
    entry.Format(L"%s=%s", lower.GetString(),
                 code == L'e' ? L"***" : WithoutAddresses(value).GetString());
    listed.push_back(entry);
  }
  LogInfoEvent(kInfoEvent, listed);

  StubValues values;
  nlohmann::json params = nlohmann::json::object();
  for (InstallerNameParam& pair : pairs) {
    // Changed in the pair itself, so the page and the catalogue get the same upper-case ID.
    if (pair.code == L'g') pair.value.MakeUpper();
    const auto member = StubMembers().find(pair.code);
    std::string name;
    if (member != StubMembers().end()) {
      name = member->second;
    } else {
      CStringW text;
      text.Format(L"Unknown stub param: %c", static_cast<wchar_t>(pair.code));
      LogErrorEvent(kErrorEvent, {text});
      // An unknown code still reaches the page, under its own character as the member name.
      name = Utf8(CStringW(std::wstring(1, static_cast<wchar_t>(pair.code)).c_str()));
    }
    // The later of two pairs with the same code wins, here and in `values`: g=a1 followed by
    // gid=b2 leaves the game ID "B2".
    params[name] = Utf8(pair.value);
    values.byCode[pair.code] = pair.value;
  }
  if (m_controller != nullptr) {
    m_controller->NativeToJavaScript({{kActionJSONKey, kStubAction}, {kParamsJSONKey, params}});
  }

  // These references stay valid because `values` is not changed from here on.
  const CStringW& installPath = values[L'u'];
  const CStringW& stubPath = values[L'z'];
  // Both name files that the catalogue runs or moves: only plain files.
  const bool pathsUsable = (installPath.IsEmpty() || IsPlainAbsoluteFilePath(installPath)) &&
                           (stubPath.IsEmpty() || IsPlainAbsoluteFilePath(stubPath));
  const CStringW& gameId = values[L'g'];
  // An install path means a disc installation and goes before the download, even when the message
  // would fit both.
  if (pathsUsable && !installPath.IsEmpty()) {
    const bool hasDemo = values[kDemoGameParamCode] == c_IPC_DEMOGAME_HASDEMO;
    CStringW cdSource = values[L'c'];
    // The extra data stands in as the disc source only when no source was given.
    if (cdSource.IsEmpty() && !values[L'x'].IsEmpty()) cdSource = values[L'x'];
    if (m_discInstaller == nullptr) {
      LogQorErrorString(L"MessageHandler::HandleParsedParams - no disc installation");
      return false;
    }
    const HRESULT hr =
        m_discInstaller->ProcessCDGame(gameId, values[L'n'], values.OrOne(L's'), values.OrOne(L'l'),
                                       installPath, cdSource, values[L'i'], hasDemo);
    return SUCCEEDED(hr);
  }
  // A download needs a game ID and no streaming ID; a message with both is logged as bad.
  if (pathsUsable && !gameId.IsEmpty() && values[L't'].IsEmpty()) {
    if (m_gameDB != nullptr) {
      m_gameDB->ProcessDownloadGame(gameId, values.OrOne(L's'), values.OrOne(L'l'), values[L'x'],
                                    values[L'd'], false,
                                    stubPath.IsEmpty() ? nullptr : stubPath.GetString());
    }
    return true;
  }
  LogErrorEvent(kErrorEvent, {CStringW(L"Bad stub IPC message")});
  LogMessageXML(*message);
  // A bad message is still reported as handled, as it was logged here.
  return true;
}

// Maps the uninstaller's result to an error overlay, to the removal of the catalogue entry, or to
// both. Only a null message gives false; a missing ID or an unknown game counts as done.
bool MessageHandler::HandleUninstallGame(CClientGameUninstalled* message) {
  if (message == nullptr) return false;
  CStringW gameId;
  if (FAILED(message->GetGameId(gameId))) {
    LogQorErrorString(L"MessageHandler::HandleClientGameUninstalled game id not in message");
    return true;
  }
  long code = 0;
  CStringW errorText;
  // A message without an error text keeps code 0 and is judged by whether the game's program is
  // still there.
  if (SUCCEEDED(message->GetUninstallError(errorText))) code = UninstallerCode(errorText);
  if (code != 0) {
    LogQorErrorString(L"CGameDB::HandleClientGameUninstalled error code %d returned by uninstaller",
                      static_cast<int>(code));
  }
  CGameEntry* game = m_gameDB != nullptr ? m_gameDB->FindGame(gameId) : nullptr;
  if (game == nullptr) return true;
  // The record may go below: everything after that uses this copy.
  const CStringW wrapId = game->GetWrapId();
  const std::string wrapping = Utf8(wrapId);
  // Reads the state from the entry, so it must not be called once RemoveDBEntry has run.
  const auto showGameError = [&](int error) {
    if (m_controller == nullptr) return;
    m_controller->SetGameErrorCode(wrapping, error, game->GetState());
    m_controller->ShowErrorOverlay(wrapping);
  };
  // Code 1100 shows error 334 and drops the entry; 1101 and 1103 show 346 and 345 and keep it.
  // Other codes, 0 included, depend on the program file: still there means the uninstall did not
  // work and the entry stays, gone means the entry is removed.
  bool remove = false;
  if (code == kUninstallerBadPath) {
    LogQorErrorString(
        L"MessageHandler::OnClientGameUninstalled uninstaller path to game was incorrect %s",
        wrapId.GetString());
    showGameError(kErrorUninstallerPath);
    remove = true;
  } else if (code == kUninstallerBusy) {
    LogQorErrorString(L"MessageHandler::OnClientGameUninstalled game was busy %s",
                      wrapId.GetString());
    showGameError(kErrorUninstallBusy);
  } else if (code == kUninstallerPermission) {
    LogQorErrorString(L"MessageHandler::OnClientGameUninstalled Vista UAC permission needed %s",
                      wrapId.GetString());
    showGameError(kErrorUninstallPermission);
  } else if (game->HasValidExePath()) {
    LogQorErrorString(L"CGameDB::OnClientGameUninstalled uninstall did not remove game %s",
                      wrapId.GetString());
    if (CGameDB::IsSpecialToolInstallation(wrapId)) {
      if (m_controller != nullptr) m_controller->CloseOverlay();
    } else {
      showGameError(kErrorUninstallerPath);
    }
  } else {
    if (m_controller != nullptr) m_controller->CloseOverlay();
    remove = true;
  }
  if (remove) {
    // m_gameDB cannot be null here, because `game` was found through it. The pointer is cleared
    // next so that the removed entry is not used again.
    m_gameDB->RemoveDBEntry(game, true);
    game = nullptr;
    // The update manager and the page are told after the removal, and the coupon question is asked
    // then too, so its answer reflects the catalogue without this game.
    if (IClientUpdateManager* updates = Updates()) updates->OnGameUninstalled(wrapId);
    if (m_controller != nullptr) {
      m_controller->NativeToJavaScript({{kActionJSONKey, kRemoveGameAction},
                                        {kParamsJSONKey, {{kWrappingIDJSONKey, wrapping}}}});
      m_controller->SetIsFTCUserData(!m_gameDB->DoNotShowFirstTimeCoupon());
    }
  }
  if (IClientMessageServices* client = Client()) client->BringWindowToFront();
  return true;
}

// Sets the code before the overlay is opened. The empty ID marks an error of the application,
// where game errors pass the game's wrapping ID.
void MessageHandler::ShowGlobalError(int code) {
  if (m_controller == nullptr) return;
  m_controller->SetGlobalErrorCode(code);
  m_controller->ShowErrorOverlay(std::string());
}

void MessageHandler::UndoAcceptedUpdates() {
  if (IClientUpdateManager* updates = Updates()) updates->UndoOnUpdatesAccepted();
}

// First half of installing accepted updates, run when the answer about the running game arrives.
// When the game is running or the check cannot be sent, the accepted selection is undone and an
// error is shown.
void MessageHandler::InstallGameUpdates(CRequestRunningGameIdResponse* response) {
  if (response == nullptr) {
    LogQorErrorString(L"MessageHandler::Handle NULL message");
    UndoAcceptedUpdates();
    return;
  }
  CStringW gameId;
  CStringW guideId;
  response->GetGameId(gameId);
  response->GetGuideId(guideId);
  IClientUpdateManager* updates = Updates();
  if (updates == nullptr) {
    LogQorErrorString(L"MessageHandler::InstallGameUpdates - no update manager");
    return;
  }
  if (updates->IsRunningGameSelected(gameId, guideId)) {
    updates->UndoOnUpdatesAccepted();
    if (m_controller != nullptr) {
      m_controller->SetGameErrorCode(Utf8(gameId), kErrorUpdateWhileRunning,
                                     static_cast<GameState>(-1));
      m_controller->ShowErrorOverlay(Utf8(gameId));
    }
    return;
  }
  // The order matters: the list is written first, so that the reload reads back the current
  // selection and not an older one.
  updates->SaveUpdateList();
  updates->ReloadUpdateListFromPersist();
  IClientMessageServices* client = Client();
  if (client != nullptr) client->DisableUI(kDisableUIForUpdates);
  IClientAutoUpdate* autoUpdate = client != nullptr ? client->GetAutoUpdate() : nullptr;
  if (autoUpdate == nullptr) {
    LogQorErrorString(L"MessageHandler::InstallGameUpdates - no application update check");
    UndoAcceptedUpdates();
    ShowGlobalError(kErrorUpdateCheckOther);
    return;
  }
  // The return value covers failures known at once. The callback object is a member, so this
  // handler has to live until the result has come in.
  switch (autoUpdate->CheckForUpdate(&m_updateCheckCallback, false)) {
    case eAutoUpdateNoNetwork:
    case eAutoUpdateCheckFailed:
      UndoAcceptedUpdates();
      ShowGlobalError(kErrorUpdateCheckNetwork);
      return;
    case eAutoUpdateInvalidVersion:
      UndoAcceptedUpdates();
      ShowGlobalError(kErrorUpdateCheckOther);
      return;
    case eAutoUpdateNotSetUp:
      UndoAcceptedUpdates();
      ShowGlobalError(kErrorUpdateCheckNotSetUp);
      return;
    default:
      // The check was sent: its result comes to the callback.
      return;
  }
}

// Second half of InstallGameUpdates. Accepted game updates are downloaded only when the
// application itself is current; the failure results undo the selection and show the same codes as
// a check that could not be sent.
void MessageHandler::QuaxelUpdateCheckCallback::OnCheckUpdateResults(eAutoUpdateResult result,
                                                                     bool /*userRequested*/) {
  MessageHandler& owner = *m_owner;
  IClientMessageServices* client = Client();
  switch (result) {
    case eAutoUpdateNoNewerVersion:
      if (IClientUpdateManager* updates = Updates()) updates->DownloadAcceptedUpdates();
      return;
    case eAutoUpdateNewerVersion:
      // The application is updated first; the game updates wait.
      if (client != nullptr && client->GetAutoUpdate() != nullptr) {
        client->GetAutoUpdate()->DownloadUpdate(CStringW(), false);
      }
      return;
    case eAutoUpdateNoNetwork:
    case eAutoUpdateCheckFailed:
      owner.UndoAcceptedUpdates();
      owner.ShowGlobalError(kErrorUpdateCheckNetwork);
      return;
    case eAutoUpdateNotSetUp:
      // A failed check leaves nothing selected, or the next start would
      // download the updates without asking which game runs.
      owner.UndoAcceptedUpdates();
      owner.ShowGlobalError(kErrorUpdateCheckNotSetUp);
      return;
    default:
      // Results not named above, an invalid version among them, show error 2, as
      // InstallGameUpdates does for that case.
      owner.UndoAcceptedUpdates();
      owner.ShowGlobalError(kErrorUpdateCheckOther);
      return;
  }
}

// Shows the sender's error code to the user unchanged. It returns true on each path, so an
// unreadable message is logged and counts as handled.
bool MessageHandler::HandleError(CErrorMessage* message) {
  if (message == nullptr) {
    LogQorErrorString(L"MessageHandler::HandleError() CErrorMessage* was NULL");
    return true;
  }
  IPCERROR code{};
  HRESULT hr = message->GetErrorCode(&code);
  if (FAILED(hr)) {
    LogQorErrorString(L"MessageHandler::HandleError() GetErrorCode() failed hr=%d",
                      static_cast<int>(hr));
    return true;
  }
  transaction_id transaction;
  hr = message->GetTransactionId(&transaction);
  // Without a readable transaction ID the error is logged but not shown, even though its code is
  // already known.
  if (FAILED(hr)) {
    LogQorErrorString(L"MessageHandler::HandleError() GetTransactionId() failed hr=%d",
                      static_cast<int>(hr));
    return true;
  }
  std::wstring text;
  transaction.GetString(text);
  LogQorErrorString(L"MessageHandler::HandleError() cannot find game for transaction ID %s",
                    text.c_str());
  ShowGlobalError(static_cast<int>(code));
  return true;
}

}  // namespace qor
