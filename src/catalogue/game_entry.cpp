/*
 * Carries one game's record from run to run: it loads the stored values, repairs the state to fit
 * the files and download bytes found, and writes the result back. InitFromDB loads and then
 * settles the state for the run, SetState saves and notifies on a change, and Shutdown settles the
 * state again before the last save. The load and settling steps mostly assign m_state directly,
 * which neither saves nor notifies. GetExePath settles the bundle path on demand and is used by
 * loading and saving alike, so even a read can change m_exePath and m_lastKnownPath. Store reads
 * and writes go through short-lived handles, and file paths are built from checked ids only.
 */
#include "catalogue/game_entry.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>

#include "catalogue/catalogue_services.h"
#include "core/file.h"
#include "core/folder_layout.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "storage/install_folder_checks.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"

namespace qor {

namespace {

// A handle of the persistence manager, released when it goes out of scope.
class HeldHandle {
 public:
  explicit HeldHandle(PersistentDataHandlePtr handle) : m_handle(std::move(handle)) {}
  ~HeldHandle() {
    // A null handle is allowed, because OpenRecord gives one for an empty wrap id; callers test
    // the object before they use it.
    if (m_handle) m_handle->Release();
  }
  // A copy would call Release a second time on the same handle.
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;

  explicit operator bool() const { return m_handle != nullptr; }
  CPersistentDataHandle* operator->() const { return m_handle.get(); }
  const PersistentDataHandlePtr& Get() const { return m_handle; }

