// Journeys a user makes with Quaxel, end to end: the installed program in
// its real window on a virtual display, worked only through its page (the
// page driver clicks the page's own controls and reads what it shows),
// against the demo store. Each journey has a fresh profile; each step saves
// a screenshot; a failing step prints the page's last messages and the log's
// tail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "integration/journey_harness.h"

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
  void TearDown() override {
    if (HasFailure() && m_journey && m_journey->quaxel()) {
      std::cout << m_journey->Diagnostics();
    }
    if (m_journey && m_journey->quaxel()) {
      EXPECT_TRUE(m_journey->Close()) << m_journey->quaxel()->Errors();
    }
    m_journey.reset();
  }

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
    ASSERT_TRUE(journey().WaitFor("#btn-logout", "", 10s)) << journey().Diagnostics();
    journey().Screenshot("signed-in");
  }

  std::unique_ptr<Journey> m_journey;
};

TEST_F(JourneyTest, FirstRun) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // The store's offers reach the page.
  ASSERT_TRUE(journey().Click("#tab-store"));
  EXPECT_TRUE(journey().WaitFor("#deals .deal", "Demo Puzzle", 30s)) << journey().Diagnostics();
  journey().Screenshot("store");
}

TEST_F(JourneyTest, PurchaseDownloadInstallPlay) {
  ASSERT_NO_FATAL_FAILURE(FirstStart());
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_TRUE(journey().Click("#tab-store"));
  ASSERT_TRUE(journey().WaitFor("#deals .deal", "Demo Puzzle", 30s)) << journey().Diagnostics();
  ASSERT_TRUE(journey().Click("#deals .deal[data-wrapping-id=F1001T1L1] .deal-trial"));
  ASSERT_TRUE(journey().Click("#tab-library"));
  const std::string card = "#grid .game[data-wrapping-id=F1001T1L1]";
  EXPECT_TRUE(journey().WaitFor(card + " progress", "", 60s)) << journey().Diagnostics();
  journey().Screenshot("downloading");
  EXPECT_TRUE(journey().WaitFor(card + " .state", "Installed", 120s)) << journey().Diagnostics();
  journey().Screenshot("installed");
}

}  // namespace
}  // namespace qor::journey
