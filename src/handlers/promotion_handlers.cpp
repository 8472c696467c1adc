/*
 * Carries out the page's promotion actions on game rows and hands links to the browser. A
 * "tryUpsell" first stores the page and the derived extData in the game's row, then starts an
 * update check of the application; the result comes back to the callback, which reads the row
 * again and starts the game's download, fetches the update or shows an error. The row and the
 * callback's wrapping id link the two halves, so both must be set before the check starts. A
 * "removeUpsell" logs an event and marks the row.
 */
#include "handlers/promotion_handlers.h"

#include <memory>

#include "catalogue/game_db.h"
#include "core/cstring.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "core/time.h"
#include "events/event_classes.h"
#include "events/event_log_manager.h"
#include "storage/game_row.h"
#include "storage/preferences.h"
#include "storage/versioned_db.h"
#include "ui/default_controller.h"

namespace qor {

using nlohmann::json;

namespace {

constexpr char kWrappingIdKey[] = "wrappingID";
constexpr char kPageKey[] = "page";
constexpr char kOlderPageKey[] = "npi";
constexpr char kUrlKey[] = "url";
constexpr char kPromotionErrorEvent[] = "ERROR_MESSAGE";

// The string member, or nothing when it is missing or not a text.
const std::string* FindText(const json& params, const char* key) {
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return nullptr;
  // Points into params, so the result is valid only while that object is alive and unchanged.
  return &found->get_ref<const std::string&>();
}

void LogPromotionError(const wchar_t* format, const std::string& wrappingId) {
  CStringW text;
  text.Format(format, CStringW(wrappingId.c_str()).GetString());
  LogErrorEvent(kPromotionErrorEvent, {text});
}

// The wrapping id of the params when it is one to act on; logs a refused one.
const std::string* PlainWrappingId(const json& params, const char* handlerName) {
  const std::string* wrappingId = FindText(params, kWrappingIdKey);
  // A missing, non-text or empty id is dropped without a log line; only an id with other
  // characters is logged, and the message leaves the id itself out.
  if (wrappingId == nullptr || wrappingId->empty()) return nullptr;
  if (!IsPlainWrappingId(*wrappingId)) {
    CStringW text;
    text.Format(L"%s - refused a wrapping id that is not letters and digits",
                CStringW(handlerName).GetString());
    LogErrorEvent(kPromotionErrorEvent, {text});
    return nullptr;
  }
  return wrappingId;
}

// The global error code that an update check's result calls for, or 0 when
// the result is not a failure that Execute reports at once.
int ImmediateCheckError(eAutoUpdateResult result) {
  // Covers only what CheckForUpdate returns directly. Its default is 0, meaning nothing to show
  // yet, whereas the default in OnCheckUpdateResults shows error 2.
  switch (result) {
    case eAutoUpdateNoNetwork:
    case eAutoUpdateCheckFailed:
      return 299;
    case eAutoUpdateInvalidVersion:
      return 2;
    case eAutoUpdateNotSetUp:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

bool IsPlainWrappingId(const std::string& wrappingId) {
  // The loop alone would accept an empty id.
  if (wrappingId.empty()) return false;
  for (const char c : wrappingId) {
    // Explicit ASCII ranges keep the answer independent of the locale. "Ab12" passes; "a-b" and
    // any UTF-8 letter beyond ASCII are refused.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) return false;
  }
  return true;
}

void TryUpsellHandler::ShowError(int errorCode) const {
  if (GetController() == nullptr) return;
  GetController()->SetGlobalErrorCode(errorCode);
  GetController()->ShowErrorOverlay(std::string());
}

bool TryUpsellHandler::Execute(json& params) {
  const std::string* wrappingId = PlainWrappingId(params, "TryUpsellHandler::Execute");
  if (wrappingId == nullptr) return true;
  std::string page;
  // "page" wins over the older "npi": with page "3" and npi "2" the value is "3". With neither,
  // page stays empty and the row is still updated.
  if (const std::string* value = FindText(params, kPageKey)) {
    page = *value;
  } else if (const std::string* older = FindText(params, kOlderPageKey)) {
    page = *older;
  }

  {
    VersionedDB* database = VersionedDB::GetInstance();
    // The lock spans the read and the update, so no other holder can change the row in between. It
    // is released at the end of the block, before the check whose callback takes the same lock.
    ScopedUpsellLock lock(*database);
    CGame key(*wrappingId);
    const std::unique_ptr<CEntity> row = database->SelectByKey(key);
    if (!row) {
      LogPromotionError(L"TryUpsellHandler::Execute - cannot find game entry for %s", *wrappingId);
      return true;
    }
    const std::string algorithm = row->GetValue("npv1");
    row->AddOrUpdateValue("npi", page);
    // With page "5" and npv1 "3" this stores "qx0503"; with an empty page it stores "qx003".
    row->AddOrUpdateValue("extData", "qx0" + page + "0" + algorithm);
    // Anything but S_OK counts as a failure, other success codes included, and then no check is
    // started.
    if (database->Update(*row) != S_OK) {
      LogPromotionError(L"Failed to update upsell %s", *wrappingId);
      return true;
    }
  }

  // Must come before CheckForUpdate, because the callback knows the game only by this id.
  m_callback.set_wrapping_id(*wrappingId);
  IClientMessageServices* client = GetClientMessageServices();
  IClientAutoUpdate* autoUpdate = client != nullptr ? client->GetAutoUpdate() : nullptr;
  // Without the self-update nothing can be checked: as a check not set up.
  const eAutoUpdateResult result =
      autoUpdate != nullptr ? autoUpdate->CheckForUpdate(&m_callback, false) : eAutoUpdateNotSetUp;
  const int errorCode = ImmediateCheckError(result);
  if (errorCode != 0) ShowError(errorCode);
  return true;
}

void TryUpsellHandler::TryUpsellWebServiceCallback::OnCheckUpdateResults(eAutoUpdateResult result,
                                                                         bool /*userRequested*/) {
  switch (result) {
    case eAutoUpdateNoNewerVersion: {
      std::string extData;
      {
        // The row is read again here instead of being carried over from Execute. If it has gone,
        // extData stays empty and the download is still requested. The lock ends before
        // ProcessDownloadGame is called.
        VersionedDB* database = VersionedDB::GetInstance();
        ScopedUpsellLock lock(*database);
        CGame key(m_wrappingId);
        if (const std::unique_ptr<CEntity> row = database->SelectByKey(key)) {
          extData = row->GetValue("extData");
        }
      }
      CPreferences* preferences = CPreferences::GetInstance();
      CGameDB::GetInstance()->ProcessDownloadGame(
          CStringW(m_wrappingId.c_str()), preferences->GetCurrentSiteId(),
          preferences->GetCurrentLangId(), CStringW(extData.c_str()), L"0", true, nullptr);
      return;
    }
    case eAutoUpdateNewerVersion: {
      IClientMessageServices* client = GetClientMessageServices();
      if (IClientAutoUpdate* autoUpdate = client != nullptr ? client->GetAutoUpdate() : nullptr) {
        // A newer application comes first: only the update is requested here, with the game's id
        // passed along, and ProcessDownloadGame is not called.
        autoUpdate->DownloadUpdate(CStringW(m_wrappingId.c_str()), false);
      }
      return;
    }
    case eAutoUpdateNoNetwork:
    case eAutoUpdateCheckFailed:
      m_handler->ShowError(299);
      return;
    case eAutoUpdateNotSetUp:
      m_handler->ShowError(1);
      return;
    default:
      m_handler->ShowError(2);
      return;
  }
}

bool RemoveUpsellHandler::Execute(json& params) {
  const std::string* wrappingId = PlainWrappingId(params, "RemoveUpsellHandler::Execute");
  if (wrappingId == nullptr) return true;

  long now = 0;
  CQORTimeUtils::GetUTCAsUnixTime(now);
  CUpsellRemovalEvent event;
  event.SetTimestamp(static_cast<int>(now));
  event.SetWrappingID(CStringW(wrappingId->c_str()));
  // Saved before the row is touched, so the event does not depend on whether the row can be saved.
  CEventLogManager::GetInstance()->SaveEvent(event);

  VersionedDB* database = VersionedDB::GetInstance();
  // Held to the end of the function, so the look-up and the save act as one step for other holders
  // of the lock.
  ScopedUpsellLock lock(*database);
  CGame key(*wrappingId);
  std::unique_ptr<CEntity> row = database->SelectByKey(key);
  // A game without a row gets a new one, so that the refusal has a place to be stored.
  if (!row) row = std::make_unique<CGame>(*wrappingId);
  row->AddOrUpdateValue("notInterested", "true");
  // A failed save is not reported: the promotion is offered again.
  database->Save(*row);
  return true;
}

bool OpenUrlHandler::Execute(json& params) {
  if (const std::string* url = FindText(params, kUrlKey)) GoToURL(*url);
  return true;
}

}  // namespace qor
