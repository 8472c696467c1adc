// The record of one game of the user: its identity, where its files are, its
// state, progress, counters, time stamps, flags and current error, and its
// persisted form in the game data (one child per wrap id).
//
// The game database creates, owns, finds and deletes records; the delivery
// managers report into them; the display manager is told of every state
// change made through SetState. Records are used on the main thread only.
//
// A wrap id names a record folder (and the record's files) only when it is
// made of ASCII letters and digits, and the site and language ids only when
// they are made of digits: any other id would let a stored or received id
// reach outside the game folder. Such ids stay valid keys of the stores, but
// the path operations refuse them (E_INVALIDARG and an empty path). An empty
// wrap id never reaches a store: it would address the game data's root.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "catalogue/download_set.h"
#include "catalogue/game_manifest.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/time.h"
#include "events/event_classes.h"
#include "net/download.h"
#include "net/game_db_services.h"

namespace qor {

// Keys of a record in the game data.
inline constexpr wchar_t c_GameDBSiteId[] = L"SiteId";
inline constexpr wchar_t c_GameDBLangId[] = L"LangId";
inline constexpr wchar_t c_BundleID[] = L"BundleID";
inline constexpr wchar_t c_LastKnownPath[] = L"LastKnownPath";
inline constexpr wchar_t c_GameDBName[] = L"Name";
inline constexpr wchar_t c_GameStubPathKey[] = L"GameStubPath";
inline constexpr wchar_t c_GameDBTracking[] = L"Tracking";
inline constexpr wchar_t c_GameDBQORStateConvertedId[] = L"QORStateConverted";
inline constexpr wchar_t c_GameDBDownloadId[] = L"DownloadId";
inline constexpr wchar_t c_GameDBProgress[] = L"Progress";
inline constexpr wchar_t c_GameDBProgressBytes[] = L"ProgressBytes";
inline constexpr wchar_t c_GameDBInstallTime[] = L"InstallTime";
inline constexpr wchar_t c_GameDBLastActionTime[] = L"LastActionTime";
inline constexpr wchar_t c_GameDBPlayCount[] = L"PlayCount";
inline constexpr wchar_t c_GameDBRating[] = L"Rating";
inline constexpr wchar_t c_GameDBInstallFailures[] = L"InstallFailures";
inline constexpr wchar_t c_GameDBPurchase[] = L"Pstate";
inline constexpr wchar_t c_GameDBFromCD[] = L"FromCD";
inline constexpr wchar_t c_GameDBUpdating[] = L"Updating";
inline constexpr wchar_t c_GameDBPurchaseId[] = L"PurchaseId";
inline constexpr wchar_t c_GameDBGameState[] = L"State";
inline constexpr wchar_t c_GameDBExtData[] = L"ExtData";
inline constexpr wchar_t c_GameDBCDSrc[] = L"Cdsrc";
inline constexpr wchar_t c_GameGenreRegKey[] = L"Genre";
inline constexpr wchar_t c_GameDBBuildNumber[] = L"BuildNumber";
inline constexpr wchar_t c_GameDBWrapID[] = L"WrapID";
inline constexpr wchar_t c_GameDBStrategyGuide[] = L"StrategyGuide";
inline constexpr wchar_t c_GameDBSuppressPennasetCredit[] = L"NoPennasetCredits";
inline constexpr wchar_t c_GameDBMultiSegment[] = L"MultiSegment";
inline constexpr wchar_t c_GameDBChannel[] = L"Channel";
inline constexpr wchar_t c_GameDBIdentifier[] = L"Identifier";
// Read, never written by the record.
inline constexpr wchar_t c_GameDBExePath[] = L"ExecutablePath";
inline constexpr wchar_t c_GameDBVGGame[] = L"VGGame";
inline constexpr wchar_t c_GameDBIGPGame[] = L"IGPGame";
inline constexpr wchar_t c_GameDBSDKVersion[] = L"SDKVersion";
// Install data: the first installation of the game came from a CD.
inline constexpr wchar_t c_EpochVersionFromCD[] = L"EpochVersionFromCD";
// The child of a record that holds its download set.
inline constexpr wchar_t c_GameDBSegmentData[] = L"SegmentData";

// The states of a record; the numbers are stored. A stored number outside the
// names is kept as it is.
enum GameState : std::int32_t {
  GAME_STATE_NEW = 0,
  GAME_STATE_DOWNLOADING = 1,
  GAME_STATE_DOWNLOADED = 3,
  GAME_STATE_INSTALLING = 4,
  GAME_STATE_INSTALLED = 5,
  GAME_STATE_INSTALL_QUEUED = 6,
  GAME_STATE_DOWNLOAD_FAILED = 7,
  GAME_STATE_INSTALL_FAILED = 9,
  GAME_STATE_PAUSED = 10,
  GAME_STATE_DOWNLOAD_STOPPED = 12,
  GAME_STATE_DOWNLOAD_TIMED_OUT = 13,
  GAME_STATE_DOWNLOAD_QUEUED = 16,
  GAME_STATE_REMOVED = 17,
  GAME_STATE_MANIFEST_PENDING = 19,
  GAME_STATE_UNAVAILABLE = 21,
  GAME_STATE_TRANSIENT = 22,
};

// The user's rating of a game; stored and loaded as a number only.
enum GameRating : std::int32_t {};

// The folder that holds every record folder: "GameDB" in the product cache
// folder (empty when that cannot be had).
CStringW GameDBLocation();

// True when `wrapId` may name a folder or file: ASCII letters and digits only,
// at least one.
bool IsWrapIdUsableInPath(const CStringW& wrapId);
// True when a site or language id may be part of a file name: digits only.
bool IsNumericIdUsableInPath(const CStringW& id);

class CLaunchGameMessage;

// The values read from a found bundle's resource bundle, as text.
class CMacGameRecoveryInfo {
 public:
  CStringW m_title;
  CStringW m_build;
  CStringW m_wrapId;
  CStringW m_siteId;
  CStringW m_langId;
  CStringW m_downloadId;
  CStringW m_extData;
  CStringW m_guide;
  CStringW m_noPennasetCredits;
};

class CGameEntry : public IDownloadCallback, public IGameEntryServices {
 public:
  explicit CGameEntry(GameState initial);

