/*
 * Writes events to the database, uploads them, and lets a successful reply change the rules for
 * both. SaveEvent tests the status, the interval and the user's switch before a row is written.
 * SendEventsToServer makes one pass: it reads the server's clock, turns the rows into XML, calls
 * the service and, on the status word "success", deletes the sent rows, restarts the interval and
 * applies the reply. A pass that fails before that leaves the rows and the last report time alone,
 * so a later call tries again. The rules live in members between ReadStateData and SaveStateData.
 */
#include "events/event_log_manager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/log.h"
#include "core/win32_compat.h"
#include "events/event.h"
#include "events/event_classes.h"
#include "events/quaxel_install_event.h"
#include "ipc/client_services.h"
#include "net/plain_http_web_service.h"
#include "storage/account.h"
#include "storage/persistence_types.h"
#include "storage/preferences.h"
#include "storage/scoped_data_handle.h"
#include "storage/versioned_db.h"

namespace qor {
namespace {

// Rows deleted by one statement after an upload; well below SQLite's limit on
// bound parameters.
constexpr std::size_t kDeleteBatch = 500;

// The arguments must match the format's printf-style fields; the finished text becomes the one
// parameter of the generic error event.
template <FormatArgument... Args>
void LogError(const wchar_t* format, Args... args) {
  CStringW text;
  text.Format(format, args...);
  LogErrorEvent(kErrorEventGeneric, {text});
}

// Having no client services object counts as being offline.
bool IsNetworkConnected() {
  IClientServices* const client = GetClientServices();
  return client != nullptr && client->IsNetworkConnected();
}

bool EventLoggingActive() {
  return CPreferences::GetInstance()->GetEventLoggingActive();
}

std::int64_t NowInSeconds() {
  long now = 0;
  CQORTimeUtils::GetUTCAsUnixTime(now);
  return now;
}

// A reporting interval of digits only, held at the largest interval the
// stored state can carry when the number is longer; nothing for any other
// text.
bool ParseInterval(const CStringW& text, std::int32_t& interval) {
  // On false the caller's interval is untouched, so an empty or malformed text such as "12h" keeps
  // the old one. "0" is valid and turns reporting off.
  if (text.IsEmpty()) return false;
  std::int64_t value = 0;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (*c < L'0' || *c > L'9') return false;
    // Clamping at each digit keeps the 64-bit product from overflowing however long the text is:
    // "3000000000" is held at 2147483647 on its tenth digit, and further digits leave it there.
    value = std::min<std::int64_t>(value * 10 + (*c - L'0'), INT32_MAX);
  }
  interval = static_cast<std::int32_t>(value);
  return true;
}

// Has the signature curl expects of a write callback; curl ends the transfer with an error when
// the returned count differs from size * count.
size_t AppendBody(char* data, size_t size, size_t count, void* body) {
  return WriteWebServiceResponse(data, size, count, static_cast<std::string*>(body));
}

}  // namespace

HRESULT CEventLogManager::Init() {
  // The lock comes first because ReadStateData takes it.
  m_lock.Initialize();
  m_curl.reset(curl_easy_init());
  ReadStateData();
  return ISingletonPattern<CEventLogManager>::Init();
}

HRESULT CEventLogManager::Shutdown() {
  // SaveStateData does not take the lock itself, unlike ReadStateData, so it is held here around
  // the call.
  CCriticalSectionLock hold(m_lock);
  SaveStateData();
  return S_OK;
}

// A value that cannot be read leaves its member as it was; on a first run that means status enable
// and an interval of 86400 seconds.
void CEventLogManager::ReadStateData() {
  CCriticalSectionLock hold(m_lock);
  ScopedDataHandle data(ePersistentDataType_EventData);
  if (!data) return;
  unsigned int number = 0;
  if (data->GetNumericValue(CStringW(c_EventCollectionStatus), number, false)) {
    m_collectionStatus = static_cast<std::int32_t>(number);
  }
  if (data->GetNumericValue(CStringW(c_EventReportingInterval), number, false)) {
    m_reportingInterval = static_cast<std::int32_t>(number);
  }
  data->GetTimeStamp(CStringW(c_LastReportTime), m_lastReportTime, false);
}

