// The game database's download requests (the manifest request and its
// reply) and the removal of games.
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "config/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/win32_compat.h"
#include "ipc/client_services.h"
#include "net/web_service_request.h"
#include "storage/account.h"
#include "storage/install_folder_checks.h"
#include "storage/preferences.h"

namespace qor {

namespace {

// The first two are compared with a record's failure number in OnManifestRequestFailed. The third
// goes the other way, out to the overlay as the error to show.
constexpr int kFailCodeRequestFailed = 98;
constexpr int kFailCodeServerFault = 559;
constexpr int kNoNetworkError = 299;

// May be null, so each use in this file tests the pointer first. Without a display manager the
// catalogue work still runs and only the page goes untold.
IDisplayManagerServices* Display() {
  return GetDisplayManagerServices();
}

// Missing client services count as being offline, so the callers then stop with the no-network
// overlay instead of queueing a request.
bool IsNetworkConnected() {
  IClientServices* client = GetClientServices();
  return client != nullptr && client->IsNetworkConnected();
}

// The global no-network error and the error overlay without a game.
void ShowNoNetwork() {
  if (IControllerOverlayServices* overlays = GetControllerOverlayServices()) {
    overlays->SetGlobalErrorCode(kNoNetworkError);
    overlays->ShowErrorOverlay(CStringW());
  }
}

void BringWindowToFront() {
  if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
    client->BringWindowToFront();
  }
}

void LogErrorText(const CStringW& text) {
  LogErrorEvent("ERROR_MESSAGE", {text});
}

// The format must hold exactly one %s, which takes the wrap id. Text that is already complete goes
// through the overload above.
void LogErrorText(const wchar_t* format, const CStringW& wrapId) {
  CStringW text;
  text.Format(format, wrapId.GetString());
  LogErrorText(text);
}

}  // namespace

// Both ends belong to the range: families 51000 and 51999 are special tools, 50999 and 52000 are
// not. OnClientGameUninstalled treats these differently when an uninstallation fails.
bool CGameDB::IsSpecialToolInstallation(const CStringW& wrapId) {
  const std::uint32_t family = ComputeGameFamilyId(wrapId);
  return family >= 51000 && family <= 51999;
}

// Relies on removed records staying in m_removed until Shutdown. DownloadManifestComplete uses it
// to tell a late reply for a removed game from a reply for a game the catalogue never held.
bool CGameDB::WasRemoved(const CStringW& wrapId) const {
  for (const auto& removed : m_removed) {
    if (removed->GetWrapId() == wrapId) return true;
  }
  return false;
}

