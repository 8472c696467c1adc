#include "platform/open_uri.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/system_log.h"

namespace qor::platform {
namespace {

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

bool LaunchWithDefaultHandler(const std::string& uri) {
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  const std::unique_ptr<GError, GErrorFree> owned(error);
  if (!opened) {
    _ErrorLog("OpenUri: the default handler did not open the address: %s",
              owned ? owned->message : "unknown error");
  }
  return opened;
}

std::atomic<UriLauncher> g_launcher{&LaunchWithDefaultHandler};

// A character that may appear in an address as written: printable ASCII
// except the blank and the characters that must always be percent-encoded.
bool IsAddressCharacter(char c) {
  return c > 0x20 && c < 0x7F && std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
}

}  // namespace

bool IsOpenableUri(std::string_view uri) {
  // GLib's parser is lenient: it takes blanks, control characters and NULs
  // that no address may hold (RFC 3986), so those are refused first.
  if (!std::all_of(uri.begin(), uri.end(), IsAddressCharacter)) return false;
  const std::string text(uri);
  std::unique_ptr<GUri, GUriUnref> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return false;
  const std::string_view scheme = g_uri_get_scheme(parsed.get());
  if (scheme == "mailto") return true;
  if (scheme != "http" && scheme != "https") return false;
  const char* host = g_uri_get_host(parsed.get());
  return host != nullptr && *host != '\0';
}

bool OpenUri(const std::string& uri) {
  if (!IsOpenableUri(uri)) {
    const char* scheme = g_uri_peek_scheme(uri.c_str());
    _ErrorLog("OpenUri: refused an address with scheme \"%s\"", scheme ? scheme : "(none)");
    return false;
  }
  return g_launcher.load(std::memory_order_acquire)(uri);
}

UriLauncher SetUriLauncher(UriLauncher launcher) {
  return g_launcher.exchange(launcher ? launcher : &LaunchWithDefaultHandler,
                             std::memory_order_acq_rel);
}

}  // namespace qor::platform