void CEventLogManager::SaveStateData() {
  ScopedDataHandle data(ePersistentDataType_EventData);
  if (!data) return;
  data->SetNumericValue(CStringW(c_EventCollectionStatus), static_cast<int>(m_collectionStatus));
  data->SetNumericValue(CStringW(c_EventReportingInterval),
                        static_cast<unsigned int>(m_reportingInterval));
  data->SetTimeStamp(CStringW(c_LastReportTime), m_lastReportTime);
}

HRESULT CEventLogManager::SaveEvent(CEvent& event) {
  // The status is tested first, so disable answers S_FALSE even when the interval is 0 or logging
  // is off. Hold passes this test: its events are stored, and only the upload is barred.
  if (m_collectionStatus == kDisable) return S_FALSE;
  if (m_reportingInterval == 0) return S_OK;
  if (!EventLoggingActive()) return S_OK;
  return VersionedDB::GetInstance()->Save(event);
}

HRESULT CEventLogManager::ClearEvents() {
  return VersionedDB::GetInstance()->ExecuteSQL(kDeleteEventsSQL) == 0 ? S_OK : E_FAIL;
}

void CEventLogManager::ReportEventLoggingSuspended() {
  // Clearing has to come before the save below, or the suspension event would be deleted with the
  // rest.
  ClearEvents();
  CLoggingSuspensionEvent suspension;
  suspension.SetTimestamp(static_cast<int>(NowInSeconds()));
  // Stored whatever the collection rules say: the service learns of the
  // switch-off at the first upload after logging is switched on again.
  VersionedDB::GetInstance()->Save(suspension);
  // The usual conditions still apply: with the switch already off this returns at once and the row
  // waits.
  SendEventsToServer();
}

bool CEventLogManager::IsServerCallNeeded() {
  if (m_reportingInterval == 0) return false;
  // The comparison is strict: with an interval of 86400, a report is due at 86401 seconds and not
  // at 86400.
  return CQORTimeUtils::GetDeltaInSecondsFromUTC(m_lastReportTime) > m_reportingInterval;
}

std::int32_t CEventLogManager::GetServerTime() {
  CStringW site;
  CConfig::GetInstance()->GetConfigItemBySite(kWebSiteUrlConfigItem, site, nullptr);
  const std::string url = std::string(CStringA(site).GetString()) + kServerTimePath;
  if (!m_curl) return 0;

  CURL* const curl = m_curl.get();
  std::string body;
  // The handle is reused between calls. The reset drops the options of the last one, among them
  // the pointer to its local body, so every option is set again below.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(kWebServiceTimeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    LogError(L"Failed to retrieve server time. Curl code: %d.", static_cast<int>(code));
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Curl reports CURLE_OK for an HTTP error page too, so the status has to be tested separately.
  if (status != 200) {
    LogError(L"Failed to retrieve server time.");
    return 0;
  }

  using nlohmann::json;
  try {
    const json reply = json::parse(body);
    // Throws for a reply that is valid JSON but not an object; the handler below turns that into a
    // logged 0.
    const json::object_t& members = reply.get_ref<const json::object_t&>();
    const auto now = members.find("now");
    if (now == members.end()) return 0;
    // Reading a fraction as an integer would quietly cut 12.7 to 12. Asking for an integer
    // reference makes any other type a logged failure instead.
    if (!now->second.is_number_integer()) {
      now->second.get_ref<const json::number_integer_t&>();  // throws the type error
    }
    return static_cast<std::int32_t>(now->second.get<std::int64_t>());
  } catch (const json::exception& error) {
    LogError(L"Failed to retrieve server time. Reason: %s.", CStringW(error.what()).GetString());
    return 0;
  }
}

