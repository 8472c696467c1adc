// The page resource manifest: its conditional GET against the demo store on
// the loopback interface, the Last-Modified header, and the reading of the
// document into brands, locales and bundles.
#include "delivery/asset_manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "delivery/asset_manifest_download.h"
#include "support/demo_store.h"
#include "support/test_home.h"

namespace qor {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The store's Last-Modified for its manifests.
constexpr std::int64_t kManifestTime = 1767225600;

// Creates the folder before returning it, because the fixture's store is built from this path in a
// member initialiser, ahead of any test code.
fs::path StoreRoot() {
  const fs::path root = test::TestHome() / "asset-store";
  fs::create_directories(root);
  return root;
}

class AssetManifestDownloadTest : public ::testing::Test {
 protected:
  // The manifest's address with the store's switches ("status=404") as path
  // segments.
  std::string Url(const std::string& switches) const {
    // With "status=404" the result is the store's address followed by
    // "/status=404/asset_manifest.xml". Without switches no extra slash is added.
    return m_store.address() + (switches.empty() ? "" : "/" + switches) + "/asset_manifest.xml";
  }

  test::DemoStore m_store{StoreRoot()};
};

TEST_F(AssetManifestDownloadTest, AnswersByTheStoresReply) {
  ASSERT_TRUE(m_store.running());
  struct Row {
    const char* switches;
    std::int64_t since;
    int status;             // 0: an empty answer
    std::int64_t modified;  // "last_modified" of a 200
  };
  // A since equal to the manifest's own time turns the 200 into a 304, whatever the case of the
  // header's name. A 200 without Last-Modified reports -1, which stays distinct from a since of 0.
  // The last three replies cannot be used and give an object with no members, not even a status.
  const Row rows[] = {
      {"", 0, 200, kManifestTime},
      {"no_last_modified=1", 0, 200, -1},
      {"lower_header=1", 0, 200, kManifestTime},
      {"", kManifestTime, 304, 0},
      {"lower_header=1", kManifestTime, 304, 0},
      {"status=404", 0, 404, 0},
      {"cut=10", 0, 0, 0},
      {"shape=array", 0, 0, 0},
      {"shape=text", 0, 0, 0},
  };
  // One object serves all rows, so a time or status carried over from an earlier answer would show
  // up in a later row.
  CAssetManifestDownload download;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.switches) + " since " + std::to_string(row.since));
    const json answer = download.Download(Url(row.switches), row.since);
    // Even a failed download must answer with an object, since value() throws on any other JSON
    // type.
    ASSERT_TRUE(answer.is_object());
    if (row.status == 0) {
      EXPECT_TRUE(answer.empty()) << answer.dump();
      continue;
    }
    EXPECT_EQ(answer.value("http_code", 0), row.status);
    if (row.status == 200) {
      // The fallback 0 is expected by no row with a 200, so a missing "last_modified" fails here
      // as well.
      EXPECT_EQ(answer.value("last_modified", std::int64_t{0}), row.modified);
      EXPECT_TRUE(answer.contains("default"));
    } else {
      // Besides "http_code" such an answer holds nothing, so a 304 or 404 cannot be mistaken for a
      // manifest.
      EXPECT_EQ(answer.size(), 1u) << answer.dump();
    }
  }
}

TEST_F(AssetManifestDownloadTest, AStalledStoreEndsWithinTheLimit) {
  ASSERT_TRUE(m_store.running());
  CAssetManifestDownload download;
  // Both limits lie well under the five seconds checked below. That leaves room for a slow
  // machine, yet still fails if the call sits through the store's delay.
  download.SetTimeLimits(std::chrono::milliseconds(500), std::chrono::milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  const json answer = download.Download(Url("delay=10"), 0);
  EXPECT_TRUE(answer.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(AssetManifestDownload, RefusesOtherProtocols) {
  const fs::path file = test::TestHome() / "asset-manifest.json";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // The file holds a readable object with a member, so following the file address would give an
    // answer that is not empty.
    std::fputs("{\"default\": {}}", out);
    std::fclose(out);
  }
  CAssetManifestDownload download;
  EXPECT_TRUE(download.Download("file://" + file.string(), 0).empty());
}

TEST(LastModifiedHeader, ReadsTheDateWhateverTheCaseAndLocale) {
  struct Row {
    const char* line;
    std::optional<std::int64_t> value;
  };
  // Three outcomes are kept apart: a readable date gives its seconds since 1970, a Last-Modified
  // line with an unreadable date gives -1, and a different header gives no value, so it cannot
  // overwrite a time already found.
  const Row rows[] = {
      {"Last-Modified: Thu, 01 Jan 2026 00:00:00 GMT\r\n", kManifestTime},
      {"last-modified: Thu, 01 Jan 2026 00:00:00 GMT\r\n", kManifestTime},
      {"LAST-MODIFIED:   Thu, 01 Jan 2026 00:00:00 GMT  \r\n", kManifestTime},
      {"Last-Modified: yesterday\r\n", -1},
      {"Content-Length: 12\r\n", std::nullopt},
  };
  // The page's toolkit sets the process locale; a German one must not change
  // how day and month names read.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    // setlocale returns null and changes nothing when the locale is not installed; the German pass
    // is then left out.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(locale) + " " + row.line);
      EXPECT_EQ(LastModifiedFromHeaderLine(row.line), row.value);
    }
  }
  // The name was copied into a string at the start because later setlocale calls may overwrite the
  // buffer it came from.
  std::setlocale(LC_ALL, previous.c_str());
}

