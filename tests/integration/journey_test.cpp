// Journeys a user makes with Quaxel, end to end: the installed program in
// its real window on a virtual display, worked only through its page (the
// page driver clicks the page's own controls and reads what it shows),
// against the demo store. Each journey has a fresh profile; each step saves
// a screenshot; a failing step prints the page's last messages and the log's
// tail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "integration/main_road.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kEmail[] = "player@example.com";
constexpr char kPassword[] = "demo";

class JourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_journey = std::make_unique<Journey>(info->name());
    ASSERT_TRUE(m_journey->ready());
  }
  void TearDown() override { EndJourney(m_journey, HasFailure()); }

  Journey& journey() { return *m_journey; }

  // The first start: the start-up fills the page; a fresh profile has no
  // games yet.
  void FirstStart() {
    ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#library-empty", "no games yet", 60s))
        << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitGone("#overlay-title", "", 30s)) << journey().Diagnostics();
    journey().Screenshot("first-start");
  }

  // Signs in through the page's own form against the store's sign-in service.
  void SignIn() {
    ASSERT_TRUE(journey().Click("#btn-login")) << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#login-email", "", 20s)) << journey().Diagnostics();
    ASSERT_TRUE(journey().Fill("#login-email", kEmail));
    ASSERT_TRUE(journey().Fill("#login-password", kPassword));
    journey().Screenshot("sign-in");
    ASSERT_TRUE(journey().Click("#login-submit"));
    ASSERT_TRUE(journey().WaitFor("#account-email", kEmail, 30s)) << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#btn-logout", "", 60s)) << journey().Diagnostics();
    journey().Screenshot("signed-in");
  }

  // Gets a game of the store's deals into the library, downloaded with a
  // visible progress bar and installed: its card's selector.
  std::string DownloadFromDeals(const std::string& wrapId, const std::string& name) {
    EXPECT_TRUE(journey().Click("#tab-store"));
    EXPECT_TRUE(journey().WaitFor("#deals .deal", name, 30s)) << journey().Diagnostics();
    EXPECT_TRUE(journey().Click("#deals .deal[data-wrapping-id=" + wrapId + "] .deal-trial"));
    EXPECT_TRUE(journey().Click("#tab-library"));
    const std::string card = "#grid .game[data-wrapping-id=" + wrapId + "]";
    EXPECT_TRUE(journey().WaitFor(card + " progress", "", 60s)) << journey().Diagnostics();
    journey().Screenshot("downloading");
    EXPECT_TRUE(journey().WaitFor(card + " .state", "Installed", 120s)) << journey().Diagnostics();
    journey().Screenshot("installed");
    return card;
  }

  // The installed bundles in the games folder.
  std::vector<fs::path> InstalledBundles() {
    std::vector<fs::path> bundles;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(journey().GamesFolder(), error)) {
      if (entry.path().extension() == ".app") bundles.push_back(entry.path());
    }
    return bundles;
  }

  // Uninstalls from the card: the card and the game's folder go.
  void Uninstall(const std::string& card) {
    ASSERT_FALSE(InstalledBundles().empty());
    // A game that has just ended may still count as running for a moment:
    // the page then says so, and the user asks again.
    EXPECT_TRUE(Eventually(
        [&] {
          if (!journey().Query("#overlay-buttons button", "OK").empty()) {
            journey().Click("#overlay-buttons button", "OK");
          }
          journey().Click(card + " [data-action=uninstallGame]");
          journey().Click("#uninstall-confirm");
          return journey().WaitGone(card, "", 5s);
        },
        60s))
        << journey().Diagnostics();
    EXPECT_TRUE(Eventually([&] { return InstalledBundles().empty(); }, 30s));
    EXPECT_TRUE(journey().WaitGone("#overlay-title", "Uninstalling", 30s))
        << journey().Diagnostics();
    journey().Screenshot("uninstalled");
  }

  // Starts the game from its card once the end of its last run has freed
  // its place (until then the page says it is already running).
  bool StartAgain(const std::string& card) {
    const std::size_t before = journey().GameStarts().size();
    return Eventually(
        [&] {
          if (!journey().Query("#overlay-body", "already running").empty()) {
            journey().Click("#overlay-buttons button", "OK");
          }
          journey().Click(card + " [data-action=playGame]");
          return Eventually([&] { return journey().GameStarts().size() > before; }, 5s);
        },
        60s);
  }

  // Plays the installed game from its card: it starts with the arguments
  // Quaxel gives it, tells the page through Tarnwick that it runs, and
  // ends; then it starts again.
  void PlayAndStop(const std::string& card, const std::string& bundle, const std::string& name) {
    std::ofstream(journey().GameHoldFile()) << "hold\n";
    const std::size_t before = journey().GameStarts().size();
    ASSERT_TRUE(journey().Click(card + " [data-action=playGame]")) << journey().Diagnostics();
    ASSERT_TRUE(Eventually([&] { return journey().GameStarts().size() > before; }, 60s))
        << journey().Diagnostics();
    const Json start = journey().GameStarts().back();
    EXPECT_TRUE(start["args"].is_array()) << start.dump();
    EXPECT_TRUE(journey().WaitFor("#banner-text", name + " is running.", 90s))
        << journey().Diagnostics();
    journey().Screenshot("playing");

    // While it runs its card says so and offers no second start.
    EXPECT_TRUE(journey().WaitFor(card + " .state", "Playing", 30s)) << journey().Diagnostics();
    EXPECT_FALSE(journey().Query(card + " [data-action=playGame]:disabled").empty());

    // The game ends; Quaxel lets it start again.
    std::error_code error;
    fs::remove(journey().GameHoldFile(), error);
    ASSERT_TRUE(Eventually([&] { return !journey().GameRunning(bundle); }, 30s));
    ASSERT_TRUE(StartAgain(card)) << journey().Diagnostics();
    journey().Screenshot("played-again");
  }

  std::unique_ptr<Journey> m_journey;
};

