// What the lower layers ask of the page controller: sending a message to the
// page.
//
// The controller of the web UI sits far above local storage, so the objects
// here that tell the page about a change (the account) hold it through this
// interface; the application core hands them the controller when it
// initialises them. Main thread only.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/result_codes.h"

namespace qor {

// The messages the native side sends to the page; the page (page/script.js)
// matches each name exactly.
inline constexpr char kCloseOverlayAction[] = "close_overlay";
inline constexpr char kShowOverlayAction[] = "show_overlay";
inline constexpr char kSetLoginErrorCodeAction[] = "set_login_error_code";
inline constexpr char kUpdateGameDataAction[] = "update_game_data";
inline constexpr char kSetGlobalErrorCodeAction[] = "set_global_error_code";
inline constexpr char kSetGameUpdatesAction[] = "set_game_updates";
inline constexpr char kSetOptionsFromNativeAction[] = "set_options";
inline constexpr char kClientShutdownInitiation[] = "clientShutdownInitiation";
inline constexpr char kUpdateUserDataAction[] = "update_user_data";
inline constexpr char kSetRecentlyPlayedGameAction[] = "set_recently_played_game";
inline constexpr char kRedrawGameRowsAction[] = "redraw_game_rows";
inline constexpr char kUpdateDownloadProgressAction[] = "update_download_progress";
inline constexpr char kUpdateInstallProgressAction[] = "update_install_progress";
inline constexpr char kRemoveGameAction[] = "remove_game";

class IPageController {
 public:
  // Sends the message {"action": name, "params": {...}} to the page.
  virtual HRESULT NativeToJavaScript(const nlohmann::json& message) = 0;

 protected:
  IPageController() = default;
  ~IPageController() = default;
  IPageController(const IPageController&) = default;
  IPageController& operator=(const IPageController&) = default;
};

}  // namespace qor
