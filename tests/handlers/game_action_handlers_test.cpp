// The page's game actions, action by action: params and the record's state
// against the page messages sent, in order, and what the catalogue, the
// store and the record operations saw.
#include <gtest/gtest.h>

#include "app/client.h"
#include "core/file.h"
#include "handlers/game_actions_fixture.h"
#include "platform/mounts.h"
#include "platform/mounts_test_hooks.h"

namespace qor {
namespace {

using test::GameActionsTest;
using test::json;
using test::kGame;
using test::kOther;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Messages = std::vector<std::string>;

// No removable volume is mounted while it lives; "<system>/media" stands for
// the machine's.
class ScopedNoMounts {
 public:
  // Both hooks are global, so at most one of these should live at a time. The empty list means
  // that no path under the media folder belongs to a mounted volume, even if its folder exists.
  explicit ScopedNoMounts(const fs::path& system) {
    testing::SetMediaSystemRootForTesting(system);
    testing::SetMountListSourceForTesting([] { return std::vector<std::string>{}; });
  }
  // Clears both hooks, so later tests in the same process do not inherit the empty mount list or a
  // root inside this test's folder.
  ~ScopedNoMounts() {
    testing::SetMountListSourceForTesting(nullptr);
    testing::SetMediaSystemRootForTesting({});
  }
  // A copy's destructor would clear the hooks while the first object still needs them.
  ScopedNoMounts(const ScopedNoMounts&) = delete;
  ScopedNoMounts& operator=(const ScopedNoMounts&) = delete;
};

// --- downloadNewGame -------------------------------------------------------------

TEST_F(GameActionsTest, DownloadNewGameAsksForTheManifestWithTheRequestedType) {
  // Only a JSON true marks the record as a purchase. False, an absent field and the text "yes" all
  // leave it unmarked.
  const struct {
    const char* label;
    json full;  // null: absent
    bool purchase;
  } kCases[] = {
      {"full", true, true},
      {"demo", false, false},
      {"absent", json(), false},
      {"not a boolean", "yes", false},
  };
  // Each case has its own game, so each one makes a new record and a new request, and the number
  // of requests grows by one each time: n + 1 after case n.
  const char* ids[] = {kGame, kOther, "F300T1L1", "F400T1L1"};
  for (std::size_t n = 0; n < std::size(kCases); ++n) {
    const auto& c = kCases[n];
    SCOPED_TRACE(c.label);
    AddStoreGame(ids[n]);
    json params = {{"wrappingID", ids[n]}, {"extData", "ext" + std::to_string(n)}};
    if (!c.full.is_null()) params["downloadFullVersion"] = c.full;
    EXPECT_TRUE(Act("downloadNewGame", params));
    CGameEntry* record = Game(ids[n]);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->IsFromPurchase(), c.purchase);
    // By the time the installer is reached, the manifest request has been made, so the count below
    // is not taken too early.
    ASSERT_TRUE(WaitForInstaller(ids[n]));
    const std::vector<json> calls = GameInfoCalls();
    ASSERT_EQ(calls.size(), n + 1);
    EXPECT_EQ(calls.back()["gameWID"], ids[n]);
    EXPECT_EQ(calls.back()["siteID"], "1");
    EXPECT_EQ(calls.back()["languageID"], "1");
    EXPECT_EQ(calls.back()["extData"], "ext" + std::to_string(n));
    EXPECT_EQ(calls.back()["downloadID"], "0");
  }
}

TEST_F(GameActionsTest, DownloadNewGameWithoutAWrapIdDoesNothing) {
  // A number is treated like a missing id. The action still answers true, so the catalogue, the
  // requests and the messages have to show that nothing happened.
  for (const json& params : {json::object(), json{{"wrappingID", 12}}}) {
    EXPECT_TRUE(Act("downloadNewGame", params));
  }
  // Work posted to the main thread would show its effect only later; running it first gives the
  // checks below their meaning.
  test::DrainMainThreadQueue();
  EXPECT_EQ(m_db.GetGameCount(), 0u);
  EXPECT_TRUE(GameInfoCalls().empty());
  EXPECT_EQ(Sent(), Messages{});
}

// --- downloadGame ----------------------------------------------------------------

TEST_F(GameActionsTest, DownloadGameForAnUnknownGameMakesOneRecordAndOneDownload) {
  EXPECT_TRUE(Act("downloadGame", {{"wrappingID", kGame}, {"extData", "x1"}}));
  // Nothing is filed until the reply.
  EXPECT_EQ(Game(), nullptr);
  // The record is made while this wait runs, so it can be looked up only afterwards.
  ASSERT_TRUE(WaitForInstaller());
  test::DrainMainThreadQueue();
  EXPECT_EQ(m_db.GetGameCount(), 1u);
  ASSERT_NE(Game(), nullptr);
  // Downloaded, its installer's signature fetched and checked: the
  // installation is queued.
  EXPECT_EQ(Game()->GetGameState(), GAME_STATE_INSTALL_QUEUED);
  const std::vector<json> calls = GameInfoCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["extData"], "x1");
  EXPECT_EQ(calls[0]["siteID"], "1");
  // One request for the last file and one installer run show that the reply did not start a second
  // download beside the first.
  EXPECT_EQ(FileRanges("/s3.bin").size(), 1u);
  EXPECT_EQ(
      std::count_if(m_journal.begin(), m_journal.end(),
                    [](const std::string& line) { return line.rfind("RunInstaller", 0) == 0; }),
      1);
}