TEST_F(JourneyTest, PurchaseDownloadInstallPlay) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string card = DownloadFromDeals("F1001T1L1", "Demo Puzzle");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(PlayAndStop(card, "DemoPuzzle", "Demo Puzzle"));
}

TEST_F(JourneyTest, Uninstall) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  const std::string card = DownloadFromDeals("F1001T1L1", "Demo Puzzle");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(Uninstall(card));
  // Gone for good: a new start of Quaxel does not bring the game back.
  ASSERT_TRUE(journey().Close());
  ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitFor("#library-empty", "no games yet", 60s)) << journey().Diagnostics();
  journey().Screenshot("after-restart");
}

// The main road as the demo shows it: sign in, download, install, buy,
// play, uninstall.
TEST_F(JourneyTest, MainRoad) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string card = DownloadFromDeals("F1001T1L1", "Demo Puzzle");
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(road::Buy(journey(), card, "F1001T1L1"));
  ASSERT_NO_FATAL_FAILURE(PlayAndStop(card, "DemoPuzzle", "Demo Puzzle"));
  ASSERT_NO_FATAL_FAILURE(Uninstall(card));
}

// Asks for Quaxel's own update from the page's About pane and installs it.
void InstallSelfUpdate(Journey& journey) {
  ASSERT_TRUE(journey.Click("#btn-options"));
  ASSERT_TRUE(journey.Click("#options-tab-about"));
  ASSERT_TRUE(journey.Click("#about-check"));
  ASSERT_TRUE(journey.WaitFor("#about-update", "A newer version of Quaxel is available", 60s))
      << journey.Diagnostics();
  journey.Screenshot("update-offered");
  ASSERT_TRUE(journey.Click("#about-install"));
}

TEST_F(JourneyTest, SelfUpdate) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(InstallSelfUpdate(journey()));
  // The signed package's stub is started.
  EXPECT_TRUE(Eventually([&] { return fs::exists(journey().StubLog()); }, 120s))
      << journey().Diagnostics();
  journey().Screenshot("stub-started");
}

TEST_F(JourneyTest, UnsignedSelfUpdateIsRefused) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(journey().storeRoot(), error)) {
    const std::string name = entry.path().filename().string();
    // A signature, but of another file.
    if (name.rfind("Stub_", 0) == 0 && entry.path().extension() == ".sig") {
      fs::copy_file(journey().storeRoot() / "F1001T1L1/DemoPuzzle_Setup.zip.sig", entry.path(),
                    fs::copy_options::overwrite_existing);
    }
  }
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(InstallSelfUpdate(journey()));
  EXPECT_TRUE(journey().WaitFor("#about-update", "The update ", 120s)) << journey().Diagnostics();
  journey().Screenshot("refused");
  EXPECT_FALSE(fs::exists(journey().StubLog()));
}

// Runs xdotool: its output once it has ended with 0.
std::optional<std::string> Xdo(Journey& journey, const std::vector<std::string>& arguments) {
  static int calls = 0;
  Process xdo("xdotool", arguments, journey.home() / ("xdotool-" + std::to_string(++calls)), {});
  if (xdo.WaitForExit(20s) != 0) return std::nullopt;
  std::string output = xdo.Output();
  while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) {
    output.pop_back();
  }
  return output;
}

