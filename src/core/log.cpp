#include "core/log.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "core/time.h"
#include "core/win32_compat.h"
#include "platform/make_directories.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

constexpr std::int64_t kLogFileMaxAgeSeconds = 604800;  // 7 days
constexpr wchar_t kLogFileName[] = L"qorlog.txt";
constexpr wchar_t kRequestTraceFileName[] = L"RequestResponse.txt";
constexpr mode_t kLogFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;

struct LogState {
  std::mutex mutex;
  CStringW logFileURL;     // empty until the next line sets the file up
  CStringW httpErrorCode;  // the last HTTP error
};

LogState& State() {
  static LogState state;
  return state;
}

// Set while this thread holds the log lock. The set-up logs the folders it
// cannot create, and that line comes back here: it must neither take the lock
// again (deadlock) nor start the set-up over (endless recursion).
thread_local bool t_insideLogLock = false;

class LogLock {
 public:
  LogLock() : m_lock(State().mutex) { t_insideLogLock = true; }
  ~LogLock() { t_insideLogLock = false; }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  std::lock_guard<std::mutex> m_lock;
};

std::filesystem::path LogFolderPath(const CString& path) {
  return std::filesystem::path(static_cast<const char*>(path));
}

CStringW LogFolder(const CStringW& cacheFolder) {
  CStringW folder;
  folder.Format(L"%s/log", cacheFolder.GetString());
  return folder;
}

CStringW JoinPath(const CStringW& folder, const wchar_t* name) {
  CStringW path;
  path.Format(L"%s/%s", folder.GetString(), name);
  return path;
}

CStringW LogTimeText(const CQORTime& time) {
  CStringW text;
  text.Format(L"%02d/%02d/%04d_%02d:%02d:%02d-%03d", time.GetMonth(), time.GetDay(), time.GetYear(),
              time.GetHour(), time.GetMinutes(), time.GetSeconds(), time.GetMilliseconds());
  return text;
}

// "$TIME$" becomes the current UTC time and "$LOCALTIME$" the local time, both
// of the same moment.
void ReplaceTimePlaceholders(CStringW& text) {
  const CQORTime utc;
  CQORTime local(utc);
  local.SetToLocalTime();
  text.Replace(L"$TIME$", LogTimeText(utc));
  text.Replace(L"$LOCALTIME$", LogTimeText(local));
}

// The formatted text in a buffer of exactly its length plus room for a line
// feed and the terminator; the line feed is added when the text holds none.
std::unique_ptr<wchar_t[]> FormatLine(const wchar_t* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = _vscwprintf(format, measure);
  va_end(measure);
  if (length < 0) return nullptr;
  const std::size_t size = static_cast<std::size_t>(length) + 2;
  std::unique_ptr<wchar_t[]> buffer;
  try {
    buffer = std::make_unique_for_overwrite<wchar_t[]>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (vswprintf_s(buffer.get(), size, format, args) < 0) return nullptr;
  if (std::wcschr(buffer.get(), L'\n') == nullptr) wcscat_s(buffer.get(), size, L"\n");
  return buffer;
}

// Appends the bytes to the file, created 0600 and never through a link. False
// when the file cannot be opened.
bool AppendToFile(const CStringW& path, std::string_view bytes) {
  UniqueFd file(open(static_cast<const char*>(path),
                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogFileMode));
  if (!file) return false;
  WriteAll(file.Get(), bytes.data(), bytes.size());
  return true;
}

// The first line of a run (or the first after a failed open) finds the log
// file: the old log folder goes, the log folder is made, and a file created a
// week or more ago is deleted. Runs under the log lock.
void SetUpLogFile(CStringW& logFileURL) {
  CStringW cache;
  GetPath_QXCacheDirectory(cache);
  // Without the product cache folder there is nowhere to write; the next line
  // tries again.
  if (cache.IsEmpty()) return;

  CStringW oldFolder;
  oldFolder.Format(c_GameDBRoot, cache.GetString());
  oldFolder = LogFolder(oldFolder);
  CQORFile::QorDeleteFile(JoinPath(oldFolder, kLogFileName));
  CQORFile::QorRemoveDirectory(oldFolder);

  const CStringW folder = LogFolder(cache);
  detail::MakeDirectories(LogFolderPath(folder), kLogFolderMode);  // a failure shows at the open
  logFileURL = JoinPath(folder, kLogFileName);

  if (CQORFile::QorFileExists(logFileURL)) {
    CQORTime created;
    if (created.SetToFileTimeStamp(logFileURL, eFileTimeCreation) &&
        CQORTimeUtils::GetDeltaInSecondsFromUTC(created) >= kLogFileMaxAgeSeconds) {
      CQORFile::QorDeleteFile(logFileURL);
    }
  }
}

void LogEvent(const char* name, const std::vector<CStringW>& parameters, LogType type) {
  static constexpr const wchar_t* kLevels[] = {L"INFO", L"ERROR", L"PERF"};
  CStringW time;
  CQORTimeUtils::GetLocalAsString(time);
  const CStringW eventName(name != nullptr ? name : "");
  CStringW line;
  line.Format(L"%s::%s::%s", kLevels[type], time.GetString(), eventName.GetString());
  for (const CStringW& parameter : parameters) {
    line += L"::";
    line += parameter;
  }
  // Passed as an argument, so a "%" in a name or parameter stays as it is.
  LogQorErrorString(L"%s", line.GetString());
}

void WriteDebugLine(const CString& text) {
  std::string entry = "DEBUG: ";
  entry += static_cast<const char*>(text);
  platform::WriteSystemLog(platform::LogPriority::Debug, entry);
}

}  // namespace

