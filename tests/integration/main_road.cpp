/*
 * Drives the page through a Journey by clicking and waiting on selectors, then checks the outcome
 * against evidence outside the page: the store's request log, the bundles in the games folder and
 * the recorded game starts. Start comes first, and SignIn must precede Buy, which expects a token
 * in the posted form. The trial steps return the card selector that Buy, Play, Update and
 * Uninstall then work on. Void steps use ASSERT, which leaves only the step itself, so a caller
 * that must stop has to check for a fatal failure. Steps that return a card use EXPECT, because
 * ASSERT needs a void function, and they return the selector even after a failure.
 */
#include "integration/main_road.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "support/text_files.h"

namespace qor::journey::road {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of a strings table: UTF-16 with a byte-order mark, read as far as
// its characters are ASCII (the demo games' tables are).
std::string StringsTableText(const fs::path& file) {
  const std::string bytes = test::ReadText(file);
  std::string text;
  // Input too short to hold the two-byte mark gives an empty text.
  if (bytes.size() < 2) return text;
  // A first byte of FF marks little-endian text; any other first byte is read as big-endian.
  const bool little = static_cast<unsigned char>(bytes[0]) == 0xFF;
  // Starts after the mark and takes two bytes at a time; an odd byte at the end is dropped.
  for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
    const char low = little ? bytes[at] : bytes[at + 1];
    const char high = little ? bytes[at + 1] : bytes[at];
    // Little-endian 41 00 gives 'A'. A unit with a non-zero high byte becomes '?', so the text
    // keeps one character for each unit and the ASCII keys around it can still be found.
    text.push_back(high == 0 ? low : '?');
  }
  return text;
}

// The version the installed program names ("Quaxel 1.0.0.0 (...)").
std::string ProgramVersion(Journey& journey) {
  std::unique_ptr<Process> program = journey.StartQuaxel({"--version"}, "version");
  // Output is read only after the program has ended with exit code 0; otherwise the version is
  // empty, which callers treat as a failure.
  if (program->WaitForExit(30s) != 0) return {};
  std::istringstream words(program->Output());
  std::string name;
  std::string version;
  words >> name >> version;
  return name == "Quaxel" ? version : std::string();
}

// The parameters of the store's XML-RPC calls of `method` so far.
std::vector<Json> StoreCalls(Journey& journey, const std::string& method) {
  std::vector<Json> calls;
  std::istringstream lines(journey.StoreRequests());
  for (std::string line; std::getline(lines, line);) {
    // The log holds one JSON value per line. With exceptions off, a line that does not parse gives
    // a discarded value, which fails the object test below and is skipped.
    const Json request = Json::parse(line, nullptr, false);
    if (request.is_object() && request.contains("call") && request["call"].is_object() &&
        request["call"].value("method", "") == method) {
      // A call without parameters still counts, as an empty array, so the size of the result is
      // the number of calls made.
      calls.push_back(request["call"].value("params", Json::array()));
    }
  }
  return calls;
}

// The bodies of the forms posted to the store's service under `path`.
std::vector<std::string> StoreForms(Journey& journey, const std::string& path) {
  std::vector<std::string> forms;
  std::istringstream lines(journey.StoreRequests());
  for (std::string line; std::getline(lines, line);) {
    const Json request = Json::parse(line, nullptr, false);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "/store/" accepts any path beneath it.
    if (request.is_object() && request.value("method", "") == "POST" &&
        request.value("path", "").rfind(path, 0) == 0 && request.contains("body") &&
        request["body"].is_string()) {
      forms.push_back(request["body"].get<std::string>());
    }
  }
  return forms;
}

}  // namespace

std::string CardOf(const std::string& wrapId) {
  // The attribute value is unquoted, so the id has to be a valid CSS identifier, as F1001T1L1 is;
  // an id starting with a digit would make the selector invalid.
  return "#grid .game[data-wrapping-id=" + wrapId + "]";
}

void Start(Journey& journey) {
  ASSERT_TRUE(journey.Open()) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor("#library-empty", "no games yet", 60s)) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitGone("#overlay-title", "", 30s)) << journey.Diagnostics();
  journey.Screenshot("started");
}

void SignIn(Journey& journey) {
  ASSERT_TRUE(journey.Click("#btn-login")) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor("#login-email", "", 20s)) << journey.Diagnostics();
  ASSERT_TRUE(journey.Fill("#login-email", kEmail));
  ASSERT_TRUE(journey.Fill("#login-password", kPassword));
  journey.Screenshot("sign-in");
  ASSERT_TRUE(journey.Click("#login-submit"));
  // The account line showing the address is what proves the sign-in; the submit click alone says
  // nothing about its result.
  ASSERT_TRUE(journey.WaitFor("#account-email", kEmail, 30s)) << journey.Diagnostics();
  journey.Screenshot("signed-in");
}

