// CAssetManifest: the store's list of page resource versions and bundles.
//
// The manifest is a JSON object: "qx_version" (the product's version text)
// and one object per brand, keyed by brand name. A brand maps locale names to
// a locale object ("version", a decimal text, and "downloads", bundle name to
// download object); a download object has "url", "md5", "size" and
// "unpacked_size". Every member is optional. "http_code" and "last_modified"
// are added by the manifest's reader and never read as brands.
//
// A document whose members have other types than these (a brand, locale or
// download that is not an object, a text that is not a string, a size that is
// not a whole number from 0 to 2^31-1) is not used: SetJsonObject refuses it
// and the manifest stays as it was.
//
// Plain values, used on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/cstring.h"

namespace qor {

class CAssetManifest {
 public:
  class CDownloadInfo {
   public:
    CStringW GetUrl() const { return m_url; }
    CStringW GetMd5() const { return m_md5; }
    std::int32_t GetSize() const { return m_size; }
    std::int32_t GetUnpackedSize() const { return m_unpackedSize; }

   private:
    friend class CAssetManifest;
    CStringW m_url;
    CStringW m_md5;
    std::int32_t m_size = 0;
    std::int32_t m_unpackedSize = 0;
  };

  class CLocaleInfo {
   public:
    using DownloadInfos = std::map<std::wstring, CDownloadInfo>;
    CStringW GetVersion() const { return m_version; }
    DownloadInfos GetDownloadInfos() const { return m_downloads; }

   private:
    friend class CAssetManifest;
    CStringW m_version;
    DownloadInfos m_downloads;
  };

  class CBrandInfo {
   public:
    using LocaleInfos = std::map<std::wstring, CLocaleInfo>;
    LocaleInfos GetLocaleInfos() const { return m_locales; }

   private:
    friend class CAssetManifest;
    LocaleInfos m_locales;
  };

  using BrandInfos = std::map<std::wstring, CBrandInfo>;

  // Fills the manifest from the document (a brand already present is
  // replaced) and marks it set; false, with nothing changed, for a document
  // that is not an object or not of the manifest's shape.
  bool SetJsonObject(const nlohmann::json& document);

  bool IsManifestSet() const { return m_set; }
  CStringW GetVersion() const { return m_version; }
  BrandInfos GetBrandInfos() const { return m_brands; }

 private:
  CStringW m_version;
  BrandInfos m_brands;
  bool m_set = false;
};

// The names the manifest's reader adds to the document.
inline constexpr char kAssetManifestHttpCodeKey[] = "http_code";
inline constexpr char kAssetManifestLastModifiedKey[] = "last_modified";

}  // namespace qor