  // Download callbacks (main thread). A start makes the record downloading;
  // progress is kept and shown; the completion of the record's download sets
  // its state, error and download event, and a good one starts the
  // installation. Completions of cached items fill their field. Each returns
  // 0.
  HRESULT OnDownloadProgress(int taskId, unsigned long long done,
                             unsigned long long total) override;
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* path) override;
  HRESULT OnTaskStart() override;
  // Releases everything the record owns; saves nothing.
  virtual ~CGameEntry();
  // Installation (the install manager's reports, through the game database).
  // Each returns 1 for another task than the record's and changes nothing,
  // else 0. Begin: state 4. Complete: the result becomes a state (5, or 9
  // with an error code), an install event and a page update.
  virtual int OnInstallBegin(int taskId);
  // The installer's progress: an install under way is no longer an update
  // waiting to start; the display manager shows the percentage. 0.
  int OnInstallProgress(unsigned int percent);
  virtual int OnInstallComplete(int taskId, int result, unsigned int exitCode,
                                const wchar_t* installedBundlePath);
  virtual int OnInstallCleanupBegin(int taskId);
  // A failed clean-up is tried again, three times in all.
  virtual int OnInstallCleanupComplete(int taskId, int result);

  // The URL resolver's answer: builds the segment set from the manifest and
  // queues it, or fails the download (770, state 7). 0.
  int BaseURLResolved(CStringW& gameId, CStringW& baseUrl, std::vector<CStringW>& urlList,
                      CXMLHelper& manifest, int result) override;

