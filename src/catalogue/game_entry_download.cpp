// The download half of the game record: the manifest's fields, starting and
// resuming the segmented download, its callbacks, pausing, the download event
// and the cached items of the manifest.
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_entry.h"
#include "catalogue/install_callbacks.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "core/time.h"
#include "core/win32_compat.h"
#include "events/event_log_manager.h"
#include "ipc/client_services.h"
#include "net/game_db_services.h"
#include "net/url_resolver_manager.h"
#include "net/web_service_request.h"
#include "storage/install_folder_checks.h"
#include "storage/preferences.h"

namespace qor {

namespace {

// A done count with this value means the amount is not known; OnDownloadProgress then keeps the
// last percentage and byte count.
constexpr unsigned long long kUnknownProgress = ~0ULL;
// Serves twice: as the key under resourceUrls in the manifest, and as the tag in m_cachedItems by
// which OnDownloadComplete recognises the finished file.
constexpr wchar_t kFlashFeatureKey[] = L"flash_feature";
// The cached item of the installer's signature.
constexpr wchar_t kInstallerSignatureKey[] = L"installer_signature";
constexpr wchar_t kGameInfo[] = L"gameInfo";
constexpr wchar_t kResourceUrls[] = L"resourceUrls";

// The result can be null, so callers test it before use and carry on without a display.
IDisplayManagerServices* DownloadDisplay() {
  return GetDisplayManagerServices();
}

void LogError(const char* name, const CStringW& text) {
  LogErrorEvent(name, {text});
}

// The error_code overload keeps exists() from throwing; a path that cannot be queried counts as
// absent, as does an empty one. A folder at that path would count as present.
bool FileExists(const CStringW& path) {
  std::error_code error;
  return !path.IsEmpty() &&
         std::filesystem::exists(std::filesystem::path(CStringA(path).GetString()), error);
}

// The last path component of an address, when it can name a file of the
// record folder; empty otherwise (no "/", or "", "." or "..").
CStringW CachedFileName(const CStringW& url) {
  // The text after the last "/" goes to the name check unchanged: "a/b.swf" gives "b.swf", while
  // "a/b/" gives an empty name and so no file.
  const int slash = url.ReverseFind(L'/');
  if (slash < 0) return CStringW();
  const CStringW name = url.Mid(slash + 1);
  return IsPlainFileName(name) ? name : CStringW();
}

// What a download's result means for its event and the record.
struct CompletionOutcome {
  // Goes into the download event only. It is numbered separately from errorCode, which goes into
  // the record and to the display.
  int eventCode;
  const wchar_t* category;
  int errorCode;  // 0: none set
  // Applied by OnDownloadComplete when the result is a failure; on success that method sets the
  // downloaded state itself.
  GameState state;
};

// The cast to unsigned lets the labels with the high bit set match, as an HRESULT is signed. A
// time-out and a cancel carry errorCode 0, so OnDownloadComplete keeps the progress and the
// record's error fields for them; failures not listed share 762.
CompletionOutcome OutcomeOf(HRESULT result) {
  switch (static_cast<unsigned int>(result)) {
    case 0:
      return {0, L"success", 0, GAME_STATE_DOWNLOADED};
    case 0x8000000Bu:
      return {2, L"failure", 0, GAME_STATE_DOWNLOAD_TIMED_OUT};
    case 0x8000000Cu:
      return {4, L"failure", 768, GAME_STATE_DOWNLOAD_FAILED};
    case 0x8000000Du:
      return {5, L"failure", 769, GAME_STATE_DOWNLOAD_FAILED};
    case 0x80004004u:
      return {1, L"cancel", 0, GAME_STATE_PAUSED};
    case 0x80070057u:
      return {6, L"failure", 771, GAME_STATE_DOWNLOAD_FAILED};
    default:
      return {3, L"failure", 762, GAME_STATE_DOWNLOAD_FAILED};
  }
}

// These codes already explain why the installer may be absent, so OnDownloadComplete keeps them.
// S_OK is left out on purpose of that test: a success without an installer file is turned into
// E_FAIL.
bool IsKnownTransferResult(HRESULT result) {
  switch (static_cast<unsigned int>(result)) {
    case 0x8000000Bu:
    case 0x8000000Cu:
    case 0x8000000Du:
    case 0x80004004u:
    case 0x80070057u:
      return true;
    default:
      return false;
  }
}

std::int64_t Now() {
  return CQORTime().GetAsUnixUTCTime();
}

}  // namespace

// Fills only the fields that are still empty or zero, so values the record already holds win over
// the manifest. A missing wrap id, download id or name fails the call; size, pictures and tracking
// are optional. On failure the manifest is cleared, but fields taken before that stay set.
HRESULT CGameEntry::InitFromManifest(const CXMLHelper& manifest) {
  // A resumed download keeps what it stored.
  if (m_downloadSet.HasSegments()) return S_OK;
  m_manifest.Init(manifest);
  HRESULT result = S_OK;

  CStringW id;
  // A manifest without an id is unusable, so its file on disk is deleted too and cannot be loaded
  // again.
  if (FAILED(m_manifest.GetString(id, kGameInfo, L"id", nullptr))) {
    CStringW path;
    if (SUCCEEDED(GetManifestPath(path))) CQORFile::QorDeleteFile(path);
    m_manifest.Clear();
    return E_FAIL;
  }

  if (m_wrapId.IsEmpty()) {
    CStringW wrapId;
    if (FAILED(m_manifest.GetString(wrapId, kGameInfo, L"id", nullptr)) || wrapId.IsEmpty()) {
      result = E_FAIL;
    } else {
      m_wrapId = wrapId;
      // The id has just changed, so a narrow form made earlier no longer counts as current.
      m_narrowWrapIdMade = false;
    }
  }
  // Zero stands for "not set yet". This and the next two steps are skipped once an earlier one has
  // failed.
  if (SUCCEEDED(result) && m_downloadId == 0) {
    unsigned int downloadId = 0;
    if (FAILED(m_manifest.GetDWORD(downloadId, L"downloadInfo", L"downloadID", nullptr))) {
      result = E_FAIL;
    } else {
      m_downloadId = downloadId;
    }
  }
  if (SUCCEEDED(result) && m_installerSize == 0) {
    CStringW size;
    if (SUCCEEDED(m_manifest.GetString(size, kGameInfo, L"installerSize", nullptr))) {
      // Reads leading decimal digits and stops at the first other character: "1048576 KB" gives
      // 1048576, and text without digits gives 0, which leaves the size unset.
      m_installerSize = std::wcstoull(size.GetString(), nullptr, 10);
    }
  }
  if (SUCCEEDED(result) && m_name.IsEmpty()) {
    CStringW name;
    if (FAILED(m_manifest.GetString(name, kGameInfo, L"name", nullptr))) {
      result = E_FAIL;
    } else {
      // The name is stored in escaped form, and the emptiness check is made on the escaped text.
      EscapeExtendedXMLCharacters(name.GetString(), m_name);
      if (m_name.IsEmpty()) result = E_FAIL;
    }
  }

  // A missing key leaves the field as it was and does not change the result.
  const auto takeUrl = [this](const wchar_t* key, CStringW& field) {
    if (!field.IsEmpty()) return;
    CStringW value;
    if (SUCCEEDED(m_manifest.GetString(value, kGameInfo, kResourceUrls, key))) field = value;
  };
  takeUrl(L"thumbnail1", m_thumbnailPath);
  takeUrl(L"icon", m_iconPath);
  takeUrl(L"feature", m_featurePath);
  takeUrl(kFlashFeatureKey, m_flashFeaturePath);
  if (m_tracking.IsEmpty()) {
    CStringW tracking;
    if (SUCCEEDED(m_manifest.GetString(tracking, kGameInfo, L"tracking", nullptr))) {
      m_tracking = CStringA(tracking);
    }
  }
  // This field is still an address at first; when the task succeeds, OnDownloadComplete replaces
  // it with the path of the local file.
  if (!m_flashFeaturePath.IsEmpty()) DownloadCachedItem(m_flashFeaturePath, kFlashFeatureKey);

  if (FAILED(result)) {
    m_manifest.Clear();
  } else {
    m_needManifest = false;
  }
  return result;
}

// Starts or resumes the download; the return value covers the start only, and the outcome arrives
// later in OnDownloadComplete. With stored segments the set is queued at once. Otherwise the
// address is resolved first, BaseURLResolved builds the segments, and OnFullGameInstalledResponse
// queues them.
HRESULT CGameEntry::Download() {
  IDisplayManagerServices* display = DownloadDisplay();
  IClientServices* client = GetClientServices();
  if (client == nullptr || !client->IsNetworkConnected()) {
    m_errorCode = 762;
    m_errorReason = 1;
    if (display) display->ShowNetworkDisconnectedErrorOverlay();
    return E_FAIL;
  }
  const CStringW exePath = GetExePath();
  // Checked before the state changes, so a refused folder leaves the record in the state it had.
  if (!ComputeAndValidateGameInstallDirectory(exePath)) {
    if (display) display->OnInvalidInstallDirectory(exePath);
    return E_FAIL;
  }
  SetState(GAME_STATE_DOWNLOAD_QUEUED);
  if (display) display->OnDownloadGameStart(*this);

  CStringW folder;
  if (SUCCEEDED(DownloadLocation(folder))) CQORFile::QorCreateDirectory(folder);

  // The event must be created before the setters below use it. OnDownloadComplete adds the result
  // and end time, saves it and releases it.
  StartNewDownloadEvent();
  m_downloadEvent->SetStartTime(EventSeconds(Now()));
  m_downloadEvent->SetWrappingID(m_wrapId);
  m_downloadEvent->SetDownloadID(m_downloadId);
  m_downloadEvent->SetTracking(CStringW(m_tracking));

  m_operationStartTime = Now();
  CQORTimeUtils::GetLocalAsString(m_operationStartText);

  HRESULT result = S_OK;
  // Segments left in the set mean an earlier download can go on, so no address has to be resolved.
  if (m_downloadSet.HasSegments()) {
    LogPerfEvent("GAME_DOWNLOAD_RESUME", {m_wrapId});
    result = QueueDownloadSet();
  } else {
    CStringW xml;
    m_manifest.GetXML(xml);
    result = CURLResolverManager::GetInstance()->ResolveURL(m_wrapId, xml);
  }
  if (FAILED(result)) {
    CStringW text;
    text.Format(L"CGameEntry::Download() get installer url error code %s %ld", m_wrapId.GetString(),
                static_cast<long>(result));
    LogError("ERROR_MESSAGE", text);
    // Nothing will report back: the record must not wait in 16 for ever.
    FailDownloadStart();
  }
  return result;
}

// The last step shared by fresh and resumed downloads. The id kept in m_downloadManagerLogId is
// what OnDownloadComplete compares with a reported task id to tell the game's own download from
// cached items. Without a manager it returns E_FAIL, and the callers then take their failure path.
HRESULT CGameEntry::QueueDownloadSet() {
  IDownloadManagerServices* downloads = GetDownloadManagerServices();
  if (downloads == nullptr) return E_FAIL;
  const int progress = CPreferences::GetInstance()->GetSkipDownloadProgress() ? 0 : 100;
  return downloads->DownloadSet(&m_downloadSet, &m_downloadManagerLogId, this, progress,
                                m_fromPurchase, m_downloadSetOption);
}

// Ends a download that never got a task, doing what OnDownloadComplete would otherwise do for a
// failure. The error fields are filled before the state changes and the display is told, so both
// find the new values. The manifest is marked as needed again for the next try.
void CGameEntry::FailDownloadStart() {
  m_errorReason = 1;
  m_errorCode = 762;
  m_needManifest = true;
  SetState(GAME_STATE_DOWNLOAD_FAILED);
  if (IDisplayManagerServices* display = DownloadDisplay()) {
    display->OnDownloadGameComplete(*this, m_errorCode);
  }
}

// Continues a fresh download once the address search has ended. It returns 0 in every case; a
// failure shows in the record's state and error fields, not in the return value.
int CGameEntry::BaseURLResolved(CStringW&, CStringW& baseUrl, std::vector<CStringW>& urlList,
                                CXMLHelper& manifest, int result) {
  bool failed = false;
  if (result < 0) {
    CStringW text;
    text.Format(L"CGameEntry::BaseURLResolved  --  error (%ld) could not find a working base url.",
                static_cast<long>(result));
    LogError("ERROR_MESSAGE", text);
    failed = true;
  } else {
    // If the folder cannot be found, the segments are not built and the folder's error code is the
    // one logged.
    CStringW folder;
    HRESULT built = DownloadLocation(folder);
    if (SUCCEEDED(built)) {
      built = m_downloadSet.InitializeFromManifest(manifest, baseUrl, urlList, folder);
    }
    if (FAILED(built)) {
      CStringW text;
      text.Format(
          L"CGameEntry::BaseURLResolved  --  error (%ld) could not get valid download segments "
          L"form the manifest.",
          static_cast<long>(built));
      LogError("ERROR_MESSAGE", text);
      failed = true;
    }
  }
  if (!failed) {
    m_needBaseURL = false;
    OnFullGameInstalledResponse();
    return 0;
  }
  m_errorReason = 1;
  m_errorCode = 770;
  SetState(GAME_STATE_DOWNLOAD_FAILED);
  m_needManifest = true;
  if (IDisplayManagerServices* display = DownloadDisplay())
    display->OnDownloadGameComplete(*this, 0);
  return 0;
}

// Picks the segment that holds the installer, fixes where it is saved and queues the set. A record
// not from a purchase prefers the single executable and falls back to the ordinary one; a purchase
// looks for the ordinary one only.
int CGameEntry::OnFullGameInstalledResponse() {
  using Entry = CDownloadSegmentEntry;
  Entry* installer = m_fromPurchase
                         ? nullptr
                         : m_downloadSet.GetNthSegment(0, Entry::SEGMENT_TYPE_SINGLE_EXECUTABLE);
  if (installer == nullptr)
    installer = m_downloadSet.GetNthSegment(0, Entry::SEGMENT_TYPE_EXECUTABLE);
  if (installer == nullptr) {
    m_errorReason = 7;
    m_errorCode = 764;
    m_failCode = 1008;
    SetState(GAME_STATE_DOWNLOAD_FAILED);
    CStringW text;
    text.Format(L"CGameEntry::OnFullGameInstalledResponse failed to find exe segment %s",
                m_wrapId.GetString());
    LogError("ERROR_MESSAGE", text);
    return 0;
  }
  CStringW path;
  HRESULT result = InstallerLocation(path);
  if (SUCCEEDED(result)) {
    // Must be set before queueing. FetchInstallerSignature later finds the installer's segment by
    // comparing its local path with this same location.
    installer->SetLocalPath(path);
    result = QueueDownloadSet();
  }
  if (FAILED(result)) {
    CStringW text;
    text.Format(L"CGameEntry::OnFullGameInstalledResponse DownloadSet failed %s %ld",
                m_wrapId.GetString(), static_cast<long>(result));
    LogError("ERROR_MESSAGE", text);
    FailDownloadStart();
  }
  return 0;
}

HRESULT CGameEntry::OnTaskStart() {
  // An id of zero or less means no task belongs to this record, so a stray start report must not
  // change the state.
  if (m_downloadManagerLogId <= 0) {
    dprintfwFunc(L"CGameEntry::OnTaskStart() m_downloadManagerLogId == 0\n");
    return S_OK;
  }
  SetState(GAME_STATE_DOWNLOADING);
  if (IDisplayManagerServices* display = DownloadDisplay()) display->OnDownloadGameStart(*this);
  return S_OK;
}

HRESULT CGameEntry::OnDownloadProgress(int, unsigned long long done, unsigned long long total) {
  // An installed game keeps its figures; reports that arrive in this state are dropped before the
  // display sees them.
  if (m_state == GAME_STATE_INSTALLED) return S_OK;
  if (done != kUnknownProgress) {
    const float percent =
        total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total) * 100.0f;
    int whole = static_cast<int>(percent);
    // Rounds to the nearest whole percent: 1 of 8 is 12.5 and becomes 13, 1 of 3 is 33.3 and stays
    // 33. The next line caps the value, so 3 of 2 shows 100 and not 150.
    if (percent - static_cast<float>(whole) > 0.49f) ++whole;
    m_progress = whole > 100 ? 100 : whole;
    m_progressBytes = done;
  }
  if (IDisplayManagerServices* display = DownloadDisplay()) {
    display->OnDownloadProgress(*this, static_cast<unsigned int>(m_progress), done, total);
  }
  return S_OK;
}

