// The playing and bundle half of the game record: starting the game and
// counting the play, whether it runs, the images and values of the installed
// bundle's resource bundle, rebuilding a record from a bundle found on disk,
// and the identity and modes of a legacy bundle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_bundle.h"
#include "catalogue/game_entry.h"
#include "core/log.h"
#include "core/time.h"
#include "events/event_log_manager.h"
#include "ipc/ipc_messages.h"
#include "platform/unique_fd.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "storage/scoped_data_handle.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// TakeLegacyNumber both reads and writes the counter under this key. Under a changed key the count
// would start again at 1 and hand out numbers that existing legacy records already carry.
constexpr wchar_t c_NextLegacyGameId[] = L"NextLegacyGameId";

fs::path PlayFsPath(const CStringW& path) {
  return fs::path(CStringA(path).GetString());
}

std::string PlayUtf8(const CStringW& text) {
  return CStringA(text).GetString();
}

CStringW Wide(const std::string& text) {
  return CStringW(text.c_str());
}

// A keyed handle of the persistence manager, released at the end of the
// scope.
class KeyedHandle {
 public:
  // An empty key opens nothing, so the handle stays null. Callers test the handle before they use
  // the arrow operator, which does not check it.
  KeyedHandle(ePersistentDataType type, const CStringW& key) {
    if (!key.IsEmpty())
      m_handle = CPersistenceManager::GetInstance()->OpenDataHandle(type, key, false);
  }
  ~KeyedHandle() {
    if (m_handle) m_handle->Release();
  }
  // The destructor releases the handle, so a copy would release the same one twice.
  KeyedHandle(const KeyedHandle&) = delete;
  KeyedHandle& operator=(const KeyedHandle&) = delete;
  explicit operator bool() const { return m_handle != nullptr; }
  CPersistentDataHandle* operator->() const { return m_handle.get(); }

 private:
  PersistentDataHandlePtr m_handle;
};

// The folders a moved game bundle is looked for in: the install folder and
// those used before.
std::vector<fs::path> InstallFolders() {
  // The current folder comes first, then the earlier ones in their stored order. An earlier entry
  // equal to the current folder is skipped by exact text comparison. Without preferences the list
  // is empty.
  std::vector<fs::path> folders;
  const CPreferences* preferences = CPreferences::FindInstance();
  if (preferences == nullptr) return folders;
  const CStringW current = preferences->GetGameInstallPath();
  if (!current.IsEmpty()) folders.push_back(PlayFsPath(current));
  for (const CStringW& earlier : preferences->GetGameInstallPathHistory()) {
    if (!earlier.IsEmpty() && earlier != current) folders.push_back(PlayFsPath(earlier));
  }
  return folders;
}

// The strings-table value of the key, or the fallback.
CStringW TableValue(const std::optional<std::string>& table, const char* key,
                    const CStringW& fallback) {
  // The fallback covers both a missing table and a missing key. A key that is found gives its own
  // value, even when that value is empty.
  if (!table) return fallback;
  const std::optional<std::string> value = FindStringsTableValue(*table, key);
  return value ? Wide(*value) : fallback;
}

// Legacy numbers are read and raised under this lock: the drive search
// rebuilds records on its worker and on the main thread.
std::mutex& LegacyNumberLock() {
  static std::mutex lock;
  return lock;
}

// The next legacy number, raised in the store in the same step; 0 when the
// store cannot be opened.
int TakeLegacyNumber() {
  // The lock spans the read and the write, so two threads cannot take the same number. The store
  // is declared after the lock and is therefore closed before the lock is let go.
  const std::lock_guard<std::mutex> hold(LegacyNumberLock());
  ScopedDataHandle store(ePersistentDataType_PersistenceData);
  if (!store) return 0;
  int next = 1;
  // A missing or non-positive count starts again at 1. A stored 7 returns 7 and leaves 8; a stored
  // 0 returns 1 and leaves 2.
  if (!store->GetNumericValue(CStringW(c_NextLegacyGameId), next, false) || next < 1) next = 1;
  store->SetNumericValue(CStringW(c_NextLegacyGameId), next + 1);
  return next;
}

}  // namespace

