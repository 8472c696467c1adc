// The messages the native side sends to the page: their names, the envelope
// {"action": name, "params": members} and the members of a game's row.
//
// The game database is the lowest layer that writes one (the rows of every
// installed game); the display manager, the page controller and the command
// handlers above it send the others. The page (page/) matches every
// text exactly, so each is defined here once; the action names the page sends
// and the words only the bridge uses are in ui/page_vocabulary.h. Constants
// only: any thread.
#pragma once

namespace qor {

// The envelope, both directions.
inline constexpr char kActionJSONKey[] = "action";
inline constexpr char kParamsJSONKey[] = "params";

// The messages the native side sends to the page.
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

// Members of a game's row and of the messages about one game.
inline constexpr char kWrappingIDJSONKey[] = "wrappingID";
inline constexpr char kGameStateJSONKey[] = "gameState";
inline constexpr char kStateJSONKey[] = "state";
inline constexpr char kErrorCodeJSONKey[] = "errorCode";

}  // namespace qor
