#include "net/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/utf_convert.h"
#include "net/transfer_stop.h"

namespace qor {
namespace {

constexpr char kErrorEvent[] = "GAME_DOWNLOAD_ERROR";
constexpr char kAllowedProtocols[] = "http,https";

void LogDownloadError(const CStringW& message) {
  std::vector<CStringW> params{message};
  LogErrorEvent(kErrorEvent, params);
}

// Strictly decoded UTF-8; false (and `out` unchanged) when the bytes are not
// UTF-8.
bool DecodeUtf8(std::string_view bytes, CStringW& out) {
  std::u16string units;
  if (!utf::AppendUtf8(bytes, units)) return false;
  std::vector<wchar_t> wide(units.size() + 1);
  utf::ToWide(units, wide.data());
  out = wide.data();
  return true;
}

std::optional<std::uint64_t> FileSize(const CStringA& path) {
  struct stat info;
  if (stat(path.GetString(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The names of libcurl's trace record types, as the trace lines show them.
const wchar_t* InfoTypeName(curl_infotype type) {
  switch (type) {
    case CURLINFO_TEXT:
      return L"CURLINFO_TEXT";
    case CURLINFO_HEADER_IN:
      return L"CURLINFO_HEADER_IN";
    case CURLINFO_HEADER_OUT:
      return L"CURLINFO_HEADER_OUT";
    case CURLINFO_DATA_OUT:
      return L"CURLINFO_DATA_OUT";
    case CURLINFO_SSL_DATA_IN:
      return L"CURLINFO_SSL_DATA_IN";
    case CURLINFO_SSL_DATA_OUT:
      return L"CURLINFO_SSL_DATA_OUT";
    default:
      return nullptr;
  }
}

}  // namespace

// Records --------------------------------------------------------------------

CWriteData::~CWriteData() {
  if (file) dprintfaFunc("Closing output file in CWriteData dtor %s\n", path.GetString());
}

// Set-up ---------------------------------------------------------------------

CDownload::CDownload() = default;

CDownload::~CDownload() = default;

HRESULT CDownload::Init(const wchar_t* url, const wchar_t* path, unsigned resumeOffset) {
  if (url == nullptr || path == nullptr) return E_INVALIDARG;
  m_url = url;
  m_path = path;
  m_resumeOffset = resumeOffset;
  m_cancel = false;
  m_timedOut = false;
  m_debugLevel = 0;
  m_lastTotal = 0;
  std::memset(m_errorText, 0, sizeof m_errorText);
  return S_OK;
}

void CDownload::SetDebugOutputLevel(int level) {
  m_debugLevel = level;
}

void CDownload::Cancel() {
  m_cancel = true;
}

void CDownload::SetTimedout(bool timedOut) {
  m_timedOut = timedOut;
}

bool CDownload::GetCancelFlag() const {
  return m_cancel;
}

bool CDownload::GetTimedoutFlag() const {
  return m_timedOut;
}

void CDownload::SetLowSpeedLimitForTesting(long bytesPerSecond, long seconds) {
  m_lowSpeedLimit = bytesPerSecond;
  m_lowSpeedTime = seconds;
}

CURL* CDownload::GetCurlHandle(int taskId, IDownloadCallback* callback, int reportProgress) {
  if (m_handle) {
    curl_easy_reset(m_handle.get());
  } else {
    m_handle.reset(curl_easy_init());
  }
  if (!m_handle) return nullptr;

  m_urlText = CStringA(m_url).GetString();

  m_progressData = std::make_unique<CProgressData>();
  m_progressData->taskId = taskId;
  m_progressData->callback = callback;
  m_progressData->download = this;
  m_progressData->reportProgress = reportProgress;
  m_progressData->resumeOffset = m_resumeOffset;
  m_progressData->lastReceived = m_resumeOffset;

  m_writeData = std::make_unique<CWriteData>();
  m_writeData->path = m_path;
  m_writeData->writeOffset = m_resumeOffset;

  m_serverIgnoredRange = false;
  SetOptions(m_handle.get());
  return m_handle.get();
}

void CDownload::SetOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_errorText);
  curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CDownload::OnWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, m_writeData.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CDownload::OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_URL, m_urlText.c_str());
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CDownload::OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, m_progressData.get());
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // One handle serves every piece of a game: its resolved names never expire.
  curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, -1L);
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(m_resumeOffset));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedLimit);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, m_lowSpeedTime);
  if (m_debugLevel > 0) {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &CDownload::OnDebug);
  }
}

HRESULT CDownload::CleanUpCurlHandle() {
  m_progressData.reset();
  m_writeData.reset();
  m_urlText.clear();
  m_handle.reset();
  return S_OK;
}

// The transfer -----------------------------------------------------------------

HRESULT CDownload::Execute(int taskId, IDownloadCallback* callback, int reportProgress,
                           unsigned size, bool keepHandle) {
  return ExecuteCurl(taskId, callback, reportProgress, size, keepHandle);
}