 private:
  PersistentDataHandlePtr m_handle;
};

// Opens the child of one wrap id in the given store. The empty id is refused here as well, so
// callers without their own check, such as UpdateLastActionTime, get a null handle instead of the
// root.
PersistentDataHandlePtr OpenRecord(ePersistentDataType type, const CStringW& wrapId) {
  if (wrapId.IsEmpty()) return nullptr;
  return CPersistenceManager::GetInstance()->OpenDataHandle(type, wrapId, false);
}

std::filesystem::path FsPath(const CStringW& path) {
  return std::filesystem::path(CStringA(path).GetString());
}

// The error_code overload does not throw on a file system error: a path that cannot be examined
// counts as not existing.
bool PathExists(const CStringW& path) {
  std::error_code error;
  return !path.IsEmpty() && std::filesystem::exists(FsPath(path), error);
}

// 1 and 49 ("1" as a character code) are stored for true.
bool IsStoredTrue(int value) {
  return value == 1 || value == 49;
}

// States that cannot go on by themselves after a restart. LoadStateFromRegistry turns them into
// PAUSED, but only when some progress was stored.
bool IsRepairedByProgress(GameState state) {
  return state == GAME_STATE_DOWNLOADING || state == GAME_STATE_DOWNLOAD_STOPPED ||
         state == GAME_STATE_DOWNLOAD_TIMED_OUT;
}

}  // namespace

CStringW GameDBLocation() {
  CStringW cache;
  GetPath_QXCacheDirectory(cache);
  // Without this check the result would be "/GameDB", a folder at the root of the file system.
  if (cache.IsEmpty()) return CStringW();
  CStringW out;
  out.Format(L"%s/GameDB", cache.GetString());
  return out;
}

// Comparing plain ranges keeps the answer independent of the locale: "ab12" passes, while "..",
// "a/b" and an accented letter are refused.
bool IsWrapIdUsableInPath(const CStringW& wrapId) {
  if (wrapId.IsEmpty()) return false;
  const wchar_t* text = wrapId.GetString();
  for (const wchar_t* c = text; *c != 0; ++c) {
    const bool letter = (*c >= L'A' && *c <= L'Z') || (*c >= L'a' && *c <= L'z');
    const bool digit = *c >= L'0' && *c <= L'9';
    if (!letter && !digit) return false;
  }
  return true;
}

// An empty id passes, since the loop finds nothing to refuse; RecordFile then leaves that part of
// the file name empty.
bool IsNumericIdUsableInPath(const CStringW& id) {
  for (const wchar_t* c = id.GetString(); *c != 0; ++c) {
    if (*c < L'0' || *c > L'9') return false;
  }
  return true;
}

CGameEntry::CGameEntry(GameState initial) : m_state(initial) {}

CGameEntry::~CGameEntry() = default;

const std::string& CGameEntry::get_wrapping_id() {
  // A separate flag marks the text as made, so an empty wrap id is converted only once too. The
  // wrap id has to be set before the first call, as later changes do not reach the kept text.
  if (!m_narrowWrapIdMade) {
    m_narrowWrapId = CStringA(m_wrapId).GetString();
    m_narrowWrapIdMade = true;
  }
  return m_narrowWrapId;
}

// UNAVAILABLE is worked out on each call and m_state stays INSTALLED, so a save made while the
// volume is missing still stores INSTALLED.
GameState CGameEntry::GetState() const {
  if (m_state == GAME_STATE_INSTALLED && m_notAvailable) return GAME_STATE_UNAVAILABLE;
  return m_state;
}

// INSTALLED, REMOVED, UNAVAILABLE, TRANSIENT and numbers without a name are not active.
bool CGameEntry::IsActiveState(GameState state) {
  switch (state) {
    case GAME_STATE_NEW:
    case GAME_STATE_DOWNLOADING:
    case GAME_STATE_DOWNLOADED:
    case GAME_STATE_INSTALLING:
    case GAME_STATE_INSTALL_QUEUED:
    case GAME_STATE_DOWNLOAD_FAILED:
    case GAME_STATE_INSTALL_FAILED:
    case GAME_STATE_PAUSED:
    case GAME_STATE_DOWNLOAD_STOPPED:
    case GAME_STATE_DOWNLOAD_TIMED_OUT:
    case GAME_STATE_DOWNLOAD_QUEUED:
    case GAME_STATE_MANIFEST_PENDING:
      return true;
    default:
      return false;
  }
}

// Takes the site and language from the preferences again. Both are part of the names RecordFile
// builds, so InstallerLocation and its siblings can name other files after this call. The last
// known path, the bundle identifier and the download id stay.
void CGameEntry::ResetDownloadFields(bool keepTaskId) {
  m_exePath.Empty();
  m_installFailures = 0;
  m_progress = 0;
  m_progressBytes = 0;
  if (!keepTaskId) m_downloadManagerLogId = 0;
  const CPreferences* preferences = CPreferences::GetInstance();
  m_siteId = preferences->GetCurrentSiteId();
  m_langId = preferences->GetCurrentLangId();
}

void CGameEntry::SetState(GameState state) {
  // Setting the current state again does nothing: no save, no notification and no reset of fields.
  if (state == m_state) return;
  const GameState old = m_state;
  // The new state is in place before the save and the notification, so both see it; the display
  // manager gets the former state as its second argument.
  m_state = state;
  switch (state) {
    case GAME_STATE_NEW:
    case GAME_STATE_DOWNLOADED:
    case GAME_STATE_INSTALLED:
    case GAME_STATE_INSTALL_QUEUED:
    case GAME_STATE_PAUSED:
    case GAME_STATE_DOWNLOAD_TIMED_OUT:
    case GAME_STATE_MANIFEST_PENDING:
      ClearError();
      break;
    default:
      break;
  }
  SaveState();
  if (IDisplayManagerServices* display = GetDisplayManagerServices()) {
    display->OnGameStateChange(*this, old);
  }
  // These changes reach the store with the next save.
  switch (state) {
    // The resets come after the notification, so the display manager still sees the old path,
    // progress and task id.
    case GAME_STATE_NEW:
      ResetDownloadFields(false);
      break;
    case GAME_STATE_REMOVED:
      ResetDownloadFields(true);
      break;
    case GAME_STATE_PAUSED:
    case GAME_STATE_DOWNLOAD_TIMED_OUT:
      m_installFailures = 0;
      // During an update the path belongs to the bundle already installed, so pausing the download
      // must not drop it.
      if (!m_isUpdating) m_exePath.Empty();
      break;
    default:
      break;
  }
}

HRESULT CGameEntry::SaveState() {
  // A removed record is logged but still saved; only an empty wrap id ends the save. The result is
  // S_OK even when the record cannot be opened.
  if (m_wrapId.IsEmpty() || m_state == GAME_STATE_REMOVED) dprintfwFunc(L"SAVING EMPTY GAME\n");
  // An empty wrap id would address the game data's root.
  if (m_wrapId.IsEmpty()) return S_OK;
  {
    // The inner block releases this handle before the install data is opened further down.
    HeldHandle handle(OpenRecord(ePersistentDataType_GameData, m_wrapId));
    if (handle) {
      m_downloadSet.Store(m_wrapId, handle.Get());
      handle->SetStringValue(CStringW(c_GameDBSiteId), m_siteId);
      handle->SetStringValue(CStringW(c_GameDBLangId), m_langId);
      handle->SetStringValue(CStringW(c_BundleID), m_bundleId);
      handle->SetStringValue(CStringW(c_LastKnownPath), m_lastKnownPath);
      handle->SetStringValue(CStringW(c_GameDBName), m_name);
      handle->SetStringValue(CStringW(c_GameStubPathKey), m_gameStubPath);
      handle->SetStringValue(CStringW(c_GameDBTracking), CStringW(m_tracking));
      handle->SetBooleanValue(CStringW(c_GameDBQORStateConvertedId), true);
      handle->SetNumericValue(CStringW(c_GameDBDownloadId),
                              static_cast<unsigned int>(m_downloadId));
      handle->SetNumericValue(CStringW(c_GameDBProgress), static_cast<int>(m_progress));
      std::array<unsigned char, 8> bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Lowest byte first, whatever the machine's byte order: 258 is stored as 2, 1 and six
        // zeros, and loading gives 2 + 1 * 256 = 258. SaveDownloadProgress writes the same layout,
        // and LoadStateFromRegistry accepts no other length, so the three must change together.
        bytes[i] = static_cast<unsigned char>(m_progressBytes >> (8 * i));
      }
      handle->SetBinaryValue(CStringW(c_GameDBProgressBytes), bytes.data(),
                             static_cast<unsigned int>(bytes.size()));
      // A missing install time is filled from the bundle just before it is written; it stays empty
      // when there is no bundle to read.
      if (CQORTimeUtils::TimestampIsEmpty(m_installTime)) GetInstallTimeFromGameFile();
      handle->SetTimeStamp(CStringW(c_GameDBInstallTime), m_installTime);
      handle->SetTimeStamp(CStringW(c_GameDBLastActionTime), m_lastActionTime);
      handle->SetNumericValue(CStringW(c_GameDBPlayCount), static_cast<int>(m_playCount));
      handle->SetNumericValue(CStringW(c_GameDBRating), static_cast<int>(m_rating));
      handle->SetNumericValue(CStringW(c_GameDBInstallFailures),
                              static_cast<int>(m_installFailures));
      handle->SetBooleanValue(CStringW(c_GameDBPurchase), m_fromPurchase);
      handle->SetBooleanValue(CStringW(c_GameDBFromCD), m_installingFromCD);
      handle->SetBooleanValue(CStringW(c_GameDBUpdating), m_isUpdating);
      handle->SetNumericValue(CStringW(c_GameDBPurchaseId),
                              static_cast<unsigned int>(m_purchaseId));
      handle->SetNumericValue(CStringW(c_GameDBGameState), static_cast<int>(m_state));
      handle->SetStringValue(CStringW(c_GameDBExtData), m_extData);
      handle->SetStringValue(CStringW(c_GameDBCDSrc), m_cdSrc);
      handle->SetStringValue(CStringW(c_GameGenreRegKey), m_genreList);
      handle->SetStringValue(CStringW(c_GameDBBuildNumber), m_buildNumber);
      handle->SetStringValue(CStringW(c_GameDBWrapID), m_wrapId);
      handle->SetBooleanValue(CStringW(c_GameDBStrategyGuide), m_isStrategyGuide);
      handle->SetBooleanValue(CStringW(c_GameDBSuppressPennasetCredit), m_noPennasetCredits);
      handle->SetBooleanValue(CStringW(c_GameDBMultiSegment), m_multiSegment);
      handle->SetStringValue(CStringW(c_GameDBChannel), m_channel);
      handle->SetStringValue(CStringW(c_GameDBIdentifier), m_identifier);
    }
  }
  // A path on a volume that is not mounted counts as valid, so the install data is refreshed for
  // it too.
  if (HasValidExePath()) EnsureGameEntryHasInstallRegistryKey(false);
  return S_OK;
}