TEST_F(JourneyTest, SecondStart) {
  // A window manager, so that a window can be out of sight and brought back.
  const fs::path ready = journey().home() / "openbox-ready";
  Process openbox("openbox", {"--sm-disable", "--startup", "touch " + ready.string()},
                  journey().home() / "openbox", {});
  ASSERT_TRUE(Eventually([&] { return fs::exists(ready); }, 30s));

  ASSERT_NO_FATAL_FAILURE(FirstStart());
  std::string window;
  ASSERT_TRUE(Eventually(
      [&] {
        window = Xdo(journey(), {"search", "--onlyvisible", "--pid",
                                 std::to_string(journey().quaxel()->pid())})
                     .value_or("");
        return !window.empty() && window.find('\n') == std::string::npos;
      },
      30s));
  ASSERT_TRUE(Xdo(journey(), {"windowminimize", "--sync", window}));
  journey().Screenshot("out-of-sight");

  std::unique_ptr<Process> second = journey().StartQuaxel({}, "second");
  EXPECT_EQ(second->WaitForExit(60s), 0) << second->Errors();
  EXPECT_TRUE(Eventually([&] { return Xdo(journey(), {"getactivewindow"}) == window; }, 30s));
  journey().Screenshot("brought-forward");
  // The first one still runs and its page still answers.
  EXPECT_TRUE(journey().quaxel()->Running());
  EXPECT_TRUE(journey().WaitFor("#library-empty", "no games yet", 60s)) << journey().Diagnostics();
}

// A database damaged between two starts (cut short, as a full disk or a
// crash of the file system leaves it): the second start keeps it aside, says
// so in the log and reaches the signed-in library with the installed game.
TEST_F(JourneyTest, DamagedDatabaseBetweenStarts) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string card = DownloadFromDeals("F1001T1L1", "Demo Puzzle");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(journey().Close());

  const fs::path database = journey().DataHome() / "quaxel/Resources/qo_db.db";
  ASSERT_GT(fs::file_size(database), 2048u);
  fs::resize_file(database, 2048);
  const std::string damaged = [&] {
    std::ifstream in(database, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitFor("#account-email", kEmail, 60s)) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitFor("#btn-logout", "", 60s)) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitFor(card + " .state", "Installed", 60s)) << journey().Diagnostics();
  journey().Screenshot("library-after-damage");

  fs::path aside = database;
  aside += ".corrupt";
  std::ifstream in(aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_NE(
      journey().QuaxelLog().find("The damaged file " + database.string() +
                                 " (not a sound database) was moved aside to " + aside.string()),
      std::string::npos)
      << journey().QuaxelLog();
  // The new database serves: the store's deals come back into it, and the
  // game can be played from its card.
  ASSERT_TRUE(journey().Click("#tab-store"));
  EXPECT_TRUE(journey().WaitFor("#deals .deal", "Demo Puzzle", 60s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().Click("#tab-library"));
  ASSERT_NO_FATAL_FAILURE(PlayAndStop(card, "DemoPuzzle", "Demo Puzzle"));
}

// Every store the program opens at start overwritten with random bytes
// between two starts: each is kept aside, and the second start reaches the
// library, where the installed game is found again from its bundle on disk.
TEST_F(JourneyTest, EveryStoreDamagedBetweenStarts) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string card = DownloadFromDeals("F1001T1L1", "Demo Puzzle");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(journey().Close());

  const std::string bundleId = "com.keldringames.qorclient.exe";
  const fs::path resources = journey().DataHome() / "quaxel/Resources";
  std::vector<fs::path> stores = {
      resources / "qo_db.db",
      resources / "qo_persistent.db",
      journey().DataHome() / "KeldrinGamesCache/Quaxel" / (bundleId + ".plist"),
      journey().ConfigHome() / "quaxel" / (bundleId + ".plist"),
  };
  const fs::path secrets = journey().ConfigHome() / "quaxel" / (bundleId + ".secrets");
  if (fs::exists(secrets)) stores.push_back(secrets);
  std::string noise(8192, '\0');
  unsigned state = 12345;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  for (const fs::path& store : stores) {
    ASSERT_TRUE(fs::exists(store)) << store;
    std::ofstream(store, std::ios::binary | std::ios::trunc) << noise;
  }

  ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitFor(card + " .state", "Installed", 120s)) << journey().Diagnostics();
  journey().Screenshot("library-after-damage");
  const std::string log = journey().QuaxelLog();
  for (const fs::path& store : stores) {
    fs::path aside = store;
    aside += ".corrupt";
    EXPECT_TRUE(fs::exists(aside)) << aside;
    // The secrets file's line goes to the system log only: the store sits in
    // the platform glue, below the program's log file.
    if (store == secrets) continue;
    EXPECT_NE(log.find("The damaged file " + store.string()), std::string::npos) << store;
  }
  // The preferences went with their file, so the first-run wizard asks
  // again; the game plays meanwhile. The library redraws once the search
  // for games on disk has ended: the card is waited for again.
  ASSERT_TRUE(journey().WaitFor(card + " .state", "Installed", 60s)) << journey().Diagnostics();
  ASSERT_NO_FATAL_FAILURE(PlayAndStop(card, "DemoPuzzle", "Demo Puzzle"));
}

}  // namespace
}  // namespace qor::journey
