/*
 * Holds the game records in memory, loads them from the persistent store and answers questions
 * about them. Populate runs a drive search when one is due, then LoadDB passes each stored name to
 * ProcessGameDBEntry, which files the record, skips it or queues its name for deletion. m_records
 * owns the filed records, m_families points into them by family, and m_removed keeps records taken
 * out of the catalogue alive until Shutdown. Messages that arrive before the first load wait in
 * two single slots and are replayed once it ends. A reload drops the records only when no download
 * task reaches one, and the next Populate reads them again.
 */
#include "catalogue/game_db.h"

#include <cerrno>
#include <climits>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "catalogue/catalogue_services.h"
#include "catalogue/page_messages.h"
#include "core/file.h"
#include "core/folder_layout.h"
#include "core/log.h"
#include "core/time.h"
#include "core/timed_callback.h"
#include "core/win32_compat.h"
#include "ipc/client_services.h"
#include "ipc/ipc_messenger.h"
#include "storage/game_row.h"
#include "storage/install_folder_checks.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_types.h"
#include "storage/preferences.h"
#include "storage/qx_persistence.h"
#include "storage/scoped_data_handle.h"
#include "storage/versioned_db.h"

namespace qor {

namespace {

// The wait before a postponed reload is looked at again; ArmClientTimer uses it for every timer it
// sets.
constexpr unsigned int kReloadRetryMs = 500;

std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// The format must hold exactly one wide %s, which takes the key.
void LogError(const wchar_t* format, const CStringW& key) {
  CStringW text;
  text.Format(format, key.GetString());
  LogErrorEvent("ERROR_MESSAGE", {text});
}

bool IsOneOf(GameState state, std::initializer_list<int> states) {
  for (int s : states) {
    if (state == s) return true;
  }
  return false;
}

// States whose record is accepted without a valid bundle path.
bool NeedsNoBundle(GameState state) {
  // ProcessGameDBEntry deletes the stored record of a game whose state is not listed here when its
  // path is not valid, so a new state that can exist before there is a bundle has to be added.
  return IsOneOf(state, {0, 1, 2, 3, 6, 7, 8, 9, 10, 12, 13, 16, 21});
}

// States whose stored record is not taken into the catalogue this run (an
// interrupted install, a removed game, or a state of a newer version): the
// stored record stays and is met again at the next load.
bool IsDiscardedState(GameState state) {
  // The comparison catches numbers above the highest state known here. ProcessGameDBEntry handles
  // GAME_STATE_INSTALL_FAILED before it asks this.
  return IsOneOf(state, {4, 8, 14, 15, 17}) || state > GAME_STATE_UNAVAILABLE;
}

IControllerOverlayServices* Overlays() {
  return GetControllerOverlayServices();
}

// Reads a leading decimal number as atoi does (white space, a sign, digits),
// but a number that does not fit 32 bits gives 0 instead of an undefined
// value.
int DecimalOrZero(const std::string& text) {
  // " -42abc" gives -42, while "abc" and the empty text give 0 because no digit is read.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // One sign at most is consumed, so "+-5" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checking after each digit keeps a long run of digits from overflowing the 64-bit value. One
    // more than INT_MAX is let through because -2147483648 is valid; without the minus sign,
    // 2147483648 is turned to 0 by the range check after the loop.
    if (value > static_cast<long long>(INT_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return 0;
  return static_cast<int>(value);
}

std::int64_t UnixSeconds(const CQORTimeStamp& stamp) {
  return CQORTime(stamp, false).GetAsUnixUTCTime();
}

// Moves the stored record `from` of the game data to the name `to` (which
// must be free), with everything below it.
bool MoveStoredGameRecord(const CStringW& from, const CStringW& to) {
  CPersistenceManager* manager = CPersistenceManager::GetInstance();
  {
    // The guard covers the lookup and the change together, and the block ends it before
    // DeleteDataHandle is called.
    std::lock_guard<PersistenceLock> guard(*manager->Lock());
    PersistentDictionary& root = manager->Store().dictionary();
    const PersistentValue* tree = root.Find(gKeysForDataTypes[ePersistentDataType_GameData]);
    const PersistentDictionaryPtr records = tree ? tree->AsDictionary() : nullptr;
    if (!records) return false;
    const PersistentValue* child = records->Find(Utf8(from));
    // An occupied target name is refused, so a move never overwrites another game's record. Each
    // of these early returns leaves the store as it was.
    if (child == nullptr || !child->IsDictionary() || records->Find(Utf8(to)) != nullptr) {
      return false;
    }
    // The new name is set before the old one is deleted, so the record has a name at every moment
    // in between.
    records->Set(Utf8(to), PersistentValue(child->AsDictionary()));
    manager->Store().noteChanged(ePersistentDataType_GameData);
  }
  // Takes the old name out (and its handles) and writes the store.
  return manager->DeleteDataHandle(ePersistentDataType_GameData, from);
}

}  // namespace

CGameDB::CGameDB() = default;

CGameDB::~CGameDB() = default;

// The two service registrations come last: whoever reaches the catalogue through them finds the
// controller set, the lock initialised and the root of the game data opened once.
HRESULT CGameDB::Init(DefaultController* controller) {
  dprintfwFunc(L"entered CGameDB::Init()\n");
  const HRESULT hr = ISingletonPattern<CGameDB>::Init();
  if (FAILED(hr)) return hr;
  m_controller = controller;
  m_lock.Initialize();
  CStringW cache;
  CacheLocation(cache);
  if (!cache.IsEmpty()) CQORFile::QorCreateDirectory(cache);
  // A record saves only into an existing root of the game data.
  ScopedDataHandle root(ePersistentDataType_GameData);
  root.Release();
  SetGameDBServices(this);
  SetManifestReceiverServices(this);
  dprintfwFunc(L"exited CGameDB::Init - hr=0x%x\n", static_cast<unsigned int>(hr));
  return hr;
}

HRESULT CGameDB::Shutdown() {
  dprintfwFunc(L"entered CGameDB::Shutdown\n");
  CCriticalSectionLock lock(m_lock);
  // The registrations are cleared only while they still point here, so another object registered
  // in the meantime stays in place.
  if (GetGameDBServices() == this) SetGameDBServices(nullptr);
  if (GetManifestReceiverServices() == this) SetManifestReceiverServices(nullptr);
  if (!m_records.empty()) {
    // Every record saves under one open root, so the store is written once
    // for the whole library instead of once a game.
    ScopedDataHandle root(ePersistentDataType_GameData);
    for (auto& [id, record] : m_records) record->Shutdown();
  }
  // The families hold plain pointers into m_records, so they go first. Records taken out by
  // RemoveDBEntry end with m_removed, and messages still waiting are dropped without being
  // handled.
  m_families.clear();
  m_records.clear();
  m_removed.clear();
  m_unfiled.clear();
  m_everInstalled.clear();
  m_invalidKeys.clear();
  m_deferredGameStateRequest.reset();
  m_deferredLegacyGameEnd.reset();
  m_pendingReloadTimer = 0;
  m_populated = false;
  dprintfwFunc(L"exited CGameDB::Shutdown\n");
  return S_OK;
}

// --- loading -------------------------------------------------------------------

void CGameDB::SearchDrives() {
  // The overlay services are fetched again after the search instead of being kept across it, so
  // the closing call goes to whatever is registered by then.
  if (IControllerOverlayServices* overlays = Overlays()) overlays->ShowFindingGamesOverlay();
  if (IDriveSearchServices* search = GetDriveSearchServices()) search->SearchDrivesNow();
  if (IControllerOverlayServices* overlays = Overlays()) overlays->CloseOverlay();
}

// With force, the search and the load run over the records already in memory. InsertGameEntry
// keeps those, so a forced call adds games but does not refresh the ones present.
HRESULT CGameDB::Populate(bool force) {
  if (m_pendingReloadTimer != 0) {
    // A reload waits for the download tasks: drop now when they are done,
    // else look again later.
    if (TaskReachesAnyRecord()) {
      // The old records stay in use for now; without force, a populated catalogue then returns at
      // the next check.
      ArmClientTimer(m_pendingReloadTimer);
    } else {
      // This clears m_populated too, so the call continues past the check below and loads
      // everything anew.
      DropRecords();
    }
  }
  if (m_populated && !force) return S_OK;
  bool existed = false;
  {
    ScopedDataHandle root(ePersistentDataType_GameData);
    if (!root) return E_FAIL;
    existed = root->HandleAlreadyExisted();
  }
  CPreferences* preferences = CPreferences::GetInstance();
  // The flag has to be set before LoadDB, which reads the stored games only when it is on.
  if (!preferences->GetGameDBConverted() || !existed) {
    preferences->SetGameDBConverted();
    SearchDrives();
  }
  // Set before the load starts, so a Populate(false) reached from loading code returns at once
  // instead of starting a second load, and messages arriving from here on are handled directly.
  m_populated = true;
  if (force) SearchDrives();
  const HRESULT result = LoadDB();

  CStringW folder;
  GameDBLocation(folder);
  if (!folder.IsEmpty() && !CQORFile::QorFileExists(folder)) CQORFile::QorCreateDirectory(folder);
  if (ICatalogueClientServices* client = GetCatalogueClientServices()) {
    client->OnGameDBLoadComplete();
  }
  // Replayed only after the load, because both handlers look their game up with FindGame and would
  // miss it earlier.
  ReplayDeferredMessages();
  return result;
}

void CGameDB::ReplayDeferredMessages() {
  if (m_deferredGameStateRequest) {
    // The message is moved out of its slot first, so the slot is already empty while the handler
    // runs and the same message cannot be replayed twice.
    const std::unique_ptr<CRequestGameStateRequestMessage> request =
        std::move(m_deferredGameStateRequest);
    OnHandleRequestGameStateRequest(request.get());
  }
  if (m_deferredLegacyGameEnd) {
    const std::unique_ptr<CLegacyGameEndedMessage> ended = std::move(m_deferredLegacyGameEnd);
    OnHandleLegacyGameEndedMessage(ended.get());
  }
}

HRESULT CGameDB::LoadDB() {
  if (CPreferences::GetInstance()->GetGameDBConverted()) {
    // The root stays open while the records load and the invalid ones go: a
    // record's handle then writes nothing as it closes, and the store is
    // written once, as the root goes, rather than once per game.
    ScopedDataHandle loading(ePersistentDataType_GameData);
    std::vector<CStringW> names;
    // The names are collected before any entry is processed, because ProcessGameDBEntry can rename
    // a stored record and would change the children during the walk.
    if (loading) loading->GetChildHandleNames(names);
    for (const CStringW& name : names) ProcessGameDBEntry(name);
    if (!m_invalidKeys.empty()) {
      CPersistenceManager* manager = CPersistenceManager::GetInstance();
      PersistentDataHandlePtr root = manager->OpenDataHandle(ePersistentDataType_GameData, false);
      // Invalid games are only queued during the walk and deleted here. Each key is popped even
      // when the root did not open, so the loop ends in either case. The queued keys are the
      // upper-cased ids, which is the name a record has after AdoptLowerCaseKey moved it.
      while (!m_invalidKeys.empty()) {
        const CStringW key = m_invalidKeys.back();
        m_invalidKeys.pop_back();
        if (root) manager->DeleteChildHandle(root, key);
        LogError(L"CGameDB::LoadDB() removing invalid game %s", key);
      }
      if (root) root->Release();
    }
  }
  ScopedDataHandle installs(ePersistentDataType_InstallData);
  if (installs) {
    std::vector<CStringW> names;
    installs->GetChildHandleNames(names);
    // Names are only added here, so an id stays known as once installed until Shutdown clears the
    // set, even across reloads.
    m_everInstalled.insert(names.begin(), names.end());
  }
  return S_OK;
}

// "F12T1L1" and "f9" pass; "F" is too short and "Fish" fails on its second character. That
// character has only an upper bound, so one that sorts below the digits passes as well. Keys that
// fail are treated as legacy games.
bool CGameDB::IsWrappedGameId(const CStringW& id) {
  const std::wstring_view text = id.View();
  return text.size() > 1 && (text[0] == L'F' || text[0] == L'f') && text[1] <= L'9';
}

// False means that both spellings are stored and the lower-case entry is to be skipped. True means
// that loading goes on under wrapId, not that a record was moved.
bool CGameDB::AdoptLowerCaseKey(const CStringW& key, const CStringW& wrapId) {
  ScopedDataHandle root(ePersistentDataType_GameData);
  if (!root) return true;
  if (root->HasChildHandle(wrapId)) return false;
  // This method's own handle is given back before the old name is deleted from under the same
  // root.
  root.Release();
  MoveStoredGameRecord(key, wrapId);
  return true;
}

// S_FALSE marks a skipped entry and a failure code a bad one, but LoadDB ignores the result; what
// counts there is whether the key was put into m_invalidKeys.
HRESULT CGameDB::ProcessGameDBEntry(const CStringW& key) {
  // 1. A record in state 17, filled from the store below.
  auto record = std::make_unique<CGameEntry>(GAME_STATE_REMOVED);
  CStringW wrapId = key;
  if (IsWrappedGameId(key)) {
    // "f12l1" becomes "F12L1". Keys of legacy games keep their case, as they are looked up exactly
    // as stored.
    if (key[0] == L'f') {
      wrapId.MakeUpper();
      // The record reads and saves under the upper-cased id; its stored data
      // moves there first. Both present: the upper-cased one is the record.
      if (!AdoptLowerCaseKey(key, wrapId)) return S_FALSE;
    }
  }
  // The id has to be set before InitFromDB, which reads the stored data under it.
  record->SetGameId(wrapId);
  if (!IsWrappedGameId(key)) record->SetLegacyGame();

  // 2. Loading code that looks the game up finds it while it loads.
  HRESULT loaded = S_OK;
  if (m_records.find(wrapId) == m_records.end()) {
    CGameEntry* loading = record.get();
    m_records.emplace(wrapId, std::move(record));
    loaded = loading->InitFromDB();
    // The entry is looked up again because loading code can reach the map meanwhile; it must still
    // be there when InitFromDB returns. It is taken out so that the checks below can reject it
    // simply by letting it go, and so that InsertGameEntry files it together with its family.
    auto it = m_records.find(wrapId);
    record = std::move(it->second);
    m_records.erase(it);
  } else {
    loaded = record->InitFromDB();
  }

  // 3.-7. The stored record is checked.
  GameState state = record->GetState();
  // GAME_STATE_REMOVED is the state the record was created with, so after a failed load it also
  // covers the case that no state was read. A failed load in another state goes on to the checks
  // below and can still be filed.
  if (FAILED(loaded) && (state == GAME_STATE_INSTALLED || state == GAME_STATE_REMOVED)) {
    LogError(L"CGameDB::ProcessGameDBEntry - found game with invalid state %s", key);
    m_invalidKeys.push_back(wrapId);
    return E_FAIL;
  }
  if (record->IsInstallingFromCD() && record->GetExePath().IsEmpty()) {
    LogError(L"CGameDB::ProcessGameDBEntry - found incomplete CD installation %s", key);
    m_invalidKeys.push_back(wrapId);
    return E_FAIL;
  }
  ICatalogueClientServices* client = GetCatalogueClientServices();
  // Such an account gets installed games only. Returning before the path check leaves the skipped
  // records in the store.
  if (client && client->IsLimitedAccessAccount() && state != GAME_STATE_INSTALLED) return S_FALSE;
  if (!NeedsNoBundle(state) && !record->HasValidExePath()) {
    LogError(L"CGameDB::ProcessGameDBEntry - found invalid game, no exe path %s", wrapId);
    m_invalidKeys.push_back(wrapId);
    return S_FALSE;
  }

  // 8. Records this run does not take: only the one in memory goes.
  if (state == GAME_STATE_INSTALL_FAILED) {
    // Without a path the record is only dropped from memory. With one it is filed as downloaded
    // instead of failed.
    if (record->GetExePath().IsEmpty()) return S_OK;
    record->SetState(GAME_STATE_DOWNLOADED);
  } else if (IsDiscardedState(state)) {
    return S_OK;
  }

  // 9. A record already in the catalogue stays; the fresh one goes.
  InsertGameEntry(wrapId, record);
  dprintfwFunc(SUCCEEDED(loaded) ? L"Loaded %s\n" : L"Failed to load %s\n", wrapId.GetString());
  return loaded;
}

// --- records and families --------------------------------------------------------

CGameEntry* CGameDB::FindGame(const CStringW& id) {
  // The catalogue keeps ownership. The pointer stays valid across RemoveDBEntry, which only
  // retires the record, but not across DropRecords or Shutdown.
  const auto it = m_records.find(id);
  return it == m_records.end() ? nullptr : it->second.get();
}

CGameEntry* CGameDB::FindGame(const std::string& id) {
  return FindGame(CStringW(id.c_str()));
}

// S_OK is returned whether or not the record was taken; the caller can tell by the pointer, which
// becomes null only on insertion.
HRESULT CGameDB::InsertGameEntry(const CStringW& id, std::unique_ptr<CGameEntry>& record) {
  if (!record || FindGame(id) != nullptr) return S_OK;
  CGameEntry* inserted = record.get();
  m_records.emplace(id, std::move(record));
  // Legacy games get no family entry, so FindGameFamily does not find them.
  if (!inserted->IsLegacyGame()) {
    CStringW family;
    ComputeGameFamily(id, family);
    m_families.emplace(family, inserted);
  }
  return S_OK;
}

// The record is retired rather than destroyed, so pointers to it held elsewhere stay usable until
// Shutdown. The map is searched by id and may hold a different object than the one passed in,
// which is why ownership is tracked by address.
HRESULT CGameDB::RemoveDBEntry(CGameEntry* record, bool withFolder) {
  if (record == nullptr) return E_INVALIDARG;
  const CStringW key = record->GetWrapId();
  const auto owned = [this](const CGameEntry* entry) {
    for (const auto& removed : m_removed) {
      if (removed.get() == entry) return true;
    }
    return false;
  };
  bool heldByMap = false;
  if (const auto it = m_records.find(key); it != m_records.end()) {
    heldByMap = it->second.get() == record;
    // The record filed under the key lives on until Shutdown, whichever it is.
    m_removed.push_back(std::move(it->second));
    m_records.erase(it);
    LogInfoEvent("INFO_MESSAGE", {CStringW(L"RemoveDBEntry ") + key});
  }
  // Ownership of a plain pointer passes here, so it must come from new and the caller must not
  // delete it. The search through m_removed keeps a second call for the same record from owning it
  // twice.
  if (!heldByMap && !owned(record)) {
    // A record the catalogue did not hold is taken over here.
    m_removed.emplace_back(record);
  }
  for (auto it = m_families.begin(); it != m_families.end(); ++it) {
    // Found by wrap id, since several games can share a family key; the loop stops at once because
    // the erased iterator cannot be advanced.
    if (it->second->GetWrapId() == key) {
      m_families.erase(it);
      break;
    }
  }
  record->SetState(GAME_STATE_REMOVED);
  record->NukeGameEntryRegistryKey();
  // The result speaks for the folder only: the record is out of the catalogue even when deleting
  // the folder fails.
  return withFolder ? DeleteGameFolder(key) : S_OK;
}

HRESULT CGameDB::DeleteGameFolder(const CStringW& wrapId) {
  // Keys come from the store and from bundles on disk: only a plain name
  // whose folder lies inside GameDB is deleted.
  if (!IsWrapIdUsableInPath(wrapId)) return E_INVALIDARG;
  CStringW base;
  CStringW folder;
  GameDBLocation(base);
  GetGameDBPath(wrapId, folder);
  if (base.IsEmpty() || folder.IsEmpty()) return E_FAIL;
  std::error_code error;
  // weakly_canonical resolves links and ".." and accepts a folder that does not exist, so an entry
  // in GameDB that links elsewhere is compared by its target and refused below.
  const std::filesystem::path inside =
      std::filesystem::weakly_canonical(std::filesystem::path(Utf8(folder)), error);
  const std::filesystem::path gameDB =
      std::filesystem::weakly_canonical(std::filesystem::path(Utf8(base)), error);
  // The second call resets the error of the first, but a failed first call gives an empty path
  // whose parent cannot equal gameDB. Comparing the direct parent also refuses GameDB itself and
  // deeper folders.
  if (error || inside.parent_path() != gameDB) return E_INVALIDARG;
  return CQORFile::RecursiveDeleteDirectory(folder.GetString()) ? S_OK : E_FAIL;
}

void CGameDB::FindGameFamily(const CStringW& id, std::vector<CGameEntry*>& out) {
  CStringW family;
  ComputeGameFamily(id, family);
  // Matches are appended to what the vector already holds, and the game asked for is among them
  // when it is filed.
  const auto [first, last] = m_families.equal_range(family);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
}

void CGameDB::ComputeGameFamily(const CStringW& id, CStringW& out) {
  // "F5533T1L1" gives "F5533T1", so ids that differ only after the first "L" share a family. An id
  // without a capital "L" is its own family.
  const int l = id.Find(L'L');
  out = l < 0 ? id : CStringW(id.Left(l));
}

std::uint32_t CGameDB::ComputeGameFamilyId(const CStringW& id) {
  CStringW family;
  ComputeGameFamily(id, family);
  std::wstring number = family.GetString();
  // "F5533T1L1" arrives as "F5533T1"; cutting at "T" leaves "F5533" and removing up to "F" leaves
  // "5533", so the result is 5533. Text without a leading number gives 0.
  if (const std::size_t t = number.find(L'T'); t != std::wstring::npos) number.resize(t);
  if (const std::size_t f = number.find(L'F'); f != std::wstring::npos) number.erase(0, f + 1);
  // Base 0, as stored ids have always been read: "0x10" is 16, "010" is 8.
  return static_cast<std::uint32_t>(_wtol(number.c_str()));
}

// --- queries -----------------------------------------------------------------------

bool CGameDB::HasGameEverBeenInstalled(const wchar_t* id) const {
  return id != nullptr && m_everInstalled.count(CStringW(id)) > 0;
}

bool CGameDB::AnythingInProgress() const {
  for (const auto& [id, record] : m_records) {
    if (IsOneOf(record->GetState(), {1, 4, 6, 16})) return true;
  }
  return false;
}

bool CGameDB::AnythingInstalling(CStringW& id) const {
  // The first match in map order wins. Without one, the caller's id keeps its old value, as in
  // AnythingDownloading and PurchaseInProgress.
  for (const auto& [key, record] : m_records) {
    if (record->GetState() == GAME_STATE_INSTALLING) {
      id = record->GetWrapId();
      return true;
    }
  }
  return false;
}

bool CGameDB::AnythingDownloading(CStringW& id) const {
  for (const auto& [key, record] : m_records) {
    if (IsOneOf(record->GetState(), {1, 16})) {
      id = record->GetWrapId();
      return true;
    }
  }
  return false;
}

bool CGameDB::AnythingNeedCredentials() const {
  for (const auto& [id, record] : m_records) {
    // The states of AnythingInProgress and also 10.
    if (IsOneOf(record->GetState(), {1, 4, 6, 10, 16})) return true;
  }
  return false;
}

bool CGameDB::PurchaseInProgress(CStringW& id) const {
  for (const auto& [key, record] : m_records) {
    // Here 12 and 13 count as well, but an update of a bought game does not count as a purchase.
    if (IsOneOf(record->GetState(), {1, 4, 6, 10, 12, 13, 16}) && record->IsFromPurchase() &&
        !record->IsUpdating()) {
      id = record->GetWrapId();
      return true;
    }
  }
  return false;
}

bool CGameDB::DoNotShowFirstTimeCoupon() const {
  for (const auto& [id, record] : m_records) {
    if (record->DoNotShowFirstTimeCoupon()) return true;
  }
  return false;
}

bool CGameDB::IsRelevantDrive(CStringW& volume) {
  for (auto& [id, record] : m_records) {
    CStringW drive;
    QorGetDrive(record->GetExePath(), drive);
    // The texts are compared as they are, so the volume has to be given in the form QorGetDrive
    // produces.
    if (drive == volume) return true;
  }
  return false;
}

bool CGameDB::IsUniqueBundleId(CStringW bundleId) const {
  for (const auto& [id, record] : m_records) {
    // Every filed record counts, so the id of a game already in the catalogue is not unique even
    // when asked for that game itself.
    if (record->GetBundleId() == bundleId) return false;
  }
  return true;
}

void CGameDB::RemovePunctuation(const wchar_t* text, CStringW& out) {
  if (text == nullptr) return;
  // The letters and digits are appended to what out already holds, so callers start with an empty
  // string. Null text leaves it unchanged.
  std::wstring kept = out.GetString();
  for (const wchar_t* c = text; *c != 0; ++c) {
    if (std::iswalnum(static_cast<wint_t>(*c))) kept += *c;
  }
  out = kept.c_str();
}

// "Big-City 2" and "bigcity2" match, since spaces go and case is ignored. With sameIdAllowed the
// record passed in can itself be the answer. Names without any letter or digit all reduce to empty
// text and match one another.
CGameEntry* CGameDB::FindGameIgnorePunctuation(const CGameEntry* record, bool sameIdAllowed) const {
  if (record == nullptr) return nullptr;
  CStringW name;
  RemovePunctuation(record->GetName().GetString(), name);
  for (const auto& [id, other] : m_records) {
    CStringW otherName;
    RemovePunctuation(other->GetName().GetString(), otherName);
    if (_wcsicmp(name.GetString(), otherName.GetString()) != 0) continue;
    if (sameIdAllowed || other->GetWrapId() != record->GetWrapId()) return other.get();
  }
  return nullptr;
}

// --- folders -----------------------------------------------------------------------

void CGameDB::CacheLocation(CStringW& out) {
  GetPath_QXCacheDirectory(out);
}

void CGameDB::GameDBLocation(CStringW& out) {
  // The qualifier is needed: inside the class the bare name finds this member, which hides the
  // free function.
  out = qor::GameDBLocation();
}

void CGameDB::GetGameDBPath(const CStringW& id, CStringW& out) {
  CStringW base;
  GameDBLocation(base);
  out.Empty();
  // An empty result means there is no base folder. The id is joined without a check, which is why
  // DeleteGameFolder tests it before deleting.
  if (!base.IsEmpty()) out.Format(L"%s/%s", base.GetString(), id.GetString());
}

// --- installs ----------------------------------------------------------------------

HRESULT CGameDB::RunInstaller(int* taskId, const CStringW& wrapId, const wchar_t* installerPath,
                              const wchar_t* target) {
  if (installerPath == nullptr || target == nullptr) return E_INVALIDARG;
  IInstallManagerServices* installs = GetInstallManagerServices();
  if (installs == nullptr) return E_FAIL;
  // The catalogue itself is passed as receiver, not the record. The callbacks below look the game
  // up by id when they come, so one for a game no longer filed returns 0 instead of touching a
  // deleted record.
  return installs->RunInstaller(taskId, wrapId, installerPath, target, this);
}

HRESULT CGameDB::CleanupInstaller(int* taskId, const CStringW& wrapId, const wchar_t* path,
                                  bool flag) {
  if (path == nullptr) return E_INVALIDARG;
  IInstallManagerServices* installs = GetInstallManagerServices();
  if (installs == nullptr) return E_FAIL;
  return installs->RunInstallerCleanup(taskId, wrapId, path, flag, this);
}

HRESULT CGameDB::RemoveQueuedInstall(int taskId) {
  IInstallManagerServices* installs = GetInstallManagerServices();
  return installs ? installs->CancelTask(taskId) : E_FAIL;
}

int CGameDB::OnInstallBegin(int taskId, const wchar_t* wrapId) {
  if (CGameEntry* record = wrapId ? FindGame(CStringW(wrapId)) : nullptr) {
    return record->OnInstallBegin(taskId);
  }
  return 0;
}

int CGameDB::OnInstallComplete(int taskId, int result, unsigned int exitCode, const wchar_t* wrapId,
                               const wchar_t* bundlePath) {
  if (CGameEntry* record = wrapId ? FindGame(CStringW(wrapId)) : nullptr) {
    return record->OnInstallComplete(taskId, result, exitCode, bundlePath);
  }
  return 0;
}

int CGameDB::OnInstallCleanupBegin(int, const wchar_t*) {
  return 0;
}

int CGameDB::OnInstallCleanupComplete(int taskId, int result, const wchar_t* wrapId) {
  if (CGameEntry* record = wrapId ? FindGame(CStringW(wrapId)) : nullptr) {
    return record->OnInstallCleanupComplete(taskId, result);
  }
  return 0;
}

// --- reloads and saves -----------------------------------------------------------

bool CGameDB::TaskReachesAnyRecord() const {
  // Without a download manager no task can hold a record. Only m_records is checked, because
  // DropRecords leaves the records in m_removed alive.
  IDownloadManagerServices* downloads = GetDownloadManagerServices();
  if (downloads == nullptr) return false;
  for (const auto& [id, record] : m_records) {
    if (downloads->HasTaskReaching(record.get())) return true;
  }
  return false;
}

void CGameDB::DropRecords() {
  // The families point into m_records and go first. The records are not told to shut down here, as
  // they are in Shutdown. Clearing the timer keeps Populate from dropping the records a second
  // time.
  m_families.clear();
  m_records.clear();
  m_populated = false;
  m_pendingReloadTimer = 0;
}

void CGameDB::ArmClientTimer(int timer) {
  ICatalogueClientServices* client = GetCatalogueClientServices();
  ITimedCallbackReceiver* receiver = client ? client->GetTimedCallbackReceiver() : nullptr;
  // Without a receiver no timer runs; a postponed reload then waits for the next call of Populate.
  if (receiver == nullptr) return;
  CTimedCallbackManager::GetInstance()->SetCallbackTimer(static_cast<unsigned int>(timer),
                                                         kReloadRetryMs, *receiver);
}

HRESULT CGameDB::ReloadGames(int timer) {
  // A download task holds its record and download set until its completion
  // has been handled: the records are deleted only once none is reached.
  if (TaskReachesAnyRecord()) {
    // A value other than 0 marks the reload as waiting, so the timer number must not be 0.
    // Populate later checks the tasks again and does the drop.
    m_pendingReloadTimer = timer;
    ArmClientTimer(timer);
    return S_OK;
  }
  DropRecords();
  if (timer == kReloadGamesAfterUserSwitchTimer) {
    if (IControllerOverlayServices* overlays = Overlays()) overlays->CloseOverlay();
    ArmClientTimer(kReloadGamesAfterUserSwitchTimer);
  }
  return S_OK;
}

void CGameDB::SaveGameStates() {
  if (IManifestManagerServices* manifests = GetManifestManagerServices()) {
    manifests->CancelAllTasks();
  }
  for (auto& [id, record] : m_records) {
    const GameState state = record->GetState();
    if (state == GAME_STATE_DOWNLOADING || state == GAME_STATE_DOWNLOAD_QUEUED) {
      // Downloads are cancelled before the record shuts down, so what is saved is the state after
      // the cancelling. The records stay filed afterwards, unlike in Shutdown.
      record->CancelDownload();
    }
    record->Shutdown();
  }
}

// --- messages of other processes -----------------------------------------------------

HRESULT CGameDB::HandleRequestGameStateRequest(CRequestGameStateRequestMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  if (m_populated) {
    OnHandleRequestGameStateRequest(message);
  } else {
    // Only the last request waits; one kept before gets no answer.
    m_deferredGameStateRequest = std::make_unique<CRequestGameStateRequestMessage>(*message);
  }
  // S_OK says that the request was accepted; the outcome of answering it is not passed on, as the
  // answer may come only after the load.
  return S_OK;
}

HRESULT CGameDB::OnHandleRequestGameStateRequest(CRequestGameStateRequestMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  IClientServices* client = GetClientServices();
  IIPCMessenger* messenger = client ? client->GetMessenger() : nullptr;
  if (messenger == nullptr) return E_FAIL;
  CStringW item;
  // A request whose item cannot be read gets an error response, while an unknown game gets a
  // normal one that says it is not installed.
  if (FAILED(message->GetItem(item))) {
    CErrorMessage error;
    error.Init(L"", IPCERROR_GAME_STATE_UNAVAILABLE, nullptr, nullptr, nullptr, false);
    return messenger->ExecuteResponse(&error, message);
  }
  const CGameEntry* record = FindGame(item);
  // A game in the unavailable state is still reported as installed.
  const bool installed = record != nullptr && (record->GetState() == GAME_STATE_INSTALLED ||
                                               record->GetState() == GAME_STATE_UNAVAILABLE);
  CRequestGameStateResponseMessage response;
  response.Init(item.GetString(), installed);
  return messenger->ExecuteResponse(&response, message);
}

HRESULT CGameDB::HandleLegacyGameEndedMessage(CLegacyGameEndedMessage* message) {
  if (message == nullptr) return E_INVALIDARG;
  if (m_populated) return OnHandleLegacyGameEndedMessage(message);
  // The copy does not depend on the caller's message living until the load is done. A later
  // message replaces it, so only the last one updates its game.
  m_deferredLegacyGameEnd = std::make_unique<CLegacyGameEndedMessage>(*message);
  return S_OK;
}

HRESULT CGameDB::OnHandleLegacyGameEndedMessage(CLegacyGameEndedMessage* message) {
  CStringW gameId;
  if (message == nullptr || FAILED(message->GetGameId(gameId))) return E_FAIL;
  CGameEntry* record = FindGame(gameId);
  if (record == nullptr) return E_FAIL;
  UpdateGameLastPlayedStatus(record);
  return S_OK;
}

HRESULT CGameDB::HandleInstallationProgress(CInstallationProgress* message) {
  if (message == nullptr) return E_INVALIDARG;
  CStringW gameId;
  HRESULT hr = message->GetGameId(gameId);
  if (FAILED(hr)) return hr;
  unsigned int percent = 0;
  hr = message->GetProgress(&percent);
  if (FAILED(hr)) return hr;
  // The value comes from a message, so it is capped before the record sees it: 250 becomes 100. A
  // game that is not filed is ignored and the result is still success.
  if (percent > 100) percent = 100;
  if (CGameEntry* record = FindGame(gameId)) record->OnInstallProgress(percent);
  return hr;
}

HRESULT CGameDB::HandlePopulateDB(CPopulateDBMessage*) {
  // Clearing the flag makes Populate(false) load again without dropping anything: records in
  // memory stay and newly stored ones are added. The message is not read, so it may be null.
  m_populated = false;
  Populate(false);
  if (IControllerOverlayServices* overlays = Overlays()) {
    overlays->ShowFoundGamesOverlay(static_cast<int>(GetGameCount()));
  }
  return S_OK;
}

void CGameDB::UpdateGameLastPlayedStatus(CGameEntry* record) {
  if (record != nullptr) record->UpdateLastActionTime();
}

// --- the page's game list --------------------------------------------------------

nlohmann::json GameRowTracking(const CGameEntry& record) {
  nlohmann::json tracking = {{"cdsrc", Utf8(record.GetCDSrc())}};
  CGame key(Utf8(record.GetWrapId()));
  std::unique_ptr<CEntity> row;
  {
    VersionedDB* database = VersionedDB::GetInstance();
    // The lock spans the query only; the row is owned by this function and read after the lock is
    // released.
    ScopedUpsellLock lock(*database);
    row = database->SelectByKey(key);
  }
  if (row) {
    const std::string algorithm = row->GetValue("npv1");
    // An empty column leaves its key out of the object altogether. This one is sent as a number,
    // "page" as text; without a row only "cdsrc" is sent.
    if (!algorithm.empty()) tracking["algorithmID"] = DecimalOrZero(algorithm);
    const std::string page = row->GetValue("npi");
    if (!page.empty()) tracking["page"] = page;
  }
  return tracking;
}

bool CGameDB::GetUpdateGameDataJSON(nlohmann::json& out) {
  // Created as an array explicitly, so an empty catalogue is sent as [] and not as null.
  nlohmann::json games = nlohmann::json::array();
  for (auto& [id, record] : m_records) {
    CStringW downloadId;
    // The download id goes out as decimal text, unlike the sizes and counts; the cast makes the
    // argument match %lu.
    downloadId.Format(L"%lu", static_cast<unsigned long>(record->GetDownloadId()));
    games.push_back({
        {"wrappingID", Utf8(record->GetWrapId())},
        {"downloadID", Utf8(downloadId)},
        {"name", Utf8(record->GetName())},
        {"downloadSize", record->GetInstallerSize()},
        {"downloadProgress", record->GetProgressBytes()},
        {"playCount", record->GetPlayCount()},
        {"VGGame", record->IsVGGame()},
        {"IGPGame", record->IsIGPGame()},
        {"SDKVersion", Utf8(record->GetSDKVersion())},
        {"buildNumber", Utf8(record->GetBuildNumber())},
        {kGameStateJSONKey,
         {{kStateJSONKey, static_cast<int>(record->GetState())},
          {kErrorCodeJSONKey, record->GetErrorCode()}}},
        {"siteID", Utf8(record->GetSiteId())},
        {"langID", Utf8(record->GetLangId())},
        {"isCollectors", record->is_collectors_edition()},
        {"isLegacy", record->IsLegacyGame()},
        {"icon", Utf8(record->GetIconPath())},
        {"thumbnail", Utf8(record->GetThumbnailPath())},
        {"feature", Utf8(record->GetFeaturePath())},
        {"flashFeature", Utf8(record->GetFlashFeaturePath())},
        // 64 bits: the same values as ever before 2038, and right after it.
        {"installTime", UnixSeconds(record->GetInstallTime())},
        {"lastActionTime", UnixSeconds(record->GetLastActionTime())},
        {"tracking", GameRowTracking(*record)},
    });
  }
  // The nested pairs become JSON objects because the first element of each is a string. Every
  // filed record is listed whatever its state, and the result is true even when there are none.
  out = {{kActionJSONKey, kUpdateGameDataAction},
         {kParamsJSONKey, {{"drawView", true}, {"installedGames", games}}}};
  return true;
}

}  // namespace qor