// Leaves out the state and the install data. After a crash the stored state may therefore be older
// than the bytes, which LoadStateFromRegistry evens out.
void CGameEntry::SaveDownloadProgress() {
  // An empty wrap id would address the game data's root.
  if (m_wrapId.IsEmpty()) return;
  HeldHandle handle(OpenRecord(ePersistentDataType_GameData, m_wrapId));
  if (!handle) return;
  handle->SetNumericValue(CStringW(c_GameDBProgress), static_cast<int>(m_progress));
  std::array<unsigned char, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(m_progressBytes >> (8 * i));
  }
  handle->SetBinaryValue(CStringW(c_GameDBProgressBytes), bytes.data(),
                         static_cast<unsigned int>(bytes.size()));
  m_downloadSet.Store(m_wrapId, handle.Get());
}

HRESULT CGameEntry::LoadStateFromRegistry() {
  // An empty wrap id would address the game data's root.
  if (m_wrapId.IsEmpty()) return E_FAIL;
  HeldHandle handle(OpenRecord(ePersistentDataType_GameData, m_wrapId));
  if (!handle) return E_FAIL;

  // A string taken only when it is there and not empty.
  const auto takeString = [&handle](const wchar_t* key, CStringW& field) {
    CStringW value;
    if (handle->GetStringValue(CStringW(key), value, false) && !value.IsEmpty()) {
      field = value;
      return true;
    }
    return false;
  };

  // The identifier has to be read before GetExePath is called below, which needs it to find a
  // moved bundle.
  takeString(c_BundleID, m_bundleId);
  // The last known path is only a first choice: a stored ExecutablePath, read next, replaces it.
  if (takeString(c_LastKnownPath, m_lastKnownPath)) m_exePath = m_lastKnownPath;
  takeString(c_GameDBExePath, m_exePath);

  // GetExePath may replace m_exePath, so the mount check that follows looks at the settled path.
  // Without any path, the preferred install folder decides. The flag is only raised here, never
  // lowered.
  if (!GetExePath().IsEmpty()) {
    if (!IsDriveMounted(m_exePath)) m_notAvailable = true;
  } else {
    if (!IsDriveMounted(CPreferences::GetInstance()->GetGameInstallPath())) m_notAvailable = true;
  }

  takeString(c_GameDBCDSrc, m_cdSrc);
  takeString(c_GameDBExtData, m_extData);
  if (takeString(c_GameDBName, m_name)) m_name.TrimLeft(L"\t ");
  int number = 0;
  if (handle->GetNumericValue(CStringW(c_GameDBGameState), number, false)) {
    m_state = static_cast<GameState>(number);
  }
  takeString(c_GameDBBuildNumber, m_buildNumber);
  takeString(c_GameDBSiteId, m_siteId);
  takeString(c_GameDBLangId, m_langId);
  CStringW tracking;
  if (takeString(c_GameDBTracking, tracking)) m_tracking = CStringA(tracking);
  takeString(c_GameStubPathKey, m_gameStubPath);
  unsigned int unsignedNumber = 0;
  if (handle->GetNumericValue(CStringW(c_GameDBDownloadId), unsignedNumber, false)) {
    m_downloadId = unsignedNumber;
  }
  if (handle->GetNumericValue(CStringW(c_GameDBProgress), number, false)) m_progress = number;
  // Exactly 8 bytes, little-endian; anything else is not a byte count.
  std::array<unsigned char, 9> bytes{};
  unsigned long copied = 0;
  // The buffer is one byte larger than a valid value, which leaves room for a longer one to show
  // itself in the copied count.
  if (handle->GetBinaryValue(CStringW(c_GameDBProgressBytes), bytes.data(), bytes.size(), &copied,
                             false) &&
      copied == 8) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    m_progressBytes = value;
  }

  // For example, a stored DOWNLOADING with progress 40 becomes PAUSED and can be resumed, while
  // DOWNLOAD_QUEUED with no progress at all goes back to NEW.
  if (m_progress != 0 || m_progressBytes != 0) {
    if (IsRepairedByProgress(m_state)) m_state = GAME_STATE_PAUSED;
  } else if (m_state == GAME_STATE_DOWNLOAD_QUEUED) {
    m_state = GAME_STATE_NEW;
  }

  handle->GetTimeStamp(CStringW(c_GameDBLastActionTime), m_lastActionTime, false);
  handle->GetTimeStamp(CStringW(c_GameDBInstallTime), m_installTime, false);
  // The install time comes from the store, else from the bundle's modification time, else it is
  // the present moment.
  if (CQORTimeUtils::TimestampIsEmpty(m_installTime)) {
    GetInstallTimeFromGameFile();
    if (CQORTimeUtils::TimestampIsEmpty(m_installTime)) {
      CQORTimeUtils::GetUTCAsTimestamp(m_installTime);
    }
  }

  if (handle->GetNumericValue(CStringW(c_GameDBPlayCount), number, false)) m_playCount = number;
  if (handle->GetNumericValue(CStringW(c_GameDBRating), number, false)) {
    m_rating = static_cast<GameRating>(number);
  }
  CStringW flag;
  if (takeString(c_GameDBVGGame, flag)) m_isVGGame = flag == L"1";
  flag.Empty();
  if (takeString(c_GameDBIGPGame, flag)) m_isIGPGame = flag == L"1";
  takeString(c_GameDBSDKVersion, m_sdkVersion);
  bool boolean = false;
  // A stored false is ignored here, so loading can raise the purchase flag but not lower it. The
  // strategy guide flag below works the same way, while the CD and updating flags take either
  // value.
  if (handle->GetBooleanValue(CStringW(c_GameDBPurchase), boolean, false) && boolean) {
    m_fromPurchase = true;
  }
  if (handle->GetBooleanValue(CStringW(c_GameDBFromCD), boolean, false)) {
    m_installingFromCD = boolean;
  }
  if (handle->GetBooleanValue(CStringW(c_GameDBUpdating), boolean, false)) m_isUpdating = boolean;
  if (handle->GetNumericValue(CStringW(c_GameDBPurchaseId), unsignedNumber, false)) {
    m_purchaseId = unsignedNumber;
  }
  if (handle->GetNumericValue(CStringW(c_GameDBStrategyGuide), number, false) &&
      IsStoredTrue(number)) {
    m_isStrategyGuide = true;
  }
  if (handle->GetNumericValue(CStringW(c_GameDBSuppressPennasetCredit), number, false)) {
    m_noPennasetCredits = IsStoredTrue(number);
  }
  CStringW text;
  // Unlike the fields read through takeString, the channel and the identifier are taken even when
  // the stored text is empty.
  if (handle->GetStringValue(CStringW(c_GameDBChannel), text, true)) m_channel = text;
  text.Empty();
  if (handle->GetStringValue(CStringW(c_GameDBIdentifier), text, true)) m_identifier = text;
  if (handle->GetNumericValue(CStringW(c_GameDBInstallFailures), number, false)) {
    m_installFailures = number;
  }
  if (handle->GetBooleanValue(CStringW(c_GameDBMultiSegment), boolean, false)) {
    m_multiSegment = boolean;
  }

  // The download set has the last word on the state, so this follows the repair by progress. A
  // removed record has no download to go on with and skips it.
  if (m_state != GAME_STATE_REMOVED) {
    const HRESULT restored = m_downloadSet.InitializeFromPersistence(m_wrapId, handle.Get());
    // The progress and the set are reset together, as bytes counted for a set that starts again
    // would be wrong.
    const auto startOver = [this] {
      m_progress = 0;
      m_progressBytes = 0;
      m_state = GAME_STATE_NEW;
      m_downloadSet.Restart();
    };
    if (FAILED(restored)) {
      // An installed, purchased game with a known path does not need its download set any more, so
      // a set that cannot be restored does not cost it its state.
      const bool keptInstall =
          m_state == GAME_STATE_INSTALLED && !GetExePath().IsEmpty() && m_fromPurchase;
      if (!keptInstall) startOver();
    } else if (m_downloadSet.HasSegments()) {
      // The record's count follows the progress messages and may lag behind
      // the set's, which every segment's end stores: a set that holds bytes
      // goes on from them.
      if (m_progressBytes == 0) m_progressBytes = m_downloadSet.GetProgressBytes();
      // With segments, the bytes decide: any bytes give PAUSED, even for DOWNLOADED. With no
      // bytes, INSTALL_QUEUED steps back to DOWNLOADED because the queue did not outlive the run,
      // DOWNLOADED stays, and other states start over.
      if (m_progressBytes > 0) {
        m_state = GAME_STATE_PAUSED;
      } else if (m_state == GAME_STATE_INSTALL_QUEUED) {
        m_state = GAME_STATE_DOWNLOADED;
      } else if (m_state != GAME_STATE_DOWNLOADED) {
        startOver();
      }
    }
  }
  return S_OK;
}

