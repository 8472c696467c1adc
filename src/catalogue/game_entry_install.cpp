// The installation half of the game record: checking and running the
// downloaded installer, a game offered on CD, the install task's reports, the
// install event, the installed bundle's values, removal of the bundle, and
// abandoning an update.
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_bundle.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "catalogue/install_callbacks.h"
#include "core/file.h"
#include "core/log.h"
#include "core/sound_manager.h"
#include "core/time.h"
#include "core/win32_compat.h"
#include "events/event_log_manager.h"
#include "net/game_db_services.h"
#include "storage/install_folder_checks.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// The installer's exit codes the record itself reports.
constexpr unsigned int kExitInvalidFolder = 3;
// Passed by FailInstallStart when the installer could not be started. It must be nonzero, because
// OnInstallComplete treats 0 as a finished install and would then look for a bundle.
constexpr unsigned int kExitQueueFailed = 1;
constexpr unsigned int kExitSignatureFailed = 766;
// Install() raises the count before each run and OnInstallComplete reruns only while it is below
// this. Starting from 0, the completions at counts 1, 2 and 3 may rerun, and the one at 4 goes on
// to fail.
constexpr int kMaxInstallAttempts = 4;
// Counts failed cleanups, the first included: failures 1 and 2 start another cleanup, and failure
// 3 resets the counter and gives up.
constexpr int kMaxCleanupTries = 3;
constexpr wchar_t kToolbarPrefix[] = L"F51001";

IDisplayManagerServices* InstallDisplay() {
  return GetDisplayManagerServices();
}

void InstallBringWindowToFront() {
  if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
    client->BringWindowToFront();
  }
}

void LogInstallError(const char* name, const CStringW& text) {
  LogErrorEvent(name, {text});
}