HRESULT CGameDB::ProcessDownloadGame(const CStringW& wrapId, const CStringW& siteId,
                                     const CStringW& langId, const CStringW& extData,
                                     const CStringW& downloadType, bool fromUpsell,
                                     const wchar_t* stubPath) {
  // Reset before any check, so a request that stops early with 1 clears the count as well.
  m_purchaseCount = 0;
  CGameEntry* record = FindGame(wrapId);
  // A game not yet in the catalogue has no path, so the install folder check runs on an empty
  // location for it.
  const CStringW location = record ? CStringW(record->GetExePath()) : CStringW();
  if (!ComputeAndValidateGameInstallDirectory(location)) {
    if (IDisplayManagerServices* display = Display()) display->OnInvalidInstallDirectory(location);
    return 1;
  }
  CStringW folder;
  GameDBLocation(folder);
  if (!folder.IsEmpty() && !CQORFile::QorFileExists(folder)) CQORFile::QorCreateDirectory(folder);

  CStringW ext = extData;
  ext.Trim();
  // Ext data of blanks only counts as empty after the trim, and then the value stored from the
  // upsell is used. Ext data passed by the caller wins over the stored value.
  if (ext.IsEmpty() && CPreferences::GetInstance()->GetUpsellExtData(ext) && !ext.IsEmpty()) {
    CStringW text;
    text.Format(L"Found ext data stored from upsell %s", ext.GetString());
    LogInfoEvent("INFO_MESSAGE", {text});
  }

  if (record == nullptr) {
    // Tested before the record is made, so an offline request for an unknown game leaves no entry
    // behind in the catalogue or on the page.
    if (!IsNetworkConnected()) {
      ShowNoNetwork();
      return 1;
    }
    auto created = std::make_unique<CGameEntry>(GAME_STATE_MANIFEST_PENDING);
    created->SetGameId(wrapId);
    created->SetSiteId(siteId);
    created->SetLangId(langId);
    created->SetExtData(ext);
    created->SetFromUpsell(fromUpsell);
    // One text carries two meanings. "123" gives download id 123 and no purchase, while "Full" has
    // no leading digits, so the id becomes 0 and the record is marked as bought.
    created->SetDownloadId(static_cast<std::uint32_t>(_wtoi64(downloadType.GetString())));
    created->SetFromPurchase(downloadType == L"Full");
    if (stubPath != nullptr) created->SetGameStubPath(CStringW(stubPath));
    // The plain pointer must be taken before the insert, which empties `created` when it files the
    // record. A `created` that is still set afterwards means the record was not filed.
    record = created.get();
    InsertGameEntry(wrapId, created);
    if (created) return E_FAIL;  // the key was taken meanwhile: cannot happen here
    if (IDisplayManagerServices* display = Display()) display->OnAddGame(*record, true);
  }
  record->SetInstallingFromCD(false);

  if (record->NeedManifest()) {
    // Needed again for a record that was already in the catalogue, as the test above covers new
    // ones only. Such a record stays as it is when the request stops here.
    if (!IsNetworkConnected()) {
      ShowNoNetwork();
      return 1;
    }
    const HRESULT hr = DownloadManifest(wrapId, langId, siteId, ext);
    if (FAILED(hr)) {
      CStringW text;
      text.Format(L"DownloadManifest:  Failed to download manifest.  Error = 0x%08x",
                  static_cast<unsigned int>(hr));
      LogErrorText(text);
      // The request could not even be queued, so no completion will come to report the failure.
      // The error is put on the record and the page is refreshed here instead.
      record->SetErrorCode(764);
      if (IDisplayManagerServices* display = Display()) display->UpdateGameData(*record);
    }
    return hr;
  }
  // The record already has its manifest, so the completion is called directly with result 1. The
  // reply is read only for result 0, which is why an empty one will do.
  const CXMLHelper empty;
  DownloadManifestComplete(1, wrapId, empty);
  return S_OK;
}

HRESULT CGameDB::ReprocessDownloadGame(CGameEntry& record) {
  // The worker may be writing the segment set: clearing it now would free
  // what the task still uses.
  if (IDownloadManagerServices* downloads = GetDownloadManagerServices();
      downloads != nullptr && downloads->HasTaskReaching(&record)) {
    LogErrorText(L"CGameDB::ReprocessDownloadGame download task still running %s",
                 record.GetWrapId());
    return E_FAIL;
  }
  // All three refusals come before the first destructive step below, so a refused restart leaves
  // the stored record, segment set and folder intact.
  if (!IsNetworkConnected()) {
    ShowNoNetwork();
    return E_FAIL;
  }
  const CStringW path = record.GetExePath();
  if (!ComputeAndValidateGameInstallDirectory(path)) {
    if (IDisplayManagerServices* display = Display()) display->OnInvalidInstallDirectory(path);
    return E_FAIL;
  }
  record.NukeGameEntryRegistryKey();
  record.ClearDownloadSet();
  DeleteGameFolder(record.GetWrapId());
  // With this flag set, a negative result in DownloadManifestComplete counts as a failure of the
  // record. Without it the record would be taken to have a usable manifest and would go on from
  // its state.
  record.SetNeedManifest(true);
  record.SetState(GAME_STATE_MANIFEST_PENDING);
  DownloadManifest(record.GetWrapId(), record.GetLangId(), record.GetSiteId(), record.GetExtData());
  return S_OK;
}