  // Download operations ----------------------------------------------------------
  // Takes the identity, image addresses and tracking from a manifest reply
  // (a record with stored segments keeps what it has: S_OK). E_FAIL for a
  // reply without a game id or name; the manifest is then dropped.
  HRESULT InitFromManifest(const CXMLHelper& manifest);
  // Starts the download (resolving the addresses first when there is no
  // segment set) or resumes it. E_FAIL without network or with an unusable
  // install folder (the page is told; the state stays). A download that
  // cannot be queued fails the record (762, state 7).
  HRESULT Download();
  // Points the installer segment at the installer's place and queues the
  // set. 0.
  int OnFullGameInstalledResponse();
  // Fetches a small file named in the manifest into the record folder under
  // the address's last component, unless it is there already. -1 when the
  // address has no "/" or its last component is no plain file name.
  int DownloadCachedItem(const CStringW& url, const CStringW& key);
  // Replaces the current download event by a new empty one.
  void StartNewDownloadEvent() { StartDownloadEvent(); }
  // The flash feature's local file from a "manifest.xml" in the record
  // folder, when there is one.
  void FindFlashFeatureInManifest();
  // The completion of the download task running now (if any) is dropped
  // when it arrives, and only that one.
  void IgnoreCurrentDownloadCompletion();
  // Hands the downloaded installer to the install manager (through the game
  // database): state 6, a new install event. The install task checks its
  // signature on its worker; a refused signature reaches OnInstallComplete
  // as exit code 766. An unusable install folder, a refused signature or a
  // task that cannot be queued end as a failed installation (state 9). The
  // queueing's result.
  virtual HRESULT Install();
  // Cancels the record's download task and deletes its folder and stored
  // record; the deletion's result (1 deleted, 0 not).
  int Remove();

  // Installation from a CD ---------------------------------------------------------
  // Prepares the record of a game offered on CD: state 6, shown in the page.
  // 0.
  int InitFromCD(const CStringW& wrapId, const CStringW& name, const wchar_t* siteId,
                 const wchar_t* langId, const wchar_t* cdSrc, const wchar_t* iconPath);
  // Installs the CD's archive (`SetCDInstallerURL`), checked by the install
  // task as Install's is; E_FAIL unless the record is in state 6.
  HRESULT InstallFromCD();

  // The installed bundle's path becomes the record's; E_INVALIDARG for null,
  // E_FAIL when nothing is there.
  HRESULT SetExecutablePath(const wchar_t* path);
  // The bundle path the record holds (GetExePath).
  void GetGameExePathFromRegistry(CStringW& out);
  // Takes the installed bundle's values into the stored record and the
  // install data, and fills the placeholders of its strings table. E_FAIL
  // when the bundle, its resource bundle or a stored record is missing.
  HRESULT UpdatePrefsPostInstall(const wchar_t* bundlePath);
  // Replaces the current install event by a new empty one.
  void StartNewInstallEvent() { StartInstallEvent(); }
  // True when the first installation of this (wrapped) game came from a CD.
  bool GetEpochInstallFromCD();
  // Moves the installed bundle to the Trash (deleted when that fails; only a
  // *.app folder, never through a link). False without a bundle path or
  // while its volume is not mounted.
  bool MoveGameAppToTrash();
  // S_OK when the bundle went to the Trash, else E_FAIL; `result` is not
  // written.
  HRESULT Uninstall(unsigned long& result);
  // Abandons an update or full-version download: the download's completion
  // is dropped, a queued installation leaves the queue, the record goes back
  // to 5 and its installer folder is cleaned up.
  void CancelGameUpdate();
  void SetIgnoreUninstallMessage() {}
  bool IgnoreUninstallMessage() const { return false; }
  // The text logged for an installer's exit code.
  static CStringW InstallExitCodeText(unsigned int exitCode, const CStringW& wrapId);

