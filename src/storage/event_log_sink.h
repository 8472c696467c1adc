// What the preferences ask of the event log.
//
// The event log sits above local storage, so the preferences cannot call it
// directly. When the user switches event logging on or off, the preferences
// tell whatever sink is installed here: the application core installs an
// adapter over the event log manager once that manager is initialised (it
// saves a logging-resumption event, or reports the suspension), and tests
// install a fake. With no sink installed the switch is only stored.
//
// The sink is borrowed: whoever installs it keeps it alive until it installs
// another (or null). Installing and reading the pointer is safe on any
// thread; the sink itself is called on the main thread, where the switch is
// changed.
#pragma once

#include <cstdint>

namespace qor {

class IEventLogSink {
 public:
  virtual ~IEventLogSink() = default;

  // The user switched event logging on: record a logging-resumption event
  // stamped with this Unix time in seconds.
  virtual void SaveLoggingResumption(std::int64_t timestamp) = 0;
  // The user switched event logging off.
  virtual void ReportEventLoggingSuspended() = 0;

 protected:
  IEventLogSink() = default;
  IEventLogSink(const IEventLogSink&) = default;
  IEventLogSink& operator=(const IEventLogSink&) = default;
};

// Installs the sink (null removes it) and returns the one installed before.
IEventLogSink* SetEventLogSink(IEventLogSink* sink);
// The installed sink, or null.
IEventLogSink* GetEventLogSink();

}  // namespace qor
