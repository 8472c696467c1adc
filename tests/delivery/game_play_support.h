// What the launch tests share: installed game bundles whose program is the
// test game, records of them, and the running-game state to wait for.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "catalogue/game_entry.h"
#include "core/sound_manager_test_hooks.h"
#include "core/system_info_test_hooks.h"
#include "delivery/game_play_manager.h"
#include "net/game_db_services.h"
#include "platform/main_loop.h"
#include "storage/persistence_fixture.h"
#include "storage/plist_file.h"
#include "storage/preferences.h"
#include "storage/preferences_keys.h"
#include "support/catalogue_fakes.h"
#include "support/empty_hardware_profile.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kPatience = 30s;

// The catalogue as the game-play manager sees it: the records by wrap id.
class RecordsByWrapId : public IGameDBServices {
 public:
  RecordsByWrapId() : m_previous(SetGameDBServices(this)) {}
  ~RecordsByWrapId() { SetGameDBServices(m_previous); }
  RecordsByWrapId(const RecordsByWrapId&) = delete;
  RecordsByWrapId& operator=(const RecordsByWrapId&) = delete;

  IGameEntryServices* FindGame(const CStringW& gameId) override {
    const auto found = records.find(Utf8(gameId));
    return found != records.end() ? found->second.get() : nullptr;
  }
  std::map<std::string, std::unique_ptr<CGameEntry>> records;

 private:
  IGameDBServices* m_previous;
};

// The text of a file; nothing when it cannot be read.
inline std::optional<std::string> FileText(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A property list with the program name and identifier.
inline void WriteInfoPlist(const fs::path& path, const std::string& program,
                           const std::string& identifier) {
  PersistentDictionary plist;
  plist.Set("CFBundleExecutable", PersistentValue(program));
  plist.Set("CFBundleIdentifier", PersistentValue(identifier));
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(WritePlistFile(path, plist));
}

class GamePlayFixture : public PersistenceTest {
 protected:
  // Each test's bundles lie in a folder of their own: a game's report and
  // quit files from an earlier test of the same process must not be read as
  // this test's.
  GamePlayFixture()
      : m_games(TestHome() / "Games" /
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() /
                ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        m_client(m_journal) {
    fs::remove_all(m_games);
    fs::create_directories(m_games);
    test::UseEmptyHardwareProfile();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_prefs = std::make_unique<CPreferences>();
    EXPECT_EQ(m_prefs->Init(), S_OK);
    Manager().OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    testing::SingletonTestAccess<CGamePlayManager>::Reset();
    m_manager = std::make_unique<CGamePlayManager>();
    EXPECT_EQ(m_manager->Init(nullptr), S_OK);
  }
  ~GamePlayFixture() override {
    // Every game still running ends, and its end comes through, before the
    // manager goes: its launch thread reports to it.
    for (const fs::path& bundle : m_bundles) WriteText(Program(bundle).string() + ".quit", "");
    EXPECT_TRUE(WaitUntil([] {
      const auto counts = CGamePlayManager::GetRunningCounts();
      return counts.games == 0 && counts.guides == 0;
    }));
    DrainMainThreadQueue();
    m_manager->Shutdown();
    m_manager->CTaskManager::Shutdown();
    m_manager.reset();
    testing::SingletonTestAccess<CGamePlayManager>::Reset();
    m_prefs.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    testing::SetHardwareProfileSourceForTesting({});
    testing::ResetSoundManagerForTesting();
  }

  // Runs the main loop until `done`, looking again at least every 20 ms:
  // some conditions are files another process writes, which wake no loop.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      platform::RunMainLoopUntil(done, 20ms);
    }
    return true;
  }

  // "<games>/<name>.app" with the test game as its program "game", started
  // in `mode`.
  fs::path MakeBundle(const std::string& name, const std::string& mode = "wait") {
    const fs::path bundle = m_games / (name + ".app");
    WriteInfoPlist(bundle / "Contents/Info.plist", "game", "com.example." + name);
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(BesideTestProgram("test_game"), Program(bundle),
                  fs::copy_options::overwrite_existing);
    WriteText(Program(bundle).string() + ".mode", mode);
    m_bundles.push_back(bundle);
    return bundle;
  }
  static fs::path Program(const fs::path& bundle) { return bundle / "Contents/MacOS/game"; }

  // A record of the bundle in the catalogue.
  CGameEntry& AddRecord(const std::string& wrapId, const fs::path& bundle, bool guide = false,
                        bool legacy = false) {
    auto record = std::make_unique<CGameEntry>(GAME_STATE_INSTALLED);
    record->SetGameId(CStringW(wrapId.c_str()));
    record->SetExePath(CStringW(bundle.c_str()));
    record->SetStrategyGuide(guide);
    if (legacy) record->SetLegacyGame();
    CGameEntry& added = *record;
    m_records.records[wrapId] = std::move(record);
    return added;
  }

  // The report of the game's latest start, once it is there.
  static std::optional<std::string> WaitForReport(const fs::path& bundle) {
    const fs::path report = Program(bundle).string() + ".report";
    std::optional<std::string> text;
    WaitUntil([&] {
      text = FileText(report);
      return text.has_value();
    });
    return text;
  }
  static void Quit(const fs::path& bundle) { WriteText(Program(bundle).string() + ".quit", ""); }

  bool WaitForJournal(const std::string& line) {
    return WaitUntil([&] { return Count(line) > 0; });
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(m_journal.begin(), m_journal.end(), line));
  }
  static bool WaitForNoGame() {
    return WaitUntil([] {
      const auto counts = CGamePlayManager::GetRunningCounts();
      return counts.games == 0 && counts.guides == 0;
    });
  }
  static std::pair<std::string, std::string> RunningIds() {
    CStringW game;
    CStringW guide;
    CGamePlayManager::GetInstance()->GetRunningGameIds(game, guide);
    return {Utf8(game), Utf8(guide)};
  }

  fs::path m_games;
  Journal m_journal;
  FakeCatalogueClient m_client;
  RecordsByWrapId m_records;
  std::unique_ptr<CPreferences> m_prefs;
  std::unique_ptr<CGamePlayManager> m_manager;
  std::vector<fs::path> m_bundles;
};

}  // namespace qor::test