  CGameEntry(const CGameEntry&) = delete;
  CGameEntry& operator=(const CGameEntry&) = delete;

  // Playing ------------------------------------------------------------------------
  // Starts the game through the game-play manager with the page disabled
  // meanwhile. On success the play is counted (saved with the next save),
  // the game becomes the last played, the last action time is now and a new
  // play-usage event starts. A launch that cannot be asked for (no program
  // in the bundle, no game-play manager, refused) enables the page again,
  // counts nothing and gives its failure.
  HRESULT Play(bool bypassScreens);
  // A launch message for the bundle's program ("Contents/MacOS/<program>");
  // E_INVALIDARG when the bundle names no plain program file.
  HRESULT CreateLaunchMessage(CLaunchGameMessage& message, bool bypassScreens,
                              bool silentIfGameRunning);
  // True when the game-play manager runs this game or guide now.
  bool IsGameRunning();
  // The play-usage event: a new one (wrap id, start time now); saved with
  // its end time now (one is started first when there is none); dropped.
  void StartNewGamePlayUsageEvent();
  void SaveGamePlayUsageEvent();
  void ClearGamePlayUsageEvent() { m_playUsageEvent.reset(); }
  // "LastKnownPath" of the install data: S_OK when read, else E_FAIL.
  HRESULT GetBackupExePath(CStringW& out);

  // Bundle operations ------------------------------------------------------------------
  // The path of the image `key` of the resource bundle's strings table with
  // the extension `type` into `out`, when the bundle has it. Always 1.
  int GetResourcePathFromBundle(const CStringW& key, const CStringW& type, CStringW& out);
  // Rebuilds the record of a bundle found on disk and saves it in state 5.
  // 0, or 1 when no wrap id can be had from the bundle.
  int InitFromBundleId(const CStringW& bundleId, const CStringW& bundlePath);
  // The name from the bundle ("title" of its strings table, "Default" when
  // missing; a legacy bundle's from its "wrapper.ini"); the record's name
  // stays when neither can be read.
  const CStringW& GetNameFromBundle();
  // The wrap id from the bundle; a bundle without one ("none") is legacy and
  // gets a number of its own (CreateUniqueBundleId).
  const CStringW& GetWrapIdFromBundle(const CStringW& bundlePath);
  // Every value of the bundle's strings table, with its default; false
  // when the bundle or its resource bundle cannot be found.
  bool GetRecoveryInfoFromBundle(CMacGameRecoveryInfo& info);
  // Gives a legacy bundle the next legacy number n: bundle identifier
  // "com.keldringames.legacyapp<n>" (the old one kept as
  // "CFBundleOriginal"), wrap id "QORLegacyGame<n>". The number used, 0 when
  // the bundle's modes or the number's store cannot be had. Numbers are
  // handed out once each, from any thread.
  int CreateUniqueBundleId(const CStringW& bundlePath);
  // The installed-game modes for the bundle (0755 folders and programs, 0644
  // other files and the property list); the property list's result.
  bool UpdateBundlePermissions(const CStringW& bundlePath);
  bool MakeGameExecutableByAll(const CStringW& bundlePath);
  bool MakeInfoPlistWritable(const CStringW& plistPath);

