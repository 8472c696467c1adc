// Page resource bundles: their file names from the store's addresses, and
// their synchronous download through the download manager from the demo
// store, checked against the offered MD5.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "delivery/asset_bundle.h"
#include "download_fixture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(AssetBundle, TakesItsFileNameFromTheAddress) {
  struct Row {
    const wchar_t* url;
    const wchar_t* name;
    bool usable;
  };
  // The name is whatever follows the last slash, or the whole text if there is none. An empty
  // name, "." and ".." are still returned as they are, but marked unusable: joined to a folder
  // they would mean the folder itself or its parent, not a file in it.
  const Row rows[] = {
      {L"http://store/assets/ui.zip", L"ui.zip", true},
      {L"ui.zip", L"ui.zip", true},
      {L"http://store/assets/", L"", false},
      {L"http://store/assets/.", L".", false},
      {L"http://store/assets/..", L"..", false},
  };
  for (const Row& row : rows) {
    const CAssetBundle bundle(CStringW(row.url), CStringW(L"md5"), 1, 2);
    EXPECT_EQ(std::wstring(bundle.GetFileName().GetString()), row.name);
    EXPECT_EQ(bundle.IsFileNameUsable(), row.usable);
  }
}

class AssetBundleDownloadTest : public test::DownloadTest {};

TEST_F(AssetBundleDownloadTest, DownloadsTheBundleAndChecksItsMd5) {
  const std::string bytes(40000, 'z');
  fs::create_directories(m_root / "assets");
  std::ofstream(m_root / "assets" / "ui.zip", std::ios::binary) << bytes;
  const CStringW url((m_store.address() + "/files/assets/ui.zip").c_str());
  const fs::path folder = test::TestHome() / "AssetDownloads";
  fs::remove_all(folder);
  fs::create_directories(folder);

  struct Row {
    std::string md5;
    bool ok;
  };
  // The second row offers 32 zeros, which have the form of an MD5 but do not match, so the same
  // transfer must end in failure. Both rows share the folder, and the second runs with the first
  // one's ui.zip already there.
  for (const Row& row : {Row{test::Md5Hex(bytes), true}, Row{std::string(32, '0'), false}}) {
    SCOPED_TRACE(row.md5);
    CAssetBundleDownload download;
    download.AddBundle(
        CAssetBundle(url, CStringW(row.md5.c_str()), static_cast<std::uint32_t>(bytes.size()), 1));
    const HRESULT result = download.Download(CStringW(folder.c_str()), false);
    EXPECT_EQ(SUCCEEDED(result), row.ok);
    // The stored result must agree with the returned one, on failure too.
    EXPECT_EQ(SUCCEEDED(download.DownloadResult()), row.ok);
    if (row.ok) {
      std::ifstream in(folder / "ui.zip", std::ios::binary);
      // The content is compared after a success; what a mismatch leaves on disk is not tested.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    }
  }
}

}  // namespace
}  // namespace qor
