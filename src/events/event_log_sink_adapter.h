// What the preferences tell the event log, delivered to the event log manager.
//
// Whoever initialises the manager installs one adapter with SetEventLogSink
// (storage/event_log_sink.h) and removes it before the manager goes. The
// adapter holds no state; it is called on the main thread.
#pragma once

#include <cstdint>

#include "storage/event_log_sink.h"

namespace qor {

class CEventLogSinkAdapter : public IEventLogSink {
 public:
  // Saves a logging-resumption event stamped with the time.
  void SaveLoggingResumption(std::int64_t timestamp) override;
  void ReportEventLoggingSuspended() override;
};

}  // namespace qor