// The cancel and timed-out flags are cleared by Init, not here: a Cancel that
// arrives after Init but before the transfer starts must still stop it.
HRESULT CDownload::ExecuteCurl(int taskId, IDownloadCallback* callback, int reportProgress,
                               unsigned, bool keepHandle) {
  if (m_url.IsEmpty() || m_path.IsEmpty()) return E_FAIL;
  if (const HRESULT prepared = PrepareFile(taskId, callback); FAILED(prepared)) return prepared;
  SetHTTPErrorCode(L"");

  HRESULT result = E_FAIL;
  if (GetCurlHandle(taskId, callback, reportProgress) != nullptr) {
    result = CheckHttpStatus(ResultOfCurlCode(Transfer()));
  }
  if (!keepHandle) CleanUpCurlHandle();

  RemoveFailedFile(taskId, callback, result);
  if (callback != nullptr) callback->OnDownloadComplete(taskId, result, m_path.GetString());
  return result;
}

// A resumed download continues the file from its size on disk; without a file
// it starts from byte 0 with a new, empty file.
HRESULT CDownload::PrepareFile(int taskId, IDownloadCallback* callback) {
  const CStringA path(m_path);
  if (m_resumeOffset != 0) {
    const std::optional<std::uint64_t> size = FileSize(path);
    m_resumeOffset = size ? static_cast<std::uint32_t>(*size) : 0;
  }
  if (m_resumeOffset != 0) return S_OK;
  const std::unique_ptr<FILE, CWriteData::FileCloser> created(std::fopen(path.GetString(), "w"));
  if (created) return S_OK;
  if (callback != nullptr) {
    callback->OnDownloadComplete(taskId, E_DOWNLOAD_CREATE_FAILED, m_path.GetString());
  }
  return E_DOWNLOAD_CREATE_FAILED;
}

CURLcode CDownload::Transfer() {
  CURLcode code = CURLE_WRITE_ERROR;
  m_writeData->file.reset(std::fopen(m_writeData->path.GetString(), "r+"));
  if (m_writeData->file) {
    code = m_performer.Perform(m_handle.get());
    if (m_serverIgnoredRange) code = RestartFromZero() ? m_performer.Perform(m_handle.get()) : code;
  }
  m_progressData->watchdog.reset();
  m_writeData->file.reset();

  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_RECV_ERROR:
      m_resumeOffset = m_progressData->lastReceived;
      m_lastTotal = m_progressData->lastTotal;
      break;
    default:
      break;
  }
  return code;
}