// Appends to both outputs without clearing them. The rows are read as plain CEvent objects, and
// each one's type number then picks the class that knows which members to write.
void CEventLogManager::BuildEventList(CStringW& eventList, std::vector<std::string>& rowIds) {
  CEvent prototype;
  CEntity::EntityMap records = VersionedDB::GetInstance()->SelectAll(prototype);
  for (auto& [rowId, record] : records) {
    eventList += L"<value><struct>";
    const auto* stored = static_cast<const CEvent*>(record.get());
    // A row whose type has no class goes out as an empty struct. Its id is listed all the same, so
    // it is deleted after a successful upload and not sent again each time.
    if (std::unique_ptr<CEvent> event = CreateEventOfType(stored->GetType())) {
      event->SetValues(stored->GetValues());
      event->LocalGetData(eventList);
    }
    eventList += L"</struct></value>";
    rowIds.push_back(rowId);
    // Frees each record once written, so the rows and the growing XML are not all held in full
    // together.
    record.reset();
  }
}

// Deletes in batches: 1200 ids take statements of 500, 500 and 200. A failed batch makes the
// result E_FAIL but does not stop the later ones; an empty list runs nothing and gives S_OK.
HRESULT CEventLogManager::DeleteEvents(const std::vector<std::string>& rowIds) {
  HRESULT result = S_OK;
  for (std::size_t first = 0; first < rowIds.size(); first += kDeleteBatch) {
    const std::size_t last = std::min(rowIds.size(), first + kDeleteBatch);
    std::string sql = "DELETE FROM events WHERE ROWID IN (";
    std::vector<std::string> ids;
    for (std::size_t i = first; i < last; ++i) {
      // One placeholder for each id, so three ids give "?,?,?"; the ids themselves are bound and
      // never become part of the SQL text.
      sql += i == first ? "?" : ",?";
      ids.push_back(rowIds[i]);
    }
    sql += ")";
    if (VersionedDB::GetInstance()->ExecuteSQL(sql, SqlParameters(std::move(ids))) != 0) {
      result = E_FAIL;
    }
  }
  return result;
}

HRESULT CEventLogManager::PrepareRequest(const CStringW& eventList) {
  // The request object is a member used for every upload, so the parameters of the previous one
  // must go first.
  m_request.ClearParameters();
  const HRESULT result = CConfig::GetInstance()->InitWebserviceRequest(
      kConfigGameService, c_XMLRPC_METHOD_SENDEVENTLOG, m_request, nullptr);
  if (FAILED(result)) {
    LogError(L"CEventLogManager::SendEventsToServer() - InitWebserviceRequest failed %ld",
             static_cast<long>(result));
    return result;
  }
  const CPreferences* const preferences = CPreferences::GetInstance();
  // _wtoi gives 0 for an id that does not start with a number.
  std::vector<CWebArrayEntry> members{
      {c_XMLParamSiteID, _wtoi(preferences->GetCurrentSiteId())},
      {c_XMLParamLangID, _wtoi(preferences->GetCurrentLangId())},
      {c_XMLParamGUID, preferences->GetCLSID(), false},
      {c_XMLParamEmail, CAccount::GetInstance()->GetDownloadEmail(), false},
      {c_XMLParamEventList, eventList, true}};
  return m_request.AddUnnamedStructParameter(members);
}

HRESULT CEventLogManager::ReadReplyValue(const CXMLHelper& reply, const wchar_t* name,
                                         CStringW& value) {
  CStringW xpath;
  // The path finds the name element with this text, steps up to its member and takes the string
  // inside the value; a value of another type, such as int, is not matched.
  xpath.Format(c_XPathResponseRoot, name);
  return reply.GetSingleNodeValue(xpath, value);
}

