// The install manager and its tasks with archives the tests build and sign:
// what each kind of archive installs (or refuses, leaving the install folder
// as it was), the modes of an installed game, updates that never lose the
// installed game, whose bundle may be replaced, where a game goes, and the
// installer clean-up that removes only a record folder.
#include "delivery/install_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "delivery/install_archives.h"
#include "delivery/install_task.h"
#include "delivery/install_test_hooks.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/text_files.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::File;
using test::Folder;
using test::GameBundle;
using test::Journal;
using test::Link;

// Drives a real CInstallManager through the main loop with archives packed and signed on the spot,
// and judges it by its reports and by what is left on disk. The fixture gives a test its own base
// folder, names the approved key and points the preferences at an empty install folder. Install
// then queues an archive, runs the main loop until RecordingCallbacks has counted one more
// completion, and hands back the result and exit code of that report. Listing, ModeOf and Program
// look at what landed on disk, TrashFiles at what was replaced. The signer file and the failure
// hooks live outside the fixture, so they are set before the install they are meant for and taken
// back in TearDown.
constexpr auto kInstallPatience = 60s;
const CStringW kInstallGame(L"F1001T1L1");
// The program of an earlier build: it runs and ends with status 7.
const std::string kOldBuild = "#!/bin/sh\nexit 7\n";

// Records every report, one line per call.
class RecordingCallbacks : public IInstallCallback, public IInstallCleanupCallback {
 public:
  int getTaskType() override { return 1; }
  // Tests compare journal lines as whole strings, so the wording and the order of the fields
  // count: task 1 for the usual game gives "InstallBegin 1 F1001T1L1".
  int OnInstallBegin(int taskId, const wchar_t* wrapId) override {
    journal.push_back("InstallBegin " + std::to_string(taskId) + " " + Utf8(wrapId));
    return 0;
  }
  // A successful first task gives "InstallComplete 1 0 0 F1001T1L1": task id, result, exit code,
  // wrap id. The bundle path stays out of the line because it depends on the test's folder; tests
  // that care read lastBundlePath.
  int OnInstallComplete(int taskId, int result, unsigned int exitCode, const wchar_t* wrapId,
                        const wchar_t* bundlePath) override {
    journal.push_back("InstallComplete " + std::to_string(taskId) + " " + std::to_string(result) +
                      " " + std::to_string(exitCode) + " " + Utf8(wrapId));
    lastResult = result;
    lastExitCode = exitCode;
    lastBundlePath = Utf8(bundlePath);
    // Installs and clean-ups share this counter. Waiting code notes it before queuing a task and
    // runs the main loop until it has grown, so it must go up once per completion report.
    ++completions;
    return 0;
  }
  int OnInstallCleanupBegin(int taskId, const wchar_t* wrapId) override {
    journal.push_back("CleanupBegin " + std::to_string(taskId) + " " + Utf8(wrapId));
    return 0;
  }
  // Leaves lastExitCode and lastBundlePath as the last install set them, since a clean-up reports
  // neither. After a clean-up only lastResult is fresh.
  int OnInstallCleanupComplete(int taskId, int result, const wchar_t* wrapId) override {
    journal.push_back("CleanupComplete " + std::to_string(taskId) + " " + std::to_string(result) +
                      " " + Utf8(wrapId));
    lastResult = result;
    ++completions;
    return 0;
  }

  static std::string Utf8(const wchar_t* text) { return test::Utf8(CStringW(text)); }

  Journal journal;
  int completions = 0;
  // Starts at a value that neither a successful install (0) nor a refused one (1) reports, so a
  // missing report cannot pass for either.
  int lastResult = -1;
  unsigned lastExitCode = 0;
  std::string lastBundlePath;
};

// The game database's records, as the install manager looks them up.
class FakeGameDB : public IGameDBServices {
 public:
  // The pointer stays owned by the records map, and an id without a record gives nullptr. Adding a
  // record for the same id again destroys the entry handed out before.
  IGameEntryServices* FindGame(const CStringW& id) override {
    const auto found = records.find(id);
    return found == records.end() ? nullptr : found->second.get();
  }
  void AddRecord(const CStringW& wrapId, const std::string& bundlePath) {
    auto record = std::make_unique<CGameEntry>(GAME_STATE_INSTALLED);
    record->SetGameId(wrapId);
    record->SetExePath(CStringW(bundlePath.c_str()));
    records[wrapId] = std::move(record);
  }

  std::map<CStringW, std::unique_ptr<CGameEntry>> records;

