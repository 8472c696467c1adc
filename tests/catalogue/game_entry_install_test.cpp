// The record's installation half over real stores, real bundle folders, a
// fresh events database and installers signed with the tests' own key, with
// recording fakes for the managers and the display manager: the install
// reports and the states, error codes and install events they lead to, the
// signature check before anything is queued, disc installs, special tools,
// clean-up retries, update cancels and uninstalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/catalogue_services.h"
#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "catalogue/segment_xml.h"
#include "events/event_log_manager.h"
#include "events/event_store_fixture.h"
#include "ipc/client_services.h"
#include "platform/mounts.h"
#include "platform/mounts_test_hooks.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/fake_network.h"
#include "support/installer_signing.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::Journal;

constexpr wchar_t kInstallGame[] = L"F100T1L1";

CStringW Wide(const fs::path& path) {
  return CStringW(path.c_str());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An installed game bundle: its identifier and the strings table the game
// keeps its build and title in (UTF-16 with a byte-order mark).
void MakeBundle(const fs::path& bundle, const std::string& build, const std::string& title) {
  WriteBytes(bundle / "Contents/Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
             "<key>CFBundleExecutable</key><string>demo</string></dict></plist>\n");
  WriteBytes(bundle / "Contents/MacOS/demo", "#!/bin/sh\n");
  const std::string text = "\"build\" = \"" + build + "\";\n\"title\" = \"" + title + "\";\n";
  std::string utf16 = "\xFF\xFE";
  for (const char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  WriteBytes(bundle /
                 "Contents/Resources/MonitorResources.bundle/Contents/Resources/"
                 "Localizable.strings",
             utf16);
}

using test::FakeNetwork;

class GameEntryInstallTest : public test::EventStoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::ApproveTestInstallerSigner());
    m_home = test::TestHome() / "entry-install" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_home);
    fs::create_directories(m_home / "Apps");
    // Removable volumes below the test's own system root; none is mounted
    // unless a test says so.
    m_volume = m_home / "system/media" / platform::CurrentUserName() / "USB";
    fs::create_directories(m_volume);
    testing::SetMediaSystemRootForTesting(m_home / "system");
    testing::SetMountListSourceForTesting([this] { return m_mounted; });
    auto config = Manager().OpenDataHandle(ePersistentDataType_ConfigData, false);
    config->SetStringValue(CStringW(L"GameBasePath"), Wide(m_home / "Apps"));
    config->Release();
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    StartPreferences();
    ASSERT_EQ(m_events.Init(), S_OK);
    // The install reports reach records through the catalogue.
    ASSERT_EQ(m_db.Init(nullptr), S_OK);
  }
  void TearDown() override {
    m_db.Shutdown();
    m_events.Shutdown();
    testing::SetMountListSourceForTesting(nullptr);
    testing::SetMediaSystemRootForTesting({});
  }

  static std::unique_ptr<CGameEntry> Record(const wchar_t* wrapId = kInstallGame,
                                            GameState state = GAME_STATE_DOWNLOADED) {
    auto record = std::make_unique<CGameEntry>(state);
    record->SetGameId(wrapId);
    record->SetSiteId(L"1");
    record->SetLangId(L"1");
    record->SetDownloadId(7);
    return record;
  }
  // A record the catalogue holds (special tools leave it).
  CGameEntry* Filed(const wchar_t* wrapId) {
    auto record = Record(wrapId);
    CGameEntry* raw = record.get();
    EXPECT_EQ(m_db.InsertGameEntry(CStringW(wrapId), record), S_OK);
    return raw;
  }
  static fs::path Installer(const CGameEntry& record) {
    CStringW path;
    record.InstallerLocation(path);
    return fs::path(test::Utf8(path));
  }
  static fs::path Backup(const CGameEntry& record) {
    CStringW path;
    record.BackupLocation(path);
    return fs::path(test::Utf8(path));
  }
  static void SignedInstaller(const CGameEntry& record) {
    WriteBytes(Installer(record), "installer bytes");
    ASSERT_TRUE(test::SignInstaller(Installer(record)));
  }
  // Install, then the task's begin: the task id.
  int Installing(CGameEntry& record) {
    EXPECT_EQ(record.Install(), S_OK);
    EXPECT_EQ(record.GetGameState(), GAME_STATE_INSTALL_QUEUED);
    const int taskId = record.GetInstallManagerLogID();
    EXPECT_EQ(record.OnInstallBegin(taskId), 0);
    EXPECT_EQ(record.GetGameState(), GAME_STATE_INSTALLING);
    return taskId;
  }
  // "<error code> <category>" of every stored install event.
  std::vector<std::string> InstallEvents() {
    std::vector<std::string> events;
    for (const std::string& row : Rows()) {
      const json event = json::parse(row);
      if (!event.contains("currentInstallFromCD")) continue;
      const auto text = [](const json& v) {
        return v.is_string() ? v.get<std::string>() : v.dump();
      };
      events.push_back(text(event["errorCode"]) + " " + text(event["errorCategory"]));
    }
    return events;
  }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : m_journal) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  bool Has(const std::string& line) const {
    return std::find(m_journal.begin(), m_journal.end(), line) != m_journal.end();
  }

  fs::path m_home;
  fs::path m_volume;
  std::vector<std::string> m_mounted;
  Journal m_journal;
  FakeNetwork m_network;
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeDisplayManager m_display{m_journal};
  test::FakeDownloadManager m_downloads{m_journal};
  test::FakeInstallManager m_installs{m_journal};
  test::FakeGameUpdates m_updates{m_journal};
  testing::ScopedSingletonReset<CEventLogManager> m_eventsReset;
  CEventLogManager m_events;
  testing::ScopedSingletonReset<CGameDB> m_dbReset;
  CGameDB m_db;
};