HRESULT CGameEntry::InitFromDB() {
  // A failed load does not stop the steps below: they work on the state given to the constructor,
  // and the failure is still returned unless REMOVED replaces it.
  HRESULT hr = LoadState();
  if (m_state == GAME_STATE_DOWNLOADED) return hr;
  switch (m_state) {
    case GAME_STATE_NEW:
    case GAME_STATE_DOWNLOAD_FAILED:
    case GAME_STATE_INSTALL_FAILED:
    case GAME_STATE_PAUSED:
    case GAME_STATE_DOWNLOAD_STOPPED:
      break;
    // The installation ended with the last run, so the record goes back to the point where it can
    // be started again.
    case GAME_STATE_INSTALLING:
      m_state = GAME_STATE_DOWNLOADED;
      break;
    default:
      // A bundle that is there outweighs the stored state: even a record stored as REMOVED becomes
      // INSTALLED. So does one whose volume is not mounted, which GetState then reports as
      // UNAVAILABLE.
      if (HasValidExePath()) {
        m_state = GAME_STATE_INSTALLED;
        break;
      }
      if (GetState() != GAME_STATE_UNAVAILABLE) m_exePath.Empty();
      // Switching on GetState rather than m_state sends an unavailable game to the default case,
      // so a missing volume does not mark it as removed.
      switch (GetState()) {
        case GAME_STATE_DOWNLOADING:
          m_state = GAME_STATE_NEW;
          break;
        case GAME_STATE_INSTALLED:
          // The removal is saved but hr keeps the load's result; a record that was already REMOVED
          // when loaded gives E_FAIL below.
          SetState(GAME_STATE_REMOVED);
          break;
        case GAME_STATE_INSTALL_QUEUED: {
          CStringW installer;
          // An installer still on disk can be queued again, so only a missing one ends the record.
          if (SUCCEEDED(InstallerLocation(installer)) && PathExists(installer)) {
            m_state = GAME_STATE_DOWNLOADED;
          } else {
            SetState(GAME_STATE_REMOVED);
          }
          break;
        }
        case GAME_STATE_REMOVED:
          hr = E_FAIL;
          break;
        default:
          break;
      }
      break;
  }
  // A restored segment set already holds what the manifest would supply. NEW and INSTALLED settle
  // the flag here; other states leave it alone.
  if (m_state == GAME_STATE_NEW) m_needManifest = !m_downloadSet.HasSegments();
  if (m_state == GAME_STATE_INSTALLED) m_needManifest = false;
  return hr;
}

