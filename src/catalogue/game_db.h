// The game database: the one place that holds the record of every game of the
// user, keyed by the game's wrap id.
//
// CGameDB loads the records the game data holds, fills that store from the
// game bundles on disk when it is new, keeps a second index of records by game
// family, answers queries about what is running or installed, forwards the
// install manager's results to the records, builds the page's game list
// message and handles the messages of other processes about games. The client
// core owns it by value; it registers as the singleton and as the game
// database the URL resolver asks (net/game_db_services.h) in Init.
//
// Ownership: the catalogue owns its records. A record taken out with
// RemoveDBEntry stays alive (in the removed list) until Shutdown, so a caller
// may go on using a record it removed. ReloadGames deletes the records of the
// catalogue without saving them, but only once no download task reaches any
// of them; until then it keeps them and asks again later.
//
// Threads: main thread only, like the records themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_entry.h"
#include "catalogue/install_callbacks.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "core/threads.h"
#include "ipc/ipc_messages.h"
#include "net/game_db_services.h"

namespace qor {

class DefaultController;

// The client's timers that reload the game list: after a switch of users, and
// after a volume change.
inline constexpr int kReloadGamesAfterUserSwitchTimer = 137;
inline constexpr int kReloadGamesAfterVolumeChangeTimer = 138;

// The "tracking" member of a game's row on the page: the record's "cdsrc",
// and "algorithmID" and "page" from the game's row in the shared database
// (read under the upsell lock) when they are set.
nlohmann::json GameRowTracking(const CGameEntry& record);

class CGameDB : public ISingletonPattern<CGameDB>,
                public IInstallCallback,
                public IInstallCleanupCallback,
                public IGameDBServices,
                public IManifestReceiverServices {
 public:
  using GameMap = std::map<CStringW, std::unique_ptr<CGameEntry>>;

  CGameDB();
  // Releases the containers; Shutdown has deleted the records before.
  ~CGameDB() override;
  CGameDB(const CGameDB&) = delete;
  CGameDB& operator=(const CGameDB&) = delete;

  // Registers the singleton (its failure is returned at once), keeps the
  // controller, makes the cache folder and the game data's root (a record is
  // saved only under an existing root) and registers as the game database.
  HRESULT Init(DefaultController* controller);
  // Saves and deletes every record and empties every container. 0.
  HRESULT Shutdown();

  // Loads the catalogue (once, unless forced); a new store is filled by a
  // drive search first.
  HRESULT Populate(bool force);
  // Forgets every record without saving; 137 also closes the overlay and
  // arms the client's timer 137. While a download task still reaches a
  // record nothing is dropped and the timer is armed again. 0.
  HRESULT ReloadGames(int timer);
  // Stops the manifest requests, pauses running downloads and saves every
  // record; the records stay.
  void SaveGameStates();
  // Reads the stored records into the catalogue and deletes the invalid ones
  // from the store. 0.
  HRESULT LoadDB();
  // Accepts or drops the stored record `key`: the load's result, E_FAIL for
  // an invalid record (deleted from the store after the load), 1 for one
  // skipped and kept.
  HRESULT ProcessGameDBEntry(const CStringW& key);

  CGameEntry* FindGame(const CStringW& id) override;
  CGameEntry* FindGame(const std::string& id);
  // Files the record under `id` (taking it: `record` is null afterwards)
  // unless the key is taken, when it is left with the caller. 0.
  HRESULT InsertGameEntry(const CStringW& id, std::unique_ptr<CGameEntry>& record);
  // Takes the record out of the catalogue and its family, marks it removed
  // and deletes its stored record, and with `withFolder` its folder. The
  // record lives on until Shutdown; one that the catalogue did not hold is
  // taken over (its owner gives it up with this call).
  HRESULT RemoveDBEntry(CGameEntry* record, bool withFolder);
  // Appends every record of the id's family; `out` is not cleared.
  void FindGameFamily(const CStringW& id, std::vector<CGameEntry*>& out);
  static void ComputeGameFamily(const CStringW& id, CStringW& out);
  static std::uint32_t ComputeGameFamilyId(const CStringW& id);
  // True when the id is a wrapped game's ("F" or "f" and a character not
  // above "9"); any other id is a legacy game's.
  static bool IsWrappedGameId(const CStringW& id);

  const GameMap& GetGames() const { return m_records; }
  unsigned int GetGameCount() const { return static_cast<unsigned int>(m_records.size()); }
  DefaultController* GetController() const { return m_controller; }
  std::uint32_t GetPurchaseGameCount() const { return m_purchaseCount; }
  bool IsPopulated() const { return m_populated; }

  bool HasGameEverBeenInstalled(const wchar_t* id) const;
  bool AnythingInProgress() const;
  bool AnythingInstalling(CStringW& id) const;
  bool AnythingDownloading(CStringW& id) const;
  bool AnythingNeedCredentials() const;
  bool PurchaseInProgress(CStringW& id) const;
  bool DoNotShowFirstTimeCoupon() const;
  bool IsRelevantDrive(CStringW& volume);
  bool IsUniqueBundleId(CStringW bundleId) const;
  CGameEntry* FindGameIgnorePunctuation(const CGameEntry* record, bool sameIdAllowed) const;
  static void RemovePunctuation(const wchar_t* text, CStringW& out);

  static void GameDBLocation(CStringW& out);
  static void GetGameDBPath(const CStringW& id, CStringW& out);
  static void CacheLocation(CStringW& out);

  // The install manager's tasks, reporting back to this catalogue.
  HRESULT RunInstaller(int* taskId, const CStringW& wrapId, const wchar_t* installerPath,
                       const wchar_t* target);
  HRESULT CleanupInstaller(int* taskId, const CStringW& wrapId, const wchar_t* path, bool flag);
  HRESULT RemoveQueuedInstall(int taskId);

  // Install results, forwarded to the record of the wrap id (0 when none).
  int OnInstallBegin(int taskId, const wchar_t* wrapId) override;
  int OnInstallComplete(int taskId, int result, unsigned int exitCode, const wchar_t* wrapId,
                        const wchar_t* bundlePath) override;
  int OnInstallCleanupBegin(int taskId, const wchar_t* wrapId) override;
  int OnInstallCleanupComplete(int taskId, int result, const wchar_t* wrapId) override;

  // Messages of other processes. A game-state request and a legacy game's end
  // that arrive before the catalogue is loaded are kept (the last of each
  // kind) and handled at the end of the next Populate.
  HRESULT HandleRequestGameStateRequest(CRequestGameStateRequestMessage* message);
  HRESULT HandleLegacyGameEndedMessage(CLegacyGameEndedMessage* message);
  HRESULT HandleInstallationProgress(CInstallationProgress* message);
  HRESULT HandlePopulateDB(CPopulateDBMessage* message);
  // Answers a game-state request over the client's messenger: the send's
  // result.
  HRESULT OnHandleRequestGameStateRequest(CRequestGameStateRequestMessage* message);
  HRESULT OnHandleLegacyGameEndedMessage(CLegacyGameEndedMessage* message);

  // Download requests ----------------------------------------------------------
  // A page action, promotion, purchase or stub asks for a game: the record
  // (made in state 19 when new) asks for its manifest, or goes on with the
  // one it has. 1 when it stopped for a bad install folder or no network.
  HRESULT ProcessDownloadGame(const CStringW& wrapId, const CStringW& siteId,
                              const CStringW& langId, const CStringW& extData,
                              const CStringW& downloadType, bool fromUpsell,
                              const wchar_t* stubPath);
  // Starts the game's download from nothing: stored record, segment set and
  // folder go, and the manifest is asked for again. E_FAIL (and nothing
  // changes) without network, with a bad install folder, or while a download
  // task still holds the record's segment set.
  HRESULT ReprocessDownloadGame(CGameEntry& record);
  // Builds the game service's request for the game's manifest and queues
  // it; a queued request clears the record's failure number.
  HRESULT DownloadManifest(const CStringW& wrapId, const CStringW& langId, const CStringW& siteId,
                           const CStringW& extData);
  // The manifest request has ended (`result` 1: the record has its manifest
  // already and goes on from its state).
  HRESULT DownloadManifestComplete(int result, const CStringW& wrapId,
                                   const CXMLHelper& reply) override;
  // Removal ----------------------------------------------------------------------
  // Cancels the record's download, deletes its files and takes it out of
  // the page and the catalogue; the catalogue's result.
  HRESULT RemoveGame(CGameEntry& record);
  // Stops and removes a download that is not yet installed; an update is
  // abandoned instead, and the installed game stays.
  void CancelAndRemoveDownload(const wchar_t* wrapId);
  // A game offered on CD: a known game is played; else a record in state 6
  // is made for it, and with `hasDemo` installed from the CD's archive at
  // once (that result). E_FAIL when the record cannot be filed.
  HRESULT ProcessCDGame(const CStringW& wrapId, const CStringW& name, const CStringW& siteId,
                        const CStringW& langId, const CStringW& installerLocation,
                        const CStringW& cdSrc, const CStringW& iconPath, bool hasDemo);
  // The end of an uninstallation with the uninstaller's code (0 from the
  // page). E_FAIL for an unknown game, else 0.
  HRESULT OnClientGameUninstalled(const CStringW& wrapId, unsigned int code);
  HRESULT HandleClientGameUninstalled(CClientGameUninstalled* message);
  // Family numbers 51000 to 51999.
  static bool IsSpecialToolInstallation(const CStringW& wrapId);
  void InstallQORToolbar(const CStringW& options) { (void)options; }
  void UninstallQORToolbar() {}

  void UpdateGameLastPlayedStatus(CGameEntry* record);
  // The page's "update_game_data" message. True.
  bool GetUpdateGameDataJSON(nlohmann::json& out);

 private:
  // True when a download task still reaches a record of the catalogue.
  bool TaskReachesAnyRecord() const;
  void DropRecords();
  void ArmClientTimer(int timer);
  // Runs the drive search between the finding-games overlay and its close.
  void SearchDrives();
  void ReplayDeferredMessages();
  // A "f" key is stored under its upper-cased wrap id: false when the
  // upper-cased child exists too, so that the key is left alone.
  bool AdoptLowerCaseKey(const CStringW& key, const CStringW& wrapId);
  HRESULT DeleteGameFolder(const CStringW& wrapId);
  // True when a record of that wrap id has been taken out during this run.
  bool WasRemoved(const CStringW& wrapId) const;
  // The manifest request failed: the record goes (no name) or fails, and
  // the page is told; a server fault asks again while the e-mail level rises.
  void OnManifestRequestFailed(CGameEntry& record, int result);

  CCriticalSection m_lock;
  GameMap m_records;
  std::vector<std::unique_ptr<CGameEntry>> m_removed;
  // Records made from a manifest reply that could not be filed.
  std::vector<std::unique_ptr<CGameEntry>> m_unfiled;
  std::multimap<CStringW, CGameEntry*> m_families;
  std::vector<CStringW> m_invalidKeys;
  std::set<CStringW> m_everInstalled;
  std::uint32_t m_purchaseCount = 0;
  bool m_populated = false;
  std::unique_ptr<CRequestGameStateRequestMessage> m_deferredGameStateRequest;
  std::unique_ptr<CLegacyGameEndedMessage> m_deferredLegacyGameEnd;
  DefaultController* m_controller = nullptr;
  // The reload timer whose drop waits for the download tasks (0: none).
  int m_pendingReloadTimer = 0;
};

}  // namespace qor