fs::path InstallFsPath(const CStringW& path) {
  return fs::path(CStringA(path).GetString());
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. An empty path
// never exists.
bool InstallPathExists(const CStringW& path) {
  struct stat info {};
  return !path.IsEmpty() && ::lstat(CStringA(path).GetString(), &info) == 0;
}

// Whether an installed bundle, a folder, is at `path` (not through a link).
bool BundleFolderExists(const CStringW& path) {
  struct stat info {};
  return !path.IsEmpty() && ::lstat(CStringA(path).GetString(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

std::int64_t InstallNow() {
  return CQORTime().GetAsUnixUTCTime();
}

// A handle of the persistence manager, released when it goes out of scope.
class InstallHeldHandle {
 public:
  // An empty wrap id opens nothing and leaves the handle null, so callers must test the object
  // before using the arrow operator.
  InstallHeldHandle(ePersistentDataType type, const CStringW& wrapId) {
    if (!wrapId.IsEmpty()) {
      m_handle = CPersistenceManager::GetInstance()->OpenDataHandle(type, wrapId, false);
    }
  }
  ~InstallHeldHandle() {
    if (m_handle) m_handle->Release();
  }
  // A copy would call Release a second time on the same handle.
  InstallHeldHandle(const InstallHeldHandle&) = delete;
  InstallHeldHandle& operator=(const InstallHeldHandle&) = delete;
  explicit operator bool() const { return m_handle != nullptr; }
  CPersistentDataHandle* operator->() const { return m_handle.get(); }

 private:
  PersistentDataHandlePtr m_handle;
};

// The install manager's tasks, reporting to the game database (which hands
// the reports to the record by wrap id).
HRESULT RunInstaller(int* taskId, const CStringW& wrapId, const wchar_t* installerPath) {
  IInstallManagerServices* installs = GetInstallManagerServices();
  // The services object must also implement the callback interface. If the cast gives null the
  // installer is not started, since nobody would receive its completion.
  auto* callback = dynamic_cast<IInstallCallback*>(GetGameDBServices());
  if (installs == nullptr || callback == nullptr || installerPath == nullptr) return E_FAIL;
  return installs->RunInstaller(taskId, wrapId, installerPath, L"/S", callback);
}

// Callers pass &m_installManagerLogId here as they do for RunInstaller, so that one field
// identifies whichever task was started last, install or cleanup. They ignore the result, so a
// cleanup that cannot start does not change the outcome of an install.
HRESULT CleanupInstaller(int* taskId, const CStringW& wrapId, const CStringW& path) {
  IInstallManagerServices* installs = GetInstallManagerServices();
  auto* callback = dynamic_cast<IInstallCleanupCallback*>(GetGameDBServices());
  if (installs == nullptr || callback == nullptr || path.IsEmpty()) return E_FAIL;
  return installs->RunInstallerCleanup(taskId, wrapId, path.GetString(), false, callback);
}

// A strings-table value as a number ("0" when it is not one).
long TableNumber(const std::optional<std::string>& value) {
  // strtol stops at the first character that is not a digit, so "12x" gives 12 and "yes" gives 0.
  return value ? std::strtol(value->c_str(), nullptr, 10) : 0;
}

// The fallback is used only when the key is absent; a key with an empty value yields the empty
// text.
CStringW TableText(const std::string& bytes, const char* key, const wchar_t* fallback) {
  const std::optional<std::string> value = FindStringsTableValue(bytes, key);
  return value ? CStringW(value->c_str()) : CStringW(fallback);
}

}  // namespace

// The text is for the log only. Codes outside 900 to 904, including the record's own 1, 3 and 766,
// get the default wording with the number.
CStringW CGameEntry::InstallExitCodeText(unsigned int exitCode, const CStringW& wrapId) {
  CStringW text;
  switch (exitCode) {
    case 900:
      text = L"CInstallTask::Execute - NSTask creation failed for ditto";
      break;
    case 901:
      text.Format(L"Unpacking game %s failed", wrapId.GetString());
      break;
    case 902:
      text.Format(L"Execute NSTask for ditto launching failed: %s", wrapId.GetString());
      break;
    case 903:
      text.Format(L"CInstallTask::Execute NSTask creation failed for chmod %s", wrapId.GetString());
      break;
    case 904:
      text.Format(L"CInstallTask::Execute NSTask failed for chmod: %s", wrapId.GetString());
      break;
    default:
      text.Format(L"Unknown MACOS Error on install: %d", static_cast<int>(exitCode));
      break;
  }
  return text;
}

// Returning false means the failure has already been handled in full: OnInstallComplete is given
// the current task id so that its id test passes, and it moves the record to its failed state.
// Callers should just return.
bool CGameEntry::CheckInstallFolder() {
  if (ComputeAndValidateGameInstallDirectory(GetExePath())) return true;
  OnInstallComplete(m_installManagerLogId, 1, kExitInvalidFolder, nullptr);
  return false;
}

// Copies the record's values into the event as they stand now, so m_installingFromCD and the
// download fields must be set before this is called.
void CGameEntry::BeginInstallEvent() {
  CGameInstallEvent& event = StartInstallEvent();
  event.SetStartTime(EventSeconds(InstallNow()));
  event.SetWrappingID(m_wrapId);
  event.SetDownloadID(m_downloadId);
  event.SetEpochInstallFromCD(GetEpochInstallFromCD());
  event.SetCurrentInstallFromCD(m_installingFromCD);
  event.SetCDSrc(m_cdSrc);
  event.SetMarketingCode(m_extData);
  event.SetTracking(CStringW(m_tracking));
}

// Does nothing when no event is open, as when the folder check fails before BeginInstallEvent has
// run. Dropping the event after saving keeps a second completion from saving it again.
void CGameEntry::FinishInstallEvent(unsigned int exitCode, const wchar_t* category) {
  if (!m_installEvent) return;
  m_installEvent->SetErrorCode(static_cast<int>(exitCode));
  m_installEvent->SetErrorCategory(CStringW(category));
  m_installEvent->SetNewInstallFromCD(m_installingFromCD);
  m_installEvent->SetEndTime(EventSeconds(InstallNow()));
  CEventLogManager::GetInstance()->SaveEvent(*m_installEvent);
  m_installEvent.reset();
}

// Runs the completion synchronously, so when this returns the record has left the queued state and
// its event is closed. The nonzero exit code also keeps OnInstallComplete from rerunning the
// installer.
void CGameEntry::FailInstallStart(HRESULT result) {
  // Nothing was queued, so no task will ever report: without this the record
  // would wait in state 6 for good.
  CStringW text;
  text.Format(L"CGameEntry::Install() the installation of %s could not be queued %ld",
              m_wrapId.GetString(), static_cast<long>(result));
  LogInstallError("GAME_INSTALL_ERROR", text);
  OnInstallComplete(m_installManagerLogId, 1, kExitQueueFailed, nullptr);
}

HRESULT CGameEntry::Install() {
  if (!CheckInstallFolder()) return E_FAIL;
  ++m_installAttempts;
  m_downloadSet.Clear();
  // Set before the installer is started: if starting fails, FailInstallStart sets the failed state
  // inside this call, and setting the queued state afterwards would overwrite it.
  SetState(GAME_STATE_INSTALL_QUEUED);

  CStringW installer;
  InstallerLocation(installer);
  // Opened before the start so that a failure to queue also has an event to finish and save.
  BeginInstallEvent();
  // The install task checks the archive's signature on its worker before it
  // unpacks anything, and reports a failed check as exit code 766
  // (NoteFailedSignatureCheck): reading a whole game is no work for the main
  // thread. An installed earlier build stays until the new one is in place:
  // the install task swaps the bundles and trashes the old one only then.
  const HRESULT result = RunInstaller(&m_installManagerLogId, m_wrapId, installer.GetString());
  // Any result other than S_OK, even a success code such as S_FALSE, counts as not queued.
  if (result != S_OK) FailInstallStart(result);
  return result;
}

// Called by OnInstallComplete before its other work. The reason 5 set here is what later tells it
// that the downloaded installer must not be reused.
void CGameEntry::NoteFailedSignatureCheck() {
  const CStringW installer = m_installingFromCD ? m_cdInstallerURL : [this] {
    CStringW path;
    InstallerLocation(path);
    return path;
  }();
  CStringW text;
  text.Format(
      L"CGameEntry::%s GAME DOES NOT APPEAR TO BE CORRECTLY SIGNED - signature check "
      L"failed %s %ld %s ",
      m_installingFromCD ? L"InstallFromCD()" : L"Install()", m_wrapId.GetString(),
      static_cast<long>(E_FAIL), installer.GetString());
  LogInstallError("ERROR_MESSAGE", text);
  m_errorReason = 5;
  m_errorCode = static_cast<std::int32_t>(kExitSignatureFailed);
  m_progress = 0;
  m_progressBytes = 0;
}

// Prepares and announces the record but starts no installer; InstallFromCD does that later. Null
// text arguments become empty strings.
int CGameEntry::InitFromCD(const CStringW& wrapId, const CStringW& name, const wchar_t* siteId,
                           const wchar_t* langId, const wchar_t* cdSrc, const wchar_t* iconPath) {
  m_name = name;
  m_wrapId = wrapId;
  // The wrap id has just changed, so anything derived from the earlier one must be made again.
  m_narrowWrapIdMade = false;
  m_siteId = siteId != nullptr ? siteId : L"";
  m_langId = langId != nullptr ? langId : L"";
  m_cdSrc = cdSrc != nullptr ? cdSrc : L"";
  m_iconPath = iconPath != nullptr ? iconPath : L"";
  m_installingFromCD = true;
  InstallBringWindowToFront();
  EnsureGameEntryHasInstallRegistryKey(true);
  // InstallFromCD refuses to run unless the record is in this state.
  SetState(GAME_STATE_INSTALL_QUEUED);
  if (IDisplayManagerServices* display = InstallDisplay()) {
    // The game is added before its download is reported complete. There is no download for a CD
    // game, so completion is reported at once with code 0.
    display->OnAddGame(*this, true);
    display->OnDownloadGameComplete(*this, 0);
  }
  return 0;
}

HRESULT CGameEntry::InstallFromCD() {
  if (!CheckInstallFolder()) return E_FAIL;
  if (m_state != GAME_STATE_INSTALL_QUEUED) return E_FAIL;
  NukeGameEntryRegistryKey();
  // Must come before BeginInstallEvent, which copies this flag into the event.
  m_installingFromCD = true;
  BeginInstallEvent();
  // The archive is named by another process: the install task checks it as
  // a downloaded one before anything of it is unpacked.
  const HRESULT result =
      RunInstaller(&m_installManagerLogId, m_wrapId, m_cdInstallerURL.GetString());
  if (result != S_OK) FailInstallStart(result);
  return result;
}

// Returns 1 and changes nothing when the report belongs to a task other than the one the record
// last started.
int CGameEntry::OnInstallBegin(int taskId) {
  if (taskId != m_installManagerLogId) return 1;
  SetState(GAME_STATE_INSTALLING);
  m_operationStartTime = InstallNow();
  // Kept as text for the GAME_INSTALL performance event that OnInstallComplete logs on success.
  CQORTimeUtils::GetLocalAsString(m_operationStartText);
  return 0;
}

int CGameEntry::OnInstallProgress(unsigned int percent) {
  // A report of 0 percent leaves the updating flag alone; the first real progress clears it.
  if (percent > 0) m_isUpdating = false;
  if (IDisplayManagerServices* display = InstallDisplay())
    display->OnInstallProgress(*this, percent);
  return 0;
}

// Replaces the rest of OnInstallComplete for special tools: it sets the final state, and saves and
// closes the install event itself, because the caller returns straight after it. There is no rerun
// on this path.
int CGameEntry::CompleteSpecialToolInstall(unsigned int exitCode) {
  if (m_installEvent) m_installEvent->SetEndTime(EventSeconds(InstallNow()));
  CStringW path;
  GetGameExePathFromRegistry(path);
  SetExecutablePath(path.GetString());
  if (exitCode != 0) {
    m_errorCode = 776;
    m_errorReason = 7;
    SetState(GAME_STATE_INSTALL_FAILED);
    if (IDisplayManagerServices* display = InstallDisplay()) display->OnInstallError(*this);
    InstallBringWindowToFront();
    if (m_installEvent) {
      m_installEvent->SetErrorCode(776);
      m_installEvent->SetErrorCategory(CStringW(L"failure"));
    }
  } else {
    if (m_installEvent) {
      m_installEvent->SetErrorCategory(CStringW(L"success"));
      m_installEvent->SetErrorCode(0);
    }
    // The comparison takes the first six characters, the length of the prefix, so a longer id that
    // starts with it matches and a shorter one does not.
    if (m_wrapId.Left(6) == kToolbarPrefix) {
      CPreferences::GetInstance()->SetToolbarEverInstalled();
      if (IDisplayManagerServices* display = InstallDisplay()) display->SetHasToolbar(true);
    }
    CStringW installer;
    InstallerLocation(installer);
    CleanupInstaller(&m_installManagerLogId, m_wrapId, installer);
    SetState(GAME_STATE_INSTALLED);
    if (auto* gameDb = dynamic_cast<CGameDB*>(GetGameDBServices())) gameDb->RemoveGame(*this);
  }
  if (m_installEvent) {
    CEventLogManager::GetInstance()->SaveEvent(*m_installEvent);
    m_installEvent.reset();
  }
  return 0;
}

// Reached both from the install task and directly from CheckInstallFolder and FailInstallStart. It
// stores the bundle's values, then either reruns the installer, finishes the install or marks it
// failed. hr carries the verdict from step to step: each block may turn it into a failure, which
// the FAILED(hr) block then handles.
int CGameEntry::OnInstallComplete(int taskId, int, unsigned int exitCode,
                                  const wchar_t* installedBundlePath) {
  if (taskId != m_installManagerLogId) return 1;
  // Has to run before keepDownload is worked out, which depends on the reason it sets.
  if (exitCode == kExitSignatureFailed) NoteFailedSignatureCheck();
  m_manifest.Clear();
  m_needManifest = true;
  // The installer has finished: the page shows the whole bar.
  OnInstallProgress(100);
  // Fails when the path is null, as in the direct calls, or when the bundle cannot be read. The
  // result is judged further down, together with the exit code.
  HRESULT hr = UpdatePrefsPostInstall(installedBundlePath);
  // An installer that ended well but left no bundle where its report says is
  // run again. Only the reported bundle counts: the record's own paths lead
  // back to the last bundle found, which may be an older one or gone.
  const bool bundleMissing =
      exitCode == 0 &&
      !BundleFolderExists(installedBundlePath != nullptr ? CStringW(installedBundlePath)
                                                         : CStringW());
  if (exitCode != 0) LogInstallError("GAME_INSTALL_ERROR", InstallExitCodeText(exitCode, m_wrapId));

  if (CGameDB::IsSpecialToolInstallation(m_wrapId)) return CompleteSpecialToolInstall(exitCode);

  // Read now because the exit code block below replaces the reason with 7. It is false only for a
  // downloaded installer that failed the signature check; a CD archive is left alone.
  const bool keepDownload = m_errorReason != 5 || m_installingFromCD;
  LoadStateFromRegistry();
  // A path that no longer exists is forgotten, so that the steps below do not take an old location
  // for the new install.
  if (!InstallPathExists(GetExePath())) {
    m_exePath.Empty();
    m_lastKnownPath.Empty();
  }

  if (exitCode != 0) {
    CStringW checked = GetExePath();
    // With no known bundle, the preferred install folder tells which drive to test.
    if (checked.IsEmpty()) checked = CPreferences::GetInstance()->GetGameInstallPath();
    m_errorReason = 7;
    // 777 is used when the drive is not mounted and 769 for other failures.
    m_errorCode = IsDriveMounted(checked) ? 769 : 777;
    CStringW text;
    text.Format(L"CGameEntry::OnInstallComplete() installation complete %s error %ld failCode %ld",
                m_wrapId.GetString(), static_cast<long>(hr), static_cast<long>(m_failCode));
    LogInstallError("GAME_INSTALL_ERROR", text);
    // A bundle may exist at the reported path even though the installer failed, leaving hr at
    // S_OK. Forcing a failure keeps such a run out of the success block.
    hr = E_FAIL;
  }

  // A missing bundle enters here despite its failed hr, because it may be retried. A bundle that
  // is present but unreadable does not: it goes directly to the failure block without a rerun.
  if (hr == S_OK || bundleMissing) {
    CStringW path;
    if (!bundleMissing) GetGameExePathFromRegistry(path);
    // The path stays empty when the bundle is missing, which is what asks for another run.
    if (path.IsEmpty() && m_installAttempts < kMaxInstallAttempts) {
      Install();
      // Leaves before the attempt count is reset and before completion is announced, since the new
      // run will report its own end.
      return 0;
    }
    // Once the attempts are used up the path is still empty, so this fails and the install is
    // marked failed.
    hr = SetExecutablePath(path.GetString());
    if (FAILED(hr)) {
      CStringW text;
      text.Format(L"CGameEntry::OnInstallComplete() set exe path failed %s %ld",
                  m_wrapId.GetString(), static_cast<long>(hr));
      LogInstallError("GAME_INSTALL_ERROR", text);
      m_failCode = 99;
    } else {
      LogPerfEvent("GAME_INSTALL", {m_wrapId, m_operationStartText});
      std::int64_t hours = 0;
      std::int64_t minutes = 0;
      std::int64_t seconds = 0;
      ProfiledOperationComplete(hours, minutes, seconds);
      CStringW text;
      text.Format(
          L"Install completed successfully!  Wrapping ID: %s  Elapsed time during install: "
          L"%02d:%02d:%02d",
          m_wrapId.GetString(), static_cast<int>(hours), static_cast<int>(minutes),
          static_cast<int>(seconds));
      LogInfoEvent("INFO_MESSAGE", {text});
      if (CSoundManager::IsSoundEnabled()) CSoundManager::OnGameInstalled();
      // LoadState may change the state. It is put back by plain assignment, without going through
      // SetState, so the record moves from installing to installed or failed in one step.
      const bool wasInstalling = m_state == GAME_STATE_INSTALLING;
      hr = LoadState();
      if (wasInstalling) m_state = GAME_STATE_INSTALLING;
      m_isUpdating = false;
      if (hr != S_OK) {
        CStringW missing;
        missing.Format(L"CGameEntry::OnInstallComplete() qorstate.xml not found %s",
                       m_wrapId.GetString());
        LogInstallError("GAME_INSTALL_ERROR", missing);
        // Sends the record to the failure block below even though its bundle is in place, because
        // its saved state could not be loaded.
        hr = E_FAIL;
      } else {
        EnsureGameEntryHasInstallRegistryKey(m_installingFromCD);
        CStringW installer;
        InstallerLocation(installer);
        CleanupInstaller(&m_installManagerLogId, m_wrapId, installer);
        SetState(GAME_STATE_INSTALLED);
        m_downloadSet.Clear();
      }
      if (IGameUpdateServices* updates = GetGameUpdateServices()) {
        updates->OnGameInstalled(m_wrapId,
                                 static_cast<std::uint32_t>(_wtoi64(m_buildNumber.GetString())));
      }
    }
  }

  if (FAILED(hr)) {
    m_progress = 0;
    m_progressBytes = 0;
    // Supplies a general error only if none was recorded, so the 769 or 777 chosen above survives.
    if (m_errorReason == 0) {
      m_errorCode = 769;
      m_errorReason = 7;
    }
    // This fail code takes precedence over whatever error was chosen before.
    if (m_failCode == 1007) {
      m_errorCode = 764;
      m_errorReason = 8;
    }
    SetState(GAME_STATE_INSTALL_FAILED);
    if (IDisplayManagerServices* display = InstallDisplay()) display->OnInstallError(*this);
    if (!keepDownload) {
      // A refused installer is kept aside for inspection, and the next
      // download starts from the manifest.
      CStringW installer;
      CStringW backup;
      if (SUCCEEDED(InstallerLocation(installer)) && SUCCEEDED(BackupLocation(backup))) {
        // The copy does not replace a file: the last refused installer is kept.
        CQORFile::QorDeleteFile(backup);
        // Done before CleanupInstaller is started below on the same installer path.
        CQORFile::QorCopyFile(installer, backup, false);
      }
      m_needManifest = true;
      m_needBaseURL = true;
      m_downloadSet.Clear();
      CleanupInstaller(&m_installManagerLogId, m_wrapId, installer);
    }
  }

  InstallBringWindowToFront();
  if (IDisplayManagerServices* display = InstallDisplay()) {
    // Sent for success and failure alike; m_errorCode tells the display which it was.
    display->OnInstallGameComplete(*this, m_errorCode);
  }
  // Only a final outcome gets here, so the next install begins with a full set of attempts.
  m_installAttempts = 0;
  FinishInstallEvent(exitCode, exitCode == 0 ? L"success" : L"failure");
  return 0;
}

int CGameEntry::OnInstallCleanupBegin(int) {
  return 0;
}

// A negative result is a failed cleanup and is retried up to the limit. The game stub is dealt
// with only after a cleanup that succeeded.
int CGameEntry::OnInstallCleanupComplete(int taskId, int result) {
  if (taskId != m_installManagerLogId) return 1;
  if (result < 0) {
    if (++m_cleanupRetries < kMaxCleanupTries) {
      CStringW installer;
      InstallerLocation(installer);
      CleanupInstaller(&m_installManagerLogId, m_wrapId, installer);
    } else {
      m_cleanupRetries = 0;
    }
    return 0;
  }
  m_cleanupRetries = 0;
  if (!m_gameStubPath.IsEmpty() && !CPreferences::GetInstance()->GetSkipStubDelete()) {
    // The stub is a file another process named: only a plain file goes.
    struct stat info {};
    // lstat reports a link as a link, so a link at the stub path fails the regular-file test and
    // stays.
    if (::lstat(CStringA(m_gameStubPath).GetString(), &info) == 0 && S_ISREG(info.st_mode)) {
      CQORFile::QorTrashFile(m_gameStubPath);
    }
  }
  return 0;
}

// Changes m_exePath only when something exists at the path; otherwise the earlier value stays.
// Null gives E_INVALIDARG, and an empty or missing path gives E_FAIL.
HRESULT CGameEntry::SetExecutablePath(const wchar_t* path) {
  if (path == nullptr) {
    LogInstallError("ERROR_MESSAGE", CStringW(L"SetExecutablePath() path is null"));
    return E_INVALIDARG;
  }
  const CStringW text(path);
  if (InstallPathExists(text)) {
    m_exePath = text;
    return S_OK;
  }
  CStringW message;
  message.Format(L"SetExecutablePath() file does not exist at %s", path);
  LogInstallError("ERROR_MESSAGE", message);
  return E_FAIL;
}

// Despite its name it simply returns the record's current GetExePath().
void CGameEntry::GetGameExePathFromRegistry(CStringW& out) {
  out = GetExePath();
}

// Copies the installed bundle's values into the game data record and then the install data record.
// The writes are not undone on failure: if the strings table cannot be read, the bundle id and
// last known path have already been stored.
HRESULT CGameEntry::UpdatePrefsPostInstall(const wchar_t* bundlePath) {
  const CStringW path = bundlePath != nullptr ? CStringW(bundlePath) : CStringW();
  if (!BundleFolderExists(path)) {
    LogQorErrorString(L"CGameEntry::UpdatePrefsPostInstall failed to find gamebundle for %s",
                      path.GetString());
    return E_FAIL;
  }
  // The utimes call with a null time argument sets the folder's access and modification times to
  // now.
  const fs::path bundle = InstallFsPath(path);
  ::utimes(bundle.c_str(), nullptr);
  const std::optional<std::string> identifier = ReadBundleIdentifier(bundle);
  // A bundle without an identifier is still accepted, and an empty id is stored for it.
  const CStringW bundleId = identifier ? CStringW(identifier->c_str()) : CStringW();
  // Declared outside the block because "cdinstall" is read from it after the game data handle has
  // been released.
  std::optional<std::string> table;
  {
    InstallHeldHandle record(ePersistentDataType_GameData, m_wrapId);
    if (!record) {
      LogQorErrorString(L"CInstallTask::Execute failed open game prefs for %s",
                        m_wrapId.GetString());
      return E_FAIL;
    }
    record->SetStringValue(CStringW(c_BundleID), bundleId);
    record->SetStringValue(CStringW(c_LastKnownPath), path);
    table = ReadBundleStringsTable(bundle);
    if (!table) {
      LogQorErrorString(L"CInstallTask::Execute did not find MonitorResources bundle at %s",
                        path.GetString());
      return E_FAIL;
    }
    record->SetStringValue(CStringW(c_GameDBBuildNumber), TableText(*table, "build", L"0"));
    // An absent key counts as 0 and so as false; "1" or any other nonzero number is true.
    record->SetBooleanValue(CStringW(c_GameDBStrategyGuide),
                            TableNumber(FindStringsTableValue(*table, "guide")) != 0);
    record->SetBooleanValue(CStringW(c_GameDBSuppressPennasetCredit),
                            TableNumber(FindStringsTableValue(*table, "nopennasetcredits")) != 0);
    record->SetStringValue(CStringW(c_GameDBSiteId), TableText(*table, "siteId", L"1"));
    record->SetStringValue(CStringW(c_GameDBLangId), TableText(*table, "langId", L"1"));
    record->SetStringValue(CStringW(c_GameDBName), TableText(*table, "title", L"<missing>"));
    // Runs after the table was read, so the values stored here come from the text as it was before
    // the placeholders were filled.
    FillBundleStringsPlaceholders(bundle, CStringA(m_extData).GetString(), m_downloadId);
    CQORTimeStamp now{};
    CQORTimeUtils::GetUTCAsTimestamp(now);
    record->SetTimeStamp(CStringW(c_GameDBInstallTime), now);
  }
  InstallHeldHandle install(ePersistentDataType_InstallData, m_wrapId);
  if (!install) {
    LogQorErrorString(L"CInstallTask::Execute failed to open install pref for %s",
                      m_wrapId.GetString());
    return E_FAIL;
  }
  install->SetStringValue(CStringW(c_BundleID), bundleId);
  int epoch = 0;
  // Written only when no value exists yet, so the first install decides it: if the first bundle
  // has "cdinstall" 1 and a later one 0, the stored value remains 1.
  if (!install->GetNumericValue(CStringW(c_EpochVersionFromCD), epoch, false)) {
    install->SetNumericValue(CStringW(c_EpochVersionFromCD),
                             TableNumber(FindStringsTableValue(*table, "cdinstall")) != 0 ? 1 : 0);
  }
  return S_OK;
}

// A legacy record, a record that cannot be opened and a missing value all answer false.
bool CGameEntry::GetEpochInstallFromCD() {
  if (m_isLegacy) return false;
  InstallHeldHandle install(ePersistentDataType_InstallData, m_wrapId);
  int value = 0;
  return install && install->GetNumericValue(CStringW(c_EpochVersionFromCD), value, false) &&
         value != 0;
}

// Tries the trash first and deletes permanently only if that fails. Returns false without touching
// anything when there is no path, the game is unavailable or its drive is not mounted.
bool CGameEntry::MoveGameAppToTrash() {
  const CStringW path = GetExePath();
  if (path.IsEmpty() || m_notAvailable || !IsDriveMounted(path)) return false;
  if (CQORFile::QorTrashFile(path)) return true;
  // Deleted outright only when it is an application bundle folder itself,
  // never what a link points at.
  const fs::path bundle = InstallFsPath(path);
  struct stat info {};
  if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      bundle.extension() != ".app") {
    return false;
  }
  std::error_code error;
  // The error_code overload reports file system errors through the variable instead of throwing.
  fs::remove_all(bundle, error);
  // Success needs proof that the folder is gone: lstat must fail with ENOENT. Another failure,
  // such as denied access, does not count. errno is read after lstat because && evaluates left to
  // right.
  return !error && ::lstat(bundle.c_str(), &info) != 0 && errno == ENOENT;
}

// Only the bundle is removed; the record's state is not changed here, and the reference argument
// is not used.
HRESULT CGameEntry::Uninstall(unsigned long&) {
  return MoveGameAppToTrash() ? S_OK : E_FAIL;
}

void CGameEntry::CancelGameUpdate() {
  // Only the running task's completion is dropped; a later download's is not.
  IgnoreCurrentDownloadCompletion();
  // A nonzero id means a running download task was marked to be ignored, so its worker may still
  // hold the segment set.
  const bool taskHoldsSet = m_ignoredDownloadTaskId != 0;
  CancelDownload();
  if (m_installManagerLogId > 0) {
    if (IInstallManagerServices* installs = GetInstallManagerServices()) {
      installs->CancelTask(m_installManagerLogId);
    }
  }
  m_progress = 0;
  m_progressBytes = 0;
  m_needManifest = true;
  m_needBaseURL = true;
  m_isUpdating = false;
  // The cancelled task may still be using the segment set on its worker: it
  // is emptied when that task's completion arrives.
  if (taskHoldsSet) {
    m_clearSetOnIgnoredCompletion = true;
  } else {
    ClearDownloadSet();
  }
  // The record returns to installed, because cancelling an update leaves the existing game in
  // place.
  SetState(GAME_STATE_INSTALLED);
  if (IGameUpdateServices* updates = GetGameUpdateServices()) updates->OnUpdateCancelled(m_wrapId);
  CStringW installer;
  InstallerLocation(installer);
  // Comes after CancelTask, which needs the install task's id: this call hands over the same field
  // for the cleanup task.
  CleanupInstaller(&m_installManagerLogId, m_wrapId, installer);
}

}  // namespace qor