void CGameEntry::Shutdown() {
  switch (m_state) {
    case GAME_STATE_DOWNLOADING:
    case GAME_STATE_PAUSED:
    case GAME_STATE_DOWNLOAD_TIMED_OUT:
      if (m_progressBytes > 0) {
        // Success saves the record as PAUSED. If the cancel fails, DOWNLOADING is saved with its
        // bytes, and the next load turns that into PAUSED.
        CancelDownload();
      } else {
        m_state = GAME_STATE_NEW;
      }
      break;
    case GAME_STATE_DOWNLOAD_FAILED:
      // A record without a name is deleted, and the early return keeps SaveState from writing it
      // again.
      if (m_name.IsEmpty()) {
        CleanupTempFiles();
        return;
      }
      m_state = GAME_STATE_NEW;
      break;
    case GAME_STATE_INSTALL_FAILED:
      // The error is not part of the stored record, so this choice cannot wait for the next run.
      // These errors keep the downloaded files for another installation; others delete the folder
      // and start from NEW.
      if (m_errorReason == 8 || m_errorCode == 764 || m_errorCode == 768 || m_errorCode == 769 ||
          m_errorCode == 776) {
        m_state = GAME_STATE_DOWNLOADED;
      } else {
        CleanupTempFiles();
        m_state = GAME_STATE_NEW;
      }
      break;
    case GAME_STATE_DOWNLOAD_QUEUED:
      m_state = m_progressBytes > 0 ? GAME_STATE_PAUSED : GAME_STATE_NEW;
      break;
    default:
      break;
  }
  SaveState();
}

