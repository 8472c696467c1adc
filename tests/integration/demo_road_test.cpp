// The demo's own drive along the main road: scripts/demo runs it without a
// display, against the demo store it started on 127.0.0.1:8765 and the demo's
// install and profile (QUAXEL_DEMO_ROAD names the demo's folder,
// QUAXEL_DEMO_STORE the store's address). Each step saves a screenshot under
// <demo folder>/screenshots and prints its path. Elsewhere it skips itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "integration/journey_harness.h"
#include "integration/main_road.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;

// What an interrupted drive must not leave behind: a held game and the
// program. Read by the signal handler, so plain storage.
char g_holdFile[4096];
volatile sig_atomic_t g_quaxel = 0;

void OnInterrupt(int signal) {
  if (g_holdFile[0] != '\0') unlink(g_holdFile);
  if (g_quaxel > 0) kill(static_cast<pid_t>(g_quaxel), SIGTERM);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void Step(const char* name) {
  std::cout << "demo: " << name << std::endl;
}

TEST(DemoRoad, Drive) {
  const char* folder = std::getenv("QUAXEL_DEMO_ROAD");
  const char* store = std::getenv("QUAXEL_DEMO_STORE");
  if (folder == nullptr || store == nullptr) GTEST_SKIP() << "run by scripts/demo only";
  const fs::path demo = folder;
  const Attachment world = Attachment::InFolder(demo, store);
  Journey journey("demo", world);
  ASSERT_TRUE(journey.ready());
  std::strncpy(g_holdFile, journey.GameHoldFile().c_str(), sizeof g_holdFile - 1);
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);

  Step("start");
  ASSERT_NO_FATAL_FAILURE(road::Start(journey));
  g_quaxel = journey.quaxel()->pid();
  Step("sign in");
  ASSERT_NO_FATAL_FAILURE(road::SignIn(journey));
  Step("download and install");
  const std::string card = road::DownloadTrial(journey, road::kGameId, road::kGameName);
  ASSERT_FALSE(HasFailure()) << journey.Diagnostics();
  Step("buy");
  ASSERT_NO_FATAL_FAILURE(road::Buy(journey, card, road::kGameId));
  Step("play");
  ASSERT_NO_FATAL_FAILURE(road::Play(journey, card, road::kGameBundle));
  Step("update");
  ASSERT_NO_FATAL_FAILURE(
      road::Update(journey, card, road::kGameId, road::kGameBundle, /*build=*/"2"));
  Step("play the update");
  ASSERT_NO_FATAL_FAILURE(road::Play(journey, card, road::kGameBundle));
  Step("uninstall");
  ASSERT_NO_FATAL_FAILURE(road::Uninstall(journey, card, road::kGameId));
  Step("try a suggestion");
  const std::string suggested = road::TrySuggestion(journey, "F1003T1L1");
  ASSERT_FALSE(HasFailure()) << journey.Diagnostics();
  ASSERT_NO_FATAL_FAILURE(road::Uninstall(journey, suggested, "F1003T1L1"));
  EXPECT_TRUE(journey.Close());
  g_quaxel = 0;
  Step("the main road is done");
}

}  // namespace
}  // namespace qor::journey
