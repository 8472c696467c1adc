// CUpdateManager: the newer builds the store offers for the user's games.
//
// The manager asks the game service for the update list
// ("qxs.getGameUpdateList"), keeps one CUpdateItem per game in a map ordered
// by the wrap id's wide text, stores the list in the update store (one tab
// line per game, "LastUpdate" through the preferences, each game's last
// publish date in the install data), tells the page which updates exist and
// may be shown, and hands the updates the user accepted to the game
// database for download. Installs, removals and cancels drop or reset
// entries.
//
// Ownership and threads: the client owns the one instance and reaches it
// through GetInstance; every operation runs on the main thread (page
// handlers, inter-process messages, web-service completions). Each request
// is its own CWebServiceRequest, kept until its completion has been read, so
// a second request never disturbs one the web-service worker is running;
// every reply is used.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "core/singleton.h"
#include "delivery/update_item.h"
#include "delivery/update_links.h"
#include "net/web_service_callback.h"
#include "net/web_service_request.h"

namespace qor {

class IControllerOverlayServices;

class CUpdateManager : public ISingletonPattern<CUpdateManager>,
                       public IWebServiceCallback,
                       public IClientUpdateManager,
                       public IGameUpdateServices {
 public:
  using ItemMap = std::map<std::wstring, CUpdateItem>;

  CUpdateManager() = default;
  ~CUpdateManager() override;

  // Registers the singleton (E_FAIL when one is registered), keeps the page's
  // controller (null: the registered controller at each call) and reads
  // SkipGameUpdateVersionCheck. 0.
  HRESULT Init(IControllerOverlayServices* controller);
  // Drops every selection and saves the list once it has been loaded. 0.
  HRESULT Shutdown();

  void OnGameDBInitialized() override;
  // The page has started: accepted updates go on, then the list is asked for.
  HRESULT OnGameUIInitialized() override;
  // 1 when nothing was asked (limited account, offline, not due), else the
  // result of queuing the request.
  HRESULT GetUpdateListFromServer(bool force, bool userInitiated);
  int OnWebServiceBegin(int id) override;
  int OnWebServiceComplete(int id, int result) override;

  void SendUpdateNotification(bool success) override;
  // True when an entry was dropped (the list is then saved and reloaded).
  bool CleanUpdateList();
  void SaveUpdateList() override;
  void ReloadUpdateListFromPersist() override;
  void DownloadAcceptedUpdates() override;
  void QueueUpdatesForDownload(const std::vector<std::string>& wrapIds);
  void UndoOnUpdatesAccepted() override;
  bool IsRunningGameSelected(const CStringW& gameId, const CStringW& guideId) override;
  void OnGameInstalled(const CStringW& wrapId, std::uint32_t installedBuild) override;
  void OnGameUninstalled(const CStringW& wrapId) override;
  void DeleteUpdate(const std::string& wrapId);
  void OnUpdateCancelled(const CStringW& wrapId) override;
  // The number of entries (hidden ones too) after a clean-up.
  unsigned GetUpdateCount();
  bool IsServerCallNeeded() const;
  // The game's stored "LastPublishDate", 0 when there is none.
  std::uint32_t GetPublishTimestamp(const CStringW& wrapId) const;
  void StorePublishTimestamp(std::uint32_t date, const CStringW& wrapId);

  // The entries as they are now (tests and the page's handlers read it).
  const ItemMap& GetItems() const { return m_items; }
  bool IsLoaded() const { return m_loaded; }

 private:
  IControllerOverlayServices* Page() const;
  // Reads one reply's update list into the map; the number of values.
  void MergeReply(const CWebServiceRequest& request, std::size_t& count);
  void LogReplyErrors(const CWebServiceRequest& request);

  bool m_loaded = false;
  ItemMap m_items;
  // The requests sent and not yet answered, by id.
  std::map<int, std::unique_ptr<CWebServiceRequest>> m_requests;
  bool m_skipVersionCheck = false;
  bool m_userInitiated = false;
  std::recursive_mutex m_lock;
  IControllerOverlayServices* m_controller = nullptr;
};

}  // namespace qor