// Playing --------------------------------------------------------------------------------

HRESULT CGameEntry::Play(bool bypassScreens) {
  // The interface is disabled before the launch message is built. It is enabled again here only
  // when building or handing over the message fails; after a successful start it is still disabled
  // on return.
  ICatalogueClientServices* client = GetCatalogueClientServices();
  if (client != nullptr) client->DisableUI(1);
  CLaunchGameMessage message;
  HRESULT result = CreateLaunchMessage(message, bypassScreens, false);
  if (SUCCEEDED(result)) {
    IGamePlayServices* gamePlay = GetGamePlayServices();
    result = gamePlay != nullptr ? gamePlay->HandleMessage(&message) : E_FAIL;
  }
  if (FAILED(result)) {
    if (client != nullptr) client->EnableUI();
    return result;
  }
  // The count, the last played game, the action time and the usage event change only once the
  // launch was accepted, so a failed start leaves no trace in the record.
  ++m_playCount;
  // Legacy games are not stored as the last played game.
  if (!m_isLegacy) {
    if (CPreferences* preferences = CPreferences::FindInstance()) {
      preferences->SetLastPlayed(m_wrapId);
    }
  }
  UpdateLastActionTime();
  StartNewGamePlayUsageEvent();
  return result;
}

HRESULT CGameEntry::CreateLaunchMessage(CLaunchGameMessage& message, bool bypassScreens,
                                        bool silentIfGameRunning) {
  // The record holds the path of the bundle, while the message needs the program inside it.
  // Without such a program the message is not initialised, and Play passes the error on after
  // enabling the interface again.
  const std::optional<fs::path> program = BundleExecutablePath(PlayFsPath(GetExePath()));
  if (!program) {
    LogQorErrorString(L"No program to start in the bundle of %s at %s", m_wrapId.GetString(),
                      GetExePath().GetString());
    return E_INVALIDARG;
  }
  return message.Init(m_wrapId.GetString(), Wide(program->string()).GetString(), bypassScreens,
                      silentIfGameRunning, m_isStrategyGuide);
}

bool CGameEntry::IsGameRunning() {
  IGamePlayServices* gamePlay = GetGamePlayServices();
  // Both id strings below start out empty, so an empty wrap id would match them when no game is
  // running.
  if (gamePlay == nullptr || m_wrapId.IsEmpty()) return false;
  CStringW gameId;
  CStringW guideId;
  gamePlay->GetRunningGameIds(gameId, guideId);
  // A game and a strategy guide are reported separately, and the record may be either of them.
  return m_wrapId == gameId || m_wrapId == guideId;
}

// Opens the event that SaveGamePlayUsageEvent later completes with an end time and writes to the
// event log.
void CGameEntry::StartNewGamePlayUsageEvent() {
  CGamePlayUsageEvent& event = StartPlayUsageEvent();
  event.SetWrappingID(m_wrapId);
  event.SetStartTime(EventSeconds(CQORTime().GetAsUnixUTCTime()));
}

void CGameEntry::SaveGamePlayUsageEvent() {
  // A save without a preceding start still needs an event to fill; this method then sets only the
  // wrap id and the end time.
  if (!m_playUsageEvent) StartPlayUsageEvent();
  m_playUsageEvent->SetWrappingID(m_wrapId);
  m_playUsageEvent->SetEndTime(EventSeconds(CQORTime().GetAsUnixUTCTime()));
  CEventLogManager::GetInstance()->SaveEvent(*m_playUsageEvent);
  // Dropping the event after the save makes the next save begin with a new one instead of logging
  // this play again.
  m_playUsageEvent.reset();
}

