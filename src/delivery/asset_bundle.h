// A page resource bundle the store offers, and the download of such bundles
// into a folder.
//
// CAssetBundle keeps a bundle's address, MD5 and sizes; its file name is the
// address's text after the last '/' (the whole address when it has none).
// The name comes from the store, so IsFileNameUsable tells whether it may
// name a file in the download folder: not empty, not "." or "..".
//
// CAssetBundleDownload fetches its bundles one after the other through the
// download manager, each checked against its MD5 and followed by its
// signature ("<url>.sig" into "<file>.sig"), and keeps the last failure of a
// bundle as its result; a bundle that failed in a synchronous run is deleted.
// A signature that cannot be fetched is not a failure of the download: the
// bundle is then refused where it would be applied. The client runs it synchronously on the main
// thread at shutdown; completions of an asynchronous run arrive on the main thread too, and the
// result is kept under a lock all the same.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "net/download.h"

namespace qor {

class CAssetBundle {
 public:
  CAssetBundle(const CStringW& url, const CStringW& md5, std::uint32_t size,
               std::uint32_t unpackedSize);

  void SetUrl(const CStringW& url);
  const CStringW& GetUrl() const { return m_url; }
  const CStringW& GetFileName() const { return m_fileName; }
  const CStringW& GetMd5() const { return m_md5; }
  std::uint32_t GetSize() const { return m_size; }
  std::uint32_t GetUnpackedSize() const { return m_unpackedSize; }
  bool IsFileNameUsable() const;

 private:
  CStringW m_url;
  CStringW m_fileName;
  CStringW m_md5;
  std::uint32_t m_size = 0;
  std::uint32_t m_unpackedSize = 0;
};

class CAssetBundleDownload final : public IDownloadCallback {
 public:
  CAssetBundleDownload() = default;
  ~CAssetBundleDownload() = default;
  CAssetBundleDownload(const CAssetBundleDownload&) = delete;
  CAssetBundleDownload& operator=(const CAssetBundleDownload&) = delete;

  void AddBundle(const CAssetBundle& bundle) { m_bundles.push_back(bundle); }
  const std::vector<CAssetBundle>& GetBundles() const { return m_bundles; }
  // Downloads every bundle into `folder` under its file name: 0, or the
  // first failure's code (which ends the run).
  HRESULT Download(const CStringW& folder, bool async);
  HRESULT DownloadResult() const;

  HRESULT OnDownloadProgress(int taskId, unsigned long long received,
                             unsigned long long total) override;
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* localPath) override;
  HRESULT OnTaskStart() override;

 private:
  void KeepResult(HRESULT result);

  std::vector<CAssetBundle> m_bundles;
  mutable std::mutex m_resultLock;
  HRESULT m_result = S_OK;
};

}  // namespace qor
