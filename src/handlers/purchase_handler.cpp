/*
 * Asks the web service which games belong to a purchase and turns the answer into game records and
 * manifest downloads. Execute checks the params, builds the request and gives it to a call object
 * that carries the purchase, site and language until the reply arrives. OnWebServiceComplete then
 * runs the stages in a fixed order: ReadReply fills the game list and the ext data,
 * CheckPurchasedGames may refuse the whole purchase, ClearPurchasedGames removes stale records,
 * and ProcessPurchaseGameList updates or creates records and starts them. Checking must come
 * before clearing, since clearing cancels downloads and deletes entries.
 */
#include "handlers/purchase_handler.h"

#include <cctype>
#include <climits>
#include <utility>

#include "app/display_manager.h"
#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "config/config.h"
#include "core/log.h"
#include "events/event_log_manager.h"
#include "net/web_service_manager.h"
#include "storage/account.h"
#include "ui/default_controller.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

using json = nlohmann::json;

// The page messages' state argument that leaves the row's state out.
constexpr GameState kNoState = static_cast<GameState>(-1);
// A stored state that counts as installing, beside the named ones.
constexpr GameState kStateInstallWaiting = static_cast<GameState>(11);

// The action the page replays after a new login (the page vocabulary's
// "purchase"; its header and the display manager's share names).
constexpr char kReplayedAction[] = "purchase";

// Codes for failures found on this side; a fault from the service is shown under its own code
// instead.
constexpr int kErrorGameRunning = 773;
constexpr int kErrorGameNotAvailable = 322;
constexpr int kErrorGameInstalling = 774;
constexpr int kErrorSetupFailed = 1;
constexpr int kErrorNoGames = 206;
constexpr int kErrorElementUnreadable = 200;
constexpr int kErrorNotQueued = 299;
constexpr int kErrorNoResponseText = 599;

// Both paths find a struct member by the text of its name, then step up to the member to reach the
// value beside it. A member with the name gameWID and the string value "X" yields "X".
constexpr wchar_t kGameWIDPath[] =
    L"//value/struct/member/name[text() = \"gameWID\"]/parent::*/value/string";
constexpr wchar_t kExtDataPath[] =
    L"//value/struct/member/name[text() = \"extData\"]/parent::*/value/string";

template <FormatArgument... Args>
void LogError(const wchar_t* format, Args... args) {
  CStringW text;
  text.Format(format, args...);
  LogErrorEvent(kErrorEventGeneric, {text});
}

std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

CStringW Wide(const std::string& text) {
  return CStringW(text.c_str());
}

// The login faults: the user signs in again and the page replays the action.
bool IsLoginFault(int code) {
  return code == 203 || code == 250 || code == 251;
}

void ShowPurchaseError(int code) {
  CDisplayManager::GetInstance()->ShowPurchaseError(code, true);
}

}  // namespace

// Reads leading white space, one optional sign and then digits, and stops at the first other
// character. " 42abc" gives 42; "abc" and "+-5" give 0, as does a number outside the range of int.
std::uint32_t PurchaseIdFromText(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    // One more than INT_MAX is let through because "-2147483648" needs it; the range test after
    // the loop refuses the same digits without the minus. Stopping here also keeps long digit
    // strings from overflowing value.
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return 0;
  // Going through int makes negative ids wrap: "-1" becomes 4294967295.
  return static_cast<std::uint32_t>(static_cast<int>(value));
}

// --- the action ------------------------------------------------------------------