// Reads the last known path from the install data stored under the wrap id. An empty wrap id, a
// store that does not open and a missing value all give E_FAIL.
HRESULT CGameEntry::GetBackupExePath(CStringW& out) {
  KeyedHandle install(ePersistentDataType_InstallData, m_wrapId);
  if (!install || !install->GetStringValue(CStringW(c_LastKnownPath), out, false)) return E_FAIL;
  return S_OK;
}

// Images ---------------------------------------------------------------------------------

const CStringW& CGameEntry::ImagePath(CStringW& field, const wchar_t* key, const wchar_t* type) {
  // The field serves as a cache: a path once found is not looked up again, while a failed lookup
  // leaves the field empty and is repeated at the next call.
  if (field.IsEmpty()) GetResourcePathFromBundle(CStringW(key), CStringW(type), field);
  return field;
}

// The size text is a key of the bundle's strings table, not a file name. The value under "60x40"
// names the image, which is then looked for as a jpg resource; the other image getters work the
// same way.
const CStringW& CGameEntry::GetIconPath() {
  return ImagePath(m_iconPath, L"60x40", L"jpg");
}
const CStringW& CGameEntry::GetThumbnailPath() {
  return ImagePath(m_thumbnailPath, L"80x80", L"jpg");
}
const CStringW& CGameEntry::GetFeaturePath() {
  return ImagePath(m_featurePath, L"feature", L"jpg");
}
const CStringW& CGameEntry::GetFlashFeaturePath() {
  return ImagePath(m_flashFeaturePath, L"175x150", L"swf");
}

// Returns 1 on every path, so the result tells nothing about success. Callers look at the output,
// which is written only when the resource was found.
int CGameEntry::GetResourcePathFromBundle(const CStringW& key, const CStringW& type,
                                          CStringW& out) {
  const CStringW path = GetExePath();
  if (path.IsEmpty()) return 1;
  const fs::path bundle = PlayFsPath(path);
  if (!HasResourceBundle(bundle)) return 1;
  const std::optional<std::string> table = ReadBundleStringsTable(bundle);
  const CStringW name = TableValue(table, PlayUtf8(key).c_str(), CStringW());
  if (const std::optional<fs::path> image =
          BundleResourcePath(bundle, PlayUtf8(name), PlayUtf8(type))) {
    out = Wide(image->string());
  }
  return 1;
}

// Bundles found on disk ------------------------------------------------------------------

CStringW CGameEntry::LocateBundle(const CStringW& hint) {
  // Without an identifier there is nothing to match a bundle against, so no path is tried.
  if (m_bundleId.IsEmpty()) return CStringW();
  const std::string identifier = PlayUtf8(m_bundleId);
  // The candidates are tried in order: hint, executable path, last known path. One counts only if
  // the bundle there carries the expected identifier, so a path now holding another game is passed
  // over. The casts give all three pointers the one type the list needs.
  for (const CStringW* candidate : {&hint, static_cast<const CStringW*>(&m_exePath),
                                    static_cast<const CStringW*>(&m_lastKnownPath)}) {
    if (candidate->IsEmpty()) continue;
    const std::optional<std::string> id = ReadBundleIdentifier(PlayFsPath(*candidate));
    if (id && *id == identifier) return *candidate;
  }
  // Reached only when no remembered path matched, for example after the bundle was moved.
  const std::optional<fs::path> found = FindBundleWithIdentifier(InstallFolders(), identifier);
  return found ? Wide(found->string()) : CStringW();
}

