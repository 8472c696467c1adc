// The page's actions on games: start the download of a new game, download or
// resume a known one, pause it, install it, play it, uninstall it, upgrade a
// demo to the full game, look for games on disk, and toggle the maker's
// toolbar.
//
// Each handler is made once by the command table and lives as long as the
// controller; Execute runs on the main thread with the action's "params".
// The work itself belongs to the game records and the game database
// (CGameDB); the handlers pick the operation from the record's state and
// send the overlays and error codes of the controller. They keep no state,
// except the find-games handler, which keeps the params of its retry.
//
// A wrap id from the page names folders and files of the catalogue, so one
// that is not made of ASCII letters and digits is never looked up or used to
// create a record: the finding handlers treat it as an unknown game, the
// download handlers as a missing one.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/timed_callback.h"
#include "ui/handler.h"

namespace qor {

class CGameEntry;

inline constexpr char kExtDataJSONKey[] = "extData";
inline constexpr char kDownloadFullVersionJSONKey[] = "downloadFullVersion";
inline constexpr char kBypassScreensJSONKey[] = "bypassScreens";
inline constexpr char kDemoToFullUpgradeResponse[] = "demoToFullUpgradeResponse";

// The catalogue's record of the params' "wrappingID": null when it is missing,
// not a string, not a usable wrap id, or names no game.
CGameEntry* GetGameEntry(const nlohmann::json& params);

// "downloadNewGame": the catalogue starts the game's download from its
// manifest ("downloadFullVersion" true asks for the full game).
class DownloadNewGameHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "downloadGame": resumes a download that has bytes, starts a known game again
// from its manifest, or asks for an unknown game's manifest (whose reply makes
// its record). A purchased game waits for the user to log in.
class DownloadGameHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "pauseGameDownload": false for an unknown game.
class PauseGameDownloadHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "installGame": false for an unknown game.
class InstallGameHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "playGame": plays an installed game whose bundle is there; otherwise the
// game's error (900, or 901 while its volume is away) with the error overlay.
class PlayGameHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "uninstallGame": false for an unknown game.
class UninstallGameHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
  // Asks the page to drop the game's row ("remove_game").
  void RemoveGame(const std::string& wrappingId);
};

// "demoToFullUpgrade": the record asks for the full game's manifest; the page
// gets "demoToFullUpgradeResponse" with 0, 1502 (no wrap id) or 765 (unknown
// game).
class DemoToFullUpgradeHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "findGames": searches the drives and reloads the catalogue, then shows the
// found-games overlay. While a download, installation or queue is under way
// it answers nothing and tries again every 3000 ms (its timer 0), with the
// params of the latest busy call.
class FindGamesHandler : public Handler, public ITimedCallbackReceiver {
 public:
  using Handler::Handler;
  // Kills a retry still pending.
  ~FindGamesHandler() override;
  bool Execute(nlohmann::json& params) override;
  void OnTimerCallback(int id) override;

  static constexpr unsigned int kRetryTimer = 0;
  static constexpr unsigned int kRetryMilliseconds = 3000;

 private:
  nlohmann::json m_retryParams = nlohmann::json::object();
  bool m_retryArmed = false;
};

// "installToolbar": removes or installs the maker's toolbar (the catalogue's
// operations, which do nothing here).
class InstallToolbarHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