void LogQorErrorString(const wchar_t* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::unique_ptr<wchar_t[]> text = FormatLine(format, args);
  va_end(args);
  if (!text) return;

  OutputDebugStringW(text.get());  // placeholders as they stand
  if (t_insideLogLock) return;     // logged by the log's own set-up: system log only

  CStringW line(text.get());
  ReplaceTimePlaceholders(line);
  const std::string_view bytes = static_cast<const char*>(line);

  LogLock lock;
  CStringW& logFileURL = State().logFileURL;
  if (logFileURL.IsEmpty()) SetUpLogFile(logFileURL);
  if (logFileURL.IsEmpty()) return;
  if (!AppendToFile(logFileURL, bytes)) logFileURL.Empty();
}

void LogInfoEvent(const char* name, const std::vector<CStringW>& parameters) {
  LogEvent(name, parameters, LogType_Info);
}

void LogErrorEvent(const char* name, const std::vector<CStringW>& parameters) {
  LogEvent(name, parameters, LogType_Error);
}

void LogPerfEvent(const char* name, const std::vector<CStringW>& parameters) {
  LogEvent(name, parameters, LogType_Perf);
}

void LogQorErrorStringDebug(const wchar_t* text) {
  if (text == nullptr || t_insideLogLock) return;
  CStringW line(text);
  ReplaceTimePlaceholders(line);
  std::string bytes = static_cast<const char*>(line);
  bytes += '\n';

  CStringW cache;
  GetPath_QXCacheDirectory(cache);
  if (cache.IsEmpty()) return;
  const CStringW folder = LogFolder(cache);
  const CStringW path = JoinPath(folder, kRequestTraceFileName);

  LogLock lock;
  detail::MakeDirectories(LogFolderPath(folder), kLogFolderMode);
  AppendToFile(path, bytes);
}

void SetHTTPErrorCode(const wchar_t* text) {
  const CStringW value(text != nullptr ? text : L"");
  LogLock lock;
  State().httpErrorCode = value;
}

CStringW GetHTTPErrorCode() {
  LogLock lock;
  return State().httpErrorCode;
}

void dprintfwFunc(const wchar_t* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  CStringW text;
  text.vFormat(format, args);
  va_end(args);
  WriteDebugLine(text);
}

void dprintfaFunc(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  CStringA text;
  text.vFormat(format, args);
  va_end(args);
  WriteDebugLine(text);
}

// Declared with the folder layout; the path belongs to the log's state.
void GetPath_LogFile(CStringW& out) {
  LogLock lock;
  out = State().logFileURL;
}

namespace testing {

void ForgetLogFileForTesting() {
  LogLock lock;
  State().logFileURL.Empty();
}

}  // namespace testing
}  // namespace qor