 private:
  // Declared after the records, so it is constructed when the map already exists and destroyed
  // before the map goes. Moving it above them would turn that order round.
  test::ScopedRegistration<IGameDBServices> m_registration{this, &SetGameDBServices};
};

// The tests expect result 0 only together with exit code 0, and result 1 for a refusal. The exit
// code then tells the reason: 766 when the signature check fails or the archive is missing, 1 when
// unpacking fails, and 901 when there is no bundle, no usable folder or wrap id, or the bundle may
// not or cannot be put in place.
struct Outcome {
  int result;
  unsigned exitCode;
};

// Sorted, because a directory iterator promises no order and the tests compare whole lists. Names
// with a leading dot are included, so a forgotten hidden folder shows up too. A missing or
// unreadable folder gives an empty list, so an empty result alone does not prove that the folder
// exists.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a link is judged by itself and not by its target. The mask 07777 keeps the
// setuid, setgid and sticky bits beside the permissions; with 0777 a setuid bit that survived the
// install would go unseen. A path that cannot be read gives 0, which matches none of the expected
// modes.
unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// SetUp deletes the parent of this folder, the whole Trash, so XDG_DATA_HOME must point into the
// test home and not at a user's real data folder while these tests run.
fs::path TrashFiles() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return fs::path(data != nullptr ? data : "") / "Trash" / "files";
}

// Runs the real persistence, preferences and install managers, with only the callbacks recorded.
// Test bodies reach the install code through Install or the manager's own calls, and both need the
// main loop to run before a report arrives.
class InstallManagerTest : public ::testing::Test {
 protected:
  // The key pairs are made once for the whole suite, as they do not change between tests. Both can
  // sign, but only the approved one is ever named to the installer; the stranger's key makes
  // signatures that are well formed and yet not accepted.
  static void SetUpTestSuite() {
    s_keys = test::TestHome() / "install-keys";
    fs::create_directories(s_keys);
    ASSERT_TRUE(test::RunSignScript("keygen " + (s_keys / "approved.key").string() + " " +
                                    (s_keys / "approved.pem").string()));
    ASSERT_TRUE(test::RunSignScript("keygen " + (s_keys / "stranger.key").string() + " " +
                                    (s_keys / "stranger.pem").string()));
  }

  // The order matters: the signer file and the stores come up before the manager that relies on
  // them, and the install path can be set only once the preferences are initialised.
  void SetUp() override {
    m_base = test::TestHome() / "install" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_base);
    // The Trash is the process's own: an earlier test's replaced bundle must
    // not look like this test's.
    fs::remove_all(TrashFiles().parent_path());
    // The install folder has to exist beforehand. The manager does not create it, and an install
    // into a missing one ends with exit code 901.
    fs::create_directories(Applications());
    fs::create_directories(m_base / "archives");
    testing::SetInstallerSignersFileForTesting(s_keys / "approved.pem");
    ASSERT_EQ(m_persistence.Init(), S_OK);
    ASSERT_EQ(m_preferences.Init(), S_OK);
    m_preferences.SetGameInstallPath(CStringW(Applications().c_str()));
    ASSERT_EQ(m_manager.Init(), S_OK);
  }
  // The manager goes down first, then the queue is drained so that reports already posted are run
  // while the callbacks still exist. The hooks are emptied because tests install lambdas that
  // refer to their own local variables, which are gone once the test body has returned.
  void TearDown() override {
    m_manager.Shutdown();
    test::DrainMainThreadQueue();
    testing::SetInstallerSignersFileForTesting({});
    testing::SetBundleMoveFailureForTesting({});
    testing::SetAfterSignatureCheckForTesting({});
    m_persistence.Shutdown();
  }

  fs::path Applications() const { return m_base / "Applications"; }

  // Writes and signs an archive; returns its path.
  fs::path Archive(const std::vector<ArchiveEntry>& entries, const char* signer = "approved") {
    // The running number gives the archives of one test different names (game1.zip, game2.zip), so
    // a test can prepare several before it installs the first.
    const fs::path path = m_base / "archives" / ("game" + std::to_string(++m_archives) + ".zip");
    EXPECT_TRUE(test::WriteArchive(path, entries));
    // With nullptr no signature is made at all, which is a different case from a signature by the
    // wrong key.
    if (signer != nullptr) {
      EXPECT_TRUE(
          test::RunSignScript("sign " + (s_keys / signer).string() + ".key " + path.string()));
    }
    return path;
  }

  // Installs the archive as the game and waits for the completion.
  Outcome Install(const fs::path& archive, const CStringW& wrapId = kInstallGame) {
    // Waiting for more completions than before, and not for a fixed number, lets a test call this
    // helper repeatedly. If the wait runs out, the test is marked as failed and the values
    // returned are those of the previous report.
    const int before = m_callbacks.completions;
    int taskId = 0;
    EXPECT_EQ(m_manager.RunInstaller(&taskId, wrapId, CStringW(archive.c_str()).GetString(), L"/S",
                                     &m_callbacks),
              S_OK);
    EXPECT_TRUE(platform::RunMainLoopUntil([&] { return m_callbacks.completions > before; },
                                           kInstallPatience));
    return {m_callbacks.lastResult, m_callbacks.lastExitCode};
  }

  // Installs a bundle of this game as an earlier build would have.
  void PlaceEarlierBuild(const fs::path& folder, const std::string& bundle,
                         const std::string& wrapId) {
    // Goes through the manager instead of writing the files by hand, so the earlier build gets the
    // layout and modes of a real install. It therefore also takes a task id and adds lines to the
    // journal.
    ASSERT_EQ(
        Install(Archive(GameBundle(bundle, wrapId, kOldBuild)), CStringW(wrapId.c_str())).exitCode,
        0u);
    if (folder != Applications())
      fs::rename(Applications() / (bundle + ".app"), folder / (bundle + ".app"));
  }

  // The tests give each build its own program text, so reading the program back tells which build
  // is in a bundle.
  static std::string Program(const fs::path& bundle, const std::string& name) {
    return test::ReadText(bundle / "Contents/MacOS" / name);
  }

  static inline fs::path s_keys;
  // These guards stand before the managers, so they are constructed first and destroyed last. A
  // manager added to the fixture needs its guard above it in the same way.
  testing::ScopedSingletonReset<CPersistenceManager> m_persistenceReset;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  testing::ScopedSingletonReset<CInstallManager> m_managerReset;
  CPersistenceManager m_persistence;
  CPreferences m_preferences;
  RecordingCallbacks m_callbacks;
  // Declared after the callbacks, the persistence and the preferences, so it is destroyed before
  // the objects that its tasks use and report to.
  CInstallManager m_manager;
  fs::path m_base;
  int m_archives = 0;
};

