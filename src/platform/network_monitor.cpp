#include "platform/network_monitor.h"

#include <gio/gio.h>

#include <memory>

namespace platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

std::optional<std::uint32_t> NetworkReachabilityFlags(const std::string& host, std::uint16_t port) {
  // The default monitor is owned by GIO; it is never freed here.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (monitor == nullptr) return std::nullopt;

  std::uint32_t flags = 0;
  const std::unique_ptr<GSocketConnectable, ObjectUnref> address(
      g_network_address_new(host.c_str(), port));
  if (g_network_monitor_can_reach(monitor, address.get(), nullptr, nullptr)) {
    flags |= kReachabilityReachable;
  }
  // Behind a captive portal the route exists but the user must sign in
  // before any traffic gets through.
  if (g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_PORTAL) {
    flags |= kReachabilityConnectionRequired;
  }
  return flags;
}

}  // namespace platform
