// The page's account and options actions: a sign-in, a sign-out or new
// account data reported by the page, the game list's sort order, the options
// screen, and the folder chooser for the game install folder.
//
// Each handler is made once by the command table, lives as long as the
// controller and runs on the main thread inside the controller's dispatch of
// a page action. Every Execute answers true ("handled"), also when the params
// are not what it expects: it then changes nothing. Tokens the page hands over
// go to the account only; they are never written to a log.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/cstring.h"
// kErrorEventGeneric, and the page messages kUpdateUserDataAction and
// kSetOptionsFromNativeAction.
#include "events/event_log_manager.h"
#include "ui/handler.h"
#include "ui/page_vocabulary.h"

namespace qor {

inline constexpr char kEmailJSONKey[] = "email";
inline constexpr char kAccessTokenJSONKey[] = "access_token";
inline constexpr char kAccessExpiresJSONKey[] = "access_token_expires_at";
inline constexpr char kRefreshTokenJSONKey[] = "refresh_token";
inline constexpr char kRefreshExpiresJSONKey[] = "refresh_token_expires_at";
inline constexpr char kIsLoggedInJSONKey[] = "isLoggedIn";
inline constexpr char kUpdateReasonJSONKey[] = "updateReason";
inline constexpr char kLoginJSONKey[] = "login";
inline constexpr char kSortJSONKey[] = "sort";
inline constexpr char kSoundEnabledJSONKey[] = "soundEnabled";
inline constexpr char kQuickExitJSONKey[] = "quickExit";
inline constexpr char kShowGameVideosJSONKey[] = "showGameVideos";
inline constexpr char kEventLoggingActiveJSONKey[] = "eventLoggingActive";
inline constexpr char kAutoGameUpdatesJSONKey[] = "autoGameUpdates";
inline constexpr char kGameInstallPathHistoryJSONKey[] = "gameInstallPathHistory";
inline constexpr char kSelectedPathJSONKey[] = "selectedPath";
// The chooser's title among the localized strings.
inline constexpr int kBrowseForGameInstallationPathTitleId = 401;

// "loginComplete": the five account texts go to CAccount::Login and the page
// hears "update_user_data" with the reason "login".
class LoginCompleteHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "logout": CAccount::Logout (which tells the page itself).
class LogoutHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "updateUserData": new e-mail and tokens without a sign-in; the e-mail
// error level goes back to 0. Nothing is sent to the page.
class UpdateUserCompleteHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "saveUserData": the game list's sort order, kept by the preferences. A
// missing or non-text "sort" is an error event, global error 2 and the error
// overlay.
class SaveUserDataHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "setOptions": the five switches of the options screen and the install
// folder (element 0 of "gameInstallPathHistory"), set on every call.
class SetOptionsHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "browseForGameInstallationPath": the folder chooser; a newly chosen folder
// goes to the page as the head of "set_options"'s install folder history.
//
// The chooser runs its own main loop while it is open, so page actions,
// messages and timers go on meanwhile: a second request while a chooser is
// open is answered without opening another one.
class BrowseForGameInstallationPathHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
  // The last "selectedPath" text the page passed (empty at first).
  const std::string& selected_path() const { return m_selectedPath; }

 private:
  std::string m_selectedPath;
  bool m_chooserOpen = false;
};

// The "set_options" history after choosing `chosen`: the chosen folder, the
// current one (also when empty), then the entries of `history` in order,
// without empty ones and without the chosen folder.
nlohmann::json InstallPathHistoryForPage(const std::string& chosen, const std::string& current,
                                         const std::vector<std::string>& history);

}  // namespace qor
