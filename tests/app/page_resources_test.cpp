// The client's page resource step at shutdown, end to end: a real client
// started and shut down over real preferences and folders in the test home,
// asking the demo store for its asset manifest and downloading the bundle the
// store offers (the store's bundles are built and signed by its own script).
// What a run leaves is read back as the next start would: the resource
// folders on disk and the stored preferences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <string>
#include <vector>

#include "app/client.h"
#include "app/client_test_hooks.h"
#include "app/client_test_support.h"
#include "app/client_user_interface.h"
#include "catalogue/installer_signature.h"
#include "config/config_test_hooks.h"
#include "core/folder_layout.h"
#include "core/log_test_hooks.h"
#include "delivery/asset_manifest_download.h"
#include "platform/folders.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_test_hooks.h"
#include "storage/preferences_keys.h"
#include "storage/qx_persistence.h"
#include "support/demo_store.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "ui/default_controller.h"
#include "ui/handlers_task_manager.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::QuietWindow;
using test::StoreFlag;
using namespace std::chrono_literals;

// The store's Last-Modified of its manifests.
constexpr std::int64_t kManifestTime = 1767225600;

// The returned std::string copies the characters before the temporary CStringA is destroyed at the
// end of the statement.
std::string ResourcesNarrow(const CStringW& text) {
  return CStringA(text).GetString();
}

// A missing file reads as an empty string, so a comparison with expected text fails without a
// separate existence check.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces an existing file. The unnamed stream is closed at
// the end of its statement, so the text can be read back at once.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path ResourcesCommonAppData() {
  return fs::path(ResourcesNarrow(GetPath_CommonAppDataDirectory()));
}
// The folder the pages are served from. Staging() and the "-old" folder lie beside it under the
// same parent.
fs::path Root() {
  return ResourcesCommonAppData() / "resources";
}
fs::path Staging() {
  return ResourcesCommonAppData() / "QXResourceStaging";
}
// Stands in for the installed copy of the pages, and is passed to the client through a test hook.
fs::path Backup() {
  return test::TestHome() / "shipped" / "QXResources";
}
fs::path DownloadFolder() {
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  return fs::path(ResourcesNarrow(base)) / "AssetDownloads";
}

// The stored page resource preferences, as the next start reads them.
struct AssetPreferences {
  // An empty version and a time of 0 mean that no bundle has been recorded yet.
  std::string version;
  std::int64_t lastModified = 0;
};

// Opens the stored preferences without a client, lets the caller change them, and returns what
// they hold afterwards. It creates the same singletons as a client, so it must not be called while
// one is alive. The resets at both ends keep state cached by an earlier or later run out of the
// way.
template <typename Change>
AssetPreferences WithPreferences(Change change) {
  testing::ResetSharedPersistenceForTesting();
  // The two resets are declared before the managers and therefore run after the managers are
  // destroyed.
  testing::ScopedSingletonReset<CPersistenceManager> resetPersistence;
  testing::ScopedSingletonReset<CPreferences> resetPreferences;
  CPersistenceManager persistence;
  EXPECT_EQ(persistence.Init(), S_OK);
  AssetPreferences read;
  {
    // The inner scope destroys the preferences before the persistence manager below them is shut
    // down.
    CPreferences preferences;
    EXPECT_EQ(preferences.Init(), S_OK);
    // Runs before the reads, so the returned values include the change.
    change(preferences);
    read.version = ResourcesNarrow(preferences.GetAssetVersion());
    read.lastModified = preferences.GetAssetLastModified();
    preferences.Shutdown();
  }
  persistence.Shutdown();
  testing::ResetSharedPersistenceForTesting();
  return read;
}

AssetPreferences StoredPreferences() {
  return WithPreferences([](CPreferences&) {});
}

class PageResourcesTest : public ::testing::Test {
 protected:
  // One store serves the whole suite, so its request log grows from test to test.
  static void SetUpTestSuite() {
    // A copy of its own: the store logs requests beside its root.
    fs::remove_all(StoreRoot());
    fs::copy(test::BesideTestProgram("demo-store"), StoreRoot(), fs::copy_options::recursive);
    s_store = std::make_unique<test::DemoStore>(StoreRoot());
    // The limits apply to the whole process until TearDownTestSuite() clears them.
    CAssetManifestDownload::SetDefaultTimeLimitsForTesting(2000ms, 5000ms);
  }
  static void TearDownTestSuite() {
    CAssetManifestDownload::SetDefaultTimeLimitsForTesting({}, {});
    s_store.reset();
  }

