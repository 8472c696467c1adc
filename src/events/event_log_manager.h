// The keeper of the event log.
//
// CEventLogManager stores events (event.h) in the table "events" of the
// versioned database under the rules the store's event service sets, and
// sends the stored events in one XML-RPC call of the game service,
// "qxs.sendEvents". The service's reply sets how often the client may report
// (the reporting interval, seconds) and whether it collects events at all (the
// collection status: enable collects and sends, hold collects only, disable
// stores nothing). Both are kept in the event settings store across runs,
// together with the time of the last successful report.
//
// The application core owns the manager, initialises it after the preferences
// and both databases, has it send at shutdown and shuts it down before the
// versioned database closes. Other subsystems save their events through
// SaveEvent; the preferences reach it through the sink adapter
// (event_log_sink_adapter.h) when the user switches event logging on or off.
//
// Threads: used on the main thread. The upload blocks its thread for up to
// the server-time time-out plus the call's time-out. The lock guards the
// stored state while it is read at Init, written at Shutdown and changed by a
// reply. The database serialises its own operations, so rows may be saved
// from elsewhere while an upload runs: an upload deletes only the rows it
// sent.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config_items.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "core/threads.h"
#include "core/time.h"
#include "net/web_service_request.h"

namespace qor {

class CEvent;

inline constexpr char kDeleteEventsSQL[] = "delete from events";
inline constexpr wchar_t c_XMLRPC_METHOD_SENDEVENTLOG[] = L"qxs.sendEvents";
inline constexpr char kServerTimePath[] = "/server_time.php";
inline constexpr unsigned kEventUploadTimeoutMs = 5000;
inline constexpr wchar_t c_XMLParamSiteID[] = L"siteID";
inline constexpr wchar_t c_XMLParamLangID[] = L"languageID";
inline constexpr wchar_t c_XMLParamGUID[] = L"GUID";
inline constexpr wchar_t c_XMLParamEmail[] = L"email";
inline constexpr wchar_t c_XMLParamEventList[] = L"eventList";
inline constexpr wchar_t c_XPathResponseRoot[] =
    L"//methodResponse/params/param/value/struct/member/name[text() = \"%s\"]/parent::*/value/"
    L"string";
inline constexpr wchar_t c_XMLResponseStatus[] = L"event_log";
inline constexpr wchar_t c_XMLResponseSuccess[] = L"success";
inline constexpr wchar_t c_XMLResponseFrequency[] = L"event_frequency";
inline constexpr wchar_t c_XMLResponseCollection[] = L"event_collection";
inline constexpr wchar_t c_XMLResponseEnable[] = L"enable";
inline constexpr wchar_t c_XMLResponseDisable[] = L"disable";
inline constexpr wchar_t c_XMLResponseHold[] = L"hold";
inline constexpr char kPerfEventEventLogBegin[] = "EVENT_LOG_SENDING_BEGIN";
inline constexpr char kPerfEventEventLogEnd[] = "EVENT_LOG_SENDING_END";
inline constexpr char kErrorEventGeneric[] = "ERROR_MESSAGE";

// Keys of the stored state under the event settings' top-level key.
inline constexpr wchar_t c_EventCollectionStatus[] = L"EventCollectionStatus";
inline constexpr wchar_t c_EventReportingInterval[] = L"EventReportingInterval";
inline constexpr wchar_t c_LastReportTime[] = L"LastReportTime";

class CEventLogManager : public ISingletonPattern<CEventLogManager> {
 public:
  enum CollectionStatus : std::int32_t { kEnable = 0, kDisable = 1, kHold = 2 };
  static constexpr std::int32_t kDefaultReportingInterval = 86400;

  CEventLogManager() = default;
  ~CEventLogManager() override = default;

  // Makes the lock and the HTTP handle (without one there is no server time),
  // reads the stored state, then registers the singleton: its result.
  HRESULT Init();
  // Writes the stored state; 0.
  HRESULT Shutdown();

  // Stores the event unless the rules forbid it: 1 in status disable, 0 when
  // the interval is 0 or logging is switched off, else the database's result.
  HRESULT SaveEvent(CEvent& event);
  // Deletes every stored event; the database's result.
  HRESULT ClearEvents();
  // Logging was switched off: every stored event is deleted and one
  // suspension event stored, sent by the first upload after logging is on
  // again.
  void ReportEventLoggingSuspended();
  // Sends the stored events when the network is up, logging is on, the
  // interval has passed and the status is enable; applies the reply.
  void SendEventsToServer();
  // The server's time in seconds since 1970, or 0 when it did not tell.
  std::int32_t GetServerTime();
  // True when the interval is not 0 and more than that many seconds have
  // passed since the last report.
  bool IsServerCallNeeded();
  void ReadStateData();
  void SaveStateData();

 private:
  struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  // The stored events as one XML-RPC value per row, and the row ids read.
  void BuildEventList(CStringW& eventList, std::vector<std::string>& rowIds);
  // Deletes the rows of these ids; the database's result.
  HRESULT DeleteEvents(const std::vector<std::string>& rowIds);
  HRESULT PrepareRequest(const CStringW& eventList);
  // Reads one string member of the reply; the read's result.
  static HRESULT ReadReplyValue(const CXMLHelper& reply, const wchar_t* name, CStringW& value);
  void ApplyReply(const CXMLHelper& reply);

  CWebServiceRequest m_request;
  CCriticalSection m_lock;
  std::int32_t m_collectionStatus = kEnable;
  std::int32_t m_reportingInterval = kDefaultReportingInterval;
  CQORTimeStamp m_lastReportTime{};
  std::unique_ptr<CURL, CurlCleanup> m_curl;
};

}  // namespace qor