TEST_F(GameEntryInstallTest, ExitZeroInstallsWithTheBundlesValues) {
  auto record = Record();
  SignedInstaller(*record);
  const int taskId = Installing(*record);
  EXPECT_EQ(
      Starting("RunInstaller "),
      (std::vector<std::string>{"RunInstaller F100T1L1 " + Installer(*record).string() + " /S"}));
  const fs::path bundle = m_home / "Apps" / "Demo.app";
  MakeBundle(bundle, "7", "Demo Game");

  // Another task's reports change nothing.
  EXPECT_EQ(record->OnInstallBegin(taskId + 1), 1);
  EXPECT_EQ(record->OnInstallComplete(taskId + 1, 0, 0, Wide(bundle).GetString()), 1);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALLING);

  m_journal.clear();
  EXPECT_EQ(record->OnInstallComplete(taskId, 0, 0, Wide(bundle).GetString()), 0);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALLED);
  EXPECT_EQ(record->GetErrorCode(), 0);
  EXPECT_EQ(test::Utf8(record->GetExePath()), bundle.string());
  EXPECT_EQ(test::Utf8(record->GetBuildNumber()), "7");
  EXPECT_EQ(test::Utf8(record->GetName()), "Demo Game");
  EXPECT_EQ(test::Utf8(record->GetBundleId()), "com.example.demo");
  EXPECT_TRUE(Has("OnInstallProgress F100T1L1 100"));
  EXPECT_TRUE(Has("RunInstallerCleanup F100T1L1 " + Installer(*record).string() + " false"));
  // The update manager learns the installed build.
  EXPECT_TRUE(Has("GameInstalled F100T1L1 7"));
  EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"0 success"}));
}

