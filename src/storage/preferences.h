// CPreferences: the one object through which the system reads and writes its
// settings and small flags.
//
// The application core creates it, initialises it right after the
// persistence manager and shuts it down early in its own shutdown. Init loads
// most preferences from the persistence stores into members with built-in
// defaults; Shutdown writes a fixed group of them back (the per-user options
// and window frame, the page-resource values, the last played game, the
// installation id). Other values are read or written in the store at the
// moment they are asked for, each call opening its data type's handle and
// releasing it again. Key names and defaults are in preferences_keys.h.
//
// It also owns:
//   - the installation id, a GUID made once per installation and kept in two
//     places (install data and class data, under the empty key); the class
//     data's copy wins when the two differ;
//   - the game install folder and the history of earlier install folders,
//     kept in the install data as "GamePath00", "GamePath01", ...;
//   - the mapping of the language id to a locale name and to the per-language
//     "opt-out reported" flags.
//
// Switching event logging on or off is reported to the event log through the
// installed sink (event_log_sink.h).
//
// Threads: the members are used on the main thread, except the game install
// folder and its history, which the drive-search worker reads while the main
// thread may change them; those two are guarded by a lock and handed out as
// copies. Values read or written in the store when asked may be reached from
// any thread (the handles guard the store).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "core/time.h"
#include "storage/persistent_data_handle.h"

namespace qor {

class CPreferences : public ISingletonPattern<CPreferences> {
 public:
  // The number of languages that keep an "opt-out reported" flag.
  static constexpr int kOptOutLanguageCount = 10;

  CPreferences();
  ~CPreferences() override;

  // Registers the singleton (E_FAIL when one is registered already), loads,
  // and makes the installation id when there is none. Returns the loading's
  // result (S_OK).
  HRESULT Init();
  // Writes the shutdown group back (SavePreferences).
  HRESULT Shutdown();

  // Loading and saving -------------------------------------------------------
  // Reads every stored value into its member and reconciles the installation
  // id between its two places. S_OK in every case.
  HRESULT LoadPreferences();
  // Writes the shutdown group; E_FAIL when the per-user or the client data
  // could not be opened (the rest is still written).
  HRESULT SavePreferences();

  // Installation id ------------------------------------------------------------
  // Makes a new id ("{" + 36 characters + "}") and writes it to both places;
  // on failure logs and leaves the id as it was.
  void GenerateCLSID();
  // Writes the id to the install data and the class data.
  void WriteCLSID();
  const CStringW& GetCLSID() const { return m_clsid; }

  // Game install folder and its history ------------------------------------
  // Adds the default folder (when it is not the current one) and the stored
  // folders other than the current one to the history.
  void ReadGameInstallPathHistory();
  // Writes the history in set order from "GamePath00" on and deletes the
  // stored entries that follow.
  void WriteGameInstallPathHistory();
  // Makes `path` the install folder (written at once); the old folder joins
  // the history, `path` leaves it, and the history is written.
  void SetGameInstallPath(const CStringW& path);
  // Copies, safe against a concurrent SetGameInstallPath.
  CStringW GetGameInstallPath() const;
  std::set<CStringW> GetGameInstallPathHistory() const;

  // Values loaded from the client data -----------------------------------------
  const CStringW& GetInstallVersion() const { return m_installVersion; }
  int GetCurlDebugLevel() const { return m_curlDebugLevel; }
  int GetDownloaderDebugLevel() const { return m_downloaderDebugLevel; }
  bool GetShowUpsell() const { return m_showUpsell; }
  bool GetSkipDownloadProgress() const { return m_skipDownloadProgress; }
  bool GetSkipInstallerDelete() const { return m_skipInstallerDelete; }
  bool GetSkipGameUpdateVersionCheck() const { return m_skipGameUpdateVersionCheck; }
  bool GetNoCDNSegmentFallbackFlag() const { return m_noCDNSegmentFallback; }
  bool GetSkipAssetCheck() const { return m_skipAssetCheck; }
  bool GetSkipStubDelete() const { return m_skipStubDelete; }
  bool GetUILoggingActive() const { return m_uiLoggingActive; }
  // The stored value when it is 1 to 9, else 0 (the downloader's default).
  int GetMaxDownloadTries() const { return m_maxDownloadTries; }
  const CStringW& GetCurrentSiteId() const { return m_siteId; }
  const CStringW& GetCurrentLangId() const { return m_langId; }