void CGameEntry::GetInstallDrive(std::string& out) {
  CStringW path = GetExePath();
  if (path.IsEmpty()) path = CPreferences::GetInstance()->GetGameInstallPath();
  QorGetDrive(CStringA(path).GetString(), out);
}

// Looks on disk and may search for the bundle, so it is not a cheap getter. A path that no longer
// exists is kept when the search finds nothing. Emptying m_exePath alone does not leave the game
// without a path, because the last known one takes its place on the next call.
const CStringW& CGameEntry::GetExePath() {
  if ((m_exePath.IsEmpty() || !PathExists(m_exePath)) && !m_bundleId.IsEmpty()) {
    // The bundle may have been moved: it is found again by its identifier.
    const CStringW found = LocateBundle(CStringW());
    if (!found.IsEmpty()) m_exePath = found;
  }
  if (m_exePath.IsEmpty()) {
    m_exePath = m_lastKnownPath;
  } else {
    m_lastKnownPath = m_exePath;
  }
  return m_exePath;
}

bool CGameEntry::HasValidExePath() {
  const CStringW path = GetExePath();
  if (path.IsEmpty()) return false;
  if (PathExists(path)) return true;
  // Nothing can be said about a bundle on an absent volume, so it counts as valid; otherwise
  // unplugging a disk would make InitFromDB mark the game as removed.
  return !IsDriveMounted(path);
}

