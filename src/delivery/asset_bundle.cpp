/*
 * Fetches a list of asset bundles into a folder, each with a detached signature file beside it. A
 * bundle derives its local file name from its URL, and Download() walks the list, requesting the
 * bundle first and then its signature. Failures of bundles, whether returned at once or delivered
 * later to OnDownloadComplete(), meet in one result guarded by a mutex, which DownloadResult()
 * reads. Signature failures are just logged.
 */
#include "delivery/asset_bundle.h"

#include "core/file.h"
#include "core/log.h"
#include "delivery/download_manager.h"

namespace qor {
namespace {

constexpr int kProgressInterval = 10;
constexpr wchar_t kSignatureSuffix[] = L".sig";

}  // namespace

CAssetBundle::CAssetBundle(const CStringW& url, const CStringW& md5, std::uint32_t size,
                           std::uint32_t unpackedSize)
    : m_md5(md5), m_size(size), m_unpackedSize(unpackedSize) {
  SetUrl(url);
}

// The name is what follows the last "/": "a/b/pack.zip" gives "pack.zip", a URL ending in "/"
// gives an empty name, and one without a slash is taken whole. A query string would stay part of
// the name.
void CAssetBundle::SetUrl(const CStringW& url) {
  m_url = url;
  const std::wstring text = url.GetString();
  const auto slash = text.rfind(L'/');
  m_fileName =
      CStringW(slash == std::wstring::npos ? text.c_str() : text.substr(slash + 1).c_str());
}

// A name cut by SetUrl() holds no "/", so the remaining special cases are the empty name and the
// two that denote a folder: joined to a target folder, ".." would mean its parent.
bool CAssetBundle::IsFileNameUsable() const {
  const std::wstring name = m_fileName.GetString();
  return !name.empty() && name != L"." && name != L"..";
}

// The first bundle that fails ends the walk, so later ones are not requested while earlier ones
// stay as they are. With async set, S_OK means that the bundles were queued, not that they
// arrived.
HRESULT CAssetBundleDownload::Download(const CStringW& folder, bool async) {
  for (const CAssetBundle& bundle : m_bundles) {
    CStringW target;
    target.Format(L"%s/%s", folder.GetString(), bundle.GetFileName().GetString());
    int taskId = 0;
    const HRESULT result = CDownloadManager::GetInstance()->DownloadFile(
        bundle.GetUrl().GetString(), target.GetString(), async, &taskId, this, kProgressInterval,
        bundle.GetSize(), DOWNLOAD_PRIORITY_PAGE_RESOURCES, 0, bundle.GetMd5().GetString());
    if (FAILED(result)) {
      LogQorErrorString(L"Failed to initiate download of asset bundle at %s.  HRESULT = 0x%08x",
                        bundle.GetUrl().GetString(), static_cast<unsigned>(result));
      // A bundle that did not arrive whole, or not as offered, is not kept.
      if (!async) CQORFile::QorDeleteFile(target);
      KeepResult(result);
      return result;
    }
    dprintfwFunc(L"CAssetBundleDownload::Download:  Initiated download id %d for file %s\n", taskId,
                 target.GetString());
    // The signature beside the bundle; without it the bundle is never
    // applied, so a failure here is not the download's.
    const CStringW signatureUrl = bundle.GetUrl() + kSignatureSuffix;
    const CStringW signatureTarget = target + kSignatureSuffix;
    // An old signature must go first, or a failed fetch would leave it standing beside the new
    // bundle.
    CQORFile::QorDeleteFile(signatureTarget);
    // No receiver is passed, so the signature's outcome never reaches OnDownloadComplete() and
    // cannot alter the kept result.
    const HRESULT signature = CDownloadManager::GetInstance()->DownloadFile(
        signatureUrl.GetString(), signatureTarget.GetString(), async, nullptr, nullptr, 0, 0,
        DOWNLOAD_PRIORITY_PAGE_RESOURCES, 0, nullptr);
    if (FAILED(signature)) {
      LogQorErrorString(
          L"Failed to download the signature of asset bundle at %s.  HRESULT = 0x%08x",
          bundle.GetUrl().GetString(), static_cast<unsigned>(signature));
      if (!async) CQORFile::QorDeleteFile(signatureTarget);
    }
  }
  return S_OK;
}

HRESULT CAssetBundleDownload::DownloadResult() const {
  std::lock_guard<std::mutex> hold(m_resultLock);
  return m_result;
}

void CAssetBundleDownload::KeepResult(HRESULT result) {
  std::lock_guard<std::mutex> hold(m_resultLock);
  m_result = result;
}

HRESULT CAssetBundleDownload::OnDownloadProgress(int taskId, unsigned long long received,
                                                 unsigned long long total) {
  dprintfwFunc(
      L"CAssetBundleDownload::OnDownloadProgress id=%d downloadedBytes=%llu totalBytes=%llu\n",
      taskId, received, total);
  return S_OK;
}

HRESULT CAssetBundleDownload::OnDownloadComplete(int taskId, int result, const wchar_t* localPath) {
  dprintfwFunc(L"CAssetBundleDownload::OnDownloadComplete id=%d result=0x%08x targetFile=%s\n",
               taskId, static_cast<unsigned>(result), localPath != nullptr ? localPath : L"");
  // Successes are not stored, as they would wipe out an earlier failure: if the second of three
  // bundles fails and the third succeeds, DownloadResult() still gives the second's code. Of
  // several failures the last one reported stays.
  if (FAILED(result)) KeepResult(result);
  return S_OK;
}

HRESULT CAssetBundleDownload::OnTaskStart() {
  dprintfwFunc(L"CAssetBundleDownload::OnTaskStart\n");
  return S_OK;
}

}  // namespace qor
