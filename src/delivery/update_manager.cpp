/*
 * Holds the offered game updates in m_items and keeps them in step with the server, the persistent
 * store and the page. A server reply is merged into the map, cleaned against the installed games,
 * saved and then sent to the page; the install, uninstall and cancel handlers also save before
 * they notify. SaveUpdateList rewrites the stored list from the map and
 * ReloadUpdateListFromPersist rebuilds the map from it, so the list has to be loaded before it is
 * saved. Some methods call others that lock while holding m_lock, so one thread has to be able to
 * take that lock repeatedly.
 */
#include "delivery/update_manager.h"

#include <algorithm>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "config/config.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "core/time.h"
#include "events/event_log_manager.h"
#include "ipc/client_services.h"
#include "net/web_service_manager.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "storage/scoped_data_handle.h"

namespace qor {
namespace {

constexpr wchar_t kGameServiceItem[] = L"Webservices/GameService";
constexpr wchar_t kGetGameUpdateList[] = L"qxs.getGameUpdateList";
constexpr wchar_t kUpdateListMember[] = L"updateList";  // also in the path below
constexpr wchar_t kErrorsMember[] = L"errors";
constexpr wchar_t kLastUpdate[] = L"LastUpdate";
constexpr wchar_t kServerTimestamp[] = L"serverTimestamp";
constexpr wchar_t kLastPublishDate[] = L"LastPublishDate";
constexpr wchar_t kUpdatesKeyName[] = L"SOFTWARE\\Keldrin Games\\Persistence\\Updates";
constexpr char kPerfRequestBegin[] = "GAME_UPDATE_REQUEST_BEGIN";
constexpr char kPerfRequestEnd[] = "GAME_UPDATE_REQUEST_END";
constexpr char kPerfUpdatesSent[] = "GAME_UPDATES_SENT";
// The update check failed (the page's error for a check the user asked for).
constexpr int kUpdateCheckFailed = 299;
// A stored list older than this (seconds) is asked for again.
constexpr std::int64_t kUpdateListLifetime = 43200;

bool UpdatesNetworkConnected() {
  IClientServices* const client = GetClientServices();
  return client != nullptr && client->IsNetworkConnected();
}

bool IsLimitedAccessAccount() {
  ICatalogueClientServices* const client = GetCatalogueClientServices();
  return client != nullptr && client->IsLimitedAccessAccount();
}

CGameEntry* FindGame(const std::wstring& wrapId) {
  return CGameDB::GetInstance()->FindGame(CStringW(wrapId.c_str()));
}

// Games the update list never covers: legacy games and games from a disc.
bool IsExcludedGame(const CGameEntry& game) {
  // GetUpdateListFromServer applies the same tests when it builds its request; if the two
  // differed, an update asked for could be dropped by CleanUpdateList as soon as it arrived.
  return game.IsLegacyGame() || !game.GetCDSrc().IsEmpty() || game.IsInstallingFromCD();
}

// The game's installed build, as the build number's leading digits (64 bits).
std::uint64_t InstalledBuild(const CGameEntry& game) {
  std::uint64_t value = 0;
  for (const wchar_t c : game.GetBuildNumber().View()) {
    if (c < L'0' || c > L'9') break;
    // Stops before the multiplication could overflow. The largest value is above the 32-bit
    // version of an offer, so CleanUpdateList drops that offer.
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

CStringW Decimal(std::size_t value) {
  CStringW text;
  text.Format(L"%llu", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Looked up again at each use when Init got no controller, so a page service registered later is
// found; the result can still be null.
IControllerOverlayServices* CUpdateManager::Page() const {
  return m_controller != nullptr ? m_controller : GetControllerOverlayServices();
}

CUpdateManager::~CUpdateManager() {
  if (GetGameUpdateServices() == this) SetGameUpdateServices(nullptr);
}

HRESULT CUpdateManager::Init(IControllerOverlayServices* controller) {
  if (FAILED(ISingletonPattern<CUpdateManager>::Init())) return E_FAIL;
  SetGameUpdateServices(this);
  m_controller = controller;
  m_skipVersionCheck = CPreferences::GetInstance()->GetSkipGameUpdateVersionCheck();
  dprintfwFunc(L"exited CUpdateManager::Init() - hr=0x%x\n", 0u);
  return S_OK;
}

HRESULT CUpdateManager::Shutdown() {
  // Saving deletes the stored list first, so a save with a map that was never loaded would wipe
  // it.
  if (!m_loaded) return S_OK;
  std::lock_guard lock(m_lock);
  for (auto& [id, item] : m_items) {
    if (item.IsQueued()) item.UnselectForDownload();
  }
  // CleanUpdateList saves by itself when it returns true; otherwise the unselected state still has
  // to be written.
  if (!CleanUpdateList()) SaveUpdateList();
  return S_OK;
}

void CUpdateManager::OnGameDBInitialized() {
  if (IsLimitedAccessAccount()) return;
  ReloadUpdateListFromPersist();
  // The game records have to be loaded by now, because this drops an update whose game it cannot
  // find.
  CleanUpdateList();
}

HRESULT CUpdateManager::OnGameUIInitialized() {
  if (!UpdatesNetworkConnected()) {
    SendUpdateNotification(true);
    return S_OK;
  }
  // Accepted downloads start before the check, since a reply replaces held items together with
  // their state.
  DownloadAcceptedUpdates();
  return GetUpdateListFromServer(false, false);
}

// S_FALSE means that no request was sent. A queued request stays in m_requests until
// OnWebServiceComplete takes it out, and its outcome reaches the page from there.
HRESULT CUpdateManager::GetUpdateListFromServer(bool force, bool userInitiated) {
  if (IsLimitedAccessAccount() || !UpdatesNetworkConnected()) return S_FALSE;
  if (!force && !IsServerCallNeeded()) {
    SendUpdateNotification(true);
    return S_FALSE;
  }
  LogPerfEvent(kPerfRequestBegin, {});
  // Set before the first step that can fail, so that SendUpdateNotification knows whether to show
  // the failure to the user.
  m_userInitiated = userInitiated;
  auto request = std::make_unique<CWebServiceRequest>();
  const HRESULT initialised = CConfig::GetInstance()->InitWebserviceRequest(
      kGameServiceItem, kGetGameUpdateList, *request, nullptr);
  if (FAILED(initialised)) {
    LogQorErrorString(
        L"CUpdateManager::GetUpdateListFromServer() - InitWebserviceRequest failed %ld",
        static_cast<long>(initialised));
    SendUpdateNotification(false);
    return initialised;
  }

  request->OpenArray();
  for (const auto& [id, game] : CGameDB::GetInstance()->GetGames()) {
    if (!game) continue;
    if (game->IsLegacyGame()) {
      dprintfwFunc(L"CUpdateManager::GetUpdateListFromServer() skipping legacy game %s\n",
                   game->GetName().GetString());
      continue;
    }
    if (!game->GetCDSrc().IsEmpty() || game->IsInstallingFromCD()) {
      dprintfwFunc(L"CUpdateManager::GetUpdateListFromServer() skipping CD game %s\n",
                   game->GetName().GetString());
      continue;
    }
    // The service reads the date as a 32-bit integer: it goes as its bits.
    std::vector<CWebArrayEntry> members{
        {L"wrappingID", game->GetWrapId(), false},
        {L"publishDate", static_cast<int>(GetPublishTimestamp(game->GetWrapId()))}};
    request->AddStructure(members);
  }
  request->CloseArray();
  CPreferences* const preferences = CPreferences::GetInstance();
  request->AddUnnamedStringParameter(preferences->GetCurrentSiteId());
  request->AddUnnamedStringParameter(preferences->GetCurrentLangId());
  CStringW body;
  request->GetRequestBody(body);
  dprintfwFunc(L"%s\n", request->Masked(body).GetString());

  int id = 0;
  const HRESULT queued =
      CWebServiceManager::GetInstance()->RunWebService(&id, request.get(), this, false);
  if (FAILED(queued)) {
    // Reuses the failure path of the completion for the log line and the page; the request is
    // freed on return.
    OnWebServiceComplete(0, queued);
    return queued;
  }
  // The service was given the raw pointer; moving the owner into the map leaves the object at the
  // same address and keeps it alive until the reply.
  m_requests[id] = std::move(request);
  return queued;
}

int CUpdateManager::OnWebServiceBegin(int /*id*/) {
  return 0;
}

int CUpdateManager::OnWebServiceComplete(int id, int result) {
  // Every reply counts; its request is freed once read.
  std::unique_ptr<CWebServiceRequest> request;
  if (auto found = m_requests.find(id); found != m_requests.end()) {
    request = std::move(found->second);
    m_requests.erase(found);
  }
  // A reply whose id is unknown counts as a failure even when its result is not negative, and is
  // reported as E_FAIL.
  if (result < 0 || !request) {
    LogQorErrorString(L"CUpdateManager::OnWebServiceComplete() - service failed %ld",
                      static_cast<long>(result < 0 ? result : E_FAIL));
    SendUpdateNotification(false);
    return result < 0 ? result : E_FAIL;
  }
  CStringW response;
  request->GetResponseXml(response);
  dprintfwFunc(L"%s\n", response.GetString());
  if (request->IsFault()) {
    int code = 0;
    CStringW text;
    request->GetFaultData(&code, text);
    LogQorErrorString(L"CUpdateManager::OnWebServiceComplete() - server returned fault %d %s", code,
                      text.GetString());
    SendUpdateNotification(false);
    return E_FAIL;
  }
  CStringW listPath;
  CWebServiceRequest::GetFormedXPath(listPath, L"struct/member/name[text() = \"updateList\"]");
  // A reply without the member is an error, while an updateList with no entries is a success with
  // a count of 0.
  if (!request->DoesNodeExist(listPath)) {
    LogQorErrorString(L"CUpdateManager::OnWebServiceComplete() - response did not include array");
    SendUpdateNotification(false);
    return E_FAIL;
  }
  CQORTimeStamp now;
  CQORTimeUtils::GetUTCAsTimestamp(now);
  // Stamped only once the reply is accepted, so a failed check leaves the old stamp. It comes
  // before the save because SaveUpdateList carries the current stamp over.
  CPreferences::GetInstance()->SetUpdatesTimeStamp(now);

  std::size_t count = 0;
  MergeReply(*request, count);
  LogReplyErrors(*request);
  if (!CleanUpdateList()) SaveUpdateList();
  SendUpdateNotification(true);
  LogPerfEvent(kPerfUpdatesSent, {Decimal(count)});
  return 0;
}

// The count covers the entries received, not those kept: of three entries with one malformed,
// count is 3 and two are merged, provided their games are known.
void CUpdateManager::MergeReply(const CWebServiceRequest& request, std::size_t& count) {
  std::vector<CStringW> values;
  request.GetArray(values, kUpdateListMember);
  count = values.size();
  LogPerfEvent(kPerfRequestEnd, {Decimal(count)});
  if (values.empty()) return;
  std::lock_guard lock(m_lock);
  for (const CStringW& value : values) {
    CStringW document;
    // CUpdateItem reads its members below methodResponse/params/param, so the bare value gets that
    // frame back.
    document.Format(
        L"<?xml version=\"1.0\"?><methodResponse><params><param>%s</param></params>"
        L"</methodResponse>",
        value.GetString());
    CUpdateItem item;
    if (FAILED(item.InitFromWebResponse(document))) continue;
    const std::wstring key(item.GetWrapId().GetString());
    if (FindGame(key) == nullptr) continue;
    // Replaces an update already held for the game whole, its selection state included.
    m_items[key] = item;
  }
}

void CUpdateManager::LogReplyErrors(const CWebServiceRequest& request) {
  std::vector<CStringW> errors;
  request.GetArray(errors, kErrorsMember);
  if (errors.empty()) return;
  std::vector<CStringW> lines{CStringW(L"---> Game update response errors found")};
  lines.insert(lines.end(), errors.begin(), errors.end());
  lines.emplace_back(L"---> End game update response errors");
  LogErrorEvent(kErrorEventGeneric, lines);
}

void CUpdateManager::SendUpdateNotification(bool success) {
  nlohmann::json updates = nlohmann::json::array();
  for (const auto& [wrapId, stored] : m_items) {
    CUpdateItem item = stored;
    item.SetDisplayable(IsUpdateItemDisplayable(item, FindGame(wrapId)));
    nlohmann::json entry;
    item.GetJSONObject(entry);
    updates.push_back(std::move(entry));
  }
  IControllerOverlayServices* const page = Page();
  if (page != nullptr) page->SetGameUpdates(updates);
  // The list is sent before the answer to the user's check. GetUpdateCount may reload m_items, so
  // it has to stay outside the loop above.
  if (m_userInitiated && page != nullptr) {
    if (success) {
      page->SetGameUpdateAvailable(static_cast<int>(GetUpdateCount()));
    } else {
      page->SetGameUpdateError(kUpdateCheckFailed);
    }
  }
  m_userInitiated = false;
}

// Marks outdated items as deleted, saves without them and reloads, which empties and refills the
// map; iterators and references into m_items do not survive a call that returns true. True also
// tells the caller that a save was made. With build 120 installed, an offer of 120 goes and one of
// 121 stays.
bool CUpdateManager::CleanUpdateList() {
  std::lock_guard lock(m_lock);
  bool marked = false;
  for (auto& [wrapId, item] : m_items) {
    const CGameEntry* const game = FindGame(wrapId);
    if (game == nullptr || IsExcludedGame(*game) || InstalledBuild(*game) >= item.GetVersion()) {
      item.QueueForDeletion();
      marked = true;
    }
  }
  if (!marked) return false;
  SaveUpdateList();
  ReloadUpdateListFromPersist();
  return true;
}

void CUpdateManager::SaveUpdateList() {
  std::lock_guard lock(m_lock);
  CPreferences* const preferences = CPreferences::GetInstance();
  CQORTimeStamp stamp;
  // The stamp is read before the store is deleted and written back at the end, so that rewriting
  // the list does not change when it was last fetched.
  const bool hadStamp = preferences->GetUpdatesTimeStamp(stamp);
  CPersistenceManager::GetInstance()->DeleteDataHandle(ePersistentDataType_UpdateData);
  {
    ScopedDataHandle store(ePersistentDataType_UpdateData);
    if (store) {
      for (const auto& [wrapId, item] : m_items) {
        if (item.IsDeleted()) continue;
        CStringW line;
        item.GetDataForStorage(line);
        store->SetStringValue(CStringW(wrapId.c_str()), line);
      }
    }
  }
  // Each date goes into the game's install data, where GetPublishTimestamp finds it for the next
  // request to the server.
  for (const auto& [wrapId, item] : m_items) {
    if (!item.IsDeleted()) StorePublishTimestamp(item.GetPublishDate(), item.GetWrapId());
  }
  if (hadStamp) preferences->SetUpdatesTimeStamp(stamp);
}

void CUpdateManager::ReloadUpdateListFromPersist() {
  std::lock_guard lock(m_lock);
  m_items.clear();
  ScopedDataHandle store(ePersistentDataType_UpdateData);
  if (!store) {
    LogQorErrorString(L"CUpdateManager::ReloadUpdateListFromPersist() cannot open reg key %s",
                      kUpdatesKeyName);
    return;
  }
  std::vector<CStringW> names;
  store->GetValueNames(names);
  for (const CStringW& name : names) {
    // Only a name that begins with F is taken as a wrap id, which passes over bookkeeping values
    // like LastUpdate.
    if (name.IsEmpty() || name.GetAt(0) != L'F' || name == kServerTimestamp ||
        name == kLastUpdate) {
      continue;
    }
    CStringW value;
    if (!store->GetStringValue(name, value, false)) continue;
    CUpdateItem item;
    if (FAILED(item.InitFromStorage(name, value))) continue;
    m_items[std::wstring(name.GetString())] = item;
  }
  m_loaded = true;
}

void CUpdateManager::DownloadAcceptedUpdates() {
  std::lock_guard lock(m_lock);
  bool changed = false;
  for (auto& [wrapId, item] : m_items) {
    if (!item.IsQueued()) continue;
    CGameEntry* const game = FindGame(wrapId);
    if (game == nullptr) {
      item.QueueForDeletion();
      changed = true;
      continue;
    }
    game->SetIsUpdating(true);
    // An update whose download could not be started stays queued and is tried again by the next
    // call.
    if (SUCCEEDED(CGameDB::GetInstance()->ReprocessDownloadGame(*game))) {
      item.SetInProgress();
      changed = true;
    }
  }
  if (!changed) return;
  // Left until the loop is done, because the reload clears the map being walked.
  SaveUpdateList();
  ReloadUpdateListFromPersist();
  SendUpdateNotification(true);
}

// The ids are the whole selection, not an addition: with A queued and only B listed, A becomes
// unselected and B queued. Only memory changes here; storing the selection takes a separate call
// of SaveUpdateList.
void CUpdateManager::QueueUpdatesForDownload(const std::vector<std::string>& wrapIds) {
  for (auto& [wrapId, item] : m_items) {
    std::string utf8;
    CStringWToString(item.GetWrapId(), utf8);
    if (std::find(wrapIds.begin(), wrapIds.end(), utf8) != wrapIds.end()) {
      item.QueueForDownload();
    } else if (item.IsQueued()) {
      item.UnselectForDownload();
    }
  }
}

void CUpdateManager::UndoOnUpdatesAccepted() {
  std::lock_guard lock(m_lock);
  bool changed = false;
  for (auto& [wrapId, item] : m_items) {
    if (!item.IsQueued()) continue;
    item.UnselectForDownload();
    changed = true;
  }
  if (!changed) return;
  SaveUpdateList();
  ReloadUpdateListFromPersist();
  SendUpdateNotification(true);
}

bool CUpdateManager::IsRunningGameSelected(const CStringW& gameId, const CStringW& guideId) {
  for (const auto& [wrapId, item] : m_items) {
    if (item.IsQueued() && (item.GetWrapId() == gameId || item.GetWrapId() == guideId)) {
      return true;
    }
  }
  return false;
}

void CUpdateManager::OnGameInstalled(const CStringW& wrapId, std::uint32_t installedBuild) {
  const auto found = m_items.find(std::wstring(wrapId.GetString()));
  if (found == m_items.end()) return;
  // With an offer of 121, installing 121 removes the entry, while installing 120 keeps it
  // unselected so it can be chosen again. m_skipVersionCheck removes it whatever build was
  // installed.
  if (m_skipVersionCheck || installedBuild >= found->second.GetVersion()) {
    m_items.erase(found);
  } else {
    found->second.UnselectForDownload();
  }
  SaveUpdateList();
  SendUpdateNotification(true);
}

void CUpdateManager::OnGameUninstalled(const CStringW& wrapId) {
  const auto found = m_items.find(std::wstring(wrapId.GetString()));
  if (found == m_items.end()) return;
  // The save below rewrites the store from the map, so erasing here also drops the stored line.
  m_items.erase(found);
  SaveUpdateList();
  SendUpdateNotification(true);
}

void CUpdateManager::DeleteUpdate(const std::string& wrapId) {
  CStringW wide;
  StringToCStringW(wrapId, wide);
  OnGameUninstalled(wide);
}

void CUpdateManager::OnUpdateCancelled(const CStringW& wrapId) {
  const auto found = m_items.find(std::wstring(wrapId.GetString()));
  if (found == m_items.end()) return;
  found->second.UnselectForDownload();
  SaveUpdateList();
  SendUpdateNotification(true);
}

unsigned CUpdateManager::GetUpdateCount() {
  CleanUpdateList();
  for (auto& [wrapId, item] : m_items) {
    item.SetDisplayable(IsUpdateItemDisplayable(item, FindGame(wrapId)));
  }
  return static_cast<unsigned>(m_items.size());
}

bool CUpdateManager::IsServerCallNeeded() const {
  CPreferences* const preferences = CPreferences::GetInstance();
  // With automatic updates off, only a forced check reaches the server.
  if (!preferences->GetAutoGameUpdates()) return false;
  CQORTimeStamp stamp;
  if (!preferences->GetUpdatesTimeStamp(stamp)) return true;
  // 43200 seconds are 12 hours: a stamp exactly that old still counts as fresh, one of 43201
  // seconds does not.
  return CQORTimeUtils::GetDeltaInSecondsFromUTC(stamp) > kUpdateListLifetime;
}

std::uint32_t CUpdateManager::GetPublishTimestamp(const CStringW& wrapId) const {
  ScopedDataHandle install(ePersistentDataType_InstallData);
  // A game without install data gets 0, as does one without a stored date, so 0 stands for no
  // known date in the request.
  if (!install || !install->HasChildHandle(wrapId)) return 0;
  install.Release();
  PersistentDataHandlePtr game = CPersistenceManager::GetInstance()->OpenDataHandle(
      ePersistentDataType_InstallData, wrapId, false);
  if (!game) return 0;
  unsigned int date = 0;
  if (!game->GetNumericValue(CStringW(kLastPublishDate), date, false)) date = 0;
  game->Release();
  return date;
}

void CUpdateManager::StorePublishTimestamp(std::uint32_t date, const CStringW& wrapId) {
  PersistentDataHandlePtr game = CPersistenceManager::GetInstance()->OpenDataHandle(
      ePersistentDataType_InstallData, wrapId, false);
  // Without a handle there is nothing to write to, and the date is dropped without a log line.
  if (!game) return;
  game->SetNumericValue(CStringW(kLastPublishDate), static_cast<unsigned int>(date));
  game->Release();
}

}  // namespace qor
