// A user buys a game in the store of the page, signed in: the store's
// purchase form takes the sign-in's tokens, Quaxel asks the purchase service
// for the bought games and downloads the full version (with a visible
// progress bar), installs and plays it. The game tells the page through
// Tarnwick that it runs and that it has stopped; after its end Quaxel lets
// it start again. The installed program in its real window on a virtual
// display, worked only through its page, against the demo store; a
// screenshot per step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "support/text_files.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPurchaseEmail[] = "player@example.com";
constexpr char kPurchasePassword[] = "demo";
constexpr char kWrapId[] = "F1001T1L1";
constexpr char kName[] = "Demo Puzzle";
constexpr char kBundle[] = "DemoPuzzle";

class JourneyPurchaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_journey = std::make_unique<Journey>("RealPurchase");
    ASSERT_TRUE(m_journey->ready());
  }
  void TearDown() override { EndJourney(m_journey, HasFailure()); }

  Journey& journey() { return *m_journey; }
  std::string Card() const { return std::string("#grid .game[data-wrapping-id=") + kWrapId + "]"; }

  // The store's requests so far, one JSON object each.
  std::vector<Json> StoreRequests() {
    std::vector<Json> requests;
    std::istringstream lines(test::ReadText(journey().home() / "store-requests.log"));
    for (std::string line; std::getline(lines, line);) {
      Json request = Json::parse(line, nullptr, false);
      if (!request.is_discarded()) requests.push_back(std::move(request));
    }
    return requests;
  }
  // The parameters of the XML-RPC calls of `method`.
  std::vector<Json> Calls(const std::string& method) {
    std::vector<Json> calls;
    for (const Json& request : StoreRequests()) {
      if (request.contains("call") && request["call"].value("method", "") == method) {
        calls.push_back(request["call"]["params"]);
      }
    }
    return calls;
  }

  void StartAndSignIn() {
    ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#library-empty", "no games yet", 60s))
        << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitGone("#overlay-title", "", 30s)) << journey().Diagnostics();
    journey().Screenshot("first-start");
    ASSERT_TRUE(journey().Click("#btn-login")) << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#login-email", "", 20s)) << journey().Diagnostics();
    ASSERT_TRUE(journey().Fill("#login-email", kPurchaseEmail));
    ASSERT_TRUE(journey().Fill("#login-password", kPurchasePassword));
    ASSERT_TRUE(journey().Click("#login-submit"));
    ASSERT_TRUE(journey().WaitFor("#account-email", kPurchaseEmail, 30s))
        << journey().Diagnostics();
    journey().Screenshot("signed-in");
  }

  // Buys the game from the store's deals: the store takes the purchase with
  // the sign-in's token, and Quaxel asks for the purchase's games.
  void Buy() {
    ASSERT_TRUE(journey().Click("#tab-store"));
    ASSERT_TRUE(journey().WaitFor("#deals .deal", kName, 30s)) << journey().Diagnostics();
    ASSERT_TRUE(
        journey().Click(std::string("#deals .deal[data-wrapping-id=") + kWrapId + "] .deal-buy"));
    ASSERT_TRUE(journey().WaitFor("#overlay-title", std::string("Buy ") + kName, 20s))
        << journey().Diagnostics();
    journey().Screenshot("buy");
    ASSERT_TRUE(journey().Click("#buy-submit"));
    ASSERT_TRUE(Eventually([&] { return !Calls("actv.getGameList").empty(); }, 30s))
        << journey().Diagnostics();
    const Json list = Calls("actv.getGameList").front();
    ASSERT_EQ(list.size(), 4u) << list.dump();
    EXPECT_EQ(list[0], kPurchaseEmail);
    const std::string purchaseId = list[1].get<std::string>();
    EXPECT_EQ(purchaseId.rfind("P1", 0), 0u) << purchaseId;
    // The purchase's games are asked for with its ext data.
    ASSERT_TRUE(Eventually([&] { return !Calls("qxs.getGameInfo").empty(); }, 30s))
        << journey().Diagnostics();
    const Json info = Calls("qxs.getGameInfo").front().at(0);
    EXPECT_EQ(info["gameWID"], kWrapId);
    EXPECT_EQ(info["extData"], "purchase-" + purchaseId);
  }

  // The bought game downloads with a visible progress bar and installs.
  void DownloadAndInstall() {
    ASSERT_TRUE(journey().Click("#tab-library"));
    ASSERT_TRUE(journey().WaitFor(Card() + " progress", "", 60s)) << journey().Diagnostics();
    journey().Screenshot("downloading");
    ASSERT_TRUE(journey().WaitFor(Card() + " .state", "Installed", 120s))
        << journey().Diagnostics();
    journey().Screenshot("installed");
    // The full version's installer entry was fetched, not a trial.
    EXPECT_EQ(journey().QuaxelLog().find("failed to find exe segment"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(journey().GamesFolder() / (std::string(kBundle) + ".app")));
  }

  // Plays the game from its card until it has said that it runs.
  void Play() {
    std::ofstream(journey().GameHoldFile()) << "hold\n";
    const std::size_t before = journey().GameStarts().size();
    ASSERT_TRUE(journey().Click(Card() + " [data-action=playGame]")) << journey().Diagnostics();
    ASSERT_TRUE(Eventually([&] { return journey().GameStarts().size() > before; }, 60s))
        << journey().Diagnostics();
    const Json start = journey().GameStarts().back();
    EXPECT_EQ(start["game"], kWrapId);
    EXPECT_EQ(start["args"], Json::array({"-QX"})) << start.dump();
    EXPECT_TRUE(journey().WaitFor("#banner-text", std::string(kName) + " is running.", 90s))
        << journey().Diagnostics();
  }

  // Ends the running game: the page shows that it stopped.
  void Stop() {
    std::error_code error;
    fs::remove(journey().GameHoldFile(), error);
    EXPECT_TRUE(journey().WaitFor("#banner-text", std::string(kName) + " has stopped.", 120s))
        << journey().Diagnostics();
    ASSERT_TRUE(Eventually([&] { return !journey().GameRunning(kBundle); }, 30s));
  }

  // Quaxel takes the game as ended: it starts again (until Quaxel has
  // heard of the end, the page says that it is already running).
  bool StartsAgain() {
    const std::size_t before = journey().GameStarts().size();
    return Eventually(
        [&] {
          if (!journey().Query("#overlay-body", "already running").empty()) {
            journey().Click("#overlay-buttons button", "OK");
          }
          journey().Click(Card() + " [data-action=playGame]");
          return Eventually([&] { return journey().GameStarts().size() > before; }, 5s);
        },
        60s);
  }

  std::unique_ptr<Journey> m_journey;
};

TEST_F(JourneyPurchaseTest, BuyDownloadInstallPlayStop) {
  ASSERT_NO_FATAL_FAILURE(StartAndSignIn());
  ASSERT_NO_FATAL_FAILURE(Buy());
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall());
  ASSERT_NO_FATAL_FAILURE(Play());
  journey().Screenshot("playing");
  ASSERT_NO_FATAL_FAILURE(Stop());
  journey().Screenshot("stopped");
  // Played again, the game runs and stops once more.
  std::ofstream(journey().GameHoldFile()) << "hold\n";
  ASSERT_TRUE(StartsAgain()) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitFor("#banner-text", std::string(kName) + " is running.", 90s))
      << journey().Diagnostics();
  journey().Screenshot("played-again");
  ASSERT_NO_FATAL_FAILURE(Stop());
  journey().Screenshot("stopped-again");
}

}  // namespace
}  // namespace qor::journey