int CGameEntry::InitFromBundleId(const CStringW& bundleId, const CStringW& bundlePath) {
  // The identifier has to be set first, because the name and wrap id lookups below find the bundle
  // through LocateBundle, which compares against it.
  m_bundleId = bundleId;
  m_name = NameFromBundle(bundlePath);
  m_wrapId = GetWrapIdFromBundle(bundlePath);
  // The flag is cleared after each assignment of m_wrapId in this code; a new assignment needs the
  // same.
  m_narrowWrapIdMade = false;
  // The wrap id is empty here when the bundle was not located or could not be given a legacy
  // identity, and the record had no earlier id. The record is then not saved.
  if (m_wrapId.IsEmpty()) {
    CStringW text;
    text.Format(L"Cannot examine game at %s due to permissions", bundlePath.GetString());
    LogErrorEvent("ERROR_MESSAGE", {text});
    return 1;
  }
  // The paths must be set before GetRecoveryInfoFromBundle runs, as it offers m_exePath as its
  // hint.
  m_lastKnownPath = m_exePath = bundlePath;
  // A wrap id equal to the name also marks a legacy game, besides the case that
  // GetWrapIdFromBundle has already flagged.
  if (m_wrapId == m_name) m_isLegacy = true;
  if (m_isLegacy) {
    if (const CPreferences* preferences = CPreferences::FindInstance()) {
      m_siteId = preferences->GetCurrentSiteId();
      m_langId = preferences->GetCurrentLangId();
    }
  } else {
    CMacGameRecoveryInfo info;
    GetRecoveryInfoFromBundle(info);
    m_siteId = info.m_siteId;
    m_langId = info.m_langId;
    m_buildNumber = info.m_build;
    // Decimal, or hexadecimal after "0x", or octal after a leading 0.
    m_downloadId =
        static_cast<std::uint32_t>(std::strtol(PlayUtf8(info.m_downloadId).c_str(), nullptr, 0));
    m_extData = info.m_extData;
    // Only the exact text "1" switches these flags on; other values count as off.
    m_isStrategyGuide = info.m_guide == L"1";
    m_noPennasetCredits = info.m_noPennasetCredits == L"1";
  }
  m_state = GAME_STATE_INSTALLED;
  // Saving comes last so that the stored state includes the fields filled above.
  SaveState();
  return 0;
}

const CStringW& CGameEntry::GetNameFromBundle() {
  return NameFromBundle(CStringW());
}

// A bundle with a resource bundle takes its title from the strings table, or "Default" when there
// is none. Otherwise the title in wrapper.ini is used. When neither source is available the
// present name is kept.
const CStringW& CGameEntry::NameFromBundle(const CStringW& hint) {
  const CStringW path = LocateBundle(hint);
  if (path.IsEmpty()) return m_name;
  const fs::path bundle = PlayFsPath(path);
  if (HasResourceBundle(bundle)) {
    m_name = TableValue(ReadBundleStringsTable(bundle), "title", CStringW(L"Default"));
    return m_name;
  }
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link counts as present and is
  // logged below when it cannot be opened. A missing file leaves the name alone without a log
  // line.
  if (!fs::exists(fs::symlink_status(BundleWrapperIniPath(bundle), error))) return m_name;
  const WrapperIniTitle read = ReadWrapperIniTitle(bundle);
  if (!read.opened) {
    LogQorErrorString(L"Unable to open wrapper.ini for legacy game at %s", path.GetString());
    return m_name;
  }
  if (read.title) m_name = Wide(*read.title);
  return m_name;
}

const CStringW& CGameEntry::GetWrapIdFromBundle(const CStringW& bundlePath) {
  const CStringW path = LocateBundle(bundlePath);
  if (path.IsEmpty()) return m_wrapId;
  const fs::path bundle = PlayFsPath(path);
  if (HasResourceBundle(bundle)) {
    // "none" stands for no id: a missing table, a missing key and the literal value all lead to
    // the legacy branch below.
    const CStringW wrapId = TableValue(ReadBundleStringsTable(bundle), "wrapid", CStringW(L"none"));
    if (wrapId != L"none") {
      m_wrapId = wrapId;
      m_narrowWrapIdMade = false;
      return m_wrapId;
    }
  }
  m_isLegacy = true;
  // The returned number is not needed: on failure m_wrapId keeps its old value, and
  // InitFromBundleId recognises an empty one as an error.
  CreateUniqueBundleId(bundlePath);
  return m_wrapId;
}

