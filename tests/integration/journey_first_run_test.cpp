// A user's first run of Quaxel, end to end: a profile that has never run
// the program sees the setup wizard, walks it through the page's own
// controls, signs in through the page's form, and the library fills with the
// games the store's demo account owns. The installed program runs in its
// real window on a virtual display against the demo store; each step saves
// a screenshot, and a failing step prints the page's last messages and the
// log's tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "support/text_files.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The store's demo account, which owns Café Crème & Bistro and Star Rally.
constexpr char kDemoEmail[] = "demo@example.com";
constexpr char kFirstRunPassword[] = "demo";

struct OwnedGame {
  const char* wrapId;
  const char* name;    // a part of the name the page shows
  const char* bundle;  // the installed bundle's name
};
constexpr OwnedGame kOwnedGames[] = {
    {"F1002T1L1", "Bistro", "CafeBistro"},
    {"F1003T1L1", "Star Rally", "StarRally"},
};

class FirstRunJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_journey = std::make_unique<Journey>(info->name(), Journey::FirstRun::kAhead);
    ASSERT_TRUE(m_journey->ready());
  }
  void TearDown() override {
    if (HasFailure() && m_journey && m_journey->quaxel()) std::cout << m_journey->Diagnostics();
    if (m_journey && m_journey->quaxel() && m_journey->quaxel()->Running()) {
      EXPECT_TRUE(m_journey->Close()) << m_journey->quaxel()->Errors();
    }
    m_journey.reset();
  }

  Journey& journey() { return *m_journey; }

  // Starts Quaxel; the page opens on the setup wizard.
  void OpenOnTheWizard() {
    ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#overlay-title", "Welcome to Quaxel", 60s))
        << journey().Diagnostics();
    ASSERT_TRUE(journey().WaitFor("#wizard-finish", "", 60s)) << journey().Diagnostics();
  }

  // The store's requests of one XML-RPC method, as its log keeps them.
  std::vector<Json> StoreCalls(const std::string& method) {
    std::vector<Json> calls;
    std::istringstream lines(test::ReadText(journey().home() / "store-requests.log"));
    for (std::string line; std::getline(lines, line);) {
      const Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains("call") && entry["call"].is_object() &&
          entry["call"].value("method", "") == method) {
        calls.push_back(entry["call"]);
      }
    }
    return calls;
  }

  std::unique_ptr<Journey> m_journey;
};

TEST_F(FirstRunJourney, FirstRun) {
  // The user's own games folder, chosen in the wizard.
  const fs::path games = journey().home() / "My Games";
  fs::create_directories(games);

  ASSERT_NO_FATAL_FAILURE(OpenOnTheWizard());
  journey().Screenshot("wizard");
  ASSERT_TRUE(journey().Fill("#wizard-email", kDemoEmail));
  ASSERT_TRUE(journey().Click("#wizard-deals"));
  ASSERT_TRUE(journey().Fill("#wizard-folder", games.string()));
  journey().Screenshot("wizard-filled");
  ASSERT_TRUE(journey().Click("#wizard-finish"));

  // The wizard's end starts the page again: an empty library, no overlay.
  ASSERT_TRUE(journey().WaitGone("#wizard-finish", "", 30s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().WaitFor("#library-empty", "no games yet", 60s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().WaitGone("#overlay-title", "", 30s)) << journey().Diagnostics();
  journey().Screenshot("library-empty");

  // Signing in through the page's form against the store's sign-in service.
  ASSERT_TRUE(journey().Click("#btn-login"));
  ASSERT_TRUE(journey().WaitFor("#login-email", "", 20s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().Fill("#login-email", kDemoEmail));
  ASSERT_TRUE(journey().Fill("#login-password", kFirstRunPassword));
  journey().Screenshot("sign-in");
  ASSERT_TRUE(journey().Click("#login-submit"));
  ASSERT_TRUE(journey().WaitFor("#account-email", kDemoEmail, 30s)) << journey().Diagnostics();

  // The account's games come into the library, by name, and are installed
  // into the folder the wizard chose.
  for (const OwnedGame& game : kOwnedGames) {
    const std::string card = std::string("#grid .game[data-wrapping-id=") + game.wrapId + "]";
    EXPECT_TRUE(journey().WaitFor(card + " .name", game.name, 60s))
        << game.wrapId << journey().Diagnostics();
  }
  journey().Screenshot("purchased-games");
  for (const OwnedGame& game : kOwnedGames) {
    const std::string card = std::string("#grid .game[data-wrapping-id=") + game.wrapId + "]";
    EXPECT_TRUE(journey().WaitFor(card + " .state", "Installed", 180s))
        << game.wrapId << journey().Diagnostics();
    EXPECT_TRUE(fs::is_directory(games / (std::string(game.bundle) + ".app"))) << game.bundle;
  }
  journey().Screenshot("installed");
  // Each owned purchase was asked for once, for the signed-in address.
  std::vector<Json> lists;
  for (const Json& call : StoreCalls("actv.getGameList")) lists.push_back(call["params"]);
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists, (std::vector<Json>{Json({kDemoEmail, "P1", "1", "2"}),
                                      Json({kDemoEmail, "P2", "1", "2"})}));

  // The store's offers reach the page.
  ASSERT_TRUE(journey().Click("#tab-store"));
  EXPECT_TRUE(journey().WaitFor("#deals .deal", "Demo Puzzle", 30s)) << journey().Diagnostics();
  journey().Screenshot("store");

  // The first run is over: the next start opens on the library as it was.
  ASSERT_TRUE(journey().Close()) << journey().quaxel()->Errors();
  ASSERT_TRUE(journey().Open()) << journey().Diagnostics();
  for (const OwnedGame& game : kOwnedGames) {
    const std::string card = std::string("#grid .game[data-wrapping-id=") + game.wrapId + "]";
    EXPECT_TRUE(journey().WaitFor(card + " .state", "Installed", 60s)) << journey().Diagnostics();
  }
  EXPECT_TRUE(journey().WaitFor("#account-email", kDemoEmail, 30s)) << journey().Diagnostics();
  EXPECT_TRUE(journey().WaitGone("#overlay-title", "", 30s)) << journey().Diagnostics();
  EXPECT_TRUE(journey().Query("#wizard-finish").empty());
  journey().Screenshot("second-start");
}

// Leaving the setup ends Quaxel; the next start offers the wizard again.
TEST_F(FirstRunJourney, WizardCancel) {
  ASSERT_NO_FATAL_FAILURE(OpenOnTheWizard());
  ASSERT_TRUE(journey().Click("#wizard-cancel"));
  ASSERT_TRUE(journey().WaitFor("#overlay-title", "Leave setup?", 20s)) << journey().Diagnostics();
  journey().Screenshot("leave-setup");
  // Back to the wizard first, then leave for good.
  ASSERT_TRUE(journey().Click("#overlay-buttons button", "Back to setup"));
  ASSERT_TRUE(journey().WaitFor("#wizard-cancel", "", 20s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().Click("#wizard-cancel"));
  ASSERT_TRUE(journey().Click("#overlay-buttons button", "Quit"));
  EXPECT_EQ(journey().quaxel()->WaitForExit(60s), 0) << journey().quaxel()->Errors();

  ASSERT_NO_FATAL_FAILURE(OpenOnTheWizard());
  journey().Screenshot("wizard-again");
}

}  // namespace
}  // namespace qor::journey