  // Debugging switches loaded from the per-user data ------------------------
  bool GetForceAutoUpdate() const { return m_forceAutoUpdate; }
  bool GetIgnoreAutoUpdate() const { return m_ignoreAutoUpdate; }
  bool GetSkipConnectionCheck() const { return m_skipConnectionCheck; }
  bool GetForceMD5Failure() const { return m_forceMD5Failure; }
  bool GetSkipMD5CheckFlag() const { return m_skipMD5Check; }

  // Kept in memory, written at shutdown ---------------------------------------
  const CStringW& GetAssetBrand() const { return m_assetBrand; }
  // An empty brand is ignored. A brand already stored is never replaced.
  void SetAssetBrand(const CStringW& brand);
  std::int64_t GetAssetLastModified() const { return m_assetLastModified; }
  void SetAssetLastModified(std::int64_t seconds) { m_assetLastModified = seconds; }
  const CStringW& GetAssetVersion() const { return m_assetVersion; }
  void SetAssetVersion(const CStringW& version) { m_assetVersion = version; }
  const CStringW& GetLastPlayed() const { return m_lastPlayed; }
  void SetLastPlayed(const CStringW& wrapId) { m_lastPlayed = wrapId; }
  bool GetSoundEnabled() const { return m_soundEnabled; }
  // Keeps the option and switches the sound manager; returns the sound
  // manager's answer (false without a sound device).
  bool SetSoundEnabled(bool enabled);
  bool GetNoPostActivatedLaunch() const { return m_quickExit; }
  void SetNoPostActivatedLaunch(bool quickExit) { m_quickExit = quickExit; }
  bool GetShowGameVideos() const { return m_showGameVideos; }
  void SetShowGameVideos(bool show) { m_showGameVideos = show; }
  // The page's sort order, UTF-8.
  const std::string& GetSortOrder() const { return m_sortOrder; }
  void SetSortOrder(const std::string& order) { m_sortOrder = order; }
  // Fills the four; false when no frame is known (all four are 0, as after a
  // start without a complete stored frame).
  bool GetWindowPosition(int& x, int& y, unsigned& width, unsigned& height) const;
  void SetWindowPosition(int x, int y, unsigned width, unsigned height);

  // Written at once --------------------------------------------------------------
  bool GetAutoGameUpdates() const { return m_autoGameUpdates; }
  // Writes only when the value changes.
  void SetAutoGameUpdates(bool on);
  bool GetEventLoggingActive() const { return m_eventLoggingActive; }
  // Only when the value changes: stores and writes it, then tells the event
  // log (a resumption event when switched on, the suspension when off).
  void SetEventLoggingActive(bool on);
  const CStringW& GetLatestAvailableVersion() const { return m_latestAvailableVersion; }
  void SetLatestAvailableVersion(const CStringW& version);
  bool GetEmailOptOut() const { return m_emailOptOut; }
  // Always writes "1" or "0".
  void SetEmailOptOut(bool optOut);
  // The flag of the language; an id of no known language is logged and
  // counts as reported.
  bool GetEmailOptOutReported(const wchar_t* langId) const;
  // Sets and writes the flag of the language; an unknown id is logged and
  // ignored.
  void SetEmailOptOutReported(const wchar_t* langId);
  bool GetGameDBConverted() const { return m_gameDBConverted; }
  void SetGameDBConverted();
  void SetProgramFilesSearched();

  // The locale name of the current language ("en_US", ...); empty, with a
  // log line, for an id of no known language.
  void GetCurrentLocale(CStringW& out) const;

