/*
 * Keeps the client's settings in members and moves them to and from a store split into data types,
 * which are opened briefly through a ScopedDataHandle. Init loads the settings and creates an
 * installation id when none was found; Shutdown saves part of them. Setters differ: some change
 * memory and wait for SavePreferences, some also write at once, and some have no member and go
 * straight to the store. A data type that cannot be opened is skipped on loading, so defaults
 * stand. The install folder and its history are shared under m_installPathLock.
 */
#include "storage/preferences.h"

#include <nlohmann/json.hpp>

#include "core/folder_layout.h"
#include "core/log.h"
#include "core/sound_manager.h"
#include "core/text_utils.h"
#include "core/win32_compat.h"
#include "storage/event_log_sink.h"
#include "storage/preferences_keys.h"
#include "storage/scoped_data_handle.h"
#include "storage/site_constants.h"

namespace qor {
namespace {

// The languages that keep an "opt-out reported" flag: the language id as a
// number, the flag's key and its place among the members (EN, DE, FR, ES,
// JP, IT, DN, DU, SW, PT).
struct OptOutLanguage {
  int langId;
  const wchar_t* key;
  // The place in m_optOutReported. It does not follow the order of the ids: id 3 has place 3 and
  // id 4 has place 2, so a new row needs a place of its own.
  int index;
};

constexpr OptOutLanguage kOptOutLanguages[] = {
    {1, c_PrefsOptOutReportedFlagEN, 0},  {2, c_PrefsOptOutReportedFlagDE, 1},
    {3, c_PrefsOptOutReportedFlagES, 3},  {4, c_PrefsOptOutReportedFlagFR, 2},
    {7, c_PrefsOptOutReportedFlagIT, 5},  {8, c_PrefsOptOutReportedFlagJP, 4},
    {10, c_PrefsOptOutReportedFlagDU, 7}, {11, c_PrefsOptOutReportedFlagSW, 8},
    {12, c_PrefsOptOutReportedFlagDN, 6}, {13, c_PrefsOptOutReportedFlagPT, 9},
};

// _wtoi reads the leading digits and gives 0 for a text without them; no row has id 0, so such a
// text finds nothing. The pointer returned leads into the constant table and stays valid.
const OptOutLanguage* FindOptOutLanguage(const wchar_t* langId) {
  const int number = _wtoi(langId);
  for (const OptOutLanguage& language : kOptOutLanguages) {
    if (language.langId == number) return &language;
  }
  return nullptr;
}

// Language ids and their locale names, in the order they are compared.
struct LocaleName {
  const wchar_t* langId;
  const wchar_t* locale;
};

// GetCurrentLocale compares these ids as text, not as numbers, so m_langId has to match one
// exactly.
constexpr LocaleName kLocales[] = {
    {LANGUAGE_ENGLISH, L"en_US"},  {LANGUAGE_GERMAN, L"de_DE"}, {LANGUAGE_DANISH, L"da_DK"},
    {LANGUAGE_SPANISH, L"es_ES"},  {LANGUAGE_FRENCH, L"fr_FR"}, {LANGUAGE_ITALIAN, L"it_IT"},
    {LANGUAGE_JAPANESE, L"ja_JP"}, {LANGUAGE_DUTCH, L"nl_NL"},  {LANGUAGE_PORTUGUESE, L"pt_BR"},
    {LANGUAGE_SWEDISH, L"sv_SE"},
};

// A null text is logged as an empty one.
const wchar_t* Printable(const wchar_t* text) {
  return text != nullptr ? text : L"";
}

CStringW GamePathKey(int index) {
  CStringW key;
  key.Format(c_GamePathHistoryFormat, index);
  return key;
}

// One value of one data type, read or written with its own handle.
bool ReadBoolean(ePersistentDataType type, const wchar_t* key, bool fallback) {
  ScopedDataHandle data(type);
  bool value = fallback;
  if (data) data->GetBooleanValue(CStringW(key), value, false);
  return value;
}

void WriteBoolean(ePersistentDataType type, const wchar_t* key, bool value) {
  ScopedDataHandle data(type);
  if (data) data->SetBooleanValue(CStringW(key), value);
}

bool ReadText(ePersistentDataType type, const wchar_t* key, CStringW& out) {
  ScopedDataHandle data(type);
  return data && data->GetStringValue(CStringW(key), out, false);
}

void WriteText(ePersistentDataType type, const wchar_t* key, const CStringW& value) {
  ScopedDataHandle data(type);
  if (data) data->SetStringValue(CStringW(key), value);
}

// The key is the same for both users of this helper; the data type alone tells the updates stamp
// from the upsell stamp.
bool ReadLastUpdate(ePersistentDataType type, CQORTimeStamp& out) {
  ScopedDataHandle data(type);
  return data && data->GetTimeStamp(CStringW(c_LastUpdateRegKey), out, false);
}

bool WriteLastUpdate(ePersistentDataType type, const CQORTimeStamp& stamp) {
  ScopedDataHandle data(type);
  return data && data->SetTimeStamp(CStringW(c_LastUpdateRegKey), stamp);
}

CStringW UpsellGameKey(int index) {
  CStringW key;
  key.Format(c_UpsellGameFormat, c_UpsellGamePrefix, index);
  return key;
}

// JSON in the store: compact text. A text that is not valid UTF-8 is written
// with replacement characters rather than making the writer fail.
std::string ToJsonText(const nlohmann::json& value) {
  // An indent of -1 gives text on one line. With the library's default handler a bad byte would
  // throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The JSON value of a stored text; discarded when it does not parse.
nlohmann::json ParseJson(const CStringW& text) {
  // The last argument turns exceptions off, so callers test is_discarded instead of catching.
  return nlohmann::json::parse(CStringA(text).GetString(), nullptr, false);
}

// A billboard id as it reads back from the store: an id that is not valid
// UTF-8 is stored with replacement characters, so it is compared in that
// form too.
std::string StoredForm(const std::string& id) {
  // Writing and parsing gives what a later read finds: an id ending in the byte 0xFF comes back
  // with U+FFFD in its place. A valid id is unchanged.
  const nlohmann::json stored = nlohmann::json::parse(ToJsonText(id), nullptr, false);
  return stored.is_string() ? stored.get<std::string>() : id;
}

// The reader's words for a value of the wrong kind.
CStringW KindError(const char* expected, const nlohmann::json& value) {
  const std::string text =
      std::string("type must be ") + expected + ", but is " + value.type_name();
  return CStringW(text.c_str());
}

}  // namespace

// These three hold until LoadClientData finds stored values; an empty stored brand does not
// replace the default one.
CPreferences::CPreferences()
    : m_siteId(SITE_KELDRIN_US), m_langId(LANGUAGE_ENGLISH), m_assetBrand(c_DefaultBrand) {}

CPreferences::~CPreferences() = default;

// ---- start and shutdown ------------------------------------------------------

HRESULT CPreferences::Init() {
  dprintfwFunc(L"entered CPreferences::Init()\n");
  if (FAILED(ISingletonPattern<CPreferences>::Init())) return E_FAIL;
  const HRESULT result = LoadPreferences();
  // The id is still empty here only when neither data type gave one; GenerateCLSID then makes and
  // stores it. This has to follow the loading, or a new id would overwrite a stored one.
  if (m_clsid.IsEmpty()) GenerateCLSID();
  dprintfwFunc(L"exited CPrefernces::Init() - hr=0x%x\n", static_cast<unsigned>(result));
  return result;
}

HRESULT CPreferences::Shutdown() {
  dprintfwFunc(L"entered CPreferences::Shutdown()\n");
  const HRESULT result = SavePreferences();
  dprintfwFunc(L"exited CPreferences::Shutdown() hr = %ld\n", static_cast<long>(result));
  return result;
}

// ---- loading -------------------------------------------------------------------

// Each data type is loaded on its own: one that cannot be opened leaves its
// members at their defaults and the others still load.
HRESULT CPreferences::LoadPreferences() {
  LoadClientData();
  LoadUserData();
  LoadConfigData();
  LoadGameData();
  LoadInstallationId();
  ReadGameInstallPathHistory();
  return S_OK;
}

void CPreferences::LoadClientData() {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  if (!data) return;
  // The running version is recorded first; a build without one records "".
  CStringW version;
  // Stored before the tables are read: m_installVersion is filled from the same key further down
  // and so gets the running version, not that of an earlier run.
  GetClientVersion(version);
  data->SetStringValue(CStringW(c_InstallVersionRegKey), version);

  // Each row joins a key to the member it fills, so a setting is added by one row in the table of
  // its type.
  static constexpr struct {
    const wchar_t* key;
    std::int32_t CPreferences::*member;
  } kNumbers[] = {
      {c_PrefsCurlDebugOutput, &CPreferences::m_curlDebugLevel},
      {c_PrefsDownloaderDebugOutput, &CPreferences::m_downloaderDebugLevel},
  };
  static constexpr struct {
    const wchar_t* key;
    bool CPreferences::*member;
  } kBooleans[] = {
      {c_PrefsUpsellFlag, &CPreferences::m_showUpsell},
      {c_PrefsDownloadProgressFlag, &CPreferences::m_skipDownloadProgress},
      {c_SkipInstallerDeleteReg, &CPreferences::m_skipInstallerDelete},
      {c_ForceBrokenConfig, &CPreferences::m_forceBrokenConfig},
      {c_skipGameUpdateVersionCheck, &CPreferences::m_skipGameUpdateVersionCheck},
      {c_NoCDNFallback, &CPreferences::m_noCDNSegmentFallback},
      {c_SkipAssetCheck, &CPreferences::m_skipAssetCheck},
      {c_AutoGameUpdates, &CPreferences::m_autoGameUpdates},
      {c_SkipStubDeleteKey, &CPreferences::m_skipStubDelete},
      {c_EventLoggingActive, &CPreferences::m_eventLoggingActive},
      {kUILoggingActiveRegistryKey, &CPreferences::m_uiLoggingActive},
  };
  static constexpr struct {
    const wchar_t* key;
    CStringW CPreferences::*member;
  } kTexts[] = {
      {c_InstallVersionRegKey, &CPreferences::m_installVersion},
      {c_AssetVersion, &CPreferences::m_assetVersion},
      {c_LastPlayed, &CPreferences::m_lastPlayed},
      {c_PrefsLayerReg, &CPreferences::m_layer},
      {c_InstallPathRegKey, &CPreferences::m_installationPath},
      {c_LatestVersionAvailable, &CPreferences::m_latestAvailableVersion},
      {c_PrefsDefaultSiteIDKey, &CPreferences::m_siteId},
      {c_PrefsDefaultLanguageKey, &CPreferences::m_langId},
  };
  // A failed read leaves each member as it was: its default.
  for (const auto& entry : kNumbers) data->GetNumericValue(entry.key, this->*entry.member, false);
  for (const auto& entry : kBooleans) data->GetBooleanValue(entry.key, this->*entry.member, false);
  for (const auto& entry : kTexts) {
    data->GetStringValue(CStringW(entry.key), this->*entry.member, false);
  }
  for (const OptOutLanguage& language : kOptOutLanguages) {
    data->GetBooleanValue(language.key, m_optOutReported[language.index], false);
  }

  CStringW brand;
  if (data->GetStringValue(CStringW(c_AssetBrand), brand, false) && !brand.IsEmpty()) {
    m_assetBrand = brand;
  }
  // Read as an unsigned long, the type SaveClientData writes, and widened only when the read
  // succeeds.
  unsigned long lastModified = 0;
  if (data->GetNumericValue(c_AssetLastModified, lastModified, false)) {
    m_assetLastModified = static_cast<std::int64_t>(lastModified);
  }
  // A count outside 1 to 9 is ignored: with 0 or 12 stored, m_maxDownloadTries keeps its default.
  int tries = 0;
  if (data->GetNumericValue(c_MaxDownloadTries, tries, false) && tries >= 1 && tries <= 9) {
    m_maxDownloadTries = tries;
  }
  // The value states the opt-out although the key's name says opt-in: a text beginning with 1
  // means opted out, which is how SetEmailOptOut writes it.
  CStringW optOut;
  if (data->GetStringValue(CStringW(c_OptInRegKey), optOut, false)) {
    m_emailOptOut = optOut.GetAt(0) == L'1';
  }
}

void CPreferences::LoadUserData() {
  ScopedDataHandle data(ePersistentDataType_UserData);
  if (!data) return;
  // Sound is on unless the store says otherwise. The setter is used instead of the member because
  // it also passes the state to CSoundManager.
  bool sound = true;
  data->GetBooleanValue(c_soundEnabled, sound, false);
  SetSoundEnabled(sound);

  static constexpr struct {
    const wchar_t* key;
    bool CPreferences::*member;
  } kBooleans[] = {
      {c_NoPostActivatedLaunch, &CPreferences::m_quickExit},
      {c_ShowGameVideos, &CPreferences::m_showGameVideos},
      {c_ForceAutoUpdate, &CPreferences::m_forceAutoUpdate},
      {c_IgnoreAutoUpdate, &CPreferences::m_ignoreAutoUpdate},
      {c_SkipConnectionCheck, &CPreferences::m_skipConnectionCheck},
      {c_ForceMD5Failure, &CPreferences::m_forceMD5Failure},
      {c_SkipMD5Check, &CPreferences::m_skipMD5Check},
  };
  for (const auto& entry : kBooleans) data->GetBooleanValue(entry.key, this->*entry.member, false);

  CStringW order;
  if (data->GetStringValue(CStringW(c_SortOrderReg), order, false)) {
    m_sortOrder = CStringA(order).GetString();
  }

  // A frame is taken only whole: each value is read only when the one
  // before it was found, and any one missing leaves no frame at all.
  const bool frame = data->GetNumericValue(c_WindowX, m_windowX, false) &&
                     data->GetNumericValue(c_WindowY, m_windowY, false) &&
                     data->GetNumericValue(c_WindowWidth, m_windowWidth, false) &&
                     data->GetNumericValue(c_WindowHeight, m_windowHeight, false);
  // Clears what the chain had read before it stopped: with X and Y stored but no width, X and Y go
  // back to 0. GetWindowPosition takes four zeros for no frame.
  if (!frame) SetWindowPosition(0, 0, 0, 0);
}

void CPreferences::LoadConfigData() {
  ScopedDataHandle data(ePersistentDataType_ConfigData);
  if (!data) return;
  CStringW folder;
  data->GetStringValue(CStringW(c_GameInstallationPath), folder, false);
  // A missing or empty folder is replaced by the default one, which is stored right away. The lock
  // is taken only for the assignment, after the store has been read and written.
  if (folder.IsEmpty()) {
    GetPath_DefaultGameInstallDirectory(folder);
    data->SetStringValue(CStringW(c_GameInstallationPath), folder);
  }
  std::lock_guard lock(m_installPathLock);
  m_gameInstallPath = folder;
}

void CPreferences::LoadGameData() {
  ScopedDataHandle data(ePersistentDataType_GameData);
  if (!data) return;
  data->GetBooleanValue(c_ProgramFilesSeachedRegKey, m_programFilesSearched, false);
  data->GetBooleanValue(c_DBConvertedRegKey, m_gameDBConverted, false);
}

// The id is kept in the install data and copied in the class data. When the
// two differ the copy wins; an id found only in the install data is copied.
void CPreferences::LoadInstallationId() {
  {
    // The two handles live in blocks of their own, so both are released before WriteCLSID opens
    // the same data types.
    ScopedDataHandle install(ePersistentDataType_InstallData);
    if (install) install->GetStringValue(CStringW(c_InstallationIdKey), m_clsid, false);
  }
  CStringW copy;
  {
    ScopedDataHandle classData(ePersistentDataType_ClassData);
    if (classData) classData->GetStringValue(CStringW(c_InstallationIdKey), copy, false);
  }
  // Install data A and copy B give B, written to both; A and no copy give A, written to both;
  // equal ids write nothing. With neither found the id stays empty and Init generates one.
  if (m_clsid.IsEmpty() || m_clsid != copy) {
    if (!copy.IsEmpty()) m_clsid = copy;
    WriteCLSID();
  }
}

// ---- saving --------------------------------------------------------------------

HRESULT CPreferences::SavePreferences() {
  HRESULT result = S_OK;
  SaveUserData(result);
  SaveClientData(result);
  WriteCLSID();
  return result;
}

// result is changed only on failure, so a success here cannot hide a failure of the other save.
// The flags that force, ignore or skip updates, connection checks and MD5 checks are loaded with
// the user data but not written back.
void CPreferences::SaveUserData(HRESULT& result) {
  ScopedDataHandle data(ePersistentDataType_UserData);
  if (!data) {
    result = E_FAIL;
    return;
  }
  data->SetNumericValue(c_WindowX, m_windowX);
  data->SetNumericValue(c_WindowY, m_windowY);
  data->SetNumericValue(c_WindowWidth, m_windowWidth);
  data->SetNumericValue(c_WindowHeight, m_windowHeight);
  data->SetBooleanValue(c_soundEnabled, m_soundEnabled);
  data->SetBooleanValue(c_NoPostActivatedLaunch, m_quickExit);
  data->SetBooleanValue(c_ShowGameVideos, m_showGameVideos);
  data->SetStringValue(CStringW(c_SortOrderReg), CStringW(m_sortOrder.c_str()));
}

void CPreferences::SaveClientData(HRESULT& result) {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  if (!data) {
    result = E_FAIL;
    return;
  }
  data->SetBooleanValue(c_SkipStubDeleteKey, m_skipStubDelete);
  // A brand once stored is never replaced.
  CStringW storedBrand;
  // Once a brand is in the store, SetAssetBrand changes it in memory only; before that, the first
  // save fixes it.
  if (!data->GetStringValue(CStringW(c_AssetBrand), storedBrand, false) || storedBrand.IsEmpty()) {
    data->SetStringValue(CStringW(c_AssetBrand), m_assetBrand);
  }
  data->SetNumericValue(c_AssetLastModified, static_cast<unsigned long>(m_assetLastModified));
  data->SetStringValue(CStringW(c_AssetVersion), m_assetVersion);
  data->SetStringValue(CStringW(c_LastPlayed), m_lastPlayed);
}

// ---- installation id -----------------------------------------------------------

void CPreferences::GenerateCLSID() {
  // m_clsid is set only after both calls have succeeded, so a failure leaves it as it was.
  GUID guid = {};
  if (FAILED(CoCreateGuid(&guid))) {
    LogQorErrorString(L"CPreferences - CoCreateGuid error generating CLSID");
    return;
  }
  // The braced form takes 39 characters with its terminator, so 60 are enough.
  wchar_t text[60] = {};
  if (StringFromGUID2(guid, text, 60) <= 0) {
    LogQorErrorString(L"CPreferences - StringFromGUID2 error generating CLSID");
    return;
  }
  m_clsid = text;
  WriteCLSID();
}

// Both places get the same id, so LoadInstallationId finds no difference at the next start.
void CPreferences::WriteCLSID() {
  for (const ePersistentDataType type :
       {ePersistentDataType_InstallData, ePersistentDataType_ClassData}) {
    WriteText(type, c_InstallationIdKey, m_clsid);
  }
}

// ---- game install folder and its history ---------------------------------------

void CPreferences::ReadGameInstallPathHistory() {
  CStringW defaultFolder;
  GetPath_DefaultGameInstallDirectory(defaultFolder);
  std::lock_guard lock(m_installPathLock);
  // The default folder joins the history unless it is the current one, even when no history is
  // stored.
  if (!defaultFolder.IsEmpty() && m_gameInstallPath != defaultFolder) {
    m_gameInstallPathHistory.insert(defaultFolder);
  }
  ScopedDataHandle install(ePersistentDataType_InstallData);
  if (!install) return;
  CStringW path;
  // Reading stops at the first missing number. An empty entry or the current folder is skipped
  // without ending the loop, and the set drops repeats.
  for (int index = 0; install->GetStringValue(GamePathKey(index), path, false); ++index) {
    if (!path.IsEmpty() && path != m_gameInstallPath) m_gameInstallPathHistory.insert(path);
  }
}

void CPreferences::WriteGameInstallPathHistory() {
  // The history is copied first, so the lock is not held while the store is written. The set's
  // order gives the numbers, so they do not show which folder was used last.
  const std::set<CStringW> history = GetGameInstallPathHistory();
  ScopedDataHandle install(ePersistentDataType_InstallData);
  if (!install) return;
  int index = 0;
  for (const CStringW& path : history) install->SetStringValue(GamePathKey(index++), path);
  // Entries left from a longer history are deleted up to the first gap.
  CStringW surplus;
  // index starts behind the last path written: with two paths now and four stored earlier, 2 and 3
  // are deleted and the loop ends at 4.
  for (; install->GetStringValue(GamePathKey(index), surplus, false); ++index) {
    install->DeleteValue(GamePathKey(index));
  }
}

void CPreferences::SetGameInstallPath(const CStringW& path) {
  {
    // The old folder goes in before the new one is taken out, so setting the current folder again
    // does not put it into the history. With A current and B in the history, setting B gives B
    // current and A in the history.
    std::lock_guard lock(m_installPathLock);
    if (!m_gameInstallPath.IsEmpty()) m_gameInstallPathHistory.insert(m_gameInstallPath);
    m_gameInstallPath = path;
    m_gameInstallPathHistory.erase(path);
  }
  // The lock has to be released by now, because WriteGameInstallPathHistory takes it again through
  // GetGameInstallPathHistory.
  WriteText(ePersistentDataType_ConfigData, c_GameInstallationPath, path);
  WriteGameInstallPathHistory();
}

CStringW CPreferences::GetGameInstallPath() const {
  std::lock_guard lock(m_installPathLock);
  return m_gameInstallPath;
}

std::set<CStringW> CPreferences::GetGameInstallPathHistory() const {
  // A copy is returned, so callers can walk it without the lock.
  std::lock_guard lock(m_installPathLock);
  return m_gameInstallPathHistory;
}

// ---- values kept in memory ---------------------------------------------------------

void CPreferences::SetAssetBrand(const CStringW& brand) {
  if (!brand.IsEmpty()) m_assetBrand = brand;
}

bool CPreferences::SetSoundEnabled(bool enabled) {
  // The state reaches the store only with SaveUserData; the result is the one CSoundManager gives.
  m_soundEnabled = enabled;
  return CSoundManager::EnableSound(enabled);
}

bool CPreferences::GetWindowPosition(int& x, int& y, unsigned& width, unsigned& height) const {
  // The four values are filled in even when the result is false. A frame of 0, 0, 800, 600 counts;
  // only four zeros mean none.
  x = m_windowX;
  y = m_windowY;
  width = m_windowWidth;
  height = m_windowHeight;
  return x != 0 || y != 0 || width != 0 || height != 0;
}

void CPreferences::SetWindowPosition(int x, int y, unsigned width, unsigned height) {
  m_windowX = x;
  m_windowY = y;
  m_windowWidth = width;
  m_windowHeight = height;
}

// ---- values written at once ------------------------------------------------------

void CPreferences::SetAutoGameUpdates(bool on) {
  if (on == m_autoGameUpdates) return;
  m_autoGameUpdates = on;
  WriteBoolean(ePersistentDataType_ClientData, c_AutoGameUpdates, on);
}

void CPreferences::SetEventLoggingActive(bool on) {
  // Returning on an unchanged value keeps the sink from being told twice of one suspension or
  // resumption.
  if (on == m_eventLoggingActive) return;
  m_eventLoggingActive = on;
  WriteBoolean(ePersistentDataType_ClientData, c_EventLoggingActive, on);
  // The flag is already changed and its write done when the sink is told. Without a sink the
  // change still stands.
  IEventLogSink* const sink = GetEventLogSink();
  if (sink == nullptr) return;
  if (on) {
    long now = 0;
    CQORTimeUtils::GetUTCAsUnixTime(now);
    sink->SaveLoggingResumption(now);
  } else {
    sink->ReportEventLoggingSuspended();
  }
}

void CPreferences::SetLatestAvailableVersion(const CStringW& version) {
  m_latestAvailableVersion = version;
  WriteText(ePersistentDataType_ClientData, c_LatestVersionAvailable, version);
}

void CPreferences::SetEmailOptOut(bool optOut) {
  m_emailOptOut = optOut;
  WriteText(ePersistentDataType_ClientData, c_OptInRegKey, CStringW(optOut ? L"1" : L"0"));
}

bool CPreferences::GetEmailOptOutReported(const wchar_t* langId) const {
  const OptOutLanguage* language = FindOptOutLanguage(langId);
  if (language == nullptr) {
    LogQorErrorString(L"CPreferences::GetOptOutReported invalid langId %s", Printable(langId));
    // An unknown language counts as reported, so a caller that looks for unreported ones passes
    // over it.
    return true;
  }
  return m_optOutReported[language->index];
}

void CPreferences::SetEmailOptOutReported(const wchar_t* langId) {
  const OptOutLanguage* language = FindOptOutLanguage(langId);
  if (language == nullptr) {
    LogQorErrorString(L"CPreferences::SetOptOutReported invalid langId %s", Printable(langId));
    return;
  }
  // Only true is written here, in memory and in the store at once; the flag is not among the
  // values SaveClientData writes.
  m_optOutReported[language->index] = true;
  WriteBoolean(ePersistentDataType_ClientData, language->key, true);
}

void CPreferences::SetGameDBConverted() {
  m_gameDBConverted = true;
  WriteBoolean(ePersistentDataType_GameData, c_DBConvertedRegKey, true);
}

void CPreferences::SetProgramFilesSearched() {
  m_programFilesSearched = true;
  WriteBoolean(ePersistentDataType_GameData, c_ProgramFilesSeachedRegKey, true);
}

void CPreferences::GetCurrentLocale(CStringW& out) const {
  // Emptied first, so an unknown language id leaves an empty text and not the caller's old one.
  out.Empty();
  for (const LocaleName& entry : kLocales) {
    if (m_langId == entry.langId) {
      out = entry.locale;
      return;
    }
  }
  LogQorErrorString(L"Invalid language ID %s", m_langId.GetString());
}

// ---- values read or written when asked ---------------------------------------------

bool CPreferences::GetToolbarEverInstalled() const {
  // Read from the store at each call with no member behind it, so it does not depend on
  // LoadPreferences or SavePreferences.
  return ReadBoolean(ePersistentDataType_ClientData, c_ToolbarEverInstalled, false);
}

void CPreferences::SetToolbarEverInstalled() {
  WriteBoolean(ePersistentDataType_ClientData, c_ToolbarEverInstalled, true);
}

bool CPreferences::GetPastFirstRun() const {
  return ReadBoolean(ePersistentDataType_ClientData, c_PastFirstRun, false);
}

void CPreferences::SetPastFirstRun() {
  WriteBoolean(ePersistentDataType_ClientData, c_PastFirstRun, true);
}

int CPreferences::GetCurrentAdUpsell() const {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  // The index is 1 when none is stored or the data type cannot be opened.
  int index = 1;
  if (data) data->GetNumericValue(c_CurrentAdUpsell, index, false);
  return index;
}

void CPreferences::SetCurrentAdUpsell(int index) {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  if (data) data->SetNumericValue(c_CurrentAdUpsell, index);
}

void CPreferences::WriteUpsellExtData(const CStringW& data) {
  WriteText(ePersistentDataType_ClientData, c_UpsellExtDataRegKey, data);
}

bool CPreferences::GetUpsellExtData(CStringW& out) {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  if (!data || !data->GetStringValue(CStringW(c_UpsellExtDataRegKey), out, false)) return false;
  // The text can be fetched once: after the delete a second call gives false until
  // WriteUpsellExtData stores a new one.
  data->DeleteValue(CStringW(c_UpsellExtDataRegKey));
  return true;
}

bool CPreferences::GetIsPennasetMember() const {
  return ReadBoolean(ePersistentDataType_ClientData, c_IsPennasetMember, false);
}

void CPreferences::SetIsPennasetMember(bool member) {
  WriteBoolean(ePersistentDataType_ClientData, c_IsPennasetMember, member);
}

bool CPreferences::QXInstallationHasOccurred() const {
  return ReadBoolean(ePersistentDataType_ClientData, c_InstallFlag, false);
}

void CPreferences::ClearQXInstallationFlag() {
  ScopedDataHandle data(ePersistentDataType_ClientData);
  // Deleting is enough to clear the flag, since a missing value reads as false.
  if (data) data->DeleteValue(CStringW(c_InstallFlag));
}

void CPreferences::SetAutoupdateRestart(bool restart) {
  m_autoupdateRestart = restart;
  WriteBoolean(ePersistentDataType_ClientData, c_AutoupdateRestart, restart);
}

bool CPreferences::GetAutoupdateRestart() {
  // The member is the fallback, so the last value known in this run is returned when the store
  // gives none.
  m_autoupdateRestart =
      ReadBoolean(ePersistentDataType_ClientData, c_AutoupdateRestart, m_autoupdateRestart);
  return m_autoupdateRestart;
}

bool CPreferences::OSMeetsMinimumRequirement() const {
  return ReadBoolean(ePersistentDataType_ClientData, kOSMeetsMinimumRequirementRegistryKey, false);
}

void CPreferences::SetOSMeetsMinimumRequirement() {
  WriteBoolean(ePersistentDataType_ClientData, kOSMeetsMinimumRequirementRegistryKey, true);
}

bool CPreferences::GetEnableDeveloperTools() const {
  return ReadBoolean(ePersistentDataType_UserData, kEnableDeveloperToolsRegistryKey, false);
}

bool CPreferences::GetUserHasSeenToolbarUpsell() const {
  return ReadBoolean(ePersistentDataType_UserData, c_ToolbarUpsellShown, false);
}

void CPreferences::SetUserHasSeenToolbarUpsell() {
  WriteBoolean(ePersistentDataType_UserData, c_ToolbarUpsellShown, true);
}

void CPreferences::GetBillboardsShown(std::vector<nlohmann::json>& out) const {
  ScopedDataHandle data(ePersistentDataType_UserData);
  CStringW text;
  // out keeps its old content on each early return; only a stored array replaces it, and its
  // elements are not checked to be texts.
  if (!data || !data->GetStringValue(CStringW(kBillboardsShownRegistryKey), text, true)) return;
  const nlohmann::json shown = ParseJson(text);
  if (shown.is_discarded()) return;
  if (!shown.is_array()) {
    LogQorErrorString(L"CPreferences::GetBillboardsShown - %s",
                      KindError("array", shown).GetString());
    return;
  }
  out.assign(shown.begin(), shown.end());
}

// The stored array gains the id unless it holds it already. A stored text
// that is missing or no JSON starts a new array; one that is no array of
// texts (as far as it is walked) is logged and replaced by a new array.
void CPreferences::SetBillboardShown(const std::string& id) {
  ScopedDataHandle data(ePersistentDataType_UserData);
  if (!data) return;
  // Compared and stored in this form, so an id with bad bytes is found again at the next call and
  // not added twice.
  const std::string wanted = StoredForm(id);
  nlohmann::json shown = nlohmann::json::array();
  CStringW text;
  if (data->GetStringValue(CStringW(kBillboardsShownRegistryKey), text, false)) {
    nlohmann::json stored = ParseJson(text);
    CStringW error;
    if (stored.is_discarded()) {
      // Not JSON: start again.
    } else if (!stored.is_array()) {
      error = KindError("array", stored);
    } else {
      for (const nlohmann::json& element : stored) {
        if (!element.is_string()) {
          error = KindError("string", element);
          break;
        }
        // Found already, so nothing is written. The walk ends here: with a and the number 5
        // stored, a call for a returns, while a call for c meets the 5 and starts a new array with
        // c alone.
        if (element.get_ref<const std::string&>() == wanted) return;
      }
      // Moved only after the walk, and only if it met no wrong element; otherwise shown stays an
      // empty array.
      if (error.IsEmpty()) shown = std::move(stored);
    }
    if (!error.IsEmpty()) {
      LogQorErrorString(L"CPreferences::SetBillboardShown - %s", error.GetString());
    }
  }
  shown.push_back(wanted);
  data->SetStringValue(CStringW(kBillboardsShownRegistryKey), CStringW(ToJsonText(shown).c_str()));
}

bool CPreferences::GetUpdatesTimeStamp(CQORTimeStamp& out) const {
  return ReadLastUpdate(ePersistentDataType_UpdateData, out);
}

bool CPreferences::SetUpdatesTimeStamp(const CQORTimeStamp& stamp) {
  return WriteLastUpdate(ePersistentDataType_UpdateData, stamp);
}

bool CPreferences::GetUpsellTimeStamp(CQORTimeStamp& out) const {
  return ReadLastUpdate(ePersistentDataType_UpsellData, out);
}

bool CPreferences::SetUpsellTimeStamp(const CQORTimeStamp& stamp) {
  return WriteLastUpdate(ePersistentDataType_UpsellData, stamp);
}

bool CPreferences::GetUpsellGameByIndex(CStringW& out, int index) const {
  ScopedDataHandle data(ePersistentDataType_UpsellData);
  // Read into a local so that out is untouched when the entry is missing or empty. Storing an
  // empty text thus works like removing the entry.
  CStringW wrapId;
  if (!data || !data->GetStringValue(UpsellGameKey(index), wrapId, false) || wrapId.IsEmpty()) {
    return false;
  }
  out = wrapId;
  return true;
}

void CPreferences::SetUpsellGameByIndex(const CStringW& wrapId, int index) {
  ScopedDataHandle data(ePersistentDataType_UpsellData);
  if (data) data->SetStringValue(UpsellGameKey(index), wrapId);
}

bool CPreferences::GetConfigDownloadURL(CStringW& out) const {
  return ReadText(ePersistentDataType_ConfigData, c_DownloadUrlRegKey, out);
}

unsigned CPreferences::GetBrandingCode() const {
  ScopedDataHandle data(ePersistentDataType_PersistenceData);
  // The code is 0 when none is stored, which a caller cannot tell from a stored 0.
  unsigned code = 0;
  if (data) data->GetNumericValue(c_BrandingCode, code, false);
  return code;
}

bool CPreferences::GetBrandingAfCode(CStringW& out) const {
  return ReadText(ePersistentDataType_PersistenceData, c_BrandingAfCode, out);
}

bool CPreferences::GetBrandingSubCode(CStringW& out) const {
  return ReadText(ePersistentDataType_PersistenceData, c_BrandingSubCode, out);
}

bool CPreferences::GetEventInfoFailed() const {
  return ReadBoolean(ePersistentDataType_PersistenceData, c_EventInfoFailed, false);
}

void CPreferences::SetEventInfoFailed(bool failed) {
  WriteBoolean(ePersistentDataType_PersistenceData, c_EventInfoFailed, failed);
}

bool CPreferences::GetTestScript(CStringW& out) const {
  return ReadText(ePersistentDataType_QATestData, c_TestScriptRegKey, out);
}

bool CPreferences::GetToolbarLanguageEnabled(const CStringW& language) const {
  // The language text itself is the key in this data type, and a language without an entry counts
  // as not enabled.
  return ReadBoolean(ePersistentDataType_ToolbarData, language.GetString(), false);
}

}  // namespace qor