HRESULT CGameDB::DownloadManifest(const CStringW& wrapId, const CStringW& langId,
                                  const CStringW& siteId, const CStringW& extData) {
  auto request = std::make_unique<CWebServiceRequest>();
  CGameEntry* record = FindGame(wrapId);
  CPreferences* preferences = CPreferences::GetInstance();
  const CAccount* account = CAccount::GetInstance();

  std::vector<CWebArrayEntry> members;
  members.emplace_back(CStringW(L"gameWID"), wrapId, false);
  members.emplace_back(CStringW(L"siteID"), siteId, false);
  members.emplace_back(CStringW(L"languageID"), langId, false);
  // The flag is kept per language. Until it is set, the request carries the escaped account e-mail
  // and the optIn member; afterwards it carries the download e-mail and no optIn.
  const bool reported = preferences->GetEmailOptOutReported(langId.GetString());
  members.emplace_back(
      CStringW(L"email"),
      reported ? account->GetDownloadEmail() : CStringW(account->GetAccountEmailEscaped()), false);
  CStringW ext = extData;
  // The caller's ext data comes first, then the record's CD source, then the record's own ext
  // data. A game the catalogue does not hold sends the empty text.
  if (ext.IsEmpty() && record != nullptr) {
    ext = record->GetCDSrc();
    if (ext.IsEmpty()) ext = record->GetExtData();
  }
  members.emplace_back(CStringW(L"extData"), ext, false);
  if (!reported) {
    // The sense is turned round here: the preference says whether the user opted out, the member
    // whether the user opted in. Opted out therefore sends 0.
    members.emplace_back(CStringW(L"optIn"), CStringW(preferences->GetEmailOptOut() ? L"0" : L"1"),
                         false);
    preferences->SetEmailOptOutReported(langId.GetString());
  }
  CStringW downloadId(L"0");
  if (record != nullptr) {
    downloadId.Format(L"%lu", static_cast<unsigned long>(record->GetDownloadId()));
  }
  members.emplace_back(CStringW(L"downloadID"), downloadId, false);

  // The steps form a chain in which the first failure skips the rest and becomes the result. A
  // missing manifest manager gives E_FAIL.
  HRESULT hr = CConfig::GetInstance()->InitWebserviceRequest(CStringW(L"Webservices/GameService"),
                                                             CStringW(L"qxs.getGameInfo"), *request,
                                                             siteId.GetString());
  if (SUCCEEDED(hr)) hr = request->AddUnnamedStructParameter(members);
  if (SUCCEEDED(hr)) {
    IManifestManagerServices* manifests = GetManifestManagerServices();
    hr = manifests ? manifests->DownloadManifest(wrapId, request) : E_FAIL;
  }
  // A failure number left by an earlier request must not decide this one.
  if (SUCCEEDED(hr) && record != nullptr) record->SetFailCode(0);
  return hr;
}