std::string DownloadTrial(Journey& journey, const std::string& wrapId, const std::string& name) {
  const std::string card = CardOf(wrapId);
  EXPECT_TRUE(journey.Click("#tab-store"));
  EXPECT_TRUE(journey.WaitFor("#deals .deal", name, 30s)) << journey.Diagnostics();
  journey.Screenshot("store");
  EXPECT_TRUE(journey.Click("#deals .deal[data-wrapping-id=" + wrapId + "] .deal-trial"));
  EXPECT_TRUE(journey.Click("#tab-library"));
  // The progress bar has to be seen before the installed state is awaited, so a download too quick
  // to be observed fails here. InstallTrial leaves this wait out.
  EXPECT_TRUE(journey.WaitFor(card + " progress", "", 60s)) << journey.Diagnostics();
  journey.Screenshot("downloading");
  EXPECT_TRUE(journey.WaitFor(card + " .state", "Installed", 120s)) << journey.Diagnostics();
  journey.Screenshot("installed");
  return card;
}

std::string InstallTrial(Journey& journey, const std::string& wrapId, const std::string& name) {
  const std::string card = CardOf(wrapId);
  EXPECT_TRUE(journey.Click("#tab-store"));
  EXPECT_TRUE(journey.WaitFor("#deals .deal", name, 30s)) << journey.Diagnostics();
  // The wait above is satisfied by a deal showing the name; the click picks the deal by its id.
  EXPECT_TRUE(journey.Click("#deals .deal[data-wrapping-id=" + wrapId + "] .deal-trial"));
  EXPECT_TRUE(journey.Click("#tab-library"));
  EXPECT_TRUE(journey.WaitFor(card + " .state", "Installed", 180s)) << journey.Diagnostics();
  journey.Screenshot("installed");
  return card;
}

void Buy(Journey& journey, const std::string& card, const std::string& wrapId) {
  ASSERT_TRUE(journey.Click("#tab-library"));
  ASSERT_TRUE(journey.Click(card)) << journey.Diagnostics();
  ASSERT_TRUE(journey.Click("#btn-buy")) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor("#buy-submit", "", 20s)) << journey.Diagnostics();
  journey.Screenshot("buy");
  // Counted before the submit click, so that the wait further down can tell this purchase's call
  // from earlier ones: with 2 calls logged before, it needs at least 3.
  const std::size_t listsBefore = StoreCalls(journey, "actv.getGameList").size();
  ASSERT_TRUE(journey.Click("#buy-submit"));
  // The purchase form closes once the store has taken the purchase; until
  // then its status line says why not.
  ASSERT_TRUE(journey.WaitGone("#buy-submit", "", 30s))
      << "the purchase form says: " << Json(journey.Query("#buy-status")).dump() << "\n"
      << journey.Diagnostics();
  // The page's form sent the store the game and the sign-in's token.
  const std::vector<std::string> forms = StoreForms(journey, "/store/");
  // Guards the back() calls below, which are undefined on an empty vector.
  ASSERT_FALSE(forms.empty()) << journey.Diagnostics();
  EXPECT_NE(forms.back().find("wrappingID=" + wrapId), std::string::npos) << forms.back();
  EXPECT_NE(forms.back().find("access_token="), std::string::npos) << forms.back();
  // An empty token can stand in the middle of the body, followed by '&', or at its very end; this
  // check and the next cover the two places.
  EXPECT_EQ(forms.back().find("access_token=&"), std::string::npos) << forms.back();
  EXPECT_FALSE(forms.back().ends_with("access_token=")) << forms.back();
  // Quaxel asks the purchase service for the purchase's games, for the
  // signed-in address and the purchase the store made.
  std::vector<Json> lists;
  ASSERT_TRUE(Eventually(
      [&] {
        // Filled by reference, so after the wait the vector still holds the log as it was when the
        // new call appeared.
        lists = StoreCalls(journey, "actv.getGameList");
        return lists.size() > listsBefore;
      },
      30s))
      << journey.Diagnostics();
  const Json list = lists.back();
  // Shape and size are checked first because indexing a const JSON array past its end is
  // undefined. The first parameter is the address, the second the purchase, which must start with
  // 'P'.
  ASSERT_TRUE(list.is_array() && list.size() >= 2 && list[1].is_string()) << list.dump();
  EXPECT_EQ(list[0], kEmail);
  EXPECT_EQ(list[1].get<std::string>().rfind('P', 0), 0u) << list.dump();
  // The game already installed is kept as it is: the purchase ends without
  // an error and the card stays installed.
  ASSERT_TRUE(journey.WaitGone("#overlay-title", "", 60s)) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor(card + " .state", "Installed", 120s)) << journey.Diagnostics();
  journey.Screenshot("bought");
}