void CGameEntry::GetInstallTimeFromGameFile() {
  const CStringW path = GetExePath();
  if (path.IsEmpty()) return;
  CQORTime time;
  if (time.SetToFileTimeStamp(path, eFileTimeLastModification)) {
    m_installTime = time.GetAsTimeStamp();
  }
}

void CGameEntry::EnsureGameEntryHasInstallRegistryKey(bool fromCD) {
  HeldHandle handle(OpenRecord(ePersistentDataType_InstallData, m_wrapId));
  if (!handle) return;
  // The CD mark describes the first installation, so it is written only along with a new install
  // record; a later CD installation leaves an existing record unmarked.
  const bool existed = handle->HandleAlreadyExisted();
  handle->SetStringValue(CStringW(c_LastKnownPath), GetExePath());
  handle->SetStringValue(CStringW(c_BundleID), m_bundleId);
  if (fromCD && !existed) handle->SetNumericValue(CStringW(c_EpochVersionFromCD), 1);
}

// Only the game data goes. The install data written by EnsureGameEntryHasInstallRegistryKey stays,
// including its last known path.
void CGameEntry::NukeGameEntryRegistryKey() {
  // An empty wrap id would address the whole game data.
  if (m_wrapId.IsEmpty()) return;
  CPersistenceManager::GetInstance()->DeleteDataHandle(ePersistentDataType_GameData, m_wrapId);
}

int CGameEntry::UpdateLastActionTime() {
  CQORTimeUtils::GetUTCAsTimestamp(m_lastActionTime);
  HeldHandle handle(OpenRecord(ePersistentDataType_GameData, m_wrapId));
  if (handle) handle->SetTimeStamp(CStringW(c_GameDBLastActionTime), m_lastActionTime);
  return 0;
}

// The start time must have been set before, since a start of 0 counts from 1970. An elapsed time
// of 3725 seconds gives 1 hour, 125 / 60 = 2 minutes and 5 seconds.
void CGameEntry::ProfiledOperationComplete(std::int64_t& hours, std::int64_t& minutes,
                                           std::int64_t& seconds) {
  const std::int64_t now = CQORTime().GetAsUnixUTCTime();
  const std::int64_t elapsed = now - m_operationStartTime;
  m_operationStartTime = now;
  hours = elapsed / 3600;
  minutes = (elapsed % 3600) / 60;
  seconds = elapsed % 60;
}

bool CGameEntry::CleanupTempFiles() {
  bool deleted = false;
  CStringW folder;
  // A wrap id that may not name a folder fails here, so nothing is deleted on disk, but its stored
  // record is still removed below. The result speaks of the folder alone.
  if (SUCCEEDED(DownloadLocation(folder))) {
    deleted = CQORFile::RecursiveDeleteDirectory(folder.GetString());
  }
  NukeGameEntryRegistryKey();
  return deleted;
}