  // Reads ---------------------------------------------------------------------
  const CStringW& GetWrapId() const { return m_wrapId; }
  const CStringW& GetName() const { return m_name; }
  const CStringW& GetSiteId() const { return m_siteId; }
  const CStringW& GetLangId() const { return m_langId; }
  std::uint32_t GetDownloadId() const { return m_downloadId; }
  std::uint64_t GetInstallerSize() const { return m_installerSize; }
  std::int32_t GetProgress() const { return m_progress; }
  std::uint64_t GetProgressBytes() const { return m_progressBytes; }
  std::int32_t GetErrorCode() const { return m_errorCode; }
  std::int32_t GetErrorReason() const { return m_errorReason; }
  std::int32_t GetFailCode() const { return m_failCode; }
  const CQORTimeStamp& GetInstallTime() const { return m_installTime; }
  const CQORTimeStamp& GetLastActionTime() const { return m_lastActionTime; }
  const CStringW& GetBuildNumber() const { return m_buildNumber; }
  const CStringW& GetSDKVersion() const { return m_sdkVersion; }
  const CStringW& GetCDSrc() const { return m_cdSrc; }
  const CStringW& GetExtData() const { return m_extData; }
  const CStringW& GetGenreList() const { return m_genreList; }
  const CStringW& GetBundleId() const { return m_bundleId; }
  const CStringW& GetLastKnownPath() const { return m_lastKnownPath; }
  const CStringW& GetGameStubPath() const { return m_gameStubPath; }
  const CStringW& GetChannel() const { return m_channel; }
  const CStringW& GetIdentifier() const { return m_identifier; }
  std::int32_t GetPlayCount() const { return m_playCount; }
  GameRating GetRating() const { return m_rating; }
  std::int32_t GetInstallFailures() const { return m_installFailures; }
  std::uint32_t GetPurchaseId() const { return m_purchaseId; }
  std::int32_t GetInstallManagerLogID() const { return m_installManagerLogId; }
  std::int32_t GetDownloadManagerLogID() const { return m_downloadManagerLogId; }
  bool IsFromPurchase() const { return m_fromPurchase; }
  bool IsFromUpsell() const { return m_fromUpsell; }
  bool IsVGGame() const { return m_isVGGame; }
  bool IsIGPGame() const { return m_isIGPGame; }
  bool IsUpdating() const { return m_isUpdating; }
  bool IsInstallingFromCD() const { return m_installingFromCD; }
  bool IsStrategyGuide() const { return m_isStrategyGuide; }
  bool IsLegacyGame() const { return m_isLegacy; }
  bool IsMultiSegment() const { return m_multiSegment; }
  bool NeedManifest() const { return m_needManifest; }
  bool NeedBaseURL() const { return m_needBaseURL; }
  bool GameNotAvailable() const { return m_notAvailable; }
  bool is_collectors_edition() const { return m_noPennasetCredits; }
  const CStringA& GetTracking() const { return m_tracking; }
  // The image paths: a field that is empty is filled from the bundle's
  // resource bundle first (empty when it has no such image); a field filled
  // from the manifest (an address) is returned as it is.
  const CStringW& GetIconPath();
  const CStringW& GetThumbnailPath();
  const CStringW& GetFeaturePath();
  const CStringW& GetFlashFeaturePath();
  CDownloadSet& GetDownloadSet() { return m_downloadSet; }