bool PurchaseHandler::Execute(json& params) {
  const auto text = [&params](const char* name) -> const json* {
    const auto found = params.find(name);
    return found != params.end() && found->is_string() ? &*found : nullptr;
  };
  const json* purchaseId = text("purchaseID");
  const json* siteId = text("siteID");
  const json* langId = text("langID");
  // All three must be texts; a purchaseID sent as a JSON number is ignored like a missing one.
  // This comes before the window is raised or an overlay shown.
  if (purchaseId == nullptr || siteId == nullptr || langId == nullptr) return true;

  // Finished calls are freed here, on the next purchase. A call that freed itself from its own
  // completion would destroy the object whose method is still running.
  m_calls.remove_if([](const auto& call) { return call->done(); });
  if (ICatalogueClientServices* client = GetCatalogueClientServices()) client->BringWindowToFront();

  auto call = std::make_unique<PurchaseWebServiceCallback>(this);
  call->set_purchase_id(purchaseId->get<std::string>());
  call->set_site_id(siteId->get<std::string>());
  call->set_lang_id(langId->get<std::string>());
  // Needed for a login fault, when ReadReply gives the page these params to replay.
  call->set_original_params(params);

  auto request = std::make_unique<CWebServiceRequest>();
  request->ClearParameters();
  const HRESULT setup = CConfig::GetInstance()->InitWebserviceRequest(
      L"Webservices/DRM1Activation", L"actv.getGameList", *request,
      Wide(siteId->get<std::string>()).GetString());
  DefaultController* page = GetController();
  if (page != nullptr) page->ShowPurchasingOverlay();
  // The call has been neither queued nor stored at this point, so it and the request are freed on
  // return.
  if (FAILED(setup)) {
    LogError(L"PurchaseHandler::Execute() init web req failed %s %ld",
             purchaseId->get<std::string>().c_str(), static_cast<long>(setup));
    if (page != nullptr) {
      page->SetGlobalErrorCode(kErrorSetupFailed);
      page->ShowErrorOverlay(std::string());
    }
    return true;
  }

  // The builders escape what they insert, so the e-mail goes in as it is.
  request->AddUnnamedStringParameter(CAccount::GetInstance()->GetEmailUnescaped());
  // These parameters carry no names, so their order is part of the request: e-mail, purchase id,
  // site id, then "2".
  request->AddUnnamedStringParameter(Wide(purchaseId->get<std::string>()));
  request->AddUnnamedStringParameter(Wide(siteId->get<std::string>()));
  request->AddUnnamedStringParameter(L"2");
  const HRESULT queued = call->Queue(std::move(request));
  // The web service manager was given a raw pointer to the call, so the list must keep it alive
  // until it is done. Moving the unique_ptr leaves the object where it is. A call that failed to
  // queue is stored too, but is already marked done and goes at the next purchase.
  m_calls.push_back(std::move(call));
  // Closed whether or not queuing worked, and before the purchase error below is shown.
  if (page != nullptr) page->CloseOverlay();
  if (FAILED(queued)) {
    LogError(L"PurchaseHandler::Execute() run web service failed %s %ld",
             purchaseId->get<std::string>().c_str(), static_cast<long>(queued));
    ShowPurchaseError(kErrorNotQueued);
  }
  return true;
}

// --- one call --------------------------------------------------------------------

HRESULT PurchaseHandler::PurchaseWebServiceCallback::Queue(
    std::unique_ptr<CWebServiceRequest> request) {
  // Ownership leaves with release(), so the raw pointer is noted first; ReadReply later reads the
  // reply from this same request object.
  m_request = request.get();
  const HRESULT result =
      CWebServiceManager::GetInstance()->RunWebService(&m_callId, request.release(), this, true);
  if (FAILED(result)) {
    // After a failure the request is not touched again, and m_done makes OnWebServiceComplete
    // refuse the call.
    m_request = nullptr;
    m_done = true;
  }
  return result;
}

int PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceBegin(int id) {
  // The id also arrives through the out parameter of RunWebService; taking it here too lets the
  // completion test work whichever comes first.
  m_callId = id;
  return 0;
}

int PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceComplete(int id, int /*result*/) {
  // Refuses a foreign id and a second completion. m_done is set before the stages run, so they run
  // at most once for each call, even if one of them fails.
  if (id != m_callId || m_done) return E_FAIL;
  m_done = true;
  HRESULT result = ReadReply();
  if (FAILED(result)) return result;
  // Nothing changes before every purchased game has been checked.
  result = CheckPurchasedGames();
  if (FAILED(result)) return result;
  ClearPurchasedGames();
  // The result is not passed on: an unreadable element has shown its own error by then, and the
  // completion itself still counts as handled.
  ProcessPurchaseGameList();
  return 0;
}