// Archives ------------------------------------------------------------------------------

TEST_F(InstallManagerTest, ArchivesInstallTheirFirstBundleOrAreRefused) {
  struct Case {
    const char* label;
    std::vector<ArchiveEntry> entries;
    unsigned exitCode;
    std::vector<std::string> installed;   // the install folder afterwards
    std::vector<std::string> unexpected;  // "Unexpected file" lines
  };
  std::vector<ArchiveEntry> withSystemFiles = GameBundle("Game", "F1001T1L1", "new");
  withSystemFiles.push_back(Folder("__MACOSX/"));
  withSystemFiles.push_back(File("__MACOSX/._Game.app"));
  withSystemFiles.push_back(File(".DS_Store"));
  // The stray file comes before the bundle both in the archive and by name. It must be skipped and
  // logged, not taken for the game.
  std::vector<ArchiveEntry> readmeFirst = {File("AReadme.txt")};
  for (const ArchiveEntry& entry : GameBundle("Game", "F1001T1L1", "new"))
    readmeFirst.push_back(entry);
  // Zed.app is written first, yet Able.app is the one expected. The first bundle is thus the first
  // by name, not the first in the archive.
  std::vector<ArchiveEntry> twoBundles = GameBundle("Zed", "F1001T1L1", "zed");
  for (const ArchiveEntry& entry : GameBundle("Able", "F1001T1L1", "able"))
    twoBundles.push_back(entry);

  const std::vector<Case> cases = {
      {"bundle, __MACOSX, .DS_Store", withSystemFiles, 0, {"Game.app"}, {}},
      {"text file before the bundle", readmeFirst, 0, {"Game.app"}, {"AReadme.txt"}},
      {"no bundle", {File("Game/readme.txt"), File("setup.sh", "x", 0755)}, 901, {}, {}},
      {"two bundles", twoBundles, 0, {"Able.app"}, {}},
      {"parent entry", {Folder("Game.app/"), File("Game.app/../../escaped.txt")}, 1, {}, {}},
      {"absolute entry", {Folder("Game.app/"), File((m_base / "escaped.txt").string())}, 1, {}, {}},
      {"link entry", {Folder("Game.app/"), Link("Game.app/Contents", "/etc")}, 1, {}, {}},
  };
  // The install folder is made anew for every row. Otherwise the Game.app of one row would turn
  // the next row into an update, and the listings would show leftovers.
  for (const Case& c : cases) {
    fs::remove_all(Applications());
    fs::create_directories(Applications());
    test::SystemLogCapture log;
    const Outcome outcome = Install(Archive(c.entries));
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.label;
    EXPECT_EQ(outcome.result, c.exitCode == 0 ? 0 : 1) << c.label;
    // The listing also catches the parent entry. Unpacked in a temporary folder inside
    // Applications, Game.app/../../escaped.txt would climb out of the bundle and out of that
    // folder, and land in Applications itself.
    EXPECT_EQ(Listing(Applications()), c.installed) << c.label << ": no temporary folder stays";
    EXPECT_FALSE(fs::exists(m_base / "escaped.txt")) << c.label;
    std::vector<std::string> unexpected;
    for (const std::string& line : log.Texts()) {
      const std::string prefix = "Unexpected file in game archive:  ";
      if (line.rfind(prefix, 0) == 0) {
        // Cuts the name out between the prefix, which ends in two spaces, and the end of the first
        // line: a text that goes on with "AReadme.txt" and a newline gives "AReadme.txt". Without
        // a newline the length is larger than the rest of the text and substr takes everything
        // that is left.
        unexpected.push_back(line.substr(prefix.size(), line.find('\n') - prefix.size()));
      }
    }
    // Refused archives are not held to their list of unexpected files, so the empty lists in those
    // rows claim nothing about the log.
    if (c.exitCode == 0) {
      EXPECT_EQ(unexpected, c.unexpected) << c.label;
    }
    if (c.installed.size() == 1) {
      const fs::path bundle = Applications() / c.installed.front();
      EXPECT_EQ(Program(bundle, bundle.stem().string()),
                c.installed.front() == "Able.app" ? "able" : "new")
          << c.label;
    }
  }
}