  // Writes; nothing is saved ----------------------------------------------------
  void SetName(const CStringW& name) { m_name = name; }
  void SetSiteId(const CStringW& siteId) { m_siteId = siteId; }
  void SetLangId(const CStringW& langId) { m_langId = langId; }
  void SetExtData(const CStringW& extData) { m_extData = extData; }
  void SetCDSrc(const CStringW& cdSrc) { m_cdSrc = cdSrc; }
  void SetBuildNumber(const CStringW& buildNumber) { m_buildNumber = buildNumber; }
  void SetSDKVersion(const CStringW& sdkVersion) { m_sdkVersion = sdkVersion; }
  void SetGameStubPath(const CStringW& path) { m_gameStubPath = path; }
  void SetExePath(const CStringW& path) { m_exePath = path; }
  void SetBundleId(const CStringW& bundleId) { m_bundleId = bundleId; }
  void SetChannel(const CStringW& channel) { m_channel = channel; }
  void SetIdentifier(const CStringW& identifier) { m_identifier = identifier; }
  void SetTracking(const CStringA& tracking) { m_tracking = tracking; }
  void SetDownloadId(std::uint32_t downloadId) { m_downloadId = downloadId; }
  void SetPurchaseId(std::uint32_t purchaseId) { m_purchaseId = purchaseId; }
  void SetPlayCount(std::int32_t playCount) { m_playCount = playCount; }
  void SetRating(GameRating rating) { m_rating = rating; }
  void SetInstallFailures(std::int32_t failures) { m_installFailures = failures; }
  void SetProgress(std::int32_t progress) { m_progress = progress; }
  void SetProgressBytes(std::uint64_t bytes) { m_progressBytes = bytes; }
  void SetFromPurchase(bool fromPurchase) { m_fromPurchase = fromPurchase; }
  void SetVGGame(bool isVGGame) { m_isVGGame = isVGGame; }
  void SetIGPGame(bool isIGPGame) { m_isIGPGame = isIGPGame; }
  void SetInstallingFromCD(bool fromCD) { m_installingFromCD = fromCD; }
  void SetIsUpdating(bool updating) { m_isUpdating = updating; }
  void SetNeedManifest(bool needManifest) { m_needManifest = needManifest; }
  void SetNeedBaseURL(bool needBaseUrl) { m_needBaseURL = needBaseUrl; }
  void SetErrorCode(std::int32_t code) { m_errorCode = code; }
  void SetErrorReason(std::int32_t reason) { m_errorReason = reason; }
  void SetFailCode(std::int32_t failCode) { m_failCode = failCode; }
  void SetInstallTime(const CQORTimeStamp& time) { m_installTime = time; }
  void SetLastActionTime(const CQORTimeStamp& time) { m_lastActionTime = time; }
  void SetStrategyGuide(bool isGuide) { m_isStrategyGuide = isGuide; }
  void SetCollectorsEdition(bool noCredits) { m_noPennasetCredits = noCredits; }
  void SetInstallManagerLogID(std::int32_t taskId) { m_installManagerLogId = taskId; }
  void SetDownloadManagerLogID(std::int32_t taskId) { m_downloadManagerLogId = taskId; }
  void SetGameId(const CStringW& wrapId) { m_wrapId = wrapId; }
  void SetLegacyGame() { m_isLegacy = true; }
  void SetFromUpsell(bool fromUpsell) { m_fromUpsell = fromUpsell; }
  void SetCDInstallerURL(const CStringW& url) { m_cdInstallerURL = url; }
  bool DoNotShowFirstTimeCoupon() const { return !m_installingFromCD; }

  // The UTF-8 wrap id, made on the first call and kept from then on.
  const std::string& get_wrapping_id();

  // 21 for a stored 5 whose bundle's volume is not mounted, else the stored
  // state.
  GameState GetState() const;
  GameState GetGameState() const { return m_state; }
  // Changes the state: clears the error where the new state asks for it,
  // saves, tells the display manager, then resets the fields of the new
  // state (they reach the store with the next save).
  void SetState(GameState state);
  // Writes the record (and its download set) into the game data and, for a
  // valid bundle, refreshes the install data. 0.
  HRESULT SaveState();
  // Writes the download's position alone ("Progress", "ProgressBytes" and
  // the segment set) into the stored record; the download manager calls it
  // while the set downloads, so a crash does not lose the segments done.
  void SaveDownloadProgress();
  HRESULT LoadState() { return LoadStateFromRegistry(); }
  // Reads the record from the game data and repairs its state; E_FAIL when
  // the record cannot be opened.
  HRESULT LoadStateFromRegistry();
  // Loads a stored record and settles its state for this run; a failure
  // means the catalogue drops the record.
  HRESULT InitFromDB();
  // Settles the state for the end of the run and saves.
  void Shutdown();

  void ClearError() {
    m_errorCode = 0;
    m_errorReason = 0;
  }
  static bool IsActiveState(GameState state);
  bool IsInActiveState() const { return IsActiveState(m_state); }