HRESULT PurchaseHandler::PurchaseWebServiceCallback::ReadReply() {
  DefaultController* page = m_handler->controller();
  const CWebServiceRequest& reply = *m_request;
  if (reply.IsFault()) {
    int code = 0;
    CStringW faultText;
    reply.GetFaultData(&code, faultText);
    // A login fault is not logged as an error. The account is logged out, and the page gets a
    // login message holding "purchase" and the original params, so the user can carry on after
    // signing in.
    if (IsLoginFault(code)) {
      CAccount::GetInstance()->Logout();
      if (page != nullptr) {
        json message;
        page->GetLoginWithErrorJSON(
            message, {{"action", kReplayedAction}, {"params", m_originalParams}}, code);
        page->NativeToJavaScript(message);
      }
      return E_FAIL;
    }
    LogError(
        L"PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceComplete() returned fault %ld "
        L"%s",
        static_cast<long>(code), faultText.GetString());
    if (page != nullptr) {
      page->SetGlobalErrorCode(code);
      page->ShowErrorOverlay(std::string());
    }
    return E_FAIL;
  }

  m_gameList.clear();
  HRESULT result = reply.GetArray(m_gameList);
  if (FAILED(result)) {
    LogError(
        L"PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceComplete() no game array %ld",
        static_cast<long>(result));
    ShowPurchaseError(kErrorNoGames);
    return result;
  }
  // A purchase without games is treated like a missing array: both show the same error and end the
  // call.
  if (m_gameList.empty()) {
    LogError(
        L"PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceComplete() game array "
        L"empty");
    ShowPurchaseError(kErrorNoGames);
    return E_FAIL;
  }

  // The ext data is looked up in the whole response, not in the single elements, so one value
  // serves every game of the purchase.
  CStringW responseText;
  result = reply.GetResponseXml(responseText);
  if (FAILED(result)) {
    LogError(
        L"PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceComplete() "
        L"GetResponseXml failed %ld",
        static_cast<long>(result));
    if (page != nullptr) {
      page->SetGlobalErrorCode(kErrorNoResponseText);
      page->ShowErrorOverlay(std::string());
    }
    return result;
  }
  CXMLHelper whole;
  result = whole.SetXML(responseText.GetString());
  if (SUCCEEDED(result)) result = whole.GetSingleNodeValue(kExtDataPath, m_extData);
  // Unlike a missing response text, missing ext data does not stop the purchase: it is logged, and
  // the games go on with an empty value.
  if (FAILED(result)) {
    LogError(
        L"PurchaseHandler::PurchaseWebServiceCallback::OnWebServiceComplete() get ext data "
        L"node failed %ld",
        static_cast<long>(result));
    m_extData.Empty();
  }
  return S_OK;
}

CGameEntry* PurchaseHandler::PurchaseWebServiceCallback::FindPurchasedGame(
    const CStringW& element) {
  // Null stands for an unreadable element, an id that is missing or unusable in a path, and a game
  // the database does not know. The check and the clean-up skip all three; only
  // ProcessPurchaseGameList tells them apart.
  CXMLHelper xml;
  CStringW wrapId;
  if (FAILED(xml.SetXML(element.GetString())) ||
      FAILED(xml.GetSingleNodeValue(kGameWIDPath, wrapId)) || !IsWrapIdUsableInPath(wrapId)) {
    return nullptr;
  }
  return CGameDB::GetInstance()->FindGame(wrapId);
}

HRESULT PurchaseHandler::PurchaseWebServiceCallback::CheckPurchasedGames() {
  DefaultController* page = m_handler->controller();
  // The first game that cannot be touched refuses the whole purchase, so at most one error is
  // shown. Games without a record pass, since there is nothing to disturb.
  for (const CStringW& element : m_gameList) {
    CGameEntry* record = FindPurchasedGame(element);
    if (record == nullptr) continue;
    const std::string wrappingId = Utf8(record->GetWrapId());
    const GameState state = record->GetGameState();
    // The refusal does not depend on the page: without a controller nothing is shown, but E_FAIL
    // still stops the later stages.
    if (record->IsGameRunning()) {
      if (page != nullptr) page->SetGameErrorCode(wrappingId, kErrorGameRunning, kNoState);
      return E_FAIL;
    }
    if (record->GameNotAvailable()) {
      std::string drive;
      record->GetInstallDrive(drive);
      if (page != nullptr) {
        page->SetGameErrorCodeWithReplace(wrappingId, kErrorGameNotAvailable, drive, kNoState);
      }
      return E_FAIL;
    }
    if (state == GAME_STATE_INSTALLING || state == GAME_STATE_INSTALL_QUEUED ||
        state == kStateInstallWaiting) {
      if (page != nullptr) page->SetGameErrorCode(wrappingId, kErrorGameInstalling, kNoState);
      return E_FAIL;
    }
  }
  return S_OK;
}