  // Puts the disk into a known state: nothing stored, nothing downloaded, one page in use and a
  // different set of shipped pages. The distinct texts let a test tell where a page in the root
  // came from.
  PageResourcesTest() {
    testing::ResetSharedPersistenceForTesting();
    testing::ForgetLogFileForTesting();
    std::error_code error;
    for (const fs::path& folder :
         {Root(), Staging(), fs::path(Root().string() + "-old"), DownloadFolder(), Backup()}) {
      // The error_code overload reports a failure instead of throwing.
      fs::remove_all(folder, error);
    }
    fs::remove(ResourcesCommonAppData() / "qo_db.db", error);
    fs::remove(ResourcesCommonAppData() / "qo_persistent.db", error);
    fs::remove(QXPersistence::globalPlistFile(), error);
    fs::remove(QXPersistence::userPreferencesFile(), error);
    WriteFile(Root() / "default/en_US/index.html", "page in use");
    WriteFile(Backup() / "default/en_US/index.html", "shipped page");
    WriteFile(Backup() / "default/en_US/app.js", "shipped script");
    testing::SetResourceBackupPathForTesting(Backup());
    testing::SetInstallerSignersFileForTesting(StoreRoot() / "keys" / "installer-signers.pem");
    // The network check asks GLib's network monitor, which is not needed here.
    StoreFlag(ePersistentDataType_UserData, c_SkipConnectionCheck, true);
    m_controller.set_js_invoker(&m_invoker);
    m_controller.Init();
    // The previous interface is kept so that the destructor can put it back before m_window is
    // destroyed.
    m_previousUI = SetClientUserInterface(&m_window);
  }
  // The hooks are global, so each is cleared here, including those that only some tests set.
  ~PageResourcesTest() override {
    SetClientUserInterface(m_previousUI);
    m_controller.Shutdown();
    testing::SetResourceBackupPathForTesting({});
    // The free space hook holds references to locals of the test that set it, so it must be gone
    // before another client runs.
    testing::SetFreeDiskSpaceForTesting({});
    testing::SetInstallerSignersFileForTesting({});
    testing::SetConfigFileForTesting({});
    testing::ResetSharedPersistenceForTesting();
    testing::ForgetLogFileForTesting();
  }

  static fs::path StoreRoot() { return test::TestHome() / "demo-store"; }

  // The site's manifest address carries the store's switches as segments.
  static void UseManifest(const std::string& switches) {
    std::string url = s_store->address() + "/files/assets/";
    if (!switches.empty()) url += switches + "/";
    url += "asset_manifest.xml";
    const fs::path config = test::TestHome() / "page-resources-config.xml";
    // The stream is a temporary, so the file is flushed and closed before its path is handed to
    // the configuration hook. Only the manifest address leads to the store; the other services get
    // a local address that does not.
    std::ofstream(config) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><GameService>"
                          << "http://127.0.0.1:1/xmlrpc</GameService></Webservices><Urls><WebSite>"
                          << "http://127.0.0.1:1</WebSite><AssetManifest>" << url
                          << "</AssetManifest></Urls></site></qorconfig>";
    testing::SetConfigFileForTesting(config);
  }

  // One start and shutdown of the application.
  void Run() {
    // Declared before the client so that the singletons are reset after it is destroyed.
    test::ClientSingletonResets resets;
    CClient client;
    test::SystemLogCapture log;
    // The captured log is printed only if the start fails. ASSERT leaves Run() alone, so the
    // calling test goes on to its own checks.
    ASSERT_EQ(client.Init(nullptr, &m_controller), S_OK) << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(client.Shutdown(), S_OK);
    testing::ResetSharedPersistenceForTesting();
  }

  // How many requests for paths with this ending the store has had.
  static int Requests(const std::string& ending) {
    int count = 0;
    for (const std::string& line : s_store->RequestLog()) {
      // The closing quote pins the end of the path: "/assets/marker.zip" does not count a request
      // for marker.zip.sig. The total covers the whole suite, so a test interested in its own
      // requests has to compare two counts.
      if (line.find(ending + "\"") != std::string::npos) ++count;
    }
    return count;
  }

