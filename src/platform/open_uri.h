// Opening an address with the user's default handler: the browser for web
// addresses, the mail program for mailto addresses.
//
// Addresses come from the page and from servers, so only three schemes are
// opened: http and https (with a host) and mailto. Anything else, file: and the
// custom schemes that start local programs among them, is refused and logged.
// The address goes to GIO's default handler for its scheme as one argument,
// never through a shell. The launcher is a seam so tests can see what would
// have been opened. Safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace qor::platform {

// Hands an accepted address to the system; true when it was opened.
using UriLauncher = bool (*)(const std::string& uri);

// True for a well-formed http, https or mailto address.
bool IsOpenableUri(std::string_view uri);

// Opens the address when IsOpenableUri accepts it; true when it was opened.
bool OpenUri(const std::string& uri);

// Replaces the launcher and returns the previous one; nullptr restores GIO's.
UriLauncher SetUriLauncher(UriLauncher launcher);

}  // namespace qor::platform