TEST_F(GameActionsTest, PauseThenDownloadGameResumesWithARangeRequest) {
  // Percent-decoded, the value of file_switches is "stall=3&stall_after=20000".
  UseStore("?file_switches=stall%3D3%26stall_after%3D20000");
  ASSERT_TRUE(Act("downloadNewGame", {{"wrappingID", kGame}}));
  CGameEntry* record = Game();
  ASSERT_NE(record, nullptr);
  // Some bytes must have arrived before the pause: a paused record without progress starts again
  // from the manifest instead of resuming.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return record->GetProgressBytes() > 0; }, 30s));
  EXPECT_TRUE(Act("pauseGameDownload", {{"wrappingID", kGame}}));
  EXPECT_EQ(record->GetGameState(), GAME_STATE_PAUSED);
  // The state is already PAUSED here, but tasks may still hold the record. Resuming before they
  // let go would mix the old download with the new one.
  ASSERT_TRUE(WaitForTasksToLetGo(record));
  ASSERT_GT(record->GetProgressBytes(), 0u);

  EXPECT_TRUE(Act("downloadGame", {{"wrappingID", kGame}}));
  ASSERT_TRUE(WaitForInstaller());
  // Still one manifest request in all: the resume uses the manifest it already has.
  EXPECT_EQ(GameInfoCalls().size(), 1u);
  const std::vector<std::string> ranges = FileRanges("/s1.bin");
  ASSERT_GE(ranges.size(), 2u);
  // The first request for the file has no range. The last one has, so it asks for the rest of the
  // file and not for the whole of it.
  EXPECT_EQ(ranges.front(), "");
  EXPECT_EQ(ranges.back().rfind("bytes=", 0), 0u);
}

TEST_F(GameActionsTest, DownloadGameWithoutBytesStartsAgainFromTheManifest) {
  // A paused record with no progress bytes but a file left on disk. It is also marked as not
  // needing a manifest, so asking for one must come from the action's own decision.
  CGameEntry& record = Insert(kGame, GAME_STATE_PAUSED);
  record.SetNeedManifest(false);
  const fs::path folder = RecordFolder(kGame);
  test::WriteFile(folder / "s1.bin", "old bytes");

  EXPECT_TRUE(Act("downloadGame", {{"wrappingID", kGame}}));
  // The old file is gone and the state changed as soon as the action returns, before any reply is
  // handled.
  EXPECT_FALSE(fs::exists(folder / "s1.bin"));
  EXPECT_EQ(record.GetGameState(), GAME_STATE_MANIFEST_PENDING);
  ASSERT_TRUE(WaitForInstaller());
  EXPECT_EQ(GameInfoCalls().size(), 1u);
  // Exactly one request, without a range: the nine bytes of "old bytes" were not taken for the
  // start of the new file.
  EXPECT_EQ(FileRanges("/s1.bin"), (std::vector<std::string>{""}));
}

