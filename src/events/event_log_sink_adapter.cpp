/*
 * Passes the user's logging switch on to the manager singleton; a resumption goes through
 * SaveEvent, whose rules may drop it, while a suspension is handled whole.
 */
#include "events/event_log_sink_adapter.h"

#include "events/event_classes.h"
#include "events/event_log_manager.h"

namespace qor {

void CEventLogSinkAdapter::SaveLoggingResumption(std::int64_t timestamp) {
  CLoggingResumptionEvent resumption;
  resumption.SetTimestamp(static_cast<int>(timestamp));
  CEventLogManager::GetInstance()->SaveEvent(resumption);
}

void CEventLogSinkAdapter::ReportEventLoggingSuspended() {
  CEventLogManager::GetInstance()->ReportEventLoggingSuspended();
}

}  // namespace qor
