#include "core/log.h"

#include <cstdarg>
#include <string>

#include "core/cstring.h"
#include "platform/system_log.h"

namespace qor {
namespace {

void Write(platform::LogPriority priority, const char* prefix, const CStringW& text) {
  std::string line(prefix);
  line += static_cast<const char*>(text);
  platform::WriteSystemLog(priority, line);
}

}  // namespace

void LogQorErrorString(const wchar_t* format, ...) {
  CStringW text;
  va_list args;
  va_start(args, format);
  text.vFormat(format, args);
  va_end(args);
  Write(platform::LogPriority::Error, "", text);
}

void dprintfwFunc(const wchar_t* format, ...) {
  CStringW text;
  va_list args;
  va_start(args, format);
  text.vFormat(format, args);
  va_end(args);
  Write(platform::LogPriority::Debug, "DEBUG: ", text);
}

void dprintfaFunc(const char* format, ...) {
  CStringW text;
  va_list args;
  va_start(args, format);
  text.vFormat(format, args);
  va_end(args);
  Write(platform::LogPriority::Debug, "DEBUG: ", text);
}

}  // namespace qor