TEST_F(GameActionsTest, APurchasedGameWaitsForTheLoginAndReplaysTheAction) {
  const struct {
    const char* action;
    GameState state;
  } kCases[] = {{"downloadGame", GAME_STATE_PAUSED}, {"installGame", GAME_STATE_DOWNLOADED}};
  // The account is logged out first. Without this the purchased records would not be held back for
  // a login.
  ASSERT_EQ(m_account.Logout(), S_OK);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.action);
    m_invoker.texts.clear();
    CGameEntry& record = Insert(kGame, c.state);
    record.SetFromPurchase(true);
    // With some progress, the paused record would be resumed if the login were not asked for.
    record.SetProgressBytes(10);
    // "marker" is an extra param. Finding it in the message shows that the params are kept whole
    // for the replay, not rebuilt from the wrap id.
    const json params = {{"wrappingID", kGame}, {"marker", c.action}};
    EXPECT_TRUE(Act(c.action, params));
    ASSERT_EQ(m_invoker.texts.size(), 1u);
    const json sent = json::parse(m_invoker.texts[0]);
    // The login overlay carries the action and its params as its callback, so the page can send
    // the same action again after the login. The test goes as far as this message.
    EXPECT_EQ(sent, (json{{"action", "show_overlay"},
                          {"params",
                           {{"overlayID", "login"},
                            {"callback", {{"action", c.action}, {"params", params}}}}}}));
    EXPECT_EQ(record.GetGameState(), c.state);
    // Both cases use the same id, so the first record has to leave the catalogue before the second
    // is inserted.
    m_db.RemoveDBEntry(&record, true);
  }
  EXPECT_FALSE(Journaled("RunInstaller"));
  EXPECT_TRUE(GameInfoCalls().empty());
  EXPECT_TRUE(FileRanges(".bin").empty());
}

// --- unknown games -----------------------------------------------------------------

TEST_F(GameActionsTest, PauseInstallAndUninstallOfAnUnknownGameFailAndSendNothing) {
  // Another game is in the catalogue, so these calls fail because the id does not match and not
  // because the catalogue is empty.
  Insert(kOther, GAME_STATE_INSTALLED);
  for (const char* action : {"pauseGameDownload", "installGame", "uninstallGame"}) {
    SCOPED_TRACE(action);
    // These three actions answer false for an unknown id, an absent id and one that is not a text,
    // whereas the download and play actions answer true.
    EXPECT_FALSE(Act(action, {{"wrappingID", kGame}}));
    EXPECT_FALSE(Act(action, json::object()));
    EXPECT_FALSE(Act(action, {{"wrappingID", true}}));
  }
  EXPECT_EQ(Sent(), Messages{});
  EXPECT_EQ(m_journal, test::Journal{});
}

// --- installGame -------------------------------------------------------------------

TEST_F(GameActionsTest, InstallGameInstallsADiscGameOrTheDownloadedInstaller) {
  CGameEntry& disc = Insert(kOther, GAME_STATE_NEW);
  // This flag lets a record that is still NEW, with nothing downloaded, go straight to the install
  // queue.
  disc.SetInstallingFromCD(true);
  EXPECT_TRUE(Act("installGame", {{"wrappingID", kOther}}));
  EXPECT_EQ(disc.GetGameState(), GAME_STATE_INSTALL_QUEUED);
  EXPECT_TRUE(Journaled("InstallFromCD F200T1L1"));
  EXPECT_EQ(Sent(), (Messages{"row F200T1L1", "redraw_game_rows"}));

  CGameEntry& downloaded = Insert(kGame, GAME_STATE_DOWNLOADED);
  CStringW installer;
  ASSERT_EQ(downloaded.InstallerLocation(installer), S_OK);
  // The downloaded installer and its signature, as the download leaves them.
  fs::create_directories(fs::path(test::Utf8(installer)).parent_path());
  // The stream is a temporary and closes at the end of this statement, so the file is complete on
  // disk before it is signed on the next line. The parent folder has to exist first, since a
  // stream does not create it.
  std::ofstream(test::Utf8(installer)) << "installer";
  ASSERT_TRUE(test::SignInstaller(test::Utf8(installer)));
  EXPECT_TRUE(Act("installGame", {{"wrappingID", kGame}}));
  // The installer is started by its full path with the argument /S, and the disc route stays
  // unused for this game.
  EXPECT_TRUE(Journaled("RunInstaller F100T1L1 " + test::Utf8(installer) + " /S"));
  EXPECT_FALSE(Journaled("InstallFromCD F100T1L1"));
}