// Each round returns at once if the card is installed, otherwise closes a message, presses
// whichever action buttons the card shows and waits up to 5 seconds. Click results are ignored,
// since the page can change between query and click; the next round looks again.
bool DriveToInstalled(Journey& journey, const std::string& card) {
  return Eventually(
      [&] {
        if (!journey.Query(card + " .state", "Installed").empty()) return true;
        if (!journey.Query("#overlay-buttons button", "OK").empty()) {
          journey.Click("#overlay-buttons button", "OK");
        }
        for (const char* action : {"downloadGame", "installGame"}) {
          const std::string button = card + " [data-action=" + action + "]";
          if (!journey.Query(button).empty()) journey.Click(button);
        }
        return journey.WaitFor(card + " .state", "Installed", 5s).has_value();
      },
      180s);
}

std::vector<fs::path> InstalledBundles(Journey& journey) {
  std::vector<fs::path> bundles;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception, so a missing games folder counts as no bundles.
  for (const auto& entry : fs::directory_iterator(journey.GamesFolder(), error)) {
    if (entry.path().extension() == ".app") bundles.push_back(entry.path());
  }
  return bundles;
}

std::string InstalledBuild(Journey& journey, const std::string& bundle) {
  const std::string text = StringsTableText(
      journey.GamesFolder() / (bundle + ".app") /
      "Contents/Resources/MonitorResources.bundle/Contents/Resources" / "Localizable.strings");
  // The key ends with the value's opening quote and must match the table's spacing exactly. For
  // "build" = "12" at position 0, the key is 11 characters long, the closing quote is at 13, and
  // the length 13 - 0 - 11 = 2 yields 12.
  const std::string key = "\"build\" = \"";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = text.find('"', at + key.size());
  return end == std::string::npos ? std::string()
                                  : text.substr(at + key.size(), end - at - key.size());
}

std::string TrySuggestion(Journey& journey, const std::string& wrapId) {
  const std::string card = CardOf(wrapId);
  const std::string suggestion = "#upsells .upsell[data-wrapping-id=" + wrapId + "]";
  EXPECT_TRUE(journey.Click("#tab-store"));
  EXPECT_TRUE(journey.WaitFor(suggestion, "", 60s)) << journey.Diagnostics();
  journey.Screenshot("suggestion");
  EXPECT_TRUE(journey.Click(suggestion + " .upsell-try"));
  EXPECT_TRUE(journey.Click("#tab-library"));
  EXPECT_TRUE(journey.WaitFor(card + " .state", "Installed", 180s)) << journey.Diagnostics();
  // Checked once the game is installed: no demand for a newer Quaxel may be on the page.
  EXPECT_TRUE(journey.Query("#overlay-title", "Update required").empty());
  journey.Screenshot("suggestion-installed");
  return card;
}

void Play(Journey& journey, const std::string& card, const std::string& bundle) {
  // Written before the first play click and removed only after the page has shown the game
  // playing. The temporary stream closes at the end of this statement, so the file is complete by
  // then.
  std::ofstream(journey.GameHoldFile()) << "hold\n";
  const std::size_t before = journey.GameStarts().size();
  // A game that has just ended may still count as running for a moment: the
  // page then says so, and the user asks again.
  ASSERT_TRUE(Eventually(
      [&] {
        if (!journey.Query("#overlay-body", "already running").empty()) {
          journey.Click("#overlay-buttons button", "OK");
        }
        journey.Click(card + " [data-action=playGame]");
        // Gives a click 10 seconds to produce a new start before the outer wait clicks again.
        // Comparing with the earlier count keeps a previous play's record from passing as this
        // one.
        return Eventually([&] { return journey.GameStarts().size() > before; }, 10s);
      },
      90s))
      << journey.Diagnostics();
  const Json start = journey.GameStarts().back();
  EXPECT_TRUE(start["args"].is_array()) << start.dump();
  // The page names the game that runs, and its card says that it plays.
  EXPECT_TRUE(journey.WaitFor("#banner-text", " is running.", 90s)) << journey.Diagnostics();
  EXPECT_TRUE(journey.WaitFor(card + " .state", "Playing", 30s)) << journey.Diagnostics();
  journey.Screenshot("playing");
  std::error_code error;
  fs::remove(journey.GameHoldFile(), error);
  ASSERT_TRUE(Eventually([&] { return !journey.GameRunning(bundle); }, 30s));
  journey.Screenshot("played");
}