// Marks the running task so that OnDownloadComplete drops its report once. Call it while
// m_downloadManagerLogId still holds that task's id; it does not stop the task itself.
void CGameEntry::IgnoreCurrentDownloadCompletion() {
  // Only a task that runs reports a completion; with none there is nothing
  // to drop, and a later download's completion must not be swallowed.
  if (m_downloadManagerLogId > 0) m_ignoredDownloadTaskId = m_downloadManagerLogId;
}

// Receives the completions of three kinds of task: one marked to be ignored, a cached item, and
// the game's download. Only the last goes on to the event, the error fields and the final notice
// to the display.
HRESULT CGameEntry::OnDownloadComplete(int taskId, int resultCode, const wchar_t* path) {
  if (m_ignoredDownloadTaskId != 0 && taskId == m_ignoredDownloadTaskId) {
    m_ignoredDownloadTaskId = 0;
    ClearDownloadEvent();
    // The set was handed to the download manager by pointer, so emptying it waits until the
    // ignored task has reported.
    if (m_clearSetOnIgnoredCompletion) {
      m_clearSetOnIgnoredCompletion = false;
      m_downloadSet.Clear();
    }
    return S_OK;
  }
  HRESULT result = static_cast<HRESULT>(resultCode);
  if (taskId != m_downloadManagerLogId) {
    const auto item = m_cachedItems.find(taskId);
    if (item != m_cachedItems.end()) {
      if (SUCCEEDED(result) && item->second == kFlashFeatureKey && path != nullptr) {
        m_flashFeaturePath = path;
      }
      // Read before the erase, which makes the iterator invalid.
      const bool signature = item->second == kInstallerSignatureKey;
      m_cachedItems.erase(item);
      // A signature one address cannot give is asked of the installer's
      // next address, as its segments were. Without any signature the
      // installer is refused by the check: it is handed on all the same, so
      // the failure is reported as one.
      if (signature && m_state == GAME_STATE_DOWNLOADED &&
          (SUCCEEDED(result) || !FetchInstallerSignature(m_signatureAddress + 1))) {
        // With two addresses, a failure at 0 asks address 1 and waits; a failure there asks for 2,
        // which is out of range, so the installer is handed on at this point.
        Install();
      }
    }
    return S_OK;
  }

  if (FAILED(result)) {
    CStringW text;
    text.Format(L"CGameEntry::OnDownloadComplete() wrap id = %s error code %ld\n",
                m_wrapId.GetString(), static_cast<long>(result));
    LogError("GAME_DOWNLOAD_ERROR", text);
  }
  CStringW installer;
  InstallerLocation(installer);
  if (!FileExists(installer) && !IsKnownTransferResult(result)) {
    result = E_FAIL;
    CStringW text;
    text.Format(L"CGameEntry::OnDownloadComplete() download installer not found %s %s",
                m_wrapId.GetString(), installer.GetString());
    LogError("GAME_DOWNLOAD_ERROR", text);
  }

  const CompletionOutcome outcome = OutcomeOf(result);
  if (outcome.errorCode != 0) {
    m_progress = 0;
    m_progressBytes = 0;
    // Codes 762 and 771 ask for a fresh manifest; 768 and 769 clear the flag, so the one at hand
    // is kept.
    m_needManifest = outcome.errorCode == 762 || outcome.errorCode == 771;
    if (outcome.errorCode == 771) {
      // With the set empty, the next Download() resolves the address and builds new segments
      // instead of resuming the rejected ones.
      m_downloadSet.Clear();
      CStringW text;
      text.Format(L"Error Code 6 Caught for download game: %s", m_wrapId.GetString());
      LogError("GAME_DOWNLOAD_ERROR", text);
    }
  }

  if (m_downloadEvent) {
    m_downloadEvent->SetErrorCode(outcome.eventCode);
    m_downloadEvent->SetErrorCategory(CStringW(outcome.category));
    m_downloadEvent->SetEndTime(EventSeconds(Now()));
    CEventLogManager::GetInstance()->SaveEvent(*m_downloadEvent);
    m_downloadEvent.reset();
  }

  if (FAILED(result)) {
    dprintfwFunc(L"Download %s!\n", result == E_ABORT ? L"canceled" : L"failed");
    // A late cancel or failure must not turn a removed record into a paused or failed one.
    if (m_state == GAME_STATE_REMOVED) return S_OK;
    if (outcome.errorCode != 0) {
      m_errorCode = outcome.errorCode;
      m_errorReason = 1;
    }
    // Cancelling an update leaves the installed game usable, so its state is not replaced by
    // paused.
    const bool keepInstalled = result == E_ABORT && m_isUpdating && m_state == GAME_STATE_INSTALLED;
    if (!keepInstalled) SetState(outcome.state);
    const CStringW httpError = GetHTTPErrorCode();
    if (!httpError.IsEmpty()) m_failCode = _wtoi(httpError.GetString());
  } else {
    CStringW bytes;
    // The log texts below use m_progressBytes, so they must come before it is reset. The size is
    // in whole KB: 1048576 bytes are logged as 1024.
    bytes.Format(L"%llu", static_cast<unsigned long long>(m_progressBytes));
    LogPerfEvent("GAME_DOWNLOAD", {m_wrapId, m_operationStartText, bytes});
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    ProfiledOperationComplete(hours, minutes, seconds);
    CStringW text;
    text.Format(
        L"Download completed successfully!  Wrapping ID: %s  Elapsed time during download: "
        L"%02d:%02d:%02d  Download size:  %llu KB",
        m_wrapId.GetString(), static_cast<int>(hours), static_cast<int>(minutes),
        static_cast<int>(seconds), static_cast<unsigned long long>(m_progressBytes / 1024));
    LogInfoEvent("INFO_MESSAGE", {text});
    m_progress = 0;
    m_progressBytes = 0;
    SetState(GAME_STATE_DOWNLOADED);
    // The state must already be downloaded here, because the signature's completion installs only
    // in that state. When a signature request has started, installing waits for it; when none
    // could start, it happens now.
    if (!FetchInstallerSignature()) Install();
  }
  if (IDisplayManagerServices* display = DownloadDisplay()) {
    display->OnDownloadGameComplete(*this, m_errorCode);
  }
  // From here on no task counts as running, so OnTaskStart and IgnoreCurrentDownloadCompletion do
  // nothing until a new id is set.
  m_downloadManagerLogId = 0;
  return S_OK;
}

