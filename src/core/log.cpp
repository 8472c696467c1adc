#include "core/log.h"

#include <cstdarg>
#include <mutex>

#include "platform/system_log.h"

namespace qor {
namespace {

std::mutex g_httpErrorMutex;
CStringW g_HTTPErrorCode;

void WriteLine(platform::LogPriority priority, const CString& text) {
  const CStringA utf8(text);
  platform::WriteSystemLog(priority, utf8.GetString());
}

void LogEvent(const wchar_t* level, const char* name, std::vector<CStringW>& params) {
  CStringW line(level);
  line += L"::";
  line += name;
  for (const CStringW& param : params) {
    line += L"::";
    line += param;
  }
  WriteLine(platform::LogPriority::Error, line);
}

}  // namespace

void LogInfoEvent(const char* name, std::vector<CStringW>& params) {
  LogEvent(L"INFO", name, params);
}

void LogErrorEvent(const char* name, std::vector<CStringW>& params) {
  LogEvent(L"ERROR", name, params);
}

void SetHTTPErrorCode(const wchar_t* text) {
  std::lock_guard lock(g_httpErrorMutex);
  g_HTTPErrorCode = text;
}

const CStringW& GetHTTPErrorCode() {
  std::lock_guard lock(g_httpErrorMutex);
  return g_HTTPErrorCode;
}

void LogQorErrorString(const wchar_t* format, ...) {
  CStringW text;
  va_list args;
  va_start(args, format);
  text.vFormat(format, args);
  va_end(args);
  WriteLine(platform::LogPriority::Error, text);
}

void dprintfwFunc(const wchar_t* format, ...) {
  CStringW text;
  va_list args;
  va_start(args, format);
  text.vFormat(format, args);
  va_end(args);
  WriteLine(platform::LogPriority::Debug, CStringW(L"DEBUG: ") + text);
}

void dprintfaFunc(const char* format, ...) {
  CStringA text;
  va_list args;
  va_start(args, format);
  text.vFormat(format, args);
  va_end(args);
  WriteLine(platform::LogPriority::Debug, CStringA("DEBUG: ") + text);
}

}  // namespace qor