  // Read or written in the store when asked -------------------------------------
  // Getters give the fallback named here when the value is missing or the
  // store cannot be opened; setters then do nothing.
  bool GetToolbarEverInstalled() const;  // false
  void SetToolbarEverInstalled();        // writes true
  bool GetPastFirstRun() const;          // false
  void SetPastFirstRun();                // writes true
  int GetCurrentAdUpsell() const;        // 1
  void SetCurrentAdUpsell(int index);
  void WriteUpsellExtData(const CStringW& data);
  // Hands the stored text over once: reads it and deletes it. True when found.
  bool GetUpsellExtData(CStringW& out);
  bool GetIsPennasetMember() const;  // false
  void SetIsPennasetMember(bool member);
  bool QXInstallationHasOccurred() const;  // false
  void ClearQXInstallationFlag();          // deletes the value
  // Keeps the flag in memory and writes it.
  void SetAutoupdateRestart(bool restart);
  // Reads the store into the member (unchanged when missing) and returns it.
  bool GetAutoupdateRestart();
  bool OSMeetsMinimumRequirement() const;    // false
  void SetOSMeetsMinimumRequirement();       // writes true
  bool GetEnableDeveloperTools() const;      // false; per-user data
  bool GetUserHasSeenToolbarUpsell() const;  // false
  void SetUserHasSeenToolbarUpsell();        // writes true
  // The ids of the billboards already shown: out becomes the elements of the
  // stored JSON array; unchanged when nothing usable is stored.
  void GetBillboardsShown(std::vector<nlohmann::json>& out) const;
  // Adds the id (UTF-8) to the stored array unless it is there already.
  void SetBillboardShown(const std::string& id);
  // "LastUpdate" of the update data and of the upsell data; the getters leave
  // the stamp unchanged and return false when there is none.
  bool GetUpdatesTimeStamp(CQORTimeStamp& out) const;
  bool SetUpdatesTimeStamp(const CQORTimeStamp& stamp);
  bool GetUpsellTimeStamp(CQORTimeStamp& out) const;
  bool SetUpsellTimeStamp(const CQORTimeStamp& stamp);
  // The upsell game slot "Games%02d": true when found and not empty.
  bool GetUpsellGameByIndex(CStringW& out, int index) const;
  void SetUpsellGameByIndex(const CStringW& wrapId, int index);
  bool GetConfigDownloadURL(CStringW& out) const;
  unsigned GetBrandingCode() const;  // 0
  bool GetBrandingAfCode(CStringW& out) const;
  bool GetBrandingSubCode(CStringW& out) const;
  bool GetEventInfoFailed() const;  // false
  void SetEventInfoFailed(bool failed);
  bool GetTestScript(CStringW& out) const;
  bool GetToolbarLanguageEnabled(const CStringW& language) const;  // false

 private:
  void LoadClientData();
  void LoadUserData();
  void LoadConfigData();
  void LoadGameData();
  void LoadInstallationId();
  void SaveUserData(HRESULT& result);
  void SaveClientData(HRESULT& result);

  bool m_skipDownloadProgress = false;
  bool m_forceAutoUpdate = false;
  bool m_ignoreAutoUpdate = false;
  bool m_showUpsell = true;
  bool m_skipInstallerDelete = false;
  bool m_skipConnectionCheck = false;
  bool m_programFilesSearched = false;
  bool m_gameDBConverted = false;
  bool m_soundEnabled = true;
  bool m_forceBrokenConfig = false;
  bool m_quickExit = false;
  bool m_showGameVideos = true;
  bool m_forceMD5Failure = false;
  bool m_skipMD5Check = false;
  bool m_autoupdateRestart = false;
  bool m_noCDNSegmentFallback = false;
  bool m_autoGameUpdates = true;
  bool m_eventLoggingActive = true;
  bool m_uiLoggingActive = false;
  bool m_skipGameUpdateVersionCheck = false;

  std::int32_t m_curlDebugLevel = 0;
  std::int32_t m_downloaderDebugLevel = 0;
  std::int32_t m_maxDownloadTries = 0;

  CStringW m_layer;
  CStringW m_siteId;
  CStringW m_langId;
  CStringW m_installationPath;
  CStringW m_gameInstallPath;  // guarded by m_installPathLock
  CStringW m_latestAvailableVersion;
  CStringW m_installVersion;
  CStringW m_clsid;

  bool m_emailOptOut = false;
  // EN, DE, FR, ES, JP, IT, DN, DU, SW, PT.
  std::array<bool, kOptOutLanguageCount> m_optOutReported{};
  bool m_skipStubDelete = false;

  std::string m_sortOrder;
  bool m_skipAssetCheck = false;

  CStringW m_assetBrand;
  std::int64_t m_assetLastModified = 0;
  CStringW m_assetVersion;
  CStringW m_lastPlayed;

  std::int32_t m_windowX = 0;
  std::int32_t m_windowY = 0;
  std::uint32_t m_windowWidth = 0;
  std::uint32_t m_windowHeight = 0;

  std::set<CStringW> m_gameInstallPathHistory;  // guarded by m_installPathLock
  mutable std::mutex m_installPathLock;
};

}  // namespace qor
