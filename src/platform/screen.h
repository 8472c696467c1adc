// The screens as the window code sees them: the work area (the part of the
// screen that panels and docks leave free) of the primary monitor and of
// every monitor. Coordinates have their origin at the top left.
//
// ScreenInfo is the seam between the geometry helpers and GDK: the program uses
// the GDK implementation, tests put their own screens in its place. The GDK
// implementation only reads the display that GTK has already opened (the
// window code initialises GTK on the main thread before it sizes the window);
// it never opens one itself, so code without a display (tests, a headless
// session) gets no screen instead of a failure. Call it on the main thread.
#pragma once

#include <optional>
#include <vector>

namespace qor::platform {

struct ScreenFrame {
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
};

class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;
  // The main screen's work area in screen coordinates; nothing when no
  // display is open or the display has no monitor.
  virtual std::optional<ScreenFrame> MainScreenFrame() const = 0;
  // Every monitor's work area, the primary one first; by default only the
  // main screen's.
  virtual std::vector<ScreenFrame> ScreenFrames() const {
    std::vector<ScreenFrame> frames;
    if (const std::optional<ScreenFrame> main = MainScreenFrame()) frames.push_back(*main);
    return frames;
  }
};

// The screen information in use: GDK's unless a replacement is set.
const ScreenInfo& CurrentScreenInfo();

// Puts `info` in place of the current screen information (nullptr restores
// GDK's) and returns the one it replaces. The caller keeps `info` alive while
// it is in place.
const ScreenInfo* SetScreenInfo(const ScreenInfo* info);

}  // namespace qor::platform