  // The bundle path: the last known one when none is set, and the last known
  // path follows a set one. It may name a path that does not exist.
  const CStringW& GetExePath();
  // The volume that holds (or will hold) the game, as UTF-8: the drive root
  // of the bundle path, or of the preferred install folder while there is
  // none. The page names it in the errors about a full or missing drive.
  void GetInstallDrive(std::string& out);
  // True when the bundle exists, or its volume is not mounted.
  bool HasValidExePath();
  // The install time from the bundle's modification time, when there is one.
  void GetInstallTimeFromGameFile();
  // Writes the bundle path and identifier into the install data.
  void EnsureGameEntryHasInstallRegistryKey(bool fromCD);
  // Deletes the record from the game data.
  void NukeGameEntryRegistryKey();
  // The last action time becomes now, written straight into the stored
  // record (when it can be opened). 0.
  int UpdateLastActionTime();
  void ClearDownloadSet() { m_downloadSet.Clear(); }
  // The time since the operation started, and the clock restarted.
  void ProfiledOperationComplete(std::int64_t& hours, std::int64_t& minutes, std::int64_t& seconds);
  void SetOperationStartTime(std::int64_t secondsSince1970) {
    m_operationStartTime = secondsSince1970;
  }
  std::int64_t GetOperationStartTime() const { return m_operationStartTime; }

  // Deletes the record folder and the stored record; true when the folder
  // was deleted.
  bool CleanupTempFiles();
  // Pauses the download: the download manager cancels the task; on success
  // the state becomes 10.
  HRESULT CancelDownload();

  // The record's folder and files (see above for the ids they accept).
  HRESULT DownloadLocation(CStringW& out) const;
  HRESULT GetManifestDir(CStringW& out) const;
  HRESULT GetManifestPath(CStringW& out) const;
  static HRESULT GetManifestDir(const CStringW& wrapId, CStringW& out);
  static HRESULT GetManifestPath(const CStringW& wrapId, CStringW& out);
  HRESULT InstallerLocation(CStringW& out) const;
  HRESULT InstallerTempLocation(CStringW& out) const;
  HRESULT BackupLocation(CStringW& out) const;

  // The current events of the record; starting one replaces (and drops,
  // unsaved) the previous one of its kind.
  CGameDownloadEvent& StartDownloadEvent();
  CGameInstallEvent& StartInstallEvent();
  CGamePlayUsageEvent& StartPlayUsageEvent();
  CGameDownloadEvent* GetDownloadEvent() const { return m_downloadEvent.get(); }
  CGameInstallEvent* GetInstallEvent() const { return m_installEvent.get(); }
  CGamePlayUsageEvent* GetPlayUsageEvent() const { return m_playUsageEvent.get(); }
  void ClearDownloadEvent() { m_downloadEvent.reset(); }
  void ClearInstallEvent() { m_installEvent.reset(); }
  void ClearPlayUsageEvent() { m_playUsageEvent.reset(); }
  // An event's time setter takes 32-bit seconds; later times are held at the
  // limit.
  static int EventSeconds(std::int64_t secondsSince1970);

 private:
  // The bundle of the record's bundle identifier: `hint` when it is that
  // bundle, else the record's paths, else one found in the install folders;
  // empty when none is (or the record has no identifier).
  CStringW LocateBundle(const CStringW& hint);
  const CStringW& NameFromBundle(const CStringW& hint);
  // An image field: filled from the bundle while empty.
  const CStringW& ImagePath(CStringW& field, const wchar_t* key, const wchar_t* type);
  // A file of the record folder: "<folder>/<prefix>_g<wrap>_d<download>_l<lang>_s<site>.<ext>".
  HRESULT RecordFile(const wchar_t* prefix, const wchar_t* extension, CStringW& out) const;
  void ResetDownloadFields(bool keepTaskId);
  // Queues the segment set with the record's options; the queue's result.
  HRESULT QueueDownloadSet();
  // A download that cannot go on: error 762, state 7, the page told.
  void FailDownloadStart();
  // The install folder check of Install and InstallFromCD: false (after
  // reporting exit code 3) when the folder cannot be used.
  bool CheckInstallFolder();
  // Fills a new install event with the installation's start.
  void BeginInstallEvent();
  // A queued installation that will never report: a failed installation.
  void FailInstallStart(HRESULT result);
  // The install task found the archive not correctly signed (exit code 766):
  // logged, and the record's error becomes reason 5, code 766.
  void NoteFailedSignatureCheck();
  // Fetches "<installer address>.sig" beside the downloaded installer, from
  // the installer segment's address number `address` (0: its first one);
  // Install follows when it arrives, or when no address is left to ask.
  // False when nothing was queued (the caller installs at once).
  bool FetchInstallerSignature(std::size_t address = 0);
  // The special tools' end of OnInstallComplete.
  int CompleteSpecialToolInstall(unsigned int exitCode);
  void FinishInstallEvent(unsigned int exitCode, const wchar_t* category);