  static void ExpectRootUntouched() {
    EXPECT_EQ(ReadFile(Root() / "default/en_US/index.html"), "page in use");
    // bundle.txt comes only from a bundle, so its absence shows that nothing was unpacked into the
    // root.
    EXPECT_FALSE(fs::exists(Root() / "default/en_US/bundle.txt"));
    EXPECT_FALSE(fs::exists(Staging()));
  }

  static inline std::unique_ptr<test::DemoStore> s_store;
  // Captures from construction on, which covers both runs of a test. A check on one run needs a
  // capture of its own.
  test::SystemLogCapture m_log;
  test::RecordingInvoker m_invoker;
  DefaultController m_controller;
  QuietWindow m_window;
  IClientUserInterface* m_previousUI = nullptr;
};

TEST_F(PageResourcesTest, ANewerSignedBundleIsAppliedAtShutdown) {
  // Stops here if the store did not start, before the download checks can fail for that reason.
  ASSERT_TRUE(s_store->running());
  UseManifest("asset_bundle=marker.zip");
  Run();
  // The root is the backup plus the bundle; nothing of the swap is left.
  EXPECT_NE(ReadFile(Root() / "default/en_US/index.html").find("page resource bundle marker"),
            std::string::npos);
  EXPECT_EQ(ReadFile(Root() / "default/en_US/bundle.txt"), "from the bundle\n");
  // The old root had no app.js, so finding it shows that the root was rebuilt from the backup and
  // not patched in place.
  EXPECT_EQ(ReadFile(Root() / "default/en_US/app.js"), "shipped script");
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_FALSE(fs::exists(Root().string() + "-old"));
  // The bundle and its signature are both removed once applied.
  EXPECT_FALSE(fs::exists(DownloadFolder() / "marker.zip"));
  EXPECT_FALSE(fs::exists(DownloadFolder() / "marker.zip.sig"));
  EXPECT_TRUE(m_log.Contains("ASSET_MANIFEST_DOWNLOAD"));
  EXPECT_TRUE(m_log.Contains("ASSET_BUNDLE_EXTRACT_BEGIN"));
  EXPECT_TRUE(m_log.Contains("ASSET_BUNDLE_EXTRACT_END"));
  const AssetPreferences stored = StoredPreferences();
  // Version and time are stored together: the version decides whether an offer is newer, and the
  // time lets the store answer that nothing has changed.
  EXPECT_EQ(stored.version, "12.5");
  EXPECT_EQ(stored.lastModified, kManifestTime);

  // The next shutdown finds nothing newer: the store answers 304.
  test::SystemLogCapture next;
  // The configuration set above still applies, so only the stored preferences differ from the
  // first run.
  Run();
  EXPECT_TRUE(next.Contains("304"));
  EXPECT_FALSE(next.Contains("ASSET_BUNDLE_EXTRACT_BEGIN"));
}

TEST_F(PageResourcesTest, ABundleThatCannotBeTrustedIsNotApplied) {
  struct Case {
    const char* name;
    const char* switches;
    const char* bundle;
    bool applyFails;  // "Failed to apply asset bundle" (else the download failed)
  };
  // The first three bundles arrive complete and are refused when applied. The last one breaks off
  // during the download, so the apply step is never reached and its failure line must be missing.
  const Case cases[] = {
      {"no signature", "asset_bundle=unsigned.zip", "unsigned.zip", true},
      {"altered after signing", "asset_bundle=altered.zip", "altered.zip", true},
      {"signed, with an entry outside its folder", "asset_bundle=hostile.zip", "hostile.zip", true},
      {"cut mid-download", "asset_bundle=marker.zip/asset_cut=200", "marker.zip", false},
  };
  // The cases share one root and one set of preferences. That works because a refused bundle must
  // leave both as they were, which the checks in the loop confirm.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SystemLogCapture log;
    UseManifest(c.switches);
    Run();
    ExpectRootUntouched();
    // Looks outside the application data folder, where an entry that climbs out of its target
    // folder could land.
    EXPECT_FALSE(fs::exists(ResourcesCommonAppData().parent_path() / "escaped.txt"));
    EXPECT_GT(Requests("/assets/" + std::string(c.bundle)), 0);
    EXPECT_EQ(log.Contains("Failed to apply asset bundle.  HRESULT = 0x"), c.applyFails);
    EXPECT_FALSE(log.Contains("ASSET_BUNDLE_EXTRACT_END"));
    EXPECT_FALSE(fs::exists(DownloadFolder() / c.bundle));
    EXPECT_FALSE(fs::exists(DownloadFolder() / (std::string(c.bundle) + ".sig")));
    const AssetPreferences stored = StoredPreferences();
    EXPECT_EQ(stored.version, "");
    // The manifest's time must not be kept after a failure. Otherwise the next check would be
    // answered with 304 and the bundle would not be offered again.
    EXPECT_EQ(stored.lastModified, 0);
  }
}

