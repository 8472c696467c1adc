// The page bridge: how the page and the native side reach each other.
//
// A user script, run in the top frame at document start, gives the page
// window.external.javascriptToNative(text) on top of the script message
// handler kPageBridgeHandlerName. The native side calls the page's
// event_to_js(text) with the message as an escaped JavaScript string
// literal. The main window and the page tests inject the same script.
//
// The helpers below hold no state and touch no display.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qor {

inline constexpr char kPageBridgeHandlerName[] = "quaxel";

inline constexpr char kPageBridgeScript[] = R"JS(
(function () {
  var handler = window.webkit.messageHandlers.quaxel;
  var send = function (text) { handler.postMessage(String(text)); };
  try {
    window.external.javascriptToNative = send;
  } catch (e) {}
  if (!window.external || window.external.javascriptToNative !== send) {
    Object.defineProperty(window, 'external', {value: {javascriptToNative: send}, configurable: true});
  }
})();
)JS";

// The script that the developer switch adds beside the bridge: the page then
// offers its developer's panel (Options, Extras).
inline constexpr char kPageDeveloperScript[] = "window.qxDeveloper = true;";

// The script that hands `message` to the page: event_to_js with the
// message's compact JSON text (ASCII only; bytes that are not UTF-8 become
// U+FFFD) as one quoted string argument.
std::string PageCallScript(const nlohmann::json& message);

// The action name of a page message text, for log lines that must not carry
// the message's parameters; empty when there is none.
std::string ActionNameOf(const nlohmann::json& message);

// The file URI of the folder that holds `pageUri` (up to and including its
// last '/'); empty when `pageUri` is not a file URI.
std::string PageFolderUri(std::string_view pageUri);

// True when `uri` is a file URI inside `folderUri` (a folder URI ending in
// '/'), with no ".." segment and no percent-encoded slash or dot.
bool IsInsidePageFolder(std::string_view uri, std::string_view folderUri);

// True for an http or https address, which may go to the user's browser.
bool IsWebUri(std::string_view uri);

}  // namespace qor