// --- playGame ----------------------------------------------------------------------

TEST_F(GameActionsTest, PlayGamePlaysAnInstalledGameWithItsBypass) {
  CGameEntry& record = Insert(kGame, GAME_STATE_INSTALLED);
  // The bundle really exists on disk; an installed game whose bundle is missing gets an error
  // instead of being played.
  record.SetExePath(CStringW(MakeBundle("Game").c_str()));
  // Only a JSON false turns the bypass off and gives the final 0. An absent field or the text "no"
  // counts as true and gives 1.
  const struct {
    const char* label;
    json bypass;  // null: absent
    const char* expected;
  } kCases[] = {
      {"absent", json(), "Play F100T1L1 1"},
      {"not a boolean", "no", "Play F100T1L1 1"},
      {"false", false, "Play F100T1L1 0"},
      {"true", true, "Play F100T1L1 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    m_journal.clear();
    json params = {{"wrappingID", kGame}};
    if (!c.bypass.is_null()) params["bypassScreens"] = c.bypass;
    EXPECT_TRUE(Act("playGame", params));
    // The whole journal is compared, so the game is played exactly once and nothing else is
    // recorded. Clearing it for each case keeps the earlier plays out.
    EXPECT_EQ(m_journal, (test::Journal{c.expected}));
    EXPECT_EQ(Sent(), Messages{});
  }
}

TEST_F(GameActionsTest, PlayGameOfAGameThatCannotPlayShowsItsError) {
  CGameEntry& downloaded = Insert(kGame, GAME_STATE_DOWNLOADED);
  // This game has a bundle but is only DOWNLOADED, so its state alone stops it: error 900 with 3.
  downloaded.SetExePath(CStringW(MakeBundle("Game").c_str()));
  CGameEntry& gone = Insert(kOther, GAME_STATE_INSTALLED);
  // This one is INSTALLED but its bundle was never created, so the missing path stops it: error
  // 900 with 5.
  gone.SetExePath(CStringW((m_root / "Applications" / "Gone.app").c_str()));

  EXPECT_TRUE(Act("playGame", {{"wrappingID", kGame}}));
  EXPECT_EQ(LastSent("show_overlay")["params"]["wrappingID"], kGame);
  EXPECT_EQ(Sent(), (Messages{"error F100T1L1 900 3", "show_overlay error"}));
  m_invoker.texts.clear();
  EXPECT_TRUE(Act("playGame", {{"wrappingID", kOther}}));
  EXPECT_EQ(Sent(), (Messages{"error F200T1L1 900 5", "show_overlay error"}));

  // With no record to name, the error is a global one and carries no wrap id. An unknown id and an
  // absent one give the same messages.
  for (const json& params : {json{{"wrappingID", "F999T1L1"}}, json::object()}) {
    EXPECT_TRUE(Act("playGame", params));
    EXPECT_EQ(Sent(), (Messages{"global 2", "show_overlay error"}));
  }
  EXPECT_FALSE(Journaled("Play"));
}

TEST_F(GameActionsTest, PlayGameOfAGameOnAVolumeAwayAtLoadGives901) {
  const fs::path system = m_root / "system";
  // The volume's folder lies under media and the user's name, and it exists on disk. Only its
  // absence from the mount list makes the volume count as away.
  const fs::path volume = system / "media" / platform::CurrentUserName() / "USB";
  fs::create_directories(volume);
  const ScopedNoMounts noMounts(system);
  {
    // The record is saved from a short-lived entry, which is gone before the stored path is
    // changed and loaded again.
    CGameEntry stored(GAME_STATE_INSTALLED);
    stored.SetGameId(CStringW(kGame));
    stored.SetName(L"Away");
    stored.SaveState();
  }
  auto handle = Manager().OpenDataHandle(ePersistentDataType_GameData, CStringW(kGame), false);
  ASSERT_NE(handle, nullptr);
  // Written straight into the stored record, after the save, so that the load below meets a path
  // on the absent volume.
  handle->SetStringValue(CStringW(c_LastKnownPath),
                         CStringW((volume / "Games" / "Away.app").c_str()));
  handle->Release();
  // Starts as NEW, so the INSTALLED state can come only from the stored record.
  auto loaded = std::make_unique<CGameEntry>(GAME_STATE_NEW);
  loaded->SetGameId(CStringW(kGame));
  ASSERT_EQ(loaded->LoadStateFromRegistry(), S_OK);
  // This has to hold before the action runs. It is settled during the load, and it is what leads
  // to 901 instead of the 900 of a bundle that is simply missing.
  ASSERT_TRUE(loaded->GameNotAvailable());
  ASSERT_EQ(m_db.InsertGameEntry(CStringW(kGame), loaded), S_OK);

  EXPECT_TRUE(Act("playGame", {{"wrappingID", kGame}}));
  EXPECT_EQ(Sent(), (Messages{"error F100T1L1 901 5", "show_overlay error"}));
  EXPECT_FALSE(Journaled("Play"));
}

// --- uninstallGame -----------------------------------------------------------------

TEST_F(GameActionsTest, UninstallGameStepsInOrder) {
  // The rows fix which check comes first. "running" is also marked as updating, yet only error 346
  // is sent; "updating" has no bundle either, yet only the update is cancelled and the record
  // kept. A download or installation under way opens and closes the overlay without uninstalling.
  // When the removal fails, error 909 is shown, but the record still leaves the catalogue. A
  // legacy game is uninstalled without the overlay messages.
  enum class Bundle { kThere, kGone };
  const struct {
    const char* label;
    GameState state;
    Bundle bundle;
    bool running;
    bool updating;
    bool legacy;
    HRESULT uninstall;
    Messages sent;
    test::Journal journal;  // the record operations and client calls seen
    bool kept;              // the record is still in the catalogue
    bool trashed;
  } kCases[] = {
      // clang-format off
      {"running", GAME_STATE_INSTALLED, Bundle::kThere, true, true, false, S_OK,
       {"error F100T1L1 346", "show_overlay error"}, {}, true, false},
      {"updating", GAME_STATE_INSTALLED, Bundle::kGone, false, true, false, S_OK,
       {"row F100T1L1"}, {"CancelGameUpdate F100T1L1"}, true, false},
      {"bundle gone", GAME_STATE_INSTALLED, Bundle::kGone, false, false, false, S_OK,
       {"remove_game F100T1L1", "remove_game F100T1L1"}, {"Uninstall F100T1L1"}, false, false},
      {"downloading", GAME_STATE_DOWNLOADING, Bundle::kThere, false, false, false, S_OK,
       {"show_overlay uninstalling", "close_overlay"}, {}, true, false},
      {"manifest pending", GAME_STATE_MANIFEST_PENDING, Bundle::kThere, false, false, false, S_OK,
       {"show_overlay uninstalling", "close_overlay"}, {}, true, false},
      {"installing", GAME_STATE_INSTALLING, Bundle::kThere, false, false, false, S_OK,
       {"show_overlay uninstalling", "close_overlay"}, {}, true, false},
      {"installed", GAME_STATE_INSTALLED, Bundle::kThere, false, false, false, S_OK,
       {"show_overlay uninstalling", "close_overlay", "remove_game F100T1L1"},
       {"Uninstall F100T1L1", "BringWindowToFront"}, false, true},
      {"removal fails", GAME_STATE_INSTALLED, Bundle::kThere, false, false, false, E_FAIL,
       {"show_overlay uninstalling", "remove_game F100T1L1", "error F100T1L1 909",
        "show_overlay error", "remove_game F100T1L1"},
       {"Uninstall F100T1L1"}, false, false},
      {"legacy", GAME_STATE_INSTALLED, Bundle::kThere, false, false, true, S_OK,
       {"remove_game F100T1L1"}, {"Uninstall F100T1L1", "BringWindowToFront"}, false, true},
      // clang-format on
  };

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    m_journal.clear();
    m_invoker.texts.clear();
    // Empties the trash between cases, so a Game.app from an earlier row cannot pass for this
    // one's.
    fs::remove_all(TrashFiles().parent_path());
    CGameEntry& record = Insert(kGame, c.state);
    const fs::path bundle =
        c.bundle == Bundle::kThere ? MakeBundle("Game") : m_root / "Applications" / "Game.app";
    // The record keeps its path while the bundle is removed, so the action meets a path that leads
    // nowhere, not an empty one.
    if (c.bundle == Bundle::kGone) fs::remove_all(bundle);
    record.SetExePath(CStringW(bundle.c_str()));
    record.SetIsUpdating(c.updating);
    if (c.legacy) record.SetLegacyGame();
    // The set of running games outlives a pass, so it is emptied before this case's own setting is
    // applied.
    m_records.running.clear();
    if (c.running) m_records.running.insert(kGame);
    m_records.uninstallResult = c.uninstall;
    // Stands in for the real removal: it returns the case's failure, or moves the bundle to the
    // trash. It refers to the current case, so it must be replaced on the next pass before another
    // uninstall runs, and it is.
    m_records.onUninstall = [&](CGameEntry& game) -> HRESULT {
      if (FAILED(c.uninstall)) return c.uninstall;
      return CQORFile::QorTrashFile(game.GetExePath()) ? S_OK : E_FAIL;
    };

    EXPECT_TRUE(Act("uninstallGame", {{"wrappingID", kGame}}));
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(m_journal, c.journal);
    EXPECT_EQ(Game() != nullptr, c.kept);
    EXPECT_EQ(fs::exists(TrashFiles() / "Game.app"), c.trashed);
    if (c.trashed) {
      // The bundle was moved, not copied: it is in the trash and no longer at its old place.
      EXPECT_FALSE(fs::exists(bundle));
    }
    // Rows that keep their record would otherwise leave it in the way of the next Insert, which
    // uses the same id.
    if (CGameEntry* left = Game()) m_db.RemoveDBEntry(left, true);
    fs::remove_all(bundle);
  }
}

