// The system log: where debug traces, errors and assertion failures go.
//
// On Linux this is syslog(3). The sink is replaceable so tests can read what
// was written; every writer in the program goes through WriteSystemLog, so one
// swap catches all of it. Safe to call from any thread.
#pragma once

#include <string_view>

namespace qor::platform {

enum class LogPriority { Debug, Error, Critical };

// Receives one formatted text. Must be safe to call from any thread.
using SystemLogSink = void (*)(LogPriority priority, std::string_view text);

void WriteSystemLog(LogPriority priority, std::string_view text);

// Replaces the sink and returns the previous one; nullptr restores syslog.
SystemLogSink SetSystemLogSink(SystemLogSink sink);

}  // namespace qor::platform

// Platform trace writers with printf formats. Both write to the system log;
// they differ only in intent: traces of the platform glue and its errors.
void _DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _ErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _DummyFunc();