HRESULT CGameDB::DownloadManifestComplete(int result, const CStringW& wrapId,
                                          const CXMLHelper& reply) {
  CGameEntry* record = FindGame(wrapId);
  HRESULT outcome = S_OK;
  if (result == 0 && record == nullptr) {
    if (WasRemoved(wrapId)) {
      // Removed after the request was queued: the game stays gone.
      LogErrorText(L"CGameDB::DownloadManifestComplete reply for a removed game %s", wrapId);
      return E_FAIL;
    }
    // The starting state is one of those that move to queued further down, so a record filed from
    // the reply goes on to Download in this same call.
    auto created = std::make_unique<CGameEntry>(GAME_STATE_REMOVED);
    outcome = created->InitFromManifest(reply);
    if (SUCCEEDED(outcome)) {
      // Filed in the catalogue, so that the page's actions reach it.
      const CStringW key = created->GetWrapId();
      record = created.get();
      if (FindGame(key) != nullptr) {
        record = nullptr;
      } else {
        InsertGameEntry(key, created);
      }
    }
    if (record == nullptr) {
      CStringW text;
      text.Format(L"CGameDB::DownloadManifest InitFromManifest failed %s %ld", wrapId.GetString(),
                  static_cast<long>(FAILED(outcome) ? outcome : E_FAIL));
      LogErrorText(text);
    }
    // Not filed: it may have asked for a cached item already, whose
    // completion reaches it, so it lives on until Shutdown.
    if (created) m_unfiled.push_back(std::move(created));
  } else if (result == 0) {
    outcome = record->InitFromManifest(reply);
    if (FAILED(outcome)) {
      CStringW text;
      text.Format(L"CGameDB::DownloadManifest InitFromManifest failed %s %ld", wrapId.GetString(),
                  static_cast<long>(outcome));
      LogErrorText(text);
    }
  }

  // A good reply the record cannot use fails like a failed request: queued
  // without a download, the record would wait in 16 for good.
  const bool unusable = result == 0 && FAILED(outcome);
  // A negative result alone is not fatal: a record that still has a usable manifest goes on below
  // from its present state. It fails here when there is no record, when it needs the manifest, or
  // when the reply could not be used.
  if (record == nullptr || (result < 0 && record->NeedManifest()) || unusable) {
    outcome = E_FAIL;
    LogErrorText(L"CGameDB::DownloadManifestComplete download manifest failed game entry %s",
                 wrapId);
    if (record != nullptr) {
      OnManifestRequestFailed(*record, unusable ? E_FAIL : result);
      BringWindowToFront();
    }
    return outcome;
  }

  BringWindowToFront();
  if (result == 0) {
    // Only states with no download under way or finished go to queued; a record in another state,
    // such as an installed one, keeps it. With result 1 this block is skipped and the state stays
    // as it was.
    switch (record->GetState()) {
      case GAME_STATE_NEW:
      case GAME_STATE_DOWNLOAD_FAILED:
      case GAME_STATE_DOWNLOAD_QUEUED:
      case GAME_STATE_REMOVED:
      case GAME_STATE_MANIFEST_PENDING:
        record->SetState(GAME_STATE_DOWNLOAD_QUEUED);
        break;
      default:
        break;
    }
    if (IDisplayManagerServices* display = Display()) display->OnAddGame(*record, false);
  }
  if (SUCCEEDED(outcome)) {
    const wchar_t* failure = nullptr;
    HRESULT hr = S_OK;
    // Works on the state as just changed. A new game made in 19 becomes 16 after a good reply and
    // so reaches Download. The second group makes the same call and differs only in the logged
    // text; state 5 just redraws its row.
    switch (static_cast<int>(record->GetState())) {
      case 0:
      case 7:
      case 16:
      case 17:
      case 19:
        hr = record->Download();
        failure = L"CGameDB::DownloadManifestComplete() download call failed %s %ld";
        break;
      case 2:
      case 10:
      case 13:
        hr = record->Download();
        failure = L"CGameDB::DownloadManifestComplete() resume call failed %s %ld";
        break;
      case 5:
        if (IDisplayManagerServices* display = Display()) display->RedrawGameRow(*record, true);
        break;
      default:
        break;
    }
    if (failure != nullptr && FAILED(hr)) {
      CStringW text;
      text.Format(failure, wrapId.GetString(), static_cast<long>(result));
      LogErrorText(text);
    }
  }
  return outcome;
}