void CEventLogManager::SendEventsToServer() {
  if (!IsNetworkConnected() || !EventLoggingActive() || m_reportingInterval == 0 ||
      !IsServerCallNeeded() || m_collectionStatus != kEnable) {
    return;
  }
  LogPerfEvent(kPerfEventEventLogBegin, {});

  const std::int32_t serverTime = GetServerTime();
  if (serverTime != 0) {
    // Server time minus local time: 1000 against 1060 gives -60. Subtracting as unsigned avoids
    // signed overflow. When the server gave no time, the previous offset stays.
    CEvent::timestamp_offset_ = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(serverTime) - static_cast<std::uint32_t>(NowInSeconds()));
  }

  CStringW eventList;
  std::vector<std::string> sentRows;
  // With no rows stored the call is still made, and its reply can still change the rules.
  BuildEventList(eventList, sentRows);
  if (FAILED(PrepareRequest(eventList))) return;

  CStringW response;
  const HRESULT executed = m_request.Execute(&response, kEventUploadTimeoutMs);
  LogPerfEvent(kPerfEventEventLogEnd, {});
  if (FAILED(executed)) {
    LogError(L"CEventLogManager::SendEventsToServer() - RunWebService failed %ld",
             static_cast<long>(executed));
    return;
  }
  if (CPreferences::GetInstance()->GetCurlDebugLevel() == 2) {
    CStringW body;
    m_request.GetRequestBody(body);
    // The body names the account's e-mail: the log shows it masked.
    LogQorErrorString(L"%s", m_request.Masked(body).GetString());
  }

  CXMLHelper reply;
  reply.SetXML(response);
  CStringW status;
  const HRESULT statusRead = ReadReplyValue(reply, c_XMLResponseStatus, status);
  // A missing status is treated like a refusal: nothing is deleted and the interval is not
  // restarted.
  if (FAILED(statusRead) || status != c_XMLResponseSuccess) {
    LogQorErrorString(L"CEventLogManager::SendEventsToServer() - failed status='%s' hr=%ld",
                      status.GetString(), static_cast<long>(statusRead));
    return;
  }
  // Only the rows that went out: rows saved while the call ran stay for the
  // next report.
  DeleteEvents(sentRows);
  // Set only after a success, and before the reply is applied, so the interval restarts even if
  // the reply's settings are unusable.
  CQORTimeUtils::GetUTCAsTimestamp(m_lastReportTime);
  ApplyReply(reply);
}

void CEventLogManager::ApplyReply(const CXMLHelper& reply) {
  CStringW frequency;
  const HRESULT frequencyRead = ReadReplyValue(reply, c_XMLResponseFrequency, frequency);
  // Without a frequency the collection word is not looked at either, and both settings stay.
  if (FAILED(frequencyRead)) {
    LogError(L"CEventLogManager::SendEventsToServer() - failed eventFrequency hr=%ld",
             static_cast<long>(frequencyRead));
    return;
  }
  CStringW collection;
  const HRESULT collectionRead = ReadReplyValue(reply, c_XMLResponseCollection, collection);
  const bool known = SUCCEEDED(collectionRead) &&
                     (collection == c_XMLResponseEnable || collection == c_XMLResponseDisable ||
                      collection == c_XMLResponseHold);
  if (!known) {
    LogError(
        L"CEventLogManager::SendEventsToServer() - invalid eventCollection parameter '%s', Using "
        L"current value. hr=%ld",
        collection.GetString(), static_cast<long>(collectionRead));
  }

  CCriticalSectionLock hold(m_lock);
  // Must precede the branches below, since the last one tests the new interval.
  ParseInterval(frequency, m_reportingInterval);
  if (collection == c_XMLResponseEnable) {
    m_collectionStatus = kEnable;
  } else if (collection == c_XMLResponseHold) {
    m_collectionStatus = kHold;
  } else if (collection == c_XMLResponseDisable) {
    m_collectionStatus = kDisable;
  } else if (m_reportingInterval == 0) {
    // Reached when the collection word is missing or unknown and the interval is 0: the status
    // then does change, to disable.
    m_collectionStatus = kDisable;
  }
}

}  // namespace qor