TEST_F(GameEntryInstallTest, FailedInstallationsEndInNineWithTheirCodes) {
  const fs::path bundle = m_home / "Apps" / "Demo.app";
  MakeBundle(bundle, "7", "Demo Game");
  // A bundle folder without the game's resources.
  const fs::path unreadable = m_home / "Apps" / "Unreadable.app";
  fs::create_directories(unreadable / "Contents");
  const struct {
    const char* name;
    unsigned int exitCode;
    const fs::path* reported;
    bool onUnmountedVolume;
    int failCode;
    int error;
    int reason;
    const char* event;
  } kCases[] = {
      // The installer succeeded but its bundle cannot be read.
      {"unreadable bundle", 0, &unreadable, false, 0, 769, 7, "0 success"},
      {"unpacking failed", 901, &bundle, false, 0, 769, 7, "901 failure"},
      {"unmounted volume", 1, nullptr, true, 0, 777, 7, "1 failure"},
      {"server refusal", 1, &bundle, false, 1007, 764, 8, "1 failure"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_events.ClearEvents();
    auto record = Record();
    SignedInstaller(*record);
    if (c.onUnmountedVolume) {
      // The preferred install folder lies on a volume that is not mounted.
      CPreferences::GetInstance()->SetGameInstallPath(Wide(m_volume / "Games"));
      m_mounted = {m_volume.string()};
    }
    const int taskId = Installing(*record);
    if (c.onUnmountedVolume) m_mounted.clear();
    record->SetFailCode(c.failCode);
    EXPECT_EQ(record->OnInstallComplete(taskId, 0, c.exitCode,
                                        c.reported ? Wide(*c.reported).GetString() : nullptr),
              0);
    EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_FAILED);
    EXPECT_EQ(record->GetErrorCode(), c.error);
    EXPECT_EQ(record->GetErrorReason(), c.reason);
    EXPECT_EQ(InstallEvents(), (std::vector<std::string>{c.event}));
    // The installer stays for another attempt.
    EXPECT_TRUE(fs::exists(Installer(*record)));
    CPreferences::GetInstance()->SetGameInstallPath(Wide(m_home / "Apps"));
  }
}

TEST_F(GameEntryInstallTest, AMissingBundleIsInstalledFourTimesThenFailsWith99) {
  // An installer that ended well but whose report names no bundle on disk is
  // run again, four times in all; the record's own paths do not stand in for
  // the missing bundle, not even one to an earlier build that is still there.
  const fs::path earlier = m_home / "Apps" / "Earlier.app";
  MakeBundle(earlier, "6", "Demo Game");
  const fs::path plainFile = m_home / "Apps" / "File.app";
  WriteBytes(plainFile, "not a bundle");
  const std::string gone = (m_home / "Apps" / "Gone.app").string();
  const struct {
    const char* name;
    const char* reported;  // null: no path in the report
    bool earlierBuildRecorded;
  } kCases[] = {
      {"no path", nullptr, false},
      {"empty path", "", false},
      {"nothing there", gone.c_str(), false},
      {"a plain file", plainFile.c_str(), false},
      {"an earlier build recorded", gone.c_str(), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_journal.clear();
    m_events.ClearEvents();
    auto record = Record();
    SignedInstaller(*record);
    if (c.earlierBuildRecorded) {
      auto game =
          Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(kInstallGame), false);
      game->SetStringValue(CStringW(c_LastKnownPath), Wide(earlier));
      game->Release();
    }
    const CStringW reported(c.reported != nullptr ? c.reported : "");
    EXPECT_EQ(record->Install(), S_OK);
    for (int report = 0; report < 4; ++report) {
      SCOPED_TRACE(report);
      EXPECT_EQ(record->OnInstallComplete(record->GetInstallManagerLogID(), 0, 0,
                                          c.reported != nullptr ? reported.GetString() : nullptr),
                0);
      // Between the reports the record waits for the next installation.
      if (report < 3) {
        EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
      }
    }
    EXPECT_EQ(Starting("RunInstaller ").size(), 4u);
    EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_FAILED);
    EXPECT_EQ(record->GetFailCode(), 99);
    EXPECT_EQ(record->GetErrorCode(), 769);
    // One event, for the last report.
    EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"0 success"}));
    // The installer stays for another attempt; the earlier build is untouched.
    EXPECT_TRUE(fs::exists(Installer(*record)));
    EXPECT_TRUE(fs::exists(earlier / "Contents/MacOS/demo"));
  }
}

TEST_F(GameEntryInstallTest, TheReportedBundleCountsEvenWhenTheRecordNamesAGoneOne) {
  const fs::path bundle = m_home / "Apps" / "Demo.app";
  MakeBundle(bundle, "7", "Demo Game");
  auto record = Record();
  SignedInstaller(*record);
  {
    auto game =
        Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(kInstallGame), false);
    game->SetStringValue(CStringW(c_GameDBExePath), Wide(m_home / "Apps" / "Gone.app"));
    game->Release();
  }
  const int taskId = Installing(*record);
  EXPECT_EQ(record->OnInstallComplete(taskId, 0, 0, Wide(bundle).GetString()), 0);
  EXPECT_EQ(Starting("RunInstaller ").size(), 1u);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALLED);
  EXPECT_EQ(test::Utf8(record->GetExePath()), bundle.string());
  EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"0 success"}));
}