void CGameDB::OnManifestRequestFailed(CGameEntry& record, int result) {
  // Copied first, because asking again through ReprocessDownloadGame sets the record's number back
  // to 0 once the new request is queued.
  const int code = record.GetFailCode();
  IDisplayManagerServices* display = Display();
  // A nameless record is removed, yet the reference stays valid below because RemoveDBEntry keeps
  // the record until Shutdown. For a server fault even a nameless record stays, since the repeated
  // request and its reply look it up in the catalogue.
  if (record.GetName().IsEmpty() && code != kFailCodeServerFault) {
    if (display) display->OnRemoveGame(record);
    RemoveDBEntry(&record, true);
  } else {
    record.SetState(GAME_STATE_DOWNLOAD_FAILED);
    record.SetErrorReason(1);
  }
  if (code == kFailCodeRequestFailed) {
    if (display) display->OnDownloadGameFailed(record, 772);
    return;
  }
  if (code == kFailCodeServerFault) {
    // Asked again only while the e-mail sent changes; at the last level the
    // fault is final.
    CAccount* account = CAccount::GetInstance();
    const eMailErrorLevel before = account->GetEmailError();
    account->BumpEmailError();
    // BumpEmailError may leave the level unchanged, and that ends the retries. While it changes,
    // ReprocessDownloadGame takes the record from failed back to waiting for its manifest, and no
    // failure is reported to the page.
    if (account->GetEmailError() != before) {
      ReprocessDownloadGame(record);
      return;
    }
    if (display) display->OnDownloadGameFailed(record, 760);
    return;
  }
  // An unusable reply arrives here as E_FAIL and so shows 760; only E_INVALIDARG from the request
  // itself shows 767.
  if (display) display->OnDownloadGameFailed(record, result == E_INVALIDARG ? 767 : 760);
}

HRESULT CGameDB::RemoveGame(CGameEntry& record) {
  // The record acts first, while it is still in the catalogue, then the page drops its row, and
  // the catalogue lets go last. The caller's reference stays valid until Shutdown.
  record.Remove();
  if (IDisplayManagerServices* display = Display()) display->OnRemoveGame(record);
  return RemoveDBEntry(&record, true);
}

void CGameDB::CancelAndRemoveDownload(const wchar_t* wrapId) {
  CGameEntry* record = wrapId ? FindGame(CStringW(wrapId)) : nullptr;
  if (record == nullptr) return;
  // In these four states the download is over and the game is installed or on its way there, so
  // the call does nothing.
  switch (record->GetState()) {
    case GAME_STATE_DOWNLOADED:
    case GAME_STATE_INSTALLING:
    case GAME_STATE_INSTALLED:
    case GAME_STATE_INSTALL_QUEUED:
      return;
    default:
      break;
  }
  // The download is stopped before either branch, so an update and a first download both end here.
  // Only the second loses its record and files.
  record->CancelDownload();
  if (record->IsUpdating()) {
    record->CancelGameUpdate();
  } else {
    RemoveGame(*record);
  }
}

HRESULT CGameDB::ProcessCDGame(const CStringW& wrapId, const CStringW& name, const CStringW& siteId,
                               const CStringW& langId, const CStringW& installerLocation,
                               const CStringW& cdSrc, const CStringW& iconPath, bool hasDemo) {
  // The stored records must be loaded before the lookup, or a game the user already has would be
  // taken for a new one.
  if (!m_populated) Populate(false);
  HRESULT result = S_OK;
  if (FindGame(wrapId) != nullptr) {
    if (IControllerOverlayServices* controller = GetControllerOverlayServices()) {
      nlohmann::json params = {{"wrappingID", CStringA(wrapId).GetString()},
                               {"bypassScreens", false}};
      controller->HandleJSONAction("playGame", params);
    }
    return S_OK;
  }
  auto created = std::make_unique<CGameEntry>(GAME_STATE_REMOVED);
  // Anything but 0 is a failure. The record was not filed then, so it is deleted with `created` at
  // the end of the function.
  if (created->InitFromCD(wrapId, name, siteId.GetString(), langId.GetString(), cdSrc.GetString(),
                          iconPath.GetString()) != 0) {
    LogErrorText(L"CGameDB::ProcessCDGame - InitFromCD failed %s", wrapId);
  } else {
    CGameEntry* record = created.get();
    InsertGameEntry(wrapId, created);
    if (created) return E_FAIL;  // the key was taken meanwhile: cannot happen here
    // Set before InstallFromCD is called, so the record knows its installer's location when the
    // installation starts.
    record->SetCDInstallerURL(installerLocation);
    if (hasDemo) result = record->InstallFromCD();
  }
  BringWindowToFront();
  return result;
}