// Returns -1 when no file name or folder can be had, and 0 otherwise, even if the request was
// refused. A result of 0 therefore does not promise that the file is there.
int CGameEntry::DownloadCachedItem(const CStringW& url, const CStringW& key) {
  // Only a plain last component may name a file: "", "." and ".." would
  // reach the folder itself or its parent.
  const CStringW name = CachedFileName(url);
  CStringW folder;
  if (name.IsEmpty() || FAILED(DownloadLocation(folder))) return -1;
  CQORFile::QorCreateDirectory(folder);
  const CStringW localPath = folder + CStringW(L"/") + name;
  // A file already present is not fetched again; no task is entered, so no completion follows for
  // it.
  if (!FileExists(localPath)) {
    IDownloadManagerServices* downloads = GetDownloadManagerServices();
    int taskId = 0;
    if (downloads != nullptr && SUCCEEDED(downloads->DownloadCachedFile(
                                    url.GetString(), localPath.GetString(), &taskId, this))) {
      m_cachedItems[taskId] = key;
    }
  }
  return 0;
}

// Returns true only when a request is running, in which case its completion decides about
// installing. The address is an index into the segment's list of URLs, and one past the end gives
// false, which ends the chain of retries.
bool CGameEntry::FetchInstallerSignature(std::size_t address) {
  CStringW installer;
  if (FAILED(InstallerLocation(installer))) return false;
  const CDownloadSegmentEntry* segment = nullptr;
  // Stops at the first segment saved at the installer's location that has at least one URL.
  for (int n = 0; n < m_downloadSet.GetSegmentCount() && segment == nullptr; ++n) {
    const CDownloadSegmentEntry* entry = m_downloadSet.GetNthSegment(
        static_cast<unsigned>(n), CDownloadSegmentEntry::SEGMENT_TYPE_ANY);
    if (entry != nullptr && entry->GetLocalPath() == installer && !entry->GetURLs().empty()) {
      segment = entry;
    }
  }
  IDownloadManagerServices* downloads = GetDownloadManagerServices();
  if (segment == nullptr || downloads == nullptr || address >= segment->GetURLs().size()) {
    return false;
  }
  // A signature of an earlier download must not vouch for this installer.
  const CStringW signature = installer + CStringW(L".sig");
  CQORFile::QorDeleteFile(signature);
  // The signature is expected beside the installer: "a/setup.exe" is asked for as
  // "a/setup.exe.sig".
  const CStringW url = segment->GetURLs()[address] + CStringW(L".sig");
  int taskId = 0;
  if (FAILED(
          downloads->DownloadCachedFile(url.GetString(), signature.GetString(), &taskId, this))) {
    return false;
  }
  m_cachedItems[taskId] = kInstallerSignatureKey;
  // Remembered so that a failed request can go on with the following address.
  m_signatureAddress = address;
  return true;
}

