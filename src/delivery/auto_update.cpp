/*
 * Asks a web service for the newest client version, downloads the installer and its signature, and
 * starts the installer once the signature is accepted. CheckForUpdate sends the request, and
 * OnWebServiceComplete stores the version and address and passes the verdict to the callback or
 * the page. DownloadUpdate fetches the package, running a check first when no address is held.
 * OnDownloadComplete then leads from package to signature, and from there to a countdown whose
 * timer handler starts the installer. m_taskId and m_fetch describe the transfer under way, and
 * m_lastRequestId the check whose answer still counts.
 */
#include "delivery/auto_update.h"

#include <array>

#include "catalogue/catalogue_services.h"
#include "catalogue/installer_signature.h"
#include "config/config.h"
#include "core/file.h"
#include "core/folder_layout.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "core/process_launch.h"
#include "core/text_utils.h"
#include "core/timed_callback.h"
#include "core/win32_compat.h"
#include "delivery/download_manager.h"
#include "delivery/install_task.h"
#include "ipc/client_services.h"
#include "net/signature_check.h"
#include "net/web_service_manager.h"
#include "storage/preferences.h"

namespace qor {
namespace {

constexpr wchar_t kAutoUpdateItem[] = L"Webservices/AutoUpdate";
constexpr wchar_t kCheckVersion[] = L"au.checkVersion";
constexpr wchar_t kLatestClientVersion[] = L"latestClientVersion";
constexpr wchar_t kDownloadUrl[] = L"downloadUrl";
constexpr wchar_t kSelfUpdateSignatureSuffix[] = L".sig";
constexpr wchar_t kUpdateArgument[] = L"/UPDATE";
constexpr wchar_t kUpsellArgument[] = L"/UPSELL";
constexpr char kDownloading[] = "downloading";
constexpr char kInstalling[] = "installing";
// The client's timers: the countdown before the start, and the limit within
// which a started installer ends the application.
constexpr unsigned kTimerLaunchCountdown = 127;
constexpr unsigned kTimerLaunchVerify = 134;
constexpr unsigned kLaunchCountdownMs = 3000;
constexpr unsigned kLaunchVerifyMs = 30000;
constexpr int kSelfUpdateProgressInterval = 100;
// The transfer library's failure that the page shows as a missing package.
constexpr int kTransferLibraryError = static_cast<int>(0x8000000C);

struct StubName {
  int langId;
  const wchar_t* name;
};
// Language ids that have a stub of their own; any other id gets the default name below.
constexpr std::array<StubName, 9> kStubNames = {{{2, L"Stub_s2_l2"},
                                                 {3, L"Stub_s4_l3"},
                                                 {4, L"Stub_s5_l4"},
                                                 {7, L"Stub_s18_l7"},
                                                 {8, L"Stub_s6_l8"},
                                                 {10, L"Stub_s15_l10"},
                                                 {11, L"Stub_s16_l11"},
                                                 {12, L"Stub_s17_l12"},
                                                 {13, L"Stub_s19_l13"}}};
constexpr wchar_t kDefaultStubName[] = L"Stub_s1_l1";

bool SelfUpdateNetworkConnected() {
  IClientServices* const client = GetClientServices();
  return client != nullptr && client->IsNetworkConnected();
}

// Null when there is no service or when it is not a CDownloadManager, so callers must test the
// result.
CDownloadManager* SelfUpdateDownloadManager() {
  return dynamic_cast<CDownloadManager*>(GetDownloadManagerServices());
}

// Does nothing when the client, its receiver or the timer manager is absent; the caller is not
// told.
void ArmTimer(unsigned id, unsigned milliseconds) {
  ICatalogueClientServices* const client = GetCatalogueClientServices();
  ITimedCallbackReceiver* const receiver =
      client != nullptr ? client->GetTimedCallbackReceiver() : nullptr;
  CTimedCallbackManager* const timers = CTimedCallbackManager::GetInstance();
  if (receiver != nullptr && timers != nullptr) {
    timers->SetCallbackTimer(id, milliseconds, *receiver);
  }
}

void KillTimer(unsigned id) {
  ICatalogueClientServices* const client = GetCatalogueClientServices();
  ITimedCallbackReceiver* const receiver =
      client != nullptr ? client->GetTimedCallbackReceiver() : nullptr;
  CTimedCallbackManager* const timers = CTimedCallbackManager::GetInstance();
  if (receiver != nullptr && timers != nullptr) timers->KillCallbackTimer(id, *receiver);
}

// Exactly four decimal numbers joined by single dots: the text becomes part
// of a file name.
bool IsFourPartVersion(const CStringW& text) {
  int parts = 0;
  int digits = 0;
  for (const wchar_t c : text.View()) {
    if (c >= L'0' && c <= L'9') {
      ++digits;
    } else if (c == L'.' && digits > 0) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3;
}

// A game id names a file: plain letters and digits only.
bool IsPlainGameId(const CStringW& gameId) {
  if (gameId.IsEmpty()) return false;
  for (const wchar_t c : gameId.View()) {
    const bool plain =
        (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    if (!plain) return false;
  }
  return true;
}

}  // namespace

const wchar_t* AutoUpdateStubName(const CStringW& langId) {
  // Text that is not a number reads as 0, which is not in the table and so gives the default stub.
  const int id = _wtoi(langId.GetString());
  for (const StubName& stub : kStubNames) {
    if (stub.langId == id) return stub.name;
  }
  return kDefaultStubName;
}

CStringW AutoUpdatePackagePath(const CStringW& upgradeFolder, const CStringW& langId,
                               const CStringW& gameId, const CStringW& version) {
  CStringW game;
  CStringW suffix;
  if (!gameId.IsEmpty()) {
    game.Format(L"_g%s", gameId.GetString());
    suffix = L"_d0";
  }
  CStringW versionPart;
  versionPart.Format(L"_v%s", version.GetString());
  CStringW path;
  path.Format(L"%s/%s%s%s%s.exe", upgradeFolder.GetString(), AutoUpdateStubName(langId),
              game.GetString(), versionPart.GetString(), suffix.GetString());
  path.Replace(L".exe", L".zip");
  return path;
}

eAutoUpdateResult CompareClientVersions(const CStringW& newest, const CStringW& own) {
  unsigned newestHigh = 0;
  unsigned newestLow = 0;
  unsigned ownHigh = 0;
  unsigned ownLow = 0;
  if (FAILED(GetVersionFromString(newest.GetString(), &newestHigh, &newestLow)) ||
      FAILED(GetVersionFromString(own.GetString(), &ownHigh, &ownLow))) {
    return eAutoUpdateInvalidVersion;
  }
  // The low part counts only when the high parts are equal: high 6, low 0 is newer than high 5,
  // low 9. Equal versions are not newer.
  const bool newer = newestHigh > ownHigh || (newestHigh == ownHigh && newestLow > ownLow);
  return newer ? eAutoUpdateNewerVersion : eAutoUpdateNoNewerVersion;
}

CAutoUpdate::~CAutoUpdate() {
  // The download manager must never deliver to a receiver that is gone.
  if (m_taskId == 0) return;
  if (CDownloadManager* manager = SelfUpdateDownloadManager()) manager->ForgetReceiver(m_taskId);
}

// The controller given to Init wins; otherwise the shared one is looked up on each call. The
// result can be null, so callers test it.
IControllerOverlayServices* CAutoUpdate::Page() const {
  return m_controller != nullptr ? m_controller : GetControllerOverlayServices();
}

void CAutoUpdate::ReportState(eAutoUpdateResult result) {
  if (IControllerOverlayServices* page = Page()) page->SetQXUpdateState(result);
}

HRESULT CAutoUpdate::Init(IControllerOverlayServices* controller) {
  dprintfwFunc(L"entered CAutoUpdate::Init()\n");
  if (FAILED(ISingletonPattern<CAutoUpdate>::Init())) return E_FAIL;
  m_controller = controller;
  const CPreferences* const preferences = CPreferences::GetInstance();
  // Both switches are read once here; a later change of the preferences has no effect until Init
  // runs again.
  m_force = preferences->GetForceAutoUpdate();
  m_ignore = preferences->GetIgnoreAutoUpdate();
  dprintfwFunc(L"exited CAutoUpdate::Init()");
  return S_OK;
}

// Returns before the answer is known: eAutoUpdateNoNewerVersion here means only that the request
// was started, and the verdict comes through OnWebServiceComplete. Version and address are cleared
// first, so a failed check leaves no old address for DownloadUpdate to use.
eAutoUpdateResult CAutoUpdate::CheckForUpdate(IAutoUpdateCallback* callback, bool userRequested) {
  m_callback = callback;
  m_userRequested = userRequested;
  m_latestVersion.Empty();
  m_downloadUrl.Empty();
  eAutoUpdateResult result = eAutoUpdateNoNewerVersion;
  if (!SelfUpdateNetworkConnected()) {
    result = eAutoUpdateNoNetwork;
  } else {
    auto request = std::make_unique<CWebServiceRequest>();
    CPreferences* const preferences = CPreferences::GetInstance();
    if (FAILED(CConfig::GetInstance()->InitWebserviceRequest(kAutoUpdateItem, kCheckVersion,
                                                             *request, nullptr))) {
      result = eAutoUpdateNotSetUp;
    } else {
      std::vector<CWebArrayEntry> members{{L"latestVersion", CStringW(L"1"), false},
                                          {L"languageID", preferences->GetCurrentLangId(), false},
                                          {L"siteID", preferences->GetCurrentSiteId(), false},
                                          {L"typeID", 2}};
      request->AddUnnamedStructParameter(members);
      int id = 0;
      if (FAILED(
              CWebServiceManager::GetInstance()->RunWebService(&id, request.get(), this, false))) {
        result = eAutoUpdateCheckFailed;
      } else {
        // The map owns the request until its completion arrives. A newer check takes over
        // m_lastRequestId while the older request stays in the map.
        m_lastRequestId = id;
        m_requests[id] = std::move(request);
      }
    }
  }
  // Only a check that could not start is reported here. A caller with a callback learns of it from
  // the return value alone; its callback is not called.
  if (result != eAutoUpdateNoNewerVersion && callback == nullptr) ReportState(result);
  return result;
}

int CAutoUpdate::OnWebServiceBegin(int /*id*/) {
  return 0;
}

int CAutoUpdate::OnWebServiceComplete(int id, int result) {
  std::unique_ptr<CWebServiceRequest> request;
  // The request leaves the map before the id is compared, so a superseded one is freed as well.
  // After checks 7 and 8, the answer to 7 is dropped and only 8 sets the version and address.
  if (auto found = m_requests.find(id); found != m_requests.end()) {
    request = std::move(found->second);
    m_requests.erase(found);
  }
  if (id != m_lastRequestId || !request) return E_FAIL;

  // Stays the verdict after a fault or when the version or address is missing from the answer.
  eAutoUpdateResult outcome = eAutoUpdateCheckFailed;
  if (result < 0 || request->IsFault()) {
    int code = 0;
    CStringW text;
    request->GetFaultData(&code, text);
    LogQorErrorString(L"CAutoUpdate::OnWebServiceComplete fault %ld received %s",
                      static_cast<long>(code), text.GetString());
  } else {
    CStringW version;
    if (FAILED(request->GetString(version, kLatestClientVersion))) {
      LogQorErrorString(L"CAutoUpdate::OnWebServiceComplete version not found in response");
    } else {
      m_latestVersion = version;
      // Stored for IsNewerVersionAvailable, even if the address then turns out to be missing.
      CPreferences::GetInstance()->SetLatestAvailableVersion(version);
      CStringW url;
      if (FAILED(request->GetString(url, kDownloadUrl))) {
        LogQorErrorString(L"CAutoUpdate::OnWebServiceComplete url not found in response");
      } else {
        m_downloadUrl = url;
        CStringW own;
        // Force is tested before ignore and wins when both are set. Either one decides without
        // reading the client's own version.
        if (m_force) {
          outcome = eAutoUpdateNewerVersion;
        } else if (m_ignore) {
          outcome = eAutoUpdateNoNewerVersion;
        } else if (FAILED(GetClientVersion(own))) {
          outcome = eAutoUpdateInvalidVersion;
        } else {
          outcome = CompareClientVersions(m_latestVersion, own);
        }
      }
    }
  }
  // The callback may be this object itself, set by DownloadUpdate; the verdict then goes on to
  // OnCheckUpdateResults.
  if (m_callback != nullptr) {
    m_callback->OnCheckUpdateResults(outcome, m_userRequested);
  } else {
    ReportState(outcome);
  }
  return 0;
}

// Second half of a DownloadUpdate call that had no address. A newer version sends it back there,
// now with the address from the answer; other verdicts go to the page or to the callback.
void CAutoUpdate::OnCheckUpdateResults(eAutoUpdateResult result, bool userRequested) {
  if (result == eAutoUpdateNewerVersion) {
    DownloadUpdate(CStringW(), userRequested);
  } else if (userRequested || m_callback == nullptr) {
    ReportState(result);
  } else {
    m_callback->OnCheckUpdateResults(result, userRequested);
  }
}

// eAutoUpdateNoNewerVersion as a return value means that a download or a check is under way, not
// that the client is current. Later failures reach the page through ReportState.
int CAutoUpdate::DownloadUpdate(const CStringW& gameId, bool userRequested) {
  if (!SelfUpdateNetworkConnected()) return eAutoUpdateNoNetwork;
  if (!gameId.IsEmpty() && !IsPlainGameId(gameId)) {
    LogQorErrorString(L"CAutoUpdate::DownloadUpdate() refused game id %s", gameId.GetString());
    ReportState(eAutoUpdateDownloadFailed);
    return eAutoUpdateDownloadFailed;
  }
  m_userRequested = userRequested;
  m_gameTriggered = !gameId.IsEmpty();
  if (!m_gameTriggered) m_callback = nullptr;
  if (m_downloadUrl.IsEmpty()) {
    // The check must count as user requested: m_callback is then this object, and with false any
    // verdict but a newer version would make OnCheckUpdateResults call itself without end.
    CheckForUpdate(this, true);
    return eAutoUpdateNoNewerVersion;
  }
  // The version comes from the service and becomes part of the package's file name, so it is
  // tested even when an update is forced.
  if (!IsFourPartVersion(m_latestVersion)) {
    ReportState(eAutoUpdateInvalidVersion);
    return eAutoUpdateInvalidVersion;
  }
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  CStringW upgrade;
  upgrade.Format(L"%s/%s", base.GetString(), c_COMMON_PATH_UPGRADEDIRECTORY);
  // Without a base folder nothing is created, and the condition below ends the call before a
  // transfer starts.
  if (!base.IsEmpty()) CQORFile::QorCreateDirectoryWithSameAttributes(base, upgrade);
  m_packagePath = AutoUpdatePackagePath(upgrade, CPreferences::GetInstance()->GetCurrentLangId(),
                                        gameId, m_latestVersion);
  if (base.IsEmpty() || FAILED(StartDownload(m_downloadUrl, m_packagePath, Fetch::kPackage))) {
    ReportState(eAutoUpdateDownloadFailed);
    return eAutoUpdateDownloadFailed;
  }
  if (IControllerOverlayServices* page = Page()) page->SetQXUpdateAvailable(kDownloading);
  return eAutoUpdateNoNewerVersion;
}

// Used for the package and then for its signature. The id and kind are stored only once the
// manager has accepted the transfer, because OnDownloadComplete recognises its completion by them.
HRESULT CAutoUpdate::StartDownload(const CStringW& url, const CStringW& path, Fetch fetch) {
  CDownloadManager* const manager = SelfUpdateDownloadManager();
  if (manager == nullptr) return E_FAIL;
  int id = 0;
  const HRESULT started = manager->DownloadFile(url.GetString(), path.GetString(), true, &id, this,
                                                kSelfUpdateProgressInterval, 0,
                                                DOWNLOAD_PRIORITY_SELF_UPDATE, 0, nullptr);
  if (FAILED(started)) return started;
  m_taskId = id;
  m_fetch = fetch;
  return S_OK;
}

// m_taskId is left alone here; OnDownloadComplete clears it when the task's completion arrives.
void CAutoUpdate::CancelUpdate() {
  if (CDownloadManager* manager = SelfUpdateDownloadManager()) manager->CancelDownload(m_taskId);
}

// Compares with the version saved by the last answered check, so no request is sent. If the
// client's own version cannot be read, the answer is false.
bool CAutoUpdate::IsNewerVersionAvailable() const {
  if (m_force) return true;
  if (m_ignore) return false;
  CStringW own;
  if (FAILED(GetClientVersion(own))) return false;
  return CompareClientVersions(CPreferences::GetInstance()->GetLatestAvailableVersion(), own) ==
         eAutoUpdateNewerVersion;
}

HRESULT CAutoUpdate::OnDownloadProgress(int, unsigned long long, unsigned long long) {
  return S_OK;
}

HRESULT CAutoUpdate::OnTaskStart() {
  return S_OK;
}

HRESULT CAutoUpdate::OnDownloadComplete(int taskId, int result, const wchar_t* /*localPath*/) {
  if (taskId == 0 || taskId != m_taskId) return E_FAIL;
  const Fetch fetch = m_fetch;
  // Cleared before the handlers run: OnPackageDownloaded starts the signature transfer, which
  // stores a new id and kind, and clearing afterwards would make that completion go unrecognised.
  // The local copy keeps the kind for the choice below.
  m_taskId = 0;
  m_fetch = Fetch::kNone;
  if (FAILED(result)) {
    // An aborted transfer ends without a message to the page.
    if (result == E_ABORT) return result;
    // A package without its signature is never kept.
    if (fetch == Fetch::kSignature) DeletePackage();
    // A failed signature transfer is shown as a missing package whatever its code; for the package
    // itself only the one library error is.
    ReportState(result == kTransferLibraryError || fetch == Fetch::kSignature
                    ? eAutoUpdateDownloadMissing
                    : eAutoUpdateDownloadFailed);
    return result;
  }
  if (fetch == Fetch::kPackage) {
    OnPackageDownloaded();
  } else {
    OnSignatureDownloaded();
  }
  return S_OK;
}

void CAutoUpdate::OnPackageDownloaded() {
  if (!CQORFile::QorFileExists(m_packagePath)) {
    ReportState(eAutoUpdateDownloadMissing);
    LogQorErrorString(L"CAutoUpdate::VerifyDownload() failed. File does not exist %s",
                      m_packagePath.GetString());
    return;
  }
  const CStringW signatureUrl = m_downloadUrl + kSelfUpdateSignatureSuffix;
  const CStringW signaturePath = m_packagePath + kSelfUpdateSignatureSuffix;
  // Removes a signature left by an earlier run, so that it cannot be taken for this package's.
  CQORFile::QorDeleteFile(signaturePath);
  // On success the next step comes through OnDownloadComplete again, this time with
  // Fetch::kSignature.
  if (FAILED(StartDownload(signatureUrl, signaturePath, Fetch::kSignature))) {
    DeletePackage();
    ReportState(eAutoUpdateDownloadMissing);
  }
}

void CAutoUpdate::OnSignatureDownloaded() {
  if (!PackageIsSigned()) {
    LogQorErrorString(L"CAutoUpdate::VerifyDownload() failed. Signature refused %s",
                      m_packagePath.GetString());
    DeletePackage();
    ReportState(eAutoUpdateDownloadMissing);
    return;
  }
  // The page is only informed; the countdown starts even when there is none. An update the user
  // did not ask for shows the overlay instead of the progress state.
  if (IControllerOverlayServices* page = Page()) {
    if (m_userRequested) {
      page->SetQXUpdateAvailable(kInstalling);
    } else {
      page->ShowQXUpdateRequiredOverlay();
    }
  }
  ArmTimer(kTimerLaunchCountdown, kLaunchCountdownMs);
}

bool CAutoUpdate::PackageIsSigned() const {
  return SUCCEEDED(CheckInstallerSignature(m_packagePath.GetString()));
}

// The signature's path is derived from m_packagePath, so that must still name the package being
// dropped.
void CAutoUpdate::DeletePackage() {
  const CStringW signature = m_packagePath + kSelfUpdateSignatureSuffix;
  CQORFile::QorDeleteFile(m_packagePath);
  CQORFile::QorDeleteFile(signature);
}

// The verify timer is already running when a start fails. Left alone, it would report the same
// failure again after 30 seconds if the user had asked for the update.
void CAutoUpdate::LaunchFailed() {
  KillTimer(kTimerLaunchVerify);
  ReportState(eAutoUpdateLaunchFailed);
}

void CAutoUpdate::OnLaunchCountdownTimer() {
  KillTimer(kTimerLaunchCountdown);
  // Armed before the signature check and the start, so the time both take counts towards the 30
  // seconds.
  ArmTimer(kTimerLaunchVerify, kLaunchVerifyMs);
  // The file may have been rewritten during the countdown.
  if (!PackageIsSigned()) {
    LogQorErrorString(L"CAutoUpdate::OnLaunchCountdownTimer() signature refused %s",
                      m_packagePath.GetString());
    LaunchFailed();
    return;
  }
  const wchar_t* const argument = m_gameTriggered ? kUpsellArgument : kUpdateArgument;
  const HRESULT started =
      LaunchProcess(m_packagePath.GetString(), argument, false, nullptr, nullptr, true, 0);
  // Anything but S_OK counts as a failed start, other success codes such as S_FALSE included.
  if (started != S_OK) {
    LogQorErrorString(L"CAutoUpdate::OnLaunchCountdownTimer() start failed %ld",
                      static_cast<long>(started));
    LaunchFailed();
    return;
  }
  if (m_userRequested) {
    // Set while the application still runs, since a working installer ends it. If that does not
    // happen in time, OnLaunchVerifyTimer takes the flag back.
    CPreferences::GetInstance()->SetAutoupdateRestart(true);
    LogQorErrorString(L"Setting autoupdate restart flag");
  }
}

// Reaching this handler means the installer has not ended the application within the limit. For an
// update the user asked for, that is reported as a failed launch; otherwise nothing is shown, and
// no restart flag was set that would need clearing.
void CAutoUpdate::OnLaunchVerifyTimer() {
  KillTimer(kTimerLaunchVerify);
  if (!m_userRequested) return;
  CPreferences::GetInstance()->SetAutoupdateRestart(false);
  ReportState(eAutoUpdateLaunchFailed);
}

}  // namespace qor