HRESULT CGameDB::OnClientGameUninstalled(const CStringW& wrapId, unsigned int code) {
  CGameEntry* record = FindGame(wrapId);
  IDisplayManagerServices* display = Display();
  const bool specialTool = IsSpecialToolInstallation(wrapId);
  if (record == nullptr) {
    if (!specialTool && display) display->OnUninstallFailed();
    return E_FAIL;
  }
  IControllerOverlayServices* overlays = GetControllerOverlayServices();
  // Stays true unless a case below clears it. An unsuccessful uninstallation can therefore still
  // take the game out of the catalogue, as code 1100 does after telling the page.
  bool remove = true;
  switch (code) {
    case 1100:
      if (display) display->OnUninstallFailed();
      break;
    case 1101:
    case 1103: {
      LogErrorText(code == 1101
                       ? L"CGameDB::OnClientGameUninstalled game was busy %s"
                       : L"CGameDB::OnClientGameUninstalled Vista UAC permission needed %s",
                   wrapId);
      if (overlays) {
        // The state argument of -1 is a cast number. The error code goes in before the overlay is
        // opened for the same game.
        overlays->SetGameErrorCode(record->get_wrapping_id(), code == 1101 ? 346 : 345,
                                   static_cast<GameState>(-1));
        overlays->ShowErrorOverlay(record->GetWrapId());
      }
      remove = false;
      break;
    }
    default:
      // The code alone does not decide: the game counts as uninstalled only when its executable
      // path is no longer valid. If it is still valid, a special tool keeps its record, while
      // another game is reported as failed and removed.
      if (record->HasValidExePath()) {
        LogErrorText(L"CGameDB::OnClientGameUninstalled uninstall did not remove game %s", wrapId);
        if (specialTool) {
          remove = false;
        } else if (display) {
          display->OnUninstallFailed();
        }
      } else {
        CStringW text;
        text.Format(L"Game uninstalled successfully %s", wrapId.GetString());
        LogInfoEvent("INFO_MESSAGE", {text});
      }
      break;
  }
  if (remove) {
    // The page is told while the record is still in the catalogue, in the same order as in
    // RemoveGame.
    if (display) display->OnRemoveGame(*record);
    RemoveDBEntry(record, true);
    BringWindowToFront();
  }
  return S_OK;
}

HRESULT CGameDB::HandleClientGameUninstalled(CClientGameUninstalled* message) {
  // Comes before the message is checked, so the overlay closes even for a null message or one
  // without a game id.
  if (IControllerOverlayServices* overlays = GetControllerOverlayServices()) {
    overlays->CloseOverlay();
  }
  if (message == nullptr) return E_INVALIDARG;
  CStringW gameId;
  if (FAILED(message->GetGameId(gameId))) {
    if (IDisplayManagerServices* display = Display()) display->OnUninstallFailed();
    return E_FAIL;
  }
  CStringW codeText;
  // A missing code stays 0 and takes the default path, where the executable path decides the
  // outcome. Text that is not a number also gives 0.
  int code = 0;
  if (FAILED(message->GetUninstallError(codeText))) {
    LogErrorText(
        CStringW(L"CGameDB::HandleClientGameUninstalled no error code returned by uninstaller"));
  } else {
    code = _wtoi(codeText.GetString());
    if (code != 0) {
      CStringW text;
      text.Format(L"CGameDB::HandleClientGameUninstalled error code %d returned by uninstaller",
                  code);
      LogErrorText(text);
    }
  }
  // A negative code becomes a large unsigned number, for example -1 becomes 4294967295, and so
  // falls into the default case as well.
  return OnClientGameUninstalled(gameId, static_cast<unsigned int>(code));
}

}  // namespace qor
