#include "core/log.h"

#include <cstdarg>
#include <string>

#include "platform/system_log.h"

namespace qor {
namespace {

using platform::LogPriority;

void WriteFormattedWide(LogPriority priority, const char* prefix, const wchar_t* format,
                        va_list args) {
  CStringA line;
  line.vFormat(format, args);
  platform::WriteSystemLog(priority, std::string(prefix) + line.GetString());
}

void WriteEvent(LogPriority priority, const char* kind, const char* name,
                const std::vector<CStringW>& params) {
  std::string line = std::string(kind) + "::" + (name ? name : "");
  for (const CStringW& param : params) line += std::string("::") + CStringA(param).GetString();
  platform::WriteSystemLog(priority, line);
}

}  // namespace

void LogQorErrorString(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteFormattedWide(LogPriority::Error, "", format, args);
  va_end(args);
}

void dprintfwFunc(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteFormattedWide(LogPriority::Debug, "DEBUG: ", format, args);
  va_end(args);
}

void dprintfaFunc(const char* format, ...) {
  va_list args;
  va_start(args, format);
  CStringA line;
  line.vFormat(format, args);
  va_end(args);
  platform::WriteSystemLog(LogPriority::Debug, std::string("DEBUG: ") + line.GetString());
}

void LogInfoEvent(const char* name, std::vector<CStringW>& params) {
  WriteEvent(LogPriority::Debug, "INFO", name, params);
}

void LogErrorEvent(const char* name, std::vector<CStringW>& params) {
  WriteEvent(LogPriority::Error, "ERROR", name, params);
}

}  // namespace qor