TEST_F(PageResourcesTest, NothingNewerOrUnchanged) {
  struct Case {
    const char* name;
    const char* installedVersion;
    std::int64_t lastModified;
    const char* switches;
    const char* expectedLine;
  };
  // Versions compare as decimals, so 12.10 is 12.1 and lies below 12.9. In the last case no
  // version is installed and the offer would count as newer, but the matching time brings a 304
  // before versions are compared.
  const Case cases[] = {
      {"same version", "12.5", 0, "asset_bundle=marker.zip", "No asset bundle downloaded"},
      {"12.10 is below 12.9", "12.9", 0, "asset_bundle=marker.zip/asset_version=12.10",
       "No asset bundle downloaded"},
      {"unchanged since the last check", "", kManifestTime, "asset_bundle=marker.zip", "304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are written for each case, so nothing carries over from the one before.
    WithPreferences([&](CPreferences& preferences) {
      preferences.SetAssetVersion(CStringW(c.installedVersion));
      preferences.SetAssetLastModified(c.lastModified);
    });
    test::SystemLogCapture log;
    UseManifest(c.switches);
    Run();
    EXPECT_TRUE(log.Contains(c.expectedLine));
    EXPECT_FALSE(log.Contains("ASSET_BUNDLE_EXTRACT_BEGIN"));
    ExpectRootUntouched();
    const AssetPreferences stored = StoredPreferences();
    EXPECT_EQ(stored.version, c.installedVersion);
    // In the first two cases the manifest was read but not used, and its time is still not stored.
    EXPECT_EQ(stored.lastModified, c.lastModified);
  }
}

// The boundary is exact. For a zip of 1000 bytes the need is 2 * (1000 + 1000) = 4000: 3999 free
// bytes refuse the bundle and 4000 accept it.
TEST_F(PageResourcesTest, FreeSpaceMustHoldTwiceTheBundle) {
  const std::uint64_t zipSize =
      fs::file_size(test::BesideTestProgram("demo-store") / "assets" / "marker.zip");
  // The store offers the zip's size as its unpacked size too.
  const std::uint64_t needed = 2 * (zipSize + zipSize);
  struct Case {
    const char* name;
    std::uint64_t free;
    bool known;
    bool applied;
  };
  // Free space that cannot be determined counts as too little. The accepted case has to stay last,
  // because the bundle.txt it leaves in the root would fail the check of a refused case after it.
  const Case cases[] = {
      {"unknown", 0, false, false},
      {"one byte short", needed - 1, true, false},
      {"exactly twice", needed, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Root() / "default/en_US/index.html", "page in use");
    WithPreferences([](CPreferences& preferences) {
      preferences.SetAssetVersion(CStringW(L""));
      preferences.SetAssetLastModified(0);
    });
    std::vector<std::string> asked;
    // Returning false tells the caller that the amount is unknown, whatever bytes holds.
    testing::SetFreeDiskSpaceForTesting([&](const std::string& folder, unsigned long long& bytes) {
      asked.push_back(folder);
      bytes = c.free;
      return c.known;
    });
    UseManifest("asset_bundle=marker.zip");
    Run();
    // front() on an empty vector is undefined, so the test stops here if the hook was not called.
    ASSERT_FALSE(asked.empty());
    // The space is first checked on the folder that holds both the staging folder and the root.
    EXPECT_EQ(asked.front(), ResourcesCommonAppData().string());
    EXPECT_EQ(StoredPreferences().version, c.applied ? "12.5" : "");
    EXPECT_EQ(fs::exists(Root() / "default/en_US/bundle.txt"), c.applied);
  }
}

// Calls the check directly between Init() and Shutdown(), which Run() does not allow for. It
// returns 0 when a bundle was downloaded and 1 when there was nothing to fetch.
TEST_F(PageResourcesTest, WhatTheCheckAnswers) {
  struct Case {
    const char* name;
    const char* switches;  // null: the site names no manifest
    const char* installedVersion;
    int expected;
    bool downloaded;
  };
  // Text that is no number is treated differently on each side: an installed "abc" counts as 0, so
  // an offer of 12.5 is newer, while an offered "x" is turned down. A bundle named ".." is turned
  // down too, as it would point outside the download folder.
  const Case cases[] = {
      {"newer than none installed", "asset_bundle=marker.zip", "", 0, true},
      {"an installed version that is no number counts as 0", "asset_bundle=marker.zip", "abc", 0,
       true},
      {"an offered version that is no number", "asset_bundle=marker.zip/asset_version=x", "", 1,
       false},
      {"a bundle named ..", "asset_bundle=..", "", 1, false},
      {"no manifest address", nullptr, "", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code error;
    // A marker.zip left by the case before would pass for a download of this one.
    fs::remove_all(DownloadFolder(), error);
    // The shutdown of an earlier case may have stored a version and a time, so both are set again.
    WithPreferences([&](CPreferences& preferences) {
      preferences.SetAssetVersion(CStringW(c.installedVersion));
      preferences.SetAssetLastModified(0);
    });
    if (c.switches != nullptr) {
      UseManifest(c.switches);
    } else {
      const fs::path config = test::TestHome() / "no-manifest-config.xml";
      std::ofstream(config) << "<qorconfig><site id=\"1\" langId=\"1\"><Urls><WebSite>"
                            << "http://127.0.0.1:1</WebSite></Urls></site></qorconfig>";
      testing::SetConfigFileForTesting(config);
    }
    test::SystemLogCapture log;
    test::ClientSingletonResets resets;
    CClient client;
    ASSERT_EQ(client.Init(nullptr, &m_controller), S_OK);
    EXPECT_EQ(client.CheckAssetManifestAndStartDownloadIfNecessary(), c.expected);
    // Looked at before Shutdown(), which applies a downloaded bundle and removes the file.
    EXPECT_EQ(fs::exists(DownloadFolder() / "marker.zip"), c.downloaded);
    EXPECT_EQ(log.Contains("Cannot find URL for AssetManifest"), c.switches == nullptr);
    client.Shutdown();
    testing::ResetSharedPersistenceForTesting();
  }
}

TEST(AssetVersions, ReadWithTheDecimalPointWhateverTheLocale) {
  // German uses a comma as the decimal mark, so a conversion that follows the locale would stop at
  // the point and give 12. The constructor throws if this locale is not installed on the machine.
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  float value = 0;
  EXPECT_EQ(CClient::CStringWToFloat(L"12.5", value), S_OK);
  EXPECT_FLOAT_EQ(value, 12.5f);
  // Decimal, not dotted: 12.10 is below 12.9.
  float older = 0;
  EXPECT_EQ(CClient::CStringWToFloat(L"12.10", older), S_OK);
  EXPECT_LT(older, 12.9f);
  // Empty text and text without a number are reported as failures and not as 0, which leaves the
  // choice of a default to the caller.
  EXPECT_EQ(CClient::CStringWToFloat(L"", value), E_FAIL);
  EXPECT_EQ(CClient::CStringWToFloat(L"abc", value), E_FAIL);
  // The checks above are EXPECT, so a failure still reaches this line and later tests get their
  // locale back.
  std::locale::global(previous);
}

TEST_F(PageResourcesTest, ChecksThatAreSwitchedOffAskNothing) {
  StoreFlag(ePersistentDataType_ClientData, c_SkipAssetCheck, true);
  // The log already holds requests from earlier tests, so only the difference counts.
  const int before = Requests("asset_manifest.xml");
  UseManifest("asset_bundle=marker.zip");
  Run();
  EXPECT_EQ(Requests("asset_manifest.xml"), before);
  ExpectRootUntouched();
}

}  // namespace
}  // namespace qor