  CGameManifest m_manifest;
  bool m_needManifest = true;
  bool m_needBaseURL = true;
  std::uint64_t m_installerSize = 0;
  CDownloadSet m_downloadSet;
  bool m_multiSegment = false;
  std::map<int, CStringW> m_cachedItems;
  // The installer segment's address the running signature fetch asks.
  std::size_t m_signatureAddress = 0;
  CStringW m_wrapId;
  CStringW m_name;
  std::int32_t m_installFailures = 0;
  std::int32_t m_cleanupRetries = 0;
  CStringW m_siteId;
  CStringW m_langId;
  CStringW m_extData;
  CStringW m_cdSrc;
  CStringW m_genreList;
  CQORTimeStamp m_lastActionTime{};
  CQORTimeStamp m_installTime{};
  std::int64_t m_operationStartTime = 0;
  CStringW m_operationStartText;
  GameState m_state;
  std::uint32_t m_downloadId = 0;
  std::int32_t m_progress = 0;
  std::uint64_t m_progressBytes = 0;
  bool m_isLegacy = false;
  bool m_installingFromCD = false;
  bool m_isUpdating = false;
  bool m_noPennasetCredits = false;
  std::uint32_t m_purchaseId = 0;
  CStringW m_channel;
  CStringW m_identifier;
  std::int32_t m_playCount = 0;
  GameRating m_rating{};
  CStringW m_exePath;
  CStringW m_bundleId;
  CStringW m_lastKnownPath;
  CStringW m_iconPath;
  CStringW m_thumbnailPath;
  CStringW m_featurePath;
  CStringW m_flashFeaturePath;
  CStringW m_buildNumber;
  CStringW m_gameStubPath;
  std::int32_t m_downloadManagerLogId = -1;
  std::int32_t m_installManagerLogId = -1;
  bool m_fromPurchase = false;
  bool m_fromUpsell = false;
  std::int32_t m_errorCode = 0;
  std::int32_t m_errorReason = 0;
  bool m_isStrategyGuide = false;
  bool m_isVGGame = false;
  bool m_isIGPGame = false;
  CStringW m_sdkVersion;
  std::int32_t m_failCode = 0;
  CStringW m_cdInstallerURL;
  std::int32_t m_installAttempts = 0;
  bool m_notAvailable = false;
  // The task whose completion is dropped (0: none).
  std::int32_t m_ignoredDownloadTaskId = 0;
  // A cancelled update's segment set is emptied when that task's dropped
  // completion arrives.
  bool m_clearSetOnIgnoredCompletion = false;
  std::int32_t m_downloadSetOption = 0;
  CStringA m_tracking;
  std::unique_ptr<CGameDownloadEvent> m_downloadEvent;
  std::unique_ptr<CGameInstallEvent> m_installEvent;
  std::unique_ptr<CGamePlayUsageEvent> m_playUsageEvent;
  std::string m_narrowWrapId;
  bool m_narrowWrapIdMade = false;
};

}  // namespace qor