TEST_F(GameActionsTest, UninstallGameTakesAQueuedInstallOutOfTheQueue) {
  // A queued installation is not under way yet, so unlike the INSTALLING row above it does not
  // stop the uninstall.
  CGameEntry& record = Insert(kGame, GAME_STATE_INSTALL_QUEUED);
  record.SetExePath(CStringW(MakeBundle("Game").c_str()));
  record.SetInstallManagerLogID(42);
  m_records.onUninstall = [](CGameEntry& game) -> HRESULT {
    return CQORFile::QorTrashFile(game.GetExePath()) ? S_OK : E_FAIL;
  };
  EXPECT_TRUE(Act("uninstallGame", {{"wrappingID", kGame}}));
  // The order counts: the queued task, known by the log id 42, is cancelled before the files are
  // removed, so the installation cannot start on a game that is being uninstalled.
  EXPECT_EQ(m_journal,
            (test::Journal{"CancelTask 42", "Uninstall F100T1L1", "BringWindowToFront"}));
  EXPECT_EQ(Game(), nullptr);
}

// --- demoToFullUpgrade -------------------------------------------------------------

TEST_F(GameActionsTest, DemoToFullUpgradeWithoutAWrapIdAnswers1502) {
  // An absent id and a number are refused alike with 1502, which is kept apart from the 765 of a
  // well-formed id that is not in the catalogue.
  for (const json& params : {json::object(), json{{"wrappingID", 12}}}) {
    EXPECT_TRUE(Act("demoToFullUpgrade", params));
    EXPECT_EQ(LastSent("demoToFullUpgradeResponse")["params"], (json{{"errorCode", 1502}}));
    EXPECT_EQ(Sent(), Messages{"demoToFullUpgradeResponse"});
  }
}