void Update(Journey& journey, const std::string& card, const std::string& wrapId,
            const std::string& bundle, const std::string& build) {
  // Without this, a bundle already at the wanted build would satisfy the final check with no
  // update having happened.
  ASSERT_NE(InstalledBuild(journey, bundle), build);
  // Quaxel updates itself before any game: the store offers no newer Quaxel
  // than the one running, so the game's update is not held back behind it.
  const std::string version = ProgramVersion(journey);
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(journey.ControlStore("method=au.checkVersion&version=" + version));
  ASSERT_TRUE(journey.ControlStore("publish=" + wrapId));
  const std::string row = "#updates .update[data-wrapping-id=" + wrapId + "]";
  ASSERT_TRUE(journey.Click("#tab-updates"));
  ASSERT_TRUE(journey.Click("#btn-check-updates"));
  ASSERT_TRUE(journey.WaitFor(row, "Build " + build, 60s)) << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor("#updates-count", "1", 60s)) << journey.Diagnostics();
  journey.Screenshot("update-offered");
  // A click toggles the box, so it is clicked only when not yet checked; clicking an already
  // selected update would deselect it.
  if (journey.Query(row + " .update-select:checked").empty()) {
    ASSERT_TRUE(journey.Click(row + " .update-select"));
  }
  ASSERT_FALSE(journey.Query(row + " .update-select:checked").empty());
  ASSERT_TRUE(journey.Click("#btn-install-updates"));
  // The page shows the game downloading and installing again, then the
  // offer is gone and the bundle holds the later build.
  ASSERT_TRUE(journey.WaitGone(row, "", 60s)) << journey.Diagnostics();
  ASSERT_TRUE(journey.Click("#tab-library"));
  // Reads the build from the bundle on disk, so the update is proved by the installed files and
  // not by what the page says.
  ASSERT_TRUE(Eventually([&] { return InstalledBuild(journey, bundle) == build; }, 180s))
      << journey.Diagnostics();
  ASSERT_TRUE(journey.WaitFor(card + " .state", "Installed", 120s)) << journey.Diagnostics();
  journey.Screenshot("updated");
}

// Takes the same path as Update up to the install click, but reports failure by returning false
// instead of asserting, and does not wait for the installation. The || chain keeps the order: each
// step runs only if the ones before it succeeded.
bool AcceptUpdate(Journey& journey, const std::string& wrapId, const std::string& build) {
  const std::string version = ProgramVersion(journey);
  const std::string row = "#updates .update[data-wrapping-id=" + wrapId + "]";
  if (version.empty() || !journey.ControlStore("method=au.checkVersion&version=" + version) ||
      !journey.ControlStore("publish=" + wrapId) || !journey.Click("#tab-updates") ||
      !journey.Click("#btn-check-updates") ||
      !journey.WaitFor(row, "Build " + build, 60s).has_value()) {
    return false;
  }
  if (journey.Query(row + " .update-select:checked").empty() &&
      !journey.Click(row + " .update-select")) {
    return false;
  }
  return journey.Click("#btn-install-updates");
}

void Uninstall(Journey& journey, const std::string& card, const std::string& wrapId) {
  // Makes the later check for an empty folder meaningful: there must be a bundle to remove.
  ASSERT_FALSE(InstalledBundles(journey).empty());
  ASSERT_TRUE(journey.Click("#tab-library"));
  // A game that has just ended may still count as running for a moment:
  // the page then says so, and the user asks again.
  EXPECT_TRUE(Eventually(
      [&] {
        if (!journey.Query("#overlay-buttons button", "OK").empty()) {
          journey.Click("#overlay-buttons button", "OK");
        }
        journey.Click(card + " [data-action=uninstallGame]");
        journey.Click("#uninstall-confirm");
        // The card disappearing decides the round; if it is still there after 5 seconds, the
        // message is closed and the uninstall is asked for again.
        return journey.WaitGone(card, "", 5s);
      },
      60s))
      << journey.Diagnostics();
  // Expects no bundle at all, as the empty library does below, so this step suits only a profile
  // where this game is the last one installed; a second game would make both waits time out.
  EXPECT_TRUE(Eventually([&] { return InstalledBundles(journey).empty(); }, 30s));
  EXPECT_TRUE(journey.WaitGone("#overlay-title", "Uninstalling", 30s)) << journey.Diagnostics();
  EXPECT_TRUE(journey.WaitFor("#library-empty", "no games yet", 30s)) << journey.Diagnostics();
  EXPECT_TRUE(journey.Query(CardOf(wrapId)).empty());
  journey.Screenshot("uninstalled");
}

}  // namespace qor::journey::road