// Modes are not copied but reduced to two: 0755 for files with an execute bit and for the bundle
// folder, 0644 for other files. So 0777 loses its write bits for group and others, 0666 becomes
// 0644, a file with mode 0 becomes readable, and 04755 loses its setuid bit.
TEST_F(InstallManagerTest, InstalledGameHasOwnerOnlyWritableModes) {
  const Outcome outcome =
      Install(Archive({Folder("Game.app/", 0777), File("Game.app/run", "#!/bin/sh\n", 0777),
                       File("Game.app/data", "x", 0666), File("Game.app/locked", "x", 0),
                       File("Game.app/setuid", "x", 04755)}));
  ASSERT_EQ(outcome.exitCode, 0u);
  const fs::path app = Applications() / "Game.app";
  EXPECT_EQ(ModeOf(app), 0755u);
  EXPECT_EQ(ModeOf(app / "run"), 0755u);
  EXPECT_EQ(ModeOf(app / "data"), 0644u);
  EXPECT_EQ(ModeOf(app / "locked"), 0644u);
  EXPECT_EQ(ModeOf(app / "setuid"), 0755u);
  EXPECT_EQ(m_callbacks.lastBundlePath, app.string());
}

TEST_F(InstallManagerTest, UnsignedOrAlteredArchivesAreNotUnpacked) {
  const std::vector<ArchiveEntry> game = GameBundle("Game", "F1001T1L1", "new");
  const fs::path altered = Archive(game);
  // The bytes are added after signing, so the signature is present and made with the approved key
  // but no longer fits the file.
  test::WriteText(altered, test::ReadText(altered) + "tail");
  const fs::path unsignedArchive = Archive(game, nullptr);
  const fs::path wrongSigner = Archive(game, "stranger");
  for (const fs::path& archive : {altered, unsignedArchive, wrongSigner}) {
    // Cleared for each archive, so that exactly one line at the end proves there was no begin
    // report and no second completion.
    m_callbacks.journal.clear();
    const Outcome outcome = Install(archive);
    EXPECT_EQ(outcome.result, 1) << archive;
    EXPECT_EQ(outcome.exitCode, 766u) << archive;
    EXPECT_TRUE(Listing(Applications()).empty()) << archive;
    // No begin: the record waits until the check is done and then fails, as
    // it did when it checked the archive itself.
    ASSERT_TRUE(test::DrainMainThreadQueue());
    ASSERT_EQ(m_callbacks.journal.size(), 1u) << archive;
    EXPECT_EQ(m_callbacks.journal[0].rfind("InstallComplete ", 0), 0u) << archive;
  }
}