// The server answered a range request with the whole file. Appending that at
// the resume offset would duplicate the file's start, so the file is emptied
// and fetched again from byte 0.
bool CDownload::RestartFromZero() {
  dprintfwFunc(L"CDownload: the server ignored the byte range; restarting %s from byte 0\n",
               m_path.GetString());
  m_serverIgnoredRange = false;
  m_resumeOffset = 0;
  m_progressData->resumeOffset = 0;
  m_progressData->lastReceived = 0;
  m_progressData->lastTotal = 0;
  m_writeData->writeOffset = 0;
  FILE* file = m_writeData->file.get();
  if (std::fflush(file) != 0 || ftruncate(fileno(file), 0) != 0) return false;
  curl_easy_setopt(m_handle.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  return true;
}

// libcurl's code as a result code, logging the failure. A cut connection
// after every expected byte counts as success; when the expected size was
// never known it cannot have been reached, so that stays a failure.
HRESULT CDownload::ResultOfCurlCode(CURLcode code) {
  CStringW message;
  HRESULT result = E_FAIL;
  switch (code) {
    case CURLE_OK:
      return S_OK;
    case CURLE_PARTIAL_FILE:
      if (m_progressData->lastTotal != 0 &&
          m_progressData->lastReceived == m_progressData->lastTotal) {
        return S_OK;
      }
      [[fallthrough]];
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
      message.Format(L"CDownload::Execute() curl_easy_perform timed out - errorCode = %d",
                     static_cast<int>(code));
      result = E_DOWNLOAD_INTERRUPTED;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      if (m_timedOut) {
        message = L"CDownload::Execute() curl_easy_perform timedout";
        result = E_DOWNLOAD_INTERRUPTED;
      } else {
        message = L"CDownload::Execute() curl_easy_perform aborted by user ";
        result = E_ABORT;
      }
      break;
    default: {
      CStringW errorText;
      if (!DecodeUtf8(m_errorText, errorText)) errorText.Empty();
      if (errorText.IsEmpty()) {
        message.Format(L"CDownload::Execute() curl_easy_perform failed error code %d",
                       static_cast<int>(code));
      } else {
        message.Format(L"CDownload::Execute() curl_easy_perform failed error code %d %s",
                       static_cast<int>(code), errorText.GetString());
      }
      result = code == CURLE_WRITE_ERROR ? E_DOWNLOAD_WRITE_FAILED : E_FAIL;
      break;
    }
  }
  LogDownloadError(message);
  return result;
}

// Any HTTP status but 200, 206 and 416 (a range past the end: the file is
// complete) fails the download, whatever libcurl reported.
HRESULT CDownload::CheckHttpStatus(HRESULT result) {
  long status = 0;
  if (curl_easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return result;
  }
  if (status == 0 || status == 200 || status == 206 || status == 416) return result;
  CStringW text;
  text.Format(L"%ld", status);
  SetHTTPErrorCode(text.GetString());
  CStringW message;
  message.Format(L"ExecuteCurl HTTP error received %s", text.GetString());
  LogDownloadError(message);
  return E_FAIL;
}

// E_FAIL means the bytes on disk are not worth keeping: the file goes and the
// callback hears that nothing of it is left. Other failures keep a partial
// file for a later resume, unless it is empty.
void CDownload::RemoveFailedFile(int taskId, IDownloadCallback* callback, HRESULT result) {
  if (SUCCEEDED(result)) return;
  const CStringA path(m_path);
  if (result == E_FAIL) {
    unlink(path.GetString());
    if (callback != nullptr) callback->OnDownloadProgress(taskId, 0, m_resumeOffset);
    return;
  }
  const std::optional<std::uint64_t> size = FileSize(path);
  if (size && *size == 0) unlink(path.GetString());
}

// libcurl callbacks ------------------------------------------------------------

// Offsets are 32-bit: a chunk that would end past 4 GiB is refused (a write
// error) instead of wrapping round onto the start of the file.
size_t CDownload::OnWrite(char* data, size_t size, size_t count, void* writeRecord) {
  auto* record = static_cast<CWriteData*>(writeRecord);
  if (data == nullptr || record == nullptr || !record->file) return 0;
  const size_t bytes = size * count;
  if (bytes > UINT32_MAX - record->writeOffset) return 0;
  FILE* file = record->file.get();
  if (fseeko(file, static_cast<off_t>(record->writeOffset), SEEK_SET) != 0) return 0;
  const size_t written = std::fwrite(data, size, count, file);
  record->writeOffset += static_cast<std::uint32_t>(written * size);
  return written;
}

int CDownload::OnProgress(void* progressRecord, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                          curl_off_t) {
  auto* record = static_cast<CProgressData*>(progressRecord);
  if (record == nullptr) return 0;
  const auto received = static_cast<std::uint32_t>(dlnow);
  if (received != record->lastReceived && record->watchdog) record->watchdog->Reset();
  record->lastReceived = received;
  record->lastTotal = static_cast<std::uint32_t>(dltotal);

  const unsigned long long done = static_cast<unsigned long long>(dlnow) + record->resumeOffset;
  const unsigned long long expected =
      static_cast<unsigned long long>(dltotal) + record->resumeOffset;
  bool stop = false;
  if (dltotal != 0 && record->reportProgress != 0 && record->callback != nullptr) {
    stop = record->callback->OnDownloadProgress(record->taskId, done, expected) == E_ABORT;
  }
  const CDownload* download = record->download;
  if (download != nullptr && (download->m_cancel || download->m_timedOut || TransfersStopped())) {
    if (record->callback != nullptr) {
      record->callback->OnDownloadProgress(record->taskId, done, expected);
    }
    return 1;
  }
  return stop ? 1 : 0;
}

// Stops a resumed transfer at the end of the headers when the answer is the
// whole file (status 200) rather than the requested range; Transfer then
// starts the file again. Redirects and interim answers pass through.
size_t CDownload::OnHeader(char* data, size_t size, size_t count, void* download) {
  const size_t bytes = size * count;
  auto* self = static_cast<CDownload*>(download);
  const std::string_view line(data, bytes);
  if ((line != "\r\n" && line != "\n") || self->m_resumeOffset == 0) return bytes;
  long status = 0;
  curl_easy_getinfo(self->m_handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return bytes;
  self->m_serverIgnoredRange = true;
  return 0;
}

// libcurl's trace, one error event per record. Line-break records and incoming
// body data are skipped. libcurl's buffer is not terminated: exactly `size`
// bytes are read.
int CDownload::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (size > 0 && data[0] == '\r') return 0;
  if (size > 1 && data[1] == '\n') return 0;
  if (type == CURLINFO_DATA_IN) return 0;
  CStringW text;
  if (size > 0 && !DecodeUtf8(std::string_view(data, size), text)) return 0;

  CStringW line;
  if (const wchar_t* name = InfoTypeName(type)) {
    line.Format(L"CDownload::OnDebug curl_infotype = %s data = %s", name, text.GetString());
  } else {
    line.Format(L"CDownload::OnDebug curl_infotype = %s  type = %d data = %s", L"default",
                static_cast<int>(type), text.GetString());
  }
  LogDownloadError(line);
  return 0;
}

}  // namespace qor
