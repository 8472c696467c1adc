/*
 * Window geometry is read from GDK on each call, behind a pointer that can be swapped.
 * CurrentScreenInfo hands out the object g_screenInfo points to, at first the GDK one, and
 * SetScreenInfo exchanges it. WorkAreaOf turns a monitor into a frame and drops missing monitors
 * and empty areas.
 */
#include "platform/screen.h"

#include <gdk/gdk.h>

#include <atomic>

namespace qor::platform {
namespace {

std::optional<ScreenFrame> WorkAreaOf(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // Tested before the casts, which would turn a negative size into a huge unsigned one.
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return ScreenFrame{area.x, area.y, static_cast<unsigned int>(area.width),
                     static_cast<unsigned int>(area.height)};
}

class GdkScreenInfo final : public ScreenInfo {
 public:
  std::optional<ScreenFrame> MainScreenFrame() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some display servers (Wayland among them) name no primary monitor.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    return WorkAreaOf(monitor);
  }

  std::vector<ScreenFrame> ScreenFrames() const override {
    std::vector<ScreenFrame> frames;
    if (const std::optional<ScreenFrame> main = MainScreenFrame()) frames.push_back(*main);
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return frames;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // The same fallback as in MainScreenFrame, so the loop skips the monitor already put first:
    // with monitors 0 and 1 and no primary, the order is 0, 1.
    if (primary == nullptr) primary = gdk_display_get_monitor(display, 0);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == primary) continue;
      if (const std::optional<ScreenFrame> frame = WorkAreaOf(monitor)) frames.push_back(*frame);
    }
    return frames;
  }
};

const GdkScreenInfo g_gdkScreenInfo;
std::atomic<const ScreenInfo*> g_screenInfo{&g_gdkScreenInfo};

}  // namespace

const ScreenInfo& CurrentScreenInfo() {
  return *g_screenInfo.load(std::memory_order_acquire);
}

const ScreenInfo* SetScreenInfo(const ScreenInfo* info) {
  // The exchange does not wait for readers: a reference taken earlier from CurrentScreenInfo still
  // refers to the replaced object.
  return g_screenInfo.exchange(info ? info : &g_gdkScreenInfo, std::memory_order_acq_rel);
}

}  // namespace qor::platform