// The install task checks the archive on its worker and reports a refused
// one as exit code 766, without a begin: the record fails as it did when it
// checked the archive itself.
TEST_F(GameEntryInstallTest, AnInstallerThatFailsTheTasksCheckEndsTheInstallation) {
  auto record = Record();
  WriteBytes(Installer(*record), "installer bytes");
  const std::string bytes = ReadBytes(Installer(*record));
  test::SystemLogCapture log;
  EXPECT_EQ(record->Install(), S_OK);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  ASSERT_EQ(Starting("RunInstaller ").size(), 1u);
  EXPECT_EQ(record->OnInstallComplete(m_installs.nextTaskId - 1, 1, 766, nullptr), 0);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_FAILED);
  // 766 is reported as the installation's failure.
  EXPECT_EQ(record->GetErrorCode(), 769);
  EXPECT_EQ(ReadBytes(Backup(*record)), bytes);
  EXPECT_TRUE(record->NeedManifest());
  EXPECT_FALSE(record->GetDownloadSet().HasSegments());
  EXPECT_EQ(Starting("RunInstallerCleanup ").size(), 1u);
  EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"766 failure"}));
  EXPECT_TRUE(
      log.Contains("CGameEntry::Install() GAME DOES NOT APPEAR TO BE CORRECTLY SIGNED - "
                   "signature check failed F100T1L1 -2147467259 " +
                   Installer(*record).string() + " "));
}

TEST_F(GameEntryInstallTest, AnInstallationThatCannotBeQueuedFails) {
  m_installs.runResult = S_FALSE;
  auto record = Record();
  SignedInstaller(*record);
  EXPECT_EQ(record->Install(), S_FALSE);
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_FAILED);
  EXPECT_EQ(record->GetErrorCode(), 769);
  EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"1 failure"}));
}

TEST_F(GameEntryInstallTest, DiscArchivesAreCheckedByTheInstallTask) {
  const fs::path archive = m_home / "disc" / "Demo.zip";
  for (const bool signedArchive : {false, true}) {
    SCOPED_TRACE(signedArchive ? "signed" : "unsigned");
    m_journal.clear();
    m_events.ClearEvents();
    WriteBytes(archive, "disc archive");
    auto record = std::make_unique<CGameEntry>(GAME_STATE_REMOVED);
    EXPECT_EQ(record->InitFromCD(kInstallGame, L"Disc Game", L"1", L"1", L"CD1", L""), 0);
    EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
    EXPECT_TRUE(Has("OnAddGame F100T1L1 1"));
    record->SetCDInstallerURL(Wide(archive));
    EXPECT_EQ(record->InstallFromCD(), S_OK);
    EXPECT_EQ(Starting("RunInstaller "),
              (std::vector<std::string>{"RunInstaller F100T1L1 " + archive.string() + " /S"}));
    EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);
    if (!signedArchive) {
      EXPECT_EQ(record->OnInstallComplete(m_installs.nextTaskId - 1, 1, 766, nullptr), 0);
      EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_FAILED);
      EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"766 failure"}));
      // The disc's archive is not the record's to keep aside.
      EXPECT_FALSE(fs::exists(Backup(*record)));
    }
  }
}

TEST_F(GameEntryInstallTest, SpecialToolsLeaveTheCatalogueAndOnlyTheToolbarIsFlagged) {
  const fs::path bundle = m_home / "Apps" / "Tool.app";
  MakeBundle(bundle, "1", "Tool");
  // Another tool first: it leaves the machine's toolbar flag unset.
  EXPECT_FALSE(CPreferences::GetInstance()->GetToolbarEverInstalled());
  for (const wchar_t* id : {L"F51002T1L1", L"F51001T1L1"}) {
    const bool toolbar = CStringW(id) == L"F51001T1L1";
    SCOPED_TRACE(test::Utf8(id));
    m_journal.clear();
    m_events.ClearEvents();
    CGameEntry* record = Filed(id);
    SignedInstaller(*record);
    const int taskId = Installing(*record);
    EXPECT_EQ(record->OnInstallComplete(taskId, 0, 0, Wide(bundle).GetString()), 0);
    EXPECT_EQ(m_db.FindGame(CStringW(id)), nullptr);
    EXPECT_EQ(Has("SetHasToolbar 1"), toolbar);
    // Kept in the machine-wide preferences, read afresh from the store.
    EXPECT_EQ(CPreferences::GetInstance()->GetToolbarEverInstalled(), toolbar);
    EXPECT_EQ(InstallEvents(), (std::vector<std::string>{"0 success"}));
  }
}

