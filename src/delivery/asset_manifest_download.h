// CAssetManifestDownload: the conditional GET of the page resource manifest.
//
// Download asks for the manifest with If-Modified-Since and answers the
// document with two members of its own: "http_code" (the HTTP status) and,
// on status 200, "last_modified" (the reply's Last-Modified in seconds since
// 1970, -1 when it has none or it does not read). Any other completed
// status answers {"http_code": status}; a failed transfer or a 200 whose body
// is not a JSON object answers an empty object.
//
// The GET runs on the calling thread (the main thread, at shutdown and for
// the page), so it is bounded: a connect and a total time limit, which tests
// may shorten. Only http and https are used, redirects included, and
// certificates are checked.
//
// One libcurl handle lives as long as the object.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qor {

// The Last-Modified value of one header line (the name matched without case,
// as HTTP/2 sends it in lower case), in seconds since 1970 read as UTC in the
// C locale: nullopt for another header, -1 when the date does not read.
std::optional<std::int64_t> LastModifiedFromHeaderLine(const std::string& line);

class CAssetManifestDownload {
 public:
  static constexpr std::chrono::milliseconds kDefaultConnectLimit{15000};
  static constexpr std::chrono::milliseconds kDefaultTotalLimit{60000};

  CAssetManifestDownload();
  ~CAssetManifestDownload() = default;
  CAssetManifestDownload(const CAssetManifestDownload&) = delete;
  CAssetManifestDownload& operator=(const CAssetManifestDownload&) = delete;

  // The manifest at `url` (UTF-8) unless unchanged since `lastModified`.
  nlohmann::json Download(const std::string& url, std::int64_t lastModified);

  // Shorter limits for tests: of this object, or of every object made later
  // (zero restores the defaults).
  void SetTimeLimits(std::chrono::milliseconds connect, std::chrono::milliseconds total);
  static void SetDefaultTimeLimitsForTesting(std::chrono::milliseconds connect,
                                             std::chrono::milliseconds total);

 private:
  struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);

  std::unique_ptr<CURL, CurlCleanup> m_handle;
  std::chrono::milliseconds m_connectLimit = kDefaultConnectLimit;
  std::chrono::milliseconds m_totalLimit = kDefaultTotalLimit;
  std::string m_body;
  std::int64_t m_lastModified = -1;
};

}  // namespace qor