// Fills the values from one reading of the strings table. It returns false before touching the
// output when the bundle or its resource bundle is not found. With a resource bundle but no
// readable table it returns true with the fallbacks, such as "1" for the site.
bool CGameEntry::GetRecoveryInfoFromBundle(CMacGameRecoveryInfo& info) {
  const CStringW path = LocateBundle(m_exePath);
  if (path.IsEmpty()) return false;
  const fs::path bundle = PlayFsPath(path);
  if (!HasResourceBundle(bundle)) return false;
  const std::optional<std::string> table = ReadBundleStringsTable(bundle);
  info.m_title = TableValue(table, "title", m_name);
  info.m_build = TableValue(table, "build", CStringW(L"0"));
  info.m_wrapId = TableValue(table, "wrapid", m_wrapId);
  info.m_siteId = TableValue(table, "siteId", CStringW(L"1"));
  info.m_langId = TableValue(table, "langId", CStringW(L"1"));
  info.m_downloadId = TableValue(table, "downloadId", CStringW(L"0"));
  info.m_extData = TableValue(table, "extData", CStringW(L"0"));
  info.m_guide = TableValue(table, "guide", CStringW(L"0"));
  info.m_noPennasetCredits = TableValue(table, "nopennasetcredits", CStringW(L"0"));
  return true;
}

int CGameEntry::CreateUniqueBundleId(const CStringW& bundlePath) {
  // The permissions come before the number, so a bundle whose Info.plist cannot be made writable
  // uses up no number and keeps its ids.
  if (!UpdateBundlePermissions(bundlePath)) {
    LogQorErrorString(L"Could not update Info.plist permissions %s", bundlePath.GetString());
    return 0;
  }
  const int number = TakeLegacyNumber();
  if (number == 0) return 0;
  // The number ties both ids together: 7 gives a bundle identifier ending in legacyapp7 and the
  // wrap id QORLegacyGame7.
  m_bundleId.Format(L"com.keldringames.legacyapp%d", number);

  const fs::path bundle = PlayFsPath(bundlePath);
  PersistentDictionaryPtr plist = ReadBundleInfoPlist(bundle);
  if (!plist) plist = std::make_shared<PersistentDictionary>();
  // The previous identifier is kept under its own key before the next step overwrites it.
  if (const PersistentValue* old = plist->Find("CFBundleIdentifier")) {
    plist->Set("CFBundleOriginal", *old);
  }
  // The bundle must carry the same identifier as m_bundleId, since LocateBundle later accepts it
  // only on an exact match.
  plist->Set("CFBundleIdentifier", PersistentValue(PlayUtf8(m_bundleId)));
  WriteBundleInfoPlist(bundle, *plist);

  m_wrapId.Format(L"QORLegacyGame%d", number);
  m_narrowWrapIdMade = false;
  return number;
}

// Modes ----------------------------------------------------------------------------------

bool CGameEntry::UpdateBundlePermissions(const CStringW& bundlePath) {
  // The result of this step is not used; only the Info.plist step decides what the method returns.
  MakeGameExecutableByAll(bundlePath);
  CStringW plist;
  plist.Format(L"%s/Contents/Info.plist", bundlePath.GetString());
  return MakeInfoPlistWritable(plist);
}

bool CGameEntry::MakeGameExecutableByAll(const CStringW& bundlePath) {
  return !bundlePath.IsEmpty() && SetBundleModes(PlayFsPath(bundlePath));
}

// The file is opened once and then examined and changed through the descriptor, so the check and
// the mode change concern the same file. O_NOFOLLOW refuses a symbolic link as the last component,
// and O_NONBLOCK keeps the open from waiting on a pipe.
bool CGameEntry::MakeInfoPlistWritable(const CStringW& plistPath) {
  // The owner writes it; nobody else needs to.
  UniqueFd fd(::open(PlayUtf8(plistPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // The tests run from left to right: a failed open skips the rest, and only a regular file gets
  // mode 0644, read and write for the owner and read for others.
  return fd && ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::fchmod(fd.Get(), 0644) == 0;
}

}  // namespace qor