TEST_F(GameActionsTest, DemoToFullUpgradeOfAnUnknownGameAnswers765AndChangesNothing) {
  // An installed game under another id shows that the refused upgrade neither touches a different
  // record nor adds one: the count stays at 1.
  CGameEntry& demo = Insert(kOther, GAME_STATE_INSTALLED);
  EXPECT_TRUE(Act("demoToFullUpgrade", {{"wrappingID", kGame}, {"extData", "e"}}));
  EXPECT_EQ(LastSent("demoToFullUpgradeResponse")["params"], (json{{"errorCode", 765}}));
  EXPECT_EQ(Sent(), Messages{"demoToFullUpgradeResponse"});
  EXPECT_EQ(Game(), nullptr);
  EXPECT_EQ(m_db.GetGameCount(), 1u);
  EXPECT_EQ(demo.GetGameState(), GAME_STATE_INSTALLED);
  EXPECT_FALSE(demo.IsFromPurchase());
  // Lets any request that was posted run before the check that there was none.
  test::DrainMainThreadQueue();
  EXPECT_TRUE(GameInfoCalls().empty());
}

TEST_F(GameActionsTest, DemoToFullUpgradeAsksForTheFullGamesManifest) {
  CGameEntry& demo = Insert(kGame, GAME_STATE_INSTALLED);
  // Cleared first, so finding it set after the action shows that the action set it.
  demo.SetNeedManifest(false);
  EXPECT_TRUE(Act("demoToFullUpgrade", {{"wrappingID", kGame}, {"extData", "upgrade-ext"}}));
  // Error code 0 means that the upgrade was accepted. It is sent before the manifest is requested
  // and the download done, which the wait further down covers.
  EXPECT_EQ(LastSent("demoToFullUpgradeResponse")["params"], (json{{"errorCode", 0}}));
  EXPECT_EQ(demo.GetGameState(), GAME_STATE_MANIFEST_PENDING);
  EXPECT_TRUE(demo.NeedManifest());
  EXPECT_TRUE(demo.IsFromPurchase());
  // The text is kept on the record at once and must turn up again in the manifest request checked
  // at the end.
  EXPECT_EQ(test::Utf8(demo.GetExtData()), "upgrade-ext");
  ASSERT_TRUE(WaitForInstaller());
  const std::vector<json> calls = GameInfoCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["gameWID"], kGame);
  EXPECT_EQ(calls[0]["extData"], "upgrade-ext");
}