HRESULT CGameEntry::CancelDownload() {
  m_operationStartTime = 0;
  m_operationStartText.Empty();
  LogPerfEvent("GAME_DOWNLOAD_PAUSE", {m_wrapId});
  IDownloadManagerServices* downloads = GetDownloadManagerServices();
  // Without a download manager the cancel counts as failed, and the state and task id stay.
  const HRESULT result = downloads ? downloads->CancelDownload(m_downloadManagerLogId) : E_FAIL;
  if (SUCCEEDED(result)) {
    SetState(GAME_STATE_PAUSED);
    // Cleared after SetState, so the display manager can still read the task id during the
    // notification.
    m_downloadManagerLogId = 0;
  }
  return result;
}

// The other path methods build on this check. The result is emptied first, so a refused id or a
// missing cache folder leaves no stale path behind.
HRESULT CGameEntry::GetManifestDir(const CStringW& wrapId, CStringW& out) {
  out.Empty();
  if (!IsWrapIdUsableInPath(wrapId)) return E_INVALIDARG;
  const CStringW base = GameDBLocation();
  if (base.IsEmpty()) return E_FAIL;
  out.Format(L"%s/%s", base.GetString(), wrapId.GetString());
  return S_OK;
}

HRESULT CGameEntry::GetManifestPath(const CStringW& wrapId, CStringW& out) {
  CStringW folder;
  const HRESULT hr = GetManifestDir(wrapId, folder);
  out.Empty();
  if (FAILED(hr)) return hr;
  out.Format(L"%s/%s", folder.GetString(), L"manifest.xml");
  return S_OK;
}

HRESULT CGameEntry::DownloadLocation(CStringW& out) const {
  return GetManifestDir(m_wrapId, out);
}
HRESULT CGameEntry::GetManifestDir(CStringW& out) const {
  return GetManifestDir(m_wrapId, out);
}
HRESULT CGameEntry::GetManifestPath(CStringW& out) const {
  return GetManifestPath(m_wrapId, out);
}

// For wrap id ab12, download 7, language 1 and site 2, the prefix "setup" and extension "exe" give
// "setup_gab12_d7_l1_s2.exe" in the record folder. The wrap id is checked by DownloadLocation, the
// other two ids here.
HRESULT CGameEntry::RecordFile(const wchar_t* prefix, const wchar_t* extension,
                               CStringW& out) const {
  out.Empty();
  if (!IsNumericIdUsableInPath(m_langId) || !IsNumericIdUsableInPath(m_siteId)) {
    return E_INVALIDARG;
  }
  CStringW folder;
  const HRESULT hr = DownloadLocation(folder);
  if (FAILED(hr)) return hr;
  out.Format(L"%s/%s_g%s_d%lu_l%s_s%s.%s", folder.GetString(), prefix, m_wrapId.GetString(),
             static_cast<unsigned long>(m_downloadId), m_langId.GetString(), m_siteId.GetString(),
             extension);
  return S_OK;
}

HRESULT CGameEntry::InstallerLocation(CStringW& out) const {
  return RecordFile(L"setup", L"exe", out);
}
HRESULT CGameEntry::InstallerTempLocation(CStringW& out) const {
  return RecordFile(L"setup", L"tmp", out);
}
HRESULT CGameEntry::BackupLocation(CStringW& out) const {
  return RecordFile(L"error", L"txt", out);
}

// Assigning the new event destroys the previous one, so a reference or pointer obtained earlier
// must not be used after this call. The same holds for the two methods below.
CGameDownloadEvent& CGameEntry::StartDownloadEvent() {
  m_downloadEvent = std::make_unique<CGameDownloadEvent>();
  return *m_downloadEvent;
}
CGameInstallEvent& CGameEntry::StartInstallEvent() {
  m_installEvent = std::make_unique<CGameInstallEvent>();
  return *m_installEvent;
}
CGamePlayUsageEvent& CGameEntry::StartPlayUsageEvent() {
  m_playUsageEvent = std::make_unique<CGamePlayUsageEvent>();
  return *m_playUsageEvent;
}

int CGameEntry::EventSeconds(std::int64_t secondsSince1970) {
  // The limits are applied in 64 bits, before the cast: with a 32-bit int, 2147483648 becomes
  // 2147483647 instead of wrapping to a negative time.
  return static_cast<int>(std::clamp<std::int64_t>(
      secondsSince1970, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace qor
