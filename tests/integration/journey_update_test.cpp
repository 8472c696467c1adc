// A journey with a game update, in the demo's road order: the user installs a
// demo game and plays it; once it has ended the store publishes a later
// build, the page offers it and installs it when the user accepts, the
// updated game plays, and once uninstalled its folder and its record are
// gone. The installed program in its real window on a virtual
// display, worked only through its page, against the demo store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/journey_harness.h"
#include "integration/main_road.h"
#include "support/text_files.h"

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of the dictionary stored under `key` in a property list's text
// (nothing when there is none).
std::string DictionaryUnder(const std::string& plist, const std::string& key) {
  const std::size_t named = plist.find("<key>" + key + "</key>");
  if (named == std::string::npos) return {};
  const std::size_t open = plist.find("<dict>", named);
  if (open == std::string::npos) return {};
  int depth = 0;
  for (std::size_t at = open; at < plist.size(); ++at) {
    if (plist.compare(at, 6, "<dict>") == 0) ++depth;
    if (plist.compare(at, 7, "</dict>") == 0 && --depth == 0) {
      return plist.substr(open, at + 7 - open);
    }
  }
  return {};
}

// The profile's game records (the game data of its stores, outside the
// trash) that name the game.
std::vector<fs::path> GameRecordsNaming(const fs::path& home, const std::string& wrapId) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(home, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    if (it->is_directory() && path.filename() == "Trash") it.disable_recursion_pending();
    if (!it->is_regular_file() || path.extension() != ".plist") continue;
    const std::string records = DictionaryUnder(test::ReadText(path), "qor_GameData");
    if (records.find("<key>" + wrapId + "</key>") != std::string::npos) found.push_back(path);
  }
  return found;
}

class UpdateJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_journey =
        std::make_unique<Journey>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(m_journey->ready());
  }
  void TearDown() override { EndJourney(m_journey, HasFailure()); }

  std::unique_ptr<Journey> m_journey;
};

TEST_F(UpdateJourneyTest, PlayedThenUpdatedPlayedAgainAndUninstalled) {
  Journey& journey = *m_journey;
  ASSERT_NO_FATAL_FAILURE(road::Start(journey));
  const std::string card = road::DownloadTrial(journey, road::kGameId, road::kGameName);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(road::InstalledBuild(journey, road::kGameBundle), "1");
  // The game is played first: its end must free it for the update.
  ASSERT_NO_FATAL_FAILURE(road::Play(journey, card, road::kGameBundle));

  ASSERT_NO_FATAL_FAILURE(
      road::Update(journey, card, road::kGameId, road::kGameBundle, /*build=*/"2"));
  // The later build came from the store's published folder.
  EXPECT_NE(journey.StoreRequests().find("/files/builds/F1001T1L1_b2/DemoPuzzle_Setup.zip"),
            std::string::npos);
  // The game's record is stored.
  EXPECT_TRUE(
      Eventually([&] { return !GameRecordsNaming(journey.home(), road::kGameId).empty(); }, 30s));
  // One game, the updated one, and it still plays.
  EXPECT_EQ(road::InstalledBundles(journey).size(), 1u);
  ASSERT_NO_FATAL_FAILURE(road::Play(journey, card, road::kGameBundle));

  ASSERT_NO_FATAL_FAILURE(road::Uninstall(journey, card, road::kGameId));
  ASSERT_TRUE(journey.Close());
  EXPECT_TRUE(road::InstalledBundles(journey).empty());
  EXPECT_EQ(GameRecordsNaming(journey.home(), road::kGameId), std::vector<fs::path>{});
  // A new start does not bring the game back, nor offers its update.
  ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
  EXPECT_TRUE(journey.WaitFor("#library-empty", "no games yet", 60s)) << journey.Diagnostics();
  EXPECT_TRUE(journey.Query("#updates .update").empty());
  journey.Screenshot("after-restart");
}

}  // namespace
}  // namespace qor::journey