// --- hostile ids -------------------------------------------------------------------

TEST_F(GameActionsTest, WrapIdsThatAreNoPlainNameReachNothing) {
  // The folder that holds the record folders. "x" is created inside it as a witness: it must still
  // be there at the end, and none may appear one level up.
  const fs::path gameDB = RecordFolder("F1").parent_path();
  fs::create_directories(gameDB / "x");
  // The answers are the same as for a missing id: the two download actions stay silent, play shows
  // the global error, and the upgrade sends its response.
  const struct {
    const char* action;
    bool result;
    Messages sent;
  } kCases[] = {
      {"downloadNewGame", true, {}},
      {"downloadGame", true, {}},
      {"pauseGameDownload", false, {}},
      {"installGame", false, {}},
      {"uninstallGame", false, {}},
      {"playGame", true, {"global 2", "show_overlay error"}},
      {"demoToFullUpgrade", true, {"demoToFullUpgradeResponse"}},
  };
  // Joined to the record folder, "../x" and "F1/../../x" would both end beside it, and "a/b" would
  // create a folder "a" within it. The empty id would name the folder itself. "F1 x" has no
  // separator and is refused for its space.
  for (const char* id : {"../x", "a/b", "", "F1/../../x", "F1 x"}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.action) + " " + id);
      EXPECT_EQ(Act(c.action, {{"wrappingID", id}, {"extData", "e"}}), c.result);
      EXPECT_EQ(Sent(), c.sent);
    }
  }
  // Runs posted work before the folders and requests are looked at, so a late effect of any of the
  // 35 calls would be seen.
  test::DrainMainThreadQueue();
  EXPECT_EQ(m_db.GetGameCount(), 0u);
  EXPECT_TRUE(GameInfoCalls().empty());
  EXPECT_TRUE(fs::exists(gameDB / "x"));
  EXPECT_FALSE(fs::exists(gameDB.parent_path() / "x"));
  EXPECT_FALSE(fs::exists(gameDB / "a"));
  EXPECT_EQ(m_journal, test::Journal{});
}

// --- installToolbar ----------------------------------------------------------------

TEST_F(GameActionsTest, InstallToolbarAnswersTrueAndChangesNothing) {
  // Declared before the client, so it is destroyed after it.
  testing::ScopedSingletonReset<CClient> clientReset;
  CClient client;
  ASSERT_EQ(static_cast<ISingletonPattern<CClient>&>(client).Init(), S_OK);
  // The client is set up, so the lack of messages and journal lines is not due to a missing one.
  EXPECT_TRUE(Act("installToolbar", json::object()));
  EXPECT_EQ(Sent(), Messages{});
  EXPECT_EQ(m_journal, test::Journal{});
}

}  // namespace
}  // namespace qor