TEST_F(InstallManagerTest, TheCheckedArchiveIsTheOneUnpacked) {
  // Another archive takes the installer's name between the check and the
  // unpacking: the checked one is installed all the same.
  const fs::path checked = Archive(GameBundle("Game", "F1001T1L1", "checked"));
  // Left unsigned and given another program text. A second check by name would fail the install,
  // and unpacking by name would install "swapped in"; the test passes only if neither happens.
  const fs::path other = Archive(GameBundle("Game", "F1001T1L1", "swapped in"), nullptr);
  testing::SetAfterSignatureCheckForTesting([&] { fs::rename(other, checked); });
  EXPECT_EQ(Install(checked).exitCode, 0u);
  EXPECT_EQ(Program(Applications() / "Game.app", "Game"), "checked");
}

TEST_F(InstallManagerTest, NoTemporaryFolderWithoutAnInstallFolderOrWithAnUnplainWrapId) {
  const fs::path archive = Archive(GameBundle("Game", "F1001T1L1", "new"));
  // The wrap id becomes part of the temporary folder's name. This one, appended to Applications,
  // would step back twice and name a folder beside it in the base folder, which is why the base
  // folder is listed as well.
  EXPECT_EQ(Install(archive, CStringW(L"F1001T1L1/../../Escaped")).exitCode, 901u);
  EXPECT_TRUE(Listing(Applications()).empty());
  EXPECT_EQ(Listing(m_base), (std::vector<std::string>{"Applications", "archives"}));

  const fs::path missing = m_base / "Missing";
  m_preferences.SetGameInstallPath(CStringW(missing.c_str()));
  // The archive is the same one as above and properly signed, so the refusal comes from the
  // missing folder alone, which must not be created on the way.
  EXPECT_EQ(Install(archive).exitCode, 901u);
  EXPECT_FALSE(fs::exists(missing));
}

// Updates ---------------------------------------------------------------------------

TEST_F(InstallManagerTest, UpdateReplacesTheBundleAndTrashesTheEarlierOne) {
  PlaceEarlierBuild(Applications(), "Game", "F1001T1L1");
  // A fatal assertion inside the helper ends only the helper, not this test. Reading the program
  // here makes sure the earlier build is really in place before it is updated.
  ASSERT_EQ(Program(Applications() / "Game.app", "Game"), kOldBuild);

  const Outcome outcome = Install(Archive(GameBundle("Game", "F1001T1L1", "new build")));
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(Program(Applications() / "Game.app", "Game"), "new build");
  EXPECT_EQ(Listing(Applications()), (std::vector<std::string>{"Game.app"}));
  // The earlier build is moved, not deleted: it keeps its bundle name in the Trash, and its
  // program can still be read there.
  EXPECT_EQ(Program(TrashFiles() / "Game.app", "Game"), kOldBuild);
}

// A process killed during an install leaves its temporary folder, with a
// half-unpacked bundle or the earlier bundle waiting aside in it.
TEST_F(InstallManagerTest, TheNextInstallClearsWhatAKilledInstallOfTheGameLeft) {
  PlaceEarlierBuild(Applications(), "Game", "F1001T1L1");
  // The folder name is the wrap id, "-install-" and a random-looking ending. The next install
  // finds leftovers by the part before the ending, so this name has to follow the manager's own
  // pattern.
  const fs::path halfUnpacked = Applications() / "F1001T1L1-install-a1B2c3";
  fs::create_directories(halfUnpacked / "Game.app/Contents/MacOS");
  const fs::path swapping = Applications() / "F1001T1L1-install-d4E5f6";
  fs::create_directories(swapping / ".previous-g7H8i9");
  // Reproduces a process killed between the two moves of an update: the earlier bundle is already
  // aside and the new one not yet in, so Applications holds no Game.app when the next install
  // starts. This is the only copy of the old build and must not be deleted with the leftover
  // folder.
  fs::rename(Applications() / "Game.app", swapping / ".previous-g7H8i9/Game.app");
  // Carries another game's wrap id, so it is not this install's to clear and must still be listed
  // afterwards.
  const fs::path othersGame = Applications() / "F1002T1L1-install-j1K2l3";
  fs::create_directories(othersGame);

  EXPECT_EQ(Install(Archive(GameBundle("Game", "F1001T1L1", "new build"))).exitCode, 0u);
  EXPECT_EQ(Program(Applications() / "Game.app", "Game"), "new build");
  EXPECT_EQ(Listing(Applications()),
            (std::vector<std::string>{"F1002T1L1-install-j1K2l3", "Game.app"}));
  // The earlier bundle went the way of any replaced one.
  EXPECT_EQ(Program(TrashFiles() / "Game.app", "Game"), kOldBuild);
}