void PurchaseHandler::PurchaseWebServiceCallback::ClearPurchasedGames() {
  CGameDB* db = CGameDB::GetInstance();
  for (const CStringW& element : m_gameList) {
    CGameEntry* record = FindPurchasedGame(element);
    if (record == nullptr) continue;
    // Installed and unavailable games keep their records, which ProcessPurchaseGameList then
    // updates. The others are removed, so that they start again from a fresh record.
    switch (record->GetGameState()) {
      case GAME_STATE_INSTALLED:
      case GAME_STATE_UNAVAILABLE:
        break;
      case GAME_STATE_DOWNLOADING:
      case GAME_STATE_PAUSED:
      case GAME_STATE_DOWNLOAD_QUEUED:
      case GAME_STATE_MANIFEST_PENDING:
        // The cancel works through the record, so it has to come before the entry is removed.
        record->CancelDownload();
        db->RemoveDBEntry(record, true);
        break;
      default:
        db->RemoveDBEntry(record, true);
        break;
    }
  }
}

HRESULT PurchaseHandler::PurchaseWebServiceCallback::ProcessPurchaseGameList() {
  CGameDB* db = CGameDB::GetInstance();
  const std::uint32_t purchaseId = PurchaseIdFromText(m_purchaseId);
  bool first = true;
  for (const CStringW& element : m_gameList) {
    // True only for the first element of the list, even when that element is skipped or already
    // has a record; in that case no OnAddGame call receives true.
    const bool isFirst = std::exchange(first, false);
    CXMLHelper xml;
    const HRESULT loaded = xml.SetXML(element.GetString());
    // An unreadable element ends the loop: games before it have already been started, and those
    // after it are not.
    if (FAILED(loaded)) {
      LogError(
          L"PurchaseHandler::PurchaseWebServiceCallback::ProcessPurchaseGameList() "
          L"CXMLHelper.SetXML failed %s %ld",
          element.GetString(), static_cast<long>(loaded));
      ShowPurchaseError(kErrorElementUnreadable);
      return loaded;
    }
    CStringW wrapId;
    // An unusable id costs only this one game; the loop goes on with the next.
    if (FAILED(xml.GetSingleNodeValue(kGameWIDPath, wrapId)) || !IsWrapIdUsableInPath(wrapId)) {
      continue;
    }
    CGameEntry* record = db->FindGame(wrapId);
    if (record != nullptr) {
      record->SetExtData(m_extData);
      record->SetPurchaseId(purchaseId);
      record->SetFromPurchase(true);
    } else {
      auto fresh = std::make_unique<CGameEntry>(GAME_STATE_MANIFEST_PENDING);
      fresh->SetFromPurchase(true);
      fresh->SetGameId(wrapId);
      fresh->SetSiteId(Wide(m_siteId));
      fresh->SetLangId(Wide(m_langId));
      fresh->SetExtData(m_extData);
      fresh->SetPurchaseId(purchaseId);
      // Noted before the insertion, because a successful insertion leaves fresh empty.
      record = fresh.get();
      db->InsertGameEntry(wrapId, fresh);
      if (fresh) continue;  // the id was taken after all: the record stays ours
      if (IDisplayManagerServices* display = GetDisplayManagerServices()) {
        display->OnAddGame(*record, isFirst);
      }
    }
    record->SetInstallingFromCD(false);
    const GameState state = record->GetGameState();
    // A record made above starts as GAME_STATE_MANIFEST_PENDING, which leads to fetching its
    // manifest. A game still installed goes to the other branch, which reports completion with an
    // empty document and requests no manifest here.
    if (state == GAME_STATE_REMOVED || state == GAME_STATE_MANIFEST_PENDING) {
      db->DownloadManifest(record->GetWrapId(), record->GetLangId(), record->GetSiteId(),
                           record->GetExtData());
    } else {
      db->DownloadManifestComplete(1, record->GetWrapId(), CXMLHelper());
    }
  }
  return S_OK;
}

}  // namespace qor