// The document that the refusal test alters one value at a time. Its "de_DE" is empty, which shows
// that a locale needs neither version nor downloads.
json GoodManifest() {
  return json::parse(R"({"qx_version": "4.1", "http_code": 200, "last_modified": 5,
    "default": {"en_US": {"version": "12.5", "downloads": {"cross_platform":
      {"url": "http://x/ui.zip", "md5": "abc", "size": 10, "unpacked_size": 20}}},
                "de_DE": {}}})");
}

TEST(AssetManifest, ReadsBrandsLocalesAndBundles) {
  CAssetManifest manifest;
  EXPECT_FALSE(manifest.IsManifestSet());
  ASSERT_TRUE(manifest.SetJsonObject(GoodManifest()));
  EXPECT_TRUE(manifest.IsManifestSet());
  EXPECT_EQ(std::wstring(manifest.GetVersion().GetString()), L"4.1");
  const auto brands = manifest.GetBrandInfos();
  // "qx_version", "http_code" and "last_modified" sit beside "default" at the top level and must
  // not be counted as brands.
  ASSERT_EQ(brands.size(), 1u);
  const auto locales = brands.at(L"default").GetLocaleInfos();
  ASSERT_EQ(locales.size(), 2u);
  EXPECT_TRUE(locales.at(L"de_DE").GetVersion().IsEmpty());
  const auto& en = locales.at(L"en_US");
  EXPECT_EQ(std::wstring(en.GetVersion().GetString()), L"12.5");
  const auto bundle = en.GetDownloadInfos().at(L"cross_platform");
  EXPECT_EQ(std::wstring(bundle.GetUrl().GetString()), L"http://x/ui.zip");
  EXPECT_EQ(std::wstring(bundle.GetMd5().GetString()), L"abc");
  EXPECT_EQ(bundle.GetSize(), 10);
  EXPECT_EQ(bundle.GetUnpackedSize(), 20);
}

TEST(AssetManifest, RefusesADocumentOfAnotherShape) {
  // Each row puts one wrong value into a document that is otherwise accepted. Versions and
  // addresses must be strings, so a bare 12.5 is refused, and sizes must be whole numbers from 0
  // up that fit a signed 32-bit integer: 2147483648 is one more than its maximum.
  const char* paths[][2] = {
      {"/default", "3"},
      {"/default/en_US", "\"x\""},
      {"/default/en_US/version", "12.5"},
      {"/default/en_US/downloads", "[]"},
      {"/default/en_US/downloads/cross_platform", "1"},
      {"/default/en_US/downloads/cross_platform/url", "7"},
      {"/default/en_US/downloads/cross_platform/size", "-1"},
      {"/default/en_US/downloads/cross_platform/size", "1.5"},
      {"/default/en_US/downloads/cross_platform/size", "\"10\""},
      {"/default/en_US/downloads/cross_platform/unpacked_size", "2147483648"},
      {"/qx_version", "4"},
  };
  for (const auto& [path, value] : paths) {
    SCOPED_TRACE(std::string(path) + " = " + value);
    json document = GoodManifest();
    // The pointer addresses the value inside the nested document and the assignment replaces it,
    // with its JSON type taken from the text: 3 becomes a number, "x" in quotes a string.
    document[json::json_pointer(path)] = json::parse(value);
    CAssetManifest manifest;
    EXPECT_FALSE(manifest.SetJsonObject(document));
    // Reading is all or nothing: a fault in the innermost bundle must not leave the brand or
    // locale around it behind.
    EXPECT_FALSE(manifest.IsManifestSet());
    EXPECT_TRUE(manifest.GetBrandInfos().empty());
  }
  CAssetManifest manifest;
  EXPECT_FALSE(manifest.SetJsonObject(json::array()));
}

}  // namespace
}  // namespace qor