TEST_F(InstallManagerTest, FailedUpdateKeepsTheEarlierBundleRunnable) {
  struct Case {
    const char* label;
    std::optional<testing::BundleMove> failingMove;
    bool corruptArchive;
    unsigned exitCode;
  };
  const std::vector<Case> cases = {
      {"extraction fails", std::nullopt, true, 1},
      {"earlier bundle cannot be moved aside", testing::BundleMove::kOldAside, false, 901},
      {"new bundle cannot be moved in", testing::BundleMove::kNewIntoPlace, false, 901},
  };
  // Placed once for all rows. Each failed update has to leave the bundle whole, because the next
  // row starts from it.
  PlaceEarlierBuild(Applications(), "Game", "F1001T1L1");
  const fs::path program = Applications() / "Game.app/Contents/MacOS/Game";
  for (const Case& c : cases) {
    // Returns true only for the move that the row wants to fail. In the row without a failing move
    // it returns false for every move, so that failure must come from the archive.
    testing::SetBundleMoveFailureForTesting(
        [&c](testing::BundleMove move) { return c.failingMove && move == *c.failingMove; });
    fs::path archive = Archive(GameBundle("Game", "F1001T1L1", "new build"));
    if (c.corruptArchive) {
      // Half an archive is signed again after the cut. With the old signature the check would
      // already refuse it with 766; signed anew, it passes the check and fails in the unpacking
      // with exit code 1.
      const std::string bytes = test::ReadText(archive);
      test::WriteText(archive, bytes.substr(0, bytes.size() / 2));
      ASSERT_TRUE(test::RunSignScript("sign " + (s_keys / "approved.key").string() + " " +
                                      archive.string()));
    }
    const Outcome outcome = Install(archive);
    EXPECT_EQ(outcome.result, 1) << c.label;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.label;
    // One name in the listing shows two things: the earlier bundle is back under its own name, and
    // no temporary folder was left beside it.
    EXPECT_EQ(Listing(Applications()), (std::vector<std::string>{"Game.app"})) << c.label;
    EXPECT_EQ(test::ReadText(program), kOldBuild) << c.label;
    EXPECT_EQ(ModeOf(program), 0755u) << c.label;
    // Runs the kept program for real, with its path quoted for the shell. Status 7 is what the old
    // build's script ends with, so it tells a working old bundle from a missing or unusable one,
    // for which the shell gives another status.
    const int status = std::system(("'" + program.string() + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << c.label << ": runs";
    EXPECT_FALSE(fs::exists(TrashFiles() / "Game.app")) << c.label;
  }
}

TEST_F(InstallManagerTest, AnotherProgramOfTheBundlesNameIsLeftAlone) {
  // Another language of the game, and a program that names no game at all.
  PlaceEarlierBuild(Applications(), "Game", "F1001T1L2");
  // This bundle carries nothing that names a game, so the manager cannot tell whose it is and has
  // to treat it as foreign.
  fs::create_directories(Applications() / "Tool.app/Contents");
  test::WriteText(Applications() / "Tool.app/Contents/program", "someone else's");

  // Both archives are signed and intact; what stops them is the bundle already holding the name. A
  // wrap id that differs only in its last part, F1001T1L2 against F1001T1L1, counts as another
  // game.
  for (const char* bundle : {"Game", "Tool"}) {
    const Outcome outcome = Install(Archive(GameBundle(bundle, "F1001T1L1", "new build")));
    EXPECT_EQ(outcome.result, 1) << bundle;
    EXPECT_EQ(outcome.exitCode, 901u) << bundle;
  }
  EXPECT_EQ(Listing(Applications()), (std::vector<std::string>{"Game.app", "Tool.app"}));
  EXPECT_EQ(Program(Applications() / "Game.app", "Game"), kOldBuild);
  EXPECT_EQ(test::ReadText(Applications() / "Tool.app/Contents/program"), "someone else's");
}

TEST_F(InstallManagerTest, GameGoesIntoTheFolderOfItsRecordedBundle) {
  const fs::path other = m_base / "Games";
  fs::create_directories(other);
  // A recorded bundle is the game's own even when it names no wrap id.
  fs::create_directories(other / "Game.app/Contents/MacOS");
  test::WriteText(other / "Game.app/Contents/MacOS/Game", "old build");
  const std::string recorded = (other / "Game.app").string();
  FakeGameDB gameDb;
  // Recorded with a trailing slash, while the path reported at the end has none. The manager must
  // find the bundle folder and its parent in spite of the slash.
  gameDb.AddRecord(kInstallGame, recorded + "/");
  gameDb.AddRecord(CStringW(L"F1002T1L1"), "");  // a record without a bundle

  const Outcome outcome = Install(Archive(GameBundle("Game", "F1001T1L1", "new build")));
  EXPECT_EQ(outcome.exitCode, 0u);
  EXPECT_EQ(m_callbacks.lastBundlePath, recorded);
  EXPECT_EQ(Program(other / "Game.app", "Game"), "new build");
  EXPECT_EQ(Listing(other), (std::vector<std::string>{"Game.app"}));
  // The preferences still name Applications, so an empty listing shows that the recorded place
  // wins over the install path for a game that has one.
  EXPECT_TRUE(Listing(Applications()).empty());

  // A known game without a bundle path goes into the install folder.
  EXPECT_EQ(
      Install(Archive(GameBundle("Other", "F1002T1L1", "other")), CStringW(L"F1002T1L1")).exitCode,
      0u);
  EXPECT_EQ(Listing(Applications()), (std::vector<std::string>{"Other.app"}));
}

// The manager -----------------------------------------------------------------------

TEST_F(InstallManagerTest, TasksOfBothKindsShareOneSequenceAndReportOnceEach) {
  const fs::path archive = Archive(GameBundle("Game", "F1001T1L1", "new"));
  const CStringW installer(archive.c_str());
  int first = 0;
  int second = 0;
  int third = 0;
  ASSERT_EQ(
      m_manager.RunInstaller(&first, kInstallGame, installer.GetString(), L"/S", &m_callbacks),
      S_OK);
  // Queued with an empty installer path. The request is accepted, since only a null path is
  // refused at once, and the task itself then reports E_FAIL.
  ASSERT_EQ(m_manager.RunInstallerCleanup(&second, kInstallGame, L"", false, &m_callbacks), S_OK);
  ASSERT_EQ(
      m_manager.RunInstaller(&third, CStringW(L"F1002T1L1"), L"/missing.zip", L"/S", &m_callbacks),
      S_OK);
  // Installs and clean-ups draw their ids from one counter that starts at 1 for a new manager, so
  // an id identifies a task without its kind.
  EXPECT_EQ(std::vector<int>({first, second, third}), std::vector<int>({1, 2, 3}));
  ASSERT_TRUE(
      platform::RunMainLoopUntil([&] { return m_callbacks.completions == 3; }, kInstallPatience));
  // Reaching three completions does not rule out a further report still in the queue. Draining it
  // first makes the comparison below cover that too.
  ASSERT_TRUE(test::DrainMainThreadQueue());
  // The reports come in the order in which the tasks were queued. The third has no begin line,
  // because its archive does not exist and it fails at the check with 766.
  EXPECT_EQ(m_callbacks.journal,
            (Journal{"InstallBegin 1 F1001T1L1", "InstallComplete 1 0 0 F1001T1L1",
                     "CleanupBegin 2 F1001T1L1",
                     "CleanupComplete 2 " + std::to_string(E_FAIL) + " F1001T1L1",
                     "InstallComplete 3 1 766 F1002T1L1"}));

  // The stored record names the game and the installing client's version.
  PersistentDataHandlePtr record = CPersistenceManager::GetInstance()->OpenDataHandle(
      ePersistentDataType_GameData, kInstallGame, false);
  CStringW wrapId;
  EXPECT_TRUE(record->GetStringValue(CStringW(L"WrapID"), wrapId, false));
  EXPECT_EQ(wrapId, kInstallGame);
  CStringW version;
  EXPECT_TRUE(record->GetStringValue(CStringW(L"InstallerVersion"), version, false));
  EXPECT_FALSE(version.IsEmpty());
  record->Release();
}

TEST_F(InstallManagerTest, IsTheCatalogueInstallManagerAndDropsCancelledQueuedTasks) {
  // Initialising the manager in SetUp is what registers it here, and Shutdown takes the
  // registration back, as the last line of the test checks.
  EXPECT_EQ(GetInstallManagerServices(), &m_manager);
  // The first task occupies the worker while the second waits in the queue.
  const fs::path archive = Archive(GameBundle("Game", "F1001T1L1", "new"));
  const CStringW installer(archive.c_str());
  int first = 0;
  int second = 0;
  ASSERT_EQ(
      m_manager.RunInstaller(&first, kInstallGame, installer.GetString(), L"/S", &m_callbacks),
      S_OK);
  ASSERT_EQ(m_manager.RunInstaller(&second, CStringW(L"F1002T1L1"), installer.GetString(), L"/S",
                                   &m_callbacks),
            S_OK);
  IInstallManagerServices* installs = GetInstallManagerServices();
  // The second task uses a valid archive, so without the cancellation it would add its own begin
  // and complete lines to the journal.
  installs->CancelTask(second);
  ASSERT_TRUE(
      platform::RunMainLoopUntil([&] { return m_callbacks.completions == 1; }, kInstallPatience));
  // A cancelled task reports nothing, so there is no event to wait for. The loop runs a little
  // longer to give a wrong report time to arrive.
  platform::RunMainLoopFor(300ms);
  EXPECT_EQ(m_callbacks.journal,
            (Journal{"InstallBegin 1 F1001T1L1", "InstallComplete 1 0 0 F1001T1L1"}));
  // TearDown calls Shutdown again after this, so a second call on a manager already shut down has
  // to be harmless.
  m_manager.Shutdown();
  EXPECT_EQ(GetInstallManagerServices(), nullptr);
}

// A null path, command line or callback is refused with E_INVALIDARG before a task exists. The
// empty wrap id gives S_FALSE, which the SUCCEEDED macro counts as success, so a caller that wants
// to know whether a report will come must compare with S_OK.
TEST_F(InstallManagerTest, RefusedRequestsQueueNothing) {
  int taskId = 0;
  EXPECT_EQ(m_manager.RunInstaller(&taskId, kInstallGame, nullptr, L"/S", &m_callbacks),
            E_INVALIDARG);
  EXPECT_EQ(m_manager.RunInstaller(&taskId, kInstallGame, L"/a.zip", nullptr, &m_callbacks),
            E_INVALIDARG);
  EXPECT_EQ(m_manager.RunInstaller(&taskId, kInstallGame, L"/a.zip", L"/S", nullptr), E_INVALIDARG);
  EXPECT_EQ(m_manager.RunInstallerCleanup(&taskId, kInstallGame, nullptr, false, &m_callbacks),
            E_INVALIDARG);
  EXPECT_EQ(m_manager.RunInstallerCleanup(&taskId, kInstallGame, L"/a", false, nullptr),
            E_INVALIDARG);
  // A game without a stored record (an empty wrap id has none) gets no task
  // and no report.
  EXPECT_EQ(m_manager.RunInstaller(&taskId, CStringW(), L"/a.zip", L"/S", &m_callbacks), S_FALSE);
  platform::RunMainLoopFor(300ms);
  EXPECT_TRUE(m_callbacks.journal.empty());
}

TEST_F(InstallManagerTest, CleanupRemovesOnlyARecordFolder) {
  const fs::path gameDb(static_cast<const char*>(GameDBLocation()));
  const fs::path record = gameDb / "F1001T1L1";
  const fs::path outside = m_base / "Downloads";
  fs::create_directories(outside);
  fs::create_directories(gameDb / "linked");
  // The link has the name of a record folder but leads to the outside folder. Following it would
  // remove keep.txt, which is why that file is read again at the end.
  fs::create_directory_symlink(outside, gameDb / "F1009T1L1");
  test::WriteText(outside / "keep.txt", "keep");

  struct Case {
    const char* label;
    fs::path path;
    HRESULT result;
  };
  // The path names an installer file, but what gets removed is the folder around it. That folder
  // must be a real folder directly inside the game database. The climbing row starts with a proper
  // record folder and leaves it again through "..", so looking only at the start of the path would
  // let it pass.
  const std::vector<Case> cases = {
      {"folder outside the game database", outside / "setup.exe", E_FAIL},
      {"the game database itself", gameDb / "setup.exe", E_FAIL},
      {"climbing out", record / ".." / ".." / "Downloads" / "setup.exe", E_FAIL},
      {"record folder that is a link", gameDb / "F1009T1L1" / "setup.exe", E_FAIL},
      {"record folder", record / "setup_gF1001T1L1.exe", S_OK},
  };
  for (const Case& c : cases) {
    // Puts the installer back before every row, so that the record folder is there to be kept or
    // removed. The one successful row removes it.
    test::WriteText(record / "setup_gF1001T1L1.exe", "installer");
    const int before = m_callbacks.completions;
    int taskId = 0;
    ASSERT_EQ(m_manager.RunInstallerCleanup(
                  &taskId, kInstallGame, CStringW(c.path.c_str()).GetString(), true, &m_callbacks),
              S_OK);
    ASSERT_TRUE(platform::RunMainLoopUntil([&] { return m_callbacks.completions > before; },
                                           kInstallPatience));
    EXPECT_EQ(m_callbacks.lastResult, c.result) << c.label;
    // The folder may be gone only where the row expects S_OK. A refused clean-up must therefore
    // also leave the game's real record alone, though the request carried its wrap id.
    EXPECT_EQ(fs::exists(record), c.result != S_OK) << c.label;
  }
  EXPECT_EQ(test::ReadText(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(gameDb / "linked"));
}

}  // namespace
}  // namespace qor