// Restores the path from the manifest file on disk, using the same folder and name rule as
// DownloadCachedItem so both arrive at the same file. It does not check that the picture exists,
// and any failure leaves the field unchanged.
void CGameEntry::FindFlashFeatureInManifest() {
  CStringW path;
  CStringW folder;
  if (FAILED(GetManifestPath(path)) || FAILED(DownloadLocation(folder)) || !FileExists(path)) {
    return;
  }
  CXMLHelper manifest;
  if (FAILED(manifest.LoadFile(path.GetString()))) return;
  CStringW value;
  if (FAILED(CWebServiceRequest::GetStringFromXMLHelper(manifest, value, kResourceUrls,
                                                        kFlashFeatureKey))) {
    return;
  }
  const CStringW name = CachedFileName(value);
  if (!name.IsEmpty()) m_flashFeaturePath = folder + CStringW(L"/") + name;
}

// The task is cancelled before the temporary files are cleaned up, so it is not left writing to
// files being deleted. The result is 1 when the cleanup succeeds and 0 when it does not; the
// outcome of the cancel is not reported.
int CGameEntry::Remove() {
  if (IDownloadManagerServices* downloads = GetDownloadManagerServices()) {
    downloads->CancelDownload(m_downloadManagerLogId);
  }
  return CleanupTempFiles() ? 1 : 0;
}

}  // namespace qor
