/*
 * Routes each text through one replaceable function pointer. The printf-style writers format into
 * a string first and then take the same path as WriteSystemLog, so a swapped sink sees finished
 * text from both. The default sink drops text while the log socket is absent.
 */
#include "platform/system_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace qor::platform {
namespace {

// Whether the system log's socket is there, looked at again each second:
// without it the C library tries to connect for every line and drops it.
bool SystemLogListens() {
  // Zero makes the first call look; a look at second 100 holds until second 101. Threads that race
  // here at worst repeat the stat.
  static std::atomic<long long> s_nextLook{0};
  static std::atomic<bool> s_listens{true};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (now.tv_sec >= s_nextLook.load(std::memory_order_relaxed)) {
    struct stat info {};
    s_listens.store(::stat(_PATH_LOG, &info) == 0, std::memory_order_relaxed);
    s_nextLook.store(now.tv_sec + 1, std::memory_order_relaxed);
  }
  return s_listens.load(std::memory_order_relaxed);
}

void SyslogSink(LogPriority priority, std::string_view text) {
  if (!SystemLogListens()) return;
  int level = LOG_DEBUG;
  switch (priority) {
    case LogPriority::Debug:
      level = LOG_DEBUG;
      break;
    case LogPriority::Error:
      level = LOG_ERR;
      break;
    case LogPriority::Critical:
      level = LOG_CRIT;
      break;
  }
  // The precision bounds the read, as a string_view need not end in a null, and passing the text
  // as an argument keeps its percent signs literal.
  syslog(LOG_USER | level, "%.*s", static_cast<int>(text.size()), text.data());
}

std::atomic<SystemLogSink> g_sink{&SyslogSink};

void WriteFormatted(LogPriority priority, const char* format, va_list args) {
  // Measuring consumes a va_list, so it works on a copy and leaves `args` for the real pass.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return;
  std::string text(static_cast<size_t>(length), '\0');
  // For "n=%d" with 42 the length is 4 and the limit 5: the fifth byte is the string's own
  // terminator.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  WriteSystemLog(priority, text);
}

}  // namespace

void WriteSystemLog(LogPriority priority, std::string_view text) {
  g_sink.load(std::memory_order_acquire)(priority, text);
}

SystemLogSink SetSystemLogSink(SystemLogSink sink) {
  // The stored pointer is never null, so the writer calls it unchecked and the returned one can be
  // passed back to restore it.
  return g_sink.exchange(sink ? sink : &SyslogSink, std::memory_order_acq_rel);
}

}  // namespace qor::platform

void _DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  qor::platform::WriteFormatted(qor::platform::LogPriority::Debug, format, args);
  va_end(args);
}

void _ErrorLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  qor::platform::WriteFormatted(qor::platform::LogPriority::Error, format, args);
  va_end(args);
}

void _DummyFunc() {}
