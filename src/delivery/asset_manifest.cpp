/*
 * Turns the store's JSON document into version text and nested maps of brands, locales and
 * downloads. SetJsonObject walks the document level by level and lets Text, Size and ReadDownload
 * check each member's type as they convert it. Everything is collected in locals first and moved
 * into the manifest only after the last check, so a refusal halfway leaves the earlier content
 * whole.
 */
#include "delivery/asset_manifest.h"

#include <limits>
#include <optional>

namespace qor {
namespace {

using nlohmann::json;

constexpr char kProductVersionKey[] = "qx_version";
constexpr char kVersionKey[] = "version";
constexpr char kDownloadsKey[] = "downloads";
constexpr char kUrlKey[] = "url";
constexpr char kMd5Key[] = "md5";
constexpr char kSizeKey[] = "size";
constexpr char kUnpackedSizeKey[] = "unpacked_size";

// The text passes through c_str, so it ends at the first embedded null character.
std::wstring Wide(const std::string& text) {
  return std::wstring(CStringW(CStringA(text.c_str())).GetString());
}

// The member's text: empty when missing, nullopt when not a string.
std::optional<CStringW> Text(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return CStringW();
  if (!found->is_string()) return std::nullopt;
  return CStringW(Wide(found->get<std::string>()).c_str());
}

// The member's size: 0 when missing, nullopt when not a whole number that
// fits a signed 32-bit value without being negative.
std::optional<std::int32_t> Size(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return 0;
  // The unsigned test comes first because is_number_integer is also true for unsigned values. Read
  // as signed, a number above 2^63-1 would turn negative. 2147483647 passes here and 2147483648 is
  // refused.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }
  // Negative numbers arrive here, so -1 is refused.
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  // A floating-point number ends here even when it is whole: 5.0 is refused, 5 is not.
  return std::nullopt;
}

// Reads a download object's members; false when it is not of that shape.
bool ReadDownload(const json& object, CStringW& url, CStringW& md5, std::int32_t& size,
                  std::int32_t& unpacked) {
  if (!object.is_object()) return false;
  const auto readUrl = Text(object, kUrlKey);
  const auto readMd5 = Text(object, kMd5Key);
  const auto readSize = Size(object, kSizeKey);
  const auto readUnpacked = Size(object, kUnpackedSizeKey);
  // These test whether a value was read, not what it is: a missing size gives 0 and passes. The
  // outputs are written only once all four have been read.
  if (!readUrl || !readMd5 || !readSize || !readUnpacked) return false;
  url = *readUrl;
  md5 = *readMd5;
  size = *readSize;
  unpacked = *readUnpacked;
  return true;
}

}  // namespace

bool CAssetManifest::SetJsonObject(const json& document) {
  if (!document.is_object()) return false;
  std::optional<CStringW> version = CStringW();
  BrandInfos brands;
  for (const auto& [key, value] : document.items()) {
    if (key == kProductVersionKey) {
      version = Text(document, kProductVersionKey);
      if (!version) return false;
      continue;
    }
    // Their values are not objects, so without this skip the next check would refuse the reader's
    // own document.
    if (key == kAssetManifestHttpCodeKey || key == kAssetManifestLastModifiedKey) continue;
    if (!value.is_object()) return false;
    CBrandInfo brand;
    for (const auto& [localeName, localeValue] : value.items()) {
      if (!localeValue.is_object()) return false;
      CLocaleInfo locale;
      const auto localeVersion = Text(localeValue, kVersionKey);
      if (!localeVersion) return false;
      locale.m_version = *localeVersion;
      const auto downloads = localeValue.find(kDownloadsKey);
      if (downloads != localeValue.end()) {
        if (!downloads->is_object()) return false;
        for (const auto& [bundleName, bundleValue] : downloads->items()) {
          CDownloadInfo info;
          if (!ReadDownload(bundleValue, info.m_url, info.m_md5, info.m_size,
                            info.m_unpackedSize)) {
            return false;
          }
          locale.m_downloads[Wide(bundleName)] = info;
        }
      }
      brand.m_locales[Wide(localeName)] = locale;
    }
    brands[Wide(key)] = brand;
  }
  // A document without the key keeps the version already held, which the empty default of the
  // local would otherwise erase.
  if (document.contains(kProductVersionKey)) m_version = *version;
  // A brand is replaced with all its locales, not merged; brands the document does not name stay.
  for (auto& [name, brand] : brands) m_brands[name] = std::move(brand);
  m_set = true;
  return true;
}

}  // namespace qor
