// The page resource step of the client's shutdown: the check of the store's
// asset manifest, the download of a newer bundle, and its application to the
// folder the page is loaded from at the next start.
//
// The bundle is page code with the native bridge behind it, so it is applied
// only when the signature fetched beside it ("<bundle>.sig") is an approved
// signer's, by the same check as the installers and the self-update.
#include <functional>
#include <string>

#include "app/client.h"
#include "app/client_test_hooks.h"
#include "catalogue/installer_signature.h"
#include "core/file.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "delivery/asset_manifest_download.h"
#include "delivery/staged_resources.h"

namespace qor {
namespace {

constexpr wchar_t kAssetManifestItem[] = L"Urls/AssetManifest";
constexpr wchar_t kCrossPlatformBundle[] = L"cross_platform";
constexpr wchar_t kSignatureSuffix[] = L".sig";
constexpr char kPerfEventManifestDownload[] = "ASSET_MANIFEST_DOWNLOAD";
constexpr char kPerfEventExtractBegin[] = "ASSET_BUNDLE_EXTRACT_BEGIN";
constexpr char kPerfEventExtractEnd[] = "ASSET_BUNDLE_EXTRACT_END";
constexpr int kCheckDone = 0;
constexpr int kCheckFailed = 1;
constexpr long kHttpOk = 200;

// The query sits in a function-local static and is handed out by reference, so the setter below
// and FreeSpaceBesideRoot work on the same object. It starts empty, and an empty query means the
// file system is asked.
std::function<bool(const std::string&, unsigned long long&)>& FreeSpaceQuery() {
  static std::function<bool(const std::string&, unsigned long long&)> query;
  return query;
}

CStringW& BackupFolderOverride() {
  static CStringW folder;
  return folder;
}

void ErrorEvent(const CStringW& text) {
  LogErrorEvent(kErrorEventGeneric, {text});
}

std::string ResourcesUtf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// The free bytes of the folder that holds the resource root: false when the
// root is unknown or the file system does not answer.
bool FreeSpaceBesideRoot(const CStringW& root, unsigned long long& bytes) {
  // The space is asked of the parent folder: for the root "/a/b/res" that is "/a/b". A root
  // without any slash, such as an empty one, gives -1 here and counts as unknown.
  const int slash = root.ReverseFind(L'/');
  if (slash < 0) return false;
  const std::string folder = ResourcesUtf8(root.Left(slash));
  if (FreeSpaceQuery()) return FreeSpaceQuery()(folder, bytes);
  return FreeDiskSpaceRemaining(folder, bytes);
}

}  // namespace

namespace testing {

void SetFreeDiskSpaceForTesting(
    std::function<bool(const std::string&, unsigned long long&)> query) {
  FreeSpaceQuery() = std::move(query);
}

void SetResourceBackupPathForTesting(const std::filesystem::path& folder) {
  BackupFolderOverride() = CStringW(folder.c_str());
}

}  // namespace testing

// Returns 0 when the check ran its course and 1 when it could not. A 0 does not say that a bundle
// was queued, since it also covers a skipped check, an unchanged manifest and a brand or locale
// that the manifest lacks.
int CClient::CheckAssetManifestAndStartDownloadIfNecessary() {
  CPreferences* preferences = CPreferences::FindInstance();
  // Without the preferences (a client that never started) there is nothing
  // to compare with.
  if (preferences == nullptr) return kCheckFailed;
  // The pending time stamp starts as the saved one, so an early return below leaves a value that
  // matches the preferences.
  m_pendingAssetLastModified = static_cast<std::uint64_t>(preferences->GetAssetLastModified());
  if (!m_assetCheckPending) return kCheckDone;
  if (preferences->GetSkipAssetCheck() || IsLimitedAccessAccount()) {
    // Clearing the flag also stops ApplyDownloadedAssetBundle, which does nothing unless a check
    // is pending.
    m_assetCheckPending = false;
    return kCheckDone;
  }

  CStringW url;
  if (CConfig* config = CConfig::FindInstance()) {
    config->GetConfigItemByLang(kAssetManifestItem, url, nullptr);
  }
  // A missing configuration and an item without a value both end here, because the URL then stays
  // empty.
  if (url.IsEmpty()) {
    ErrorEvent(L"Cannot find URL for AssetManifest");
    return kCheckFailed;
  }
  CAssetManifestDownload download;
  // The saved modification time goes along with the request. An empty reply is a failure, unlike a
  // reply that carries an HTTP status other than 200.
  const nlohmann::json reply =
      download.Download(ResourcesUtf8(url), preferences->GetAssetLastModified());
  if (reply.empty()) return kCheckFailed;
  // A reply without a status reads as 0, which is logged and then ends the check like any other
  // status that is not 200.
  const long status = reply.value(kAssetManifestHttpCodeKey, 0L);
  LogPerfEvent(kPerfEventManifestDownload, {CStringW(std::to_string(status).c_str())});
  if (status != kHttpOk) return kCheckDone;

  if (!m_assetManifest.SetJsonObject(reply)) {
    LogQorErrorString(L"The asset manifest is not of the expected shape; it is not used.");
    return kCheckDone;
  }
  // The maps are kept in named locals because the iterators and the references taken from them are
  // used further down and must not outlive them.
  const CAssetManifest::BrandInfos brands = m_assetManifest.GetBrandInfos();
  const auto brand = brands.find(preferences->GetAssetBrand().GetString());
  if (brand == brands.end()) return kCheckDone;
  CStringW localeName;
  preferences->GetCurrentLocale(localeName);
  const CAssetManifest::CBrandInfo::LocaleInfos locales = brand->second.GetLocaleInfos();
  const auto locale = locales.find(localeName.GetString());
  if (locale == locales.end()) return kCheckDone;

  float offered = 0;
  if (FAILED(CStringWToFloat(locale->second.GetVersion(), offered))) return kCheckFailed;
  float installed = 0;
  // An installed version that cannot be read counts as 0, so an offered 1.5 is newer and gets
  // downloaded. An offered version that cannot be read fails the check instead.
  if (FAILED(CStringWToFloat(preferences->GetAssetVersion(), installed))) installed = 0;
  // A reply without a time stamp gives -1. The value survives the unsigned member: the cast back
  // to a signed type when it is saved yields -1 again.
  const std::int64_t lastModified = reply.value(kAssetManifestLastModifiedKey, std::int64_t{-1});
  const CAssetManifest::CLocaleInfo::DownloadInfos bundles = locale->second.GetDownloadInfos();
  const auto bundleInfo = bundles.find(kCrossPlatformBundle);
  // An equal version is not newer, so 1.5 over 1.5 downloads nothing. Writing the test as a
  // negated "greater than" also sends a value that is not a number this way.
  if (!(offered > installed) || bundleInfo == bundles.end()) {
    m_pendingAssetLastModified = static_cast<std::uint64_t>(lastModified);
    return kCheckDone;
  }

  const CAssetManifest::CDownloadInfo& info = bundleInfo->second;
  const CAssetBundle bundle(info.GetUrl(), info.GetMd5(),
                            static_cast<std::uint32_t>(info.GetSize()),
                            static_cast<std::uint32_t>(info.GetUnpackedSize()));
  // The name comes from the store and names a file in the download folder.
  if (!bundle.IsFileNameUsable()) {
    LogQorErrorString(L"The asset bundle at %s has no usable file name.",
                      info.GetUrl().GetString());
    return kCheckFailed;
  }
  unsigned long long freeBytes = 0;
  if (!FreeSpaceBesideRoot(GetRootResourcePath(), freeBytes)) return kCheckFailed;
  // The sizes are widened to 64 bits before the sum, so neither the addition nor the doubling can
  // wrap. A bundle of 30,000,000 bytes that unpacks to 100,000,000 needs 260,000,000 free bytes.
  const std::uint64_t needed =
      2 * (std::uint64_t{bundle.GetSize()} + std::uint64_t{bundle.GetUnpackedSize()});
  if (freeBytes < needed) return kCheckFailed;

  m_assetCheckPending = true;
  // These values wait in members and reach the preferences after the bundle has been applied. If
  // the download or the apply step fails, the saved version stays old and the offered one still
  // counts as newer.
  m_pendingAssetLastModified = static_cast<std::uint64_t>(lastModified);
  m_pendingAssetVersion = locale->second.GetVersion();
  m_pendingAssetBrand = preferences->GetAssetBrand();
  m_assetBundleDownload.AddBundle(bundle);
  const CStringW& folder = GetAssetBundleDownloadPath();
  if (!CQORFile::QorFileExists(folder)) CQORFile::RecursiveCreateDirectory(folder.GetString());
  // The outcome is not looked at here; ApplyDownloadedAssetBundle asks DownloadResult for it
  // before touching the file.
  m_assetBundleDownload.Download(folder, false);
  return kCheckDone;
}

// Finishes what the manifest check began: it applies the first downloaded bundle, saves the
// pending values on success and removes the downloaded files. It returns without a word when the
// client is not initialized, no check is pending, no manifest is set or the download failed.
void CClient::ApplyDownloadedAssetBundle() {
  if (!m_initialized || !m_assetCheckPending || !m_assetManifest.IsManifestSet() ||
      FAILED(m_assetBundleDownload.DownloadResult())) {
    return;
  }
  const std::vector<CAssetBundle>& bundles = m_assetBundleDownload.GetBundles();
  if (bundles.empty()) {
    ErrorEvent(L"No asset bundle downloaded");
    return;
  }
  LogPerfEvent(kPerfEventExtractBegin, {});
  const CAssetBundle& bundle = bundles.front();
  CStringW zip;
  zip.Format(L"%s/%s", GetAssetBundleDownloadPath().GetString(), bundle.GetFileName().GetString());
  dprintfwFunc(L"Extracting and applying asset bundle at:  %s\n", zip.GetString());
  const HRESULT result = ExtractAssetBundleAndUpdateResources(zip, bundle.GetUnpackedSize());
  if (FAILED(result)) {
    CStringW text;
    text.Format(L"Failed to apply asset bundle.  HRESULT = 0x%08x", static_cast<unsigned>(result));
    ErrorEvent(text);
  } else {
    CPreferences* preferences = CPreferences::GetInstance();
    // Saved after a successful apply, so the preferences do not name a version that the resource
    // folder never received.
    preferences->SetAssetLastModified(static_cast<std::int64_t>(m_pendingAssetLastModified));
    preferences->SetAssetVersion(m_pendingAssetVersion);
    // An empty pending brand leaves the saved brand as it is.
    if (!m_pendingAssetBrand.IsEmpty()) preferences->SetAssetBrand(m_pendingAssetBrand);
    LogPerfEvent(kPerfEventExtractEnd, {});
  }
  // Success and failure both come through here, so a bundle that was refused is not tried again
  // from disk. The signature file goes with it: "x.zip" and "x.zip.sig".
  CQORFile::QorDeleteFile(zip);
  CQORFile::QorDeleteFile(CStringW(zip + kSignatureSuffix));
}

// Goes from the cheap checks to the changes: the file must exist, its signature must pass and the
// space must suffice before anything is unpacked. The first failing step decides the result.
HRESULT CClient::ExtractAssetBundleAndUpdateResources(const CStringW& zip,
                                                      std::uint64_t unpackedSize) {
  if (!CQORFile::QorFileExists(zip)) return E_INVALIDARG;
  // This has to come before the staging step, which opens the bundle. The check's own error code
  // is passed on, so the caller's error event shows it.
  const HRESULT signature = CheckInstallerSignature(zip.GetString());
  if (FAILED(signature)) {
    LogQorErrorString(L"The asset bundle %s is not signed by an approved signer.", zip.GetString());
    return signature;
  }
  unsigned long long freeBytes = 0;
  if (!FreeSpaceBesideRoot(GetRootResourcePath(), freeBytes)) {
    ErrorEvent(L"Error getting available free disk space.");
    return E_FAIL;
  }
  // Halving the free bytes avoids an overflow that doubling the unpacked size could cause. For
  // 100,000,000 unpacked bytes, 199,999,999 free bytes halve to 99,999,999 and are refused, while
  // 200,000,000 pass. The zip is not counted, as it is already on disk.
  if (freeBytes / 2 < unpackedSize) {
    ErrorEvent(L"Not enough free disk space to extract and apply new resource bundle.");
    return E_FAIL;
  }
  const CStringW& backup =
      BackupFolderOverride().IsEmpty() ? GetResourceBackupPath() : BackupFolderOverride();
  HRESULT result = CreateStagedResourcesWithBundle(zip, GetResourceStagingAreaPath(), backup);
  // The folder in use is handed over here for the first time, so a failed staging step means no
  // swap is tried.
  if (SUCCEEDED(result))
    result = SwapInStagedResources(GetResourceStagingAreaPath(), GetRootResourcePath());
  return result;
}

}  // namespace qor
