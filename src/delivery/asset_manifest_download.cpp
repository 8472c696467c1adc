/*
 * Fetches a JSON document with one blocking libcurl transfer and adds the HTTP status and
 * modification time to it. Download clears the state of the previous call, sets the handle's
 * options and performs the transfer, during which OnBody and OnHeader fill m_body and
 * m_lastModified through the object pointer given to libcurl. The status then decides whether the
 * body is parsed. Time limits are taken from shared defaults at construction and can be changed
 * for a single object later.
 */
#include "delivery/asset_manifest_download.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "core/cstring.h"
#include "core/log.h"
#include "delivery/asset_manifest.h"

namespace qor {
namespace {

constexpr char kAllowedProtocols[] = "http,https";
constexpr long kManifestMaxRedirects = 5;
// Kept in lower case because it is searched for in a lowered copy of the line.
constexpr char kHeaderName[] = "last-modified:";
constexpr char kDateFormat[] = "%a, %d %b %Y %H:%M:%S GMT";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Zero means no override, so the constructor keeps the class's own limit.
struct TimeLimits {
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds total{0};
};
// Main thread only, as every manifest GET.
TimeLimits& DefaultLimits() {
  static TimeLimits limits;
  return limits;
}

}  // namespace

std::optional<std::int64_t> LastModifiedFromHeaderLine(const std::string& line) {
  // Only the search uses the lowered copy. Lowering keeps the length, so the position also fits
  // the original line, from which the date is cut with its case intact.
  const std::size_t at = Lower(line).find(kHeaderName);
  if (at == std::string::npos) return std::nullopt;
  // sizeof counts the terminating null, hence the minus one: the name has 14 characters, and the
  // text after them loses its blanks and line end.
  const std::string text = Trimmed(line.substr(at + sizeof(kHeaderName) - 1));
  std::tm parts{};
  std::istringstream in(text);
  // The classic locale fixes the English day and month names, whatever the process locale is.
  in.imbue(std::locale::classic());
  in >> std::get_time(&parts, kDateFormat);
  if (in.fail()) {
    LogQorErrorString(
        L"Failed to convert Last-Modified. Exception: %s.",
        CStringW(CStringA(("date \"" + text + "\" does not read").c_str())).GetString());
    return -1;
  }
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<std::int64_t>(timegm(&parts));
}

CAssetManifestDownload::CAssetManifestDownload() : m_handle(curl_easy_init()) {
  const TimeLimits& limits = DefaultLimits();
  if (limits.connect.count() > 0) m_connectLimit = limits.connect;
  if (limits.total.count() > 0) m_totalLimit = limits.total;
}

void CAssetManifestDownload::SetDefaultTimeLimitsForTesting(std::chrono::milliseconds connect,
                                                            std::chrono::milliseconds total) {
  DefaultLimits() = {connect, total};
}

void CAssetManifestDownload::SetTimeLimits(std::chrono::milliseconds connect,
                                           std::chrono::milliseconds total) {
  m_connectLimit = connect;
  m_totalLimit = total;
}

// libcurl delivers the body in pieces, so each is appended. Returning anything but the full byte
// count would make it abort the transfer.
size_t CAssetManifestDownload::OnBody(char* data, size_t size, size_t count, void* self) {
  static_cast<CAssetManifestDownload*>(self)->m_body.append(data, size * count);
  return size * count;
}

// Runs for each header line. Other headers give nullopt and leave the value alone; a later
// Last-Modified replaces an earlier one.
size_t CAssetManifestDownload::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* download = static_cast<CAssetManifestDownload*>(self);
  if (const auto value = LastModifiedFromHeaderLine(std::string(data, size * count))) {
    download->m_lastModified = *value;
  }
  return size * count;
}

nlohmann::json CAssetManifestDownload::Download(const std::string& url, std::int64_t lastModified) {
  nlohmann::json result = nlohmann::json::object();
  CURL* handle = m_handle.get();
  if (handle == nullptr) {
    LogQorErrorString(L"Failed to download asset manifest. Curl code: %d.",
                      static_cast<int>(CURLE_FAILED_INIT));
    return result;
  }
  m_body.clear();
  m_lastModified = -1;
  // The reset drops the options of the previous call but keeps the handle's live connections, so
  // everything the transfer needs must be set again below.
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kManifestMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectLimit.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_totalLimit.count()));
  curl_easy_setopt(handle, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE));
  curl_easy_setopt(handle, CURLOPT_TIMEVALUE_LARGE, static_cast<curl_off_t>(lastModified));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CAssetManifestDownload::OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CAssetManifestDownload::OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  const CURLcode code = curl_easy_perform(handle);
  // An HTTP error status is not a transfer failure here: a 404 gives CURLE_OK and goes on to the
  // status check.
  if (code != CURLE_OK) {
    LogQorErrorString(L"Failed to download asset manifest. Curl code: %d.", static_cast<int>(code));
    return result;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // the next check.
    nlohmann::json document = nlohmann::json::parse(m_body, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
      LogQorErrorString(
          L"Failed to parse asset manifest. Reason: %s.",
          document.is_discarded() ? L"the body is not JSON" : L"the top level is not an object");
      return result;
    }
    // The document must be moved in before the two members are added, or they would be lost. Added
    // afterwards, they also replace members of the same name sent by the server.
    result = std::move(document);
    result[kAssetManifestLastModifiedKey] = m_lastModified;
  }
  // A 304 answers just {"http_code": 304}, which tells the caller that its copy is current.
  result[kAssetManifestHttpCodeKey] = status;
  return result;
}

}  // namespace qor