TEST_F(GameEntryInstallTest, AFailingCleanUpIsTriedThreeTimesInAll) {
  auto record = Record();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    m_journal.clear();
    record->CancelGameUpdate();  // queues a clean-up of the installer
    ASSERT_EQ(Starting("RunInstallerCleanup ").size(), 1u);
    for (int failure = 0; failure < 3; ++failure) {
      EXPECT_EQ(record->OnInstallCleanupComplete(record->GetInstallManagerLogID(), E_FAIL), 0);
    }
    // Two more tries, none after the third failure; the count starts again.
    EXPECT_EQ(Starting("RunInstallerCleanup ").size(), 3u);
  }
  EXPECT_EQ(record->OnInstallCleanupComplete(record->GetInstallManagerLogID() + 1, E_FAIL), 1);
}

TEST_F(GameEntryInstallTest, CancelGameUpdateDropsOnlyTheCancelledTasksCompletion) {
  // During the update's download: the set empties when the dropped
  // completion arrives; the next download installs.
  auto record = Record(kInstallGame, GAME_STATE_DOWNLOADING);
  record->SetIsUpdating(true);
  test::SegmentMembers installer;
  installer.type = "5";
  installer.name = installer.urlName = "setup.bin";
  CXMLHelper manifest;
  manifest.SetXML(CStringW(test::ManifestXml({installer}).c_str()).GetString());
  CStringW base(L"http://127.0.0.1:1/files/F100T1L1");
  CStringW folder;
  ASSERT_EQ(record->DownloadLocation(folder), S_OK);
  ASSERT_EQ(record->GetDownloadSet().InitializeFromManifest(manifest, base, {base}, folder), S_OK);
  record->SetDownloadManagerLogID(5);
  record->CancelGameUpdate();
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALLED);
  EXPECT_FALSE(record->IsUpdating());
  EXPECT_TRUE(Has("CancelDownload 5"));
  EXPECT_TRUE(Has("UpdateCancelled F100T1L1"));
  EXPECT_TRUE(record->GetDownloadSet().HasSegments());
  record->OnDownloadComplete(5, E_ABORT, L"");
  EXPECT_FALSE(record->GetDownloadSet().HasSegments());
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALLED);

  SignedInstaller(*record);
  record->SetDownloadManagerLogID(6);
  record->StartNewDownloadEvent();
  record->OnDownloadComplete(6, S_OK, L"");
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALL_QUEUED);

  // With the installation queued: its task is cancelled and the set empties
  // at once.
  m_journal.clear();
  const int queued = record->GetInstallManagerLogID();
  record->CancelGameUpdate();
  EXPECT_TRUE(Has("CancelTask " + std::to_string(queued)));
  EXPECT_EQ(record->GetGameState(), GAME_STATE_INSTALLED);
  EXPECT_FALSE(record->GetDownloadSet().HasSegments());
}

TEST_F(GameEntryInstallTest, UninstallOnAnUnmountedVolumeKeepsTheBundle) {
  const fs::path onVolume = m_volume / "Games" / "Demo.app";
  const fs::path atHome = m_home / "Apps" / "Demo.app";
  for (const fs::path& bundle : {onVolume, atHome}) {
    SCOPED_TRACE(bundle.string());
    MakeBundle(bundle, "1", "Demo");
    auto record = Record(kInstallGame, GAME_STATE_INSTALLED);
    ASSERT_EQ(record->SetExecutablePath(Wide(bundle).GetString()), S_OK);
    unsigned long result = 0;
    const bool mounted = bundle == atHome;
    EXPECT_EQ(record->Uninstall(result), mounted ? S_OK : E_FAIL);
    EXPECT_EQ(fs::exists(bundle), !mounted);
  }
}

}  // namespace
}  // namespace qor
