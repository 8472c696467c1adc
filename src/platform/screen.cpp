#include "platform/screen.h"

#include <gdk/gdk.h>

#include <atomic>

namespace qor::platform {
namespace {

class GdkScreenInfo final : public ScreenInfo {
 public:
  std::optional<ScreenFrame> MainScreenFrame() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some display servers (Wayland among them) name no primary monitor.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return ScreenFrame{area.x, area.y, static_cast<unsigned int>(area.width),
                       static_cast<unsigned int>(area.height)};
  }
};

const GdkScreenInfo g_gdkScreenInfo;
std::atomic<const ScreenInfo*> g_screenInfo{&g_gdkScreenInfo};

}  // namespace

const ScreenInfo& CurrentScreenInfo() {
  return *g_screenInfo.load(std::memory_order_acquire);
}

const ScreenInfo* SetScreenInfo(const ScreenInfo* info) {
  return g_screenInfo.exchange(info ? info : &g_gdkScreenInfo, std::memory_order_acq_rel);
}

}  // namespace qor::platform
