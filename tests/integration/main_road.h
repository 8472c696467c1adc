// The steps of the main road a user takes through the page (start, sign in,
// get a game, buy it, play it, update it, uninstall it), shared by the
// journeys and the demo's own drive. Each step waits for what the page shows
// with a deadline, saves a screenshot and reports a failure through the
// test's assertions, with the page's last messages and the log's tail.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "integration/journey_harness.h"

namespace qor::journey::road {

inline constexpr char kEmail[] = "player@example.com";
inline constexpr char kPassword[] = "demo";

// The demo game the road takes: in the store's deals, with a later build the
// store publishes on request.
inline constexpr char kGameId[] = "F1001T1L1";
inline constexpr char kGameName[] = "Demo Puzzle";
inline constexpr char kGameBundle[] = "DemoPuzzle";

std::string CardOf(const std::string& wrapId);

// Starts the program on a fresh profile: the library is empty and no overlay
// is left.
void Start(Journey& journey);
void SignIn(Journey& journey);
// Gets the game from the store's deals as a trial, downloaded with a visible
// progress bar and installed: its card's selector.
std::string DownloadTrial(Journey& journey, const std::string& wrapId, const std::string& name);
// Buys the full version of the installed game through the page's own
// purchase form, signed in: the store takes the purchase with the sign-in's
// token, Quaxel asks for the purchase's games, and the purchase ends without
// an error with the game still installed. A step that does not get there
// fails with the page's last messages and the log's tail.
void Buy(Journey& journey, const std::string& card, const std::string& wrapId);
// Gets the game from the store's deals as a trial and waits until it is
// installed, however briefly the page showed its progress: its card's
// selector.
std::string InstallTrial(Journey& journey, const std::string& wrapId, const std::string& name);
// Tries a game the store suggests: its trial downloads and installs without
// asking for a newer Quaxel (the demo store offers the one running): its
// card's selector.
std::string TrySuggestion(Journey& journey, const std::string& wrapId);
// Plays the installed game: it starts with Quaxel's arguments, tells the page
// through Tarnwick that it runs, and ends.
void Play(Journey& journey, const std::string& card, const std::string& bundle);
// The store publishes the game's later build; the page offers it on a check,
// and installs it when the user accepts: the bundle then holds that build.
void Update(Journey& journey, const std::string& card, const std::string& wrapId,
            const std::string& bundle, const std::string& build);
// The store publishes the game's later build and the user accepts the
// page's offer of it: true once the page has taken the acceptance (the
// update then downloads and replaces the installed game).
bool AcceptUpdate(Journey& journey, const std::string& wrapId, const std::string& build);
// Works the game's card as a user would until it shows the game installed:
// closes a message the page shows, and downloads or installs from the card.
// True once installed, within three minutes.
bool DriveToInstalled(Journey& journey, const std::string& card);
// Uninstalls from the card: the card, the game's folder and its record go.
void Uninstall(Journey& journey, const std::string& card, const std::string& wrapId);

// The bundles in the games folder.
std::vector<std::filesystem::path> InstalledBundles(Journey& journey);
// The build the installed bundle names in its strings table ("" when none).
std::string InstalledBuild(Journey& journey, const std::string& bundle);

}  // namespace qor::journey::road
