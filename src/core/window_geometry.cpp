/*
 * Sizes the main window as a share of the main screen, capped at fixed limits and centred. The
 * screen frame comes from the platform layer or, without a display, from the headless constants;
 * the default rectangle is derived from it, and the size limits from that rectangle. Nothing is
 * cached, so each call asks for the screen again.
 */
#include "core/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/log.h"
#include "platform/screen.h"

namespace qor {
namespace {

// The largest whole number at most `fraction` of `size`. The size is taken in
// single precision and the product in double precision, which keeps the
// results of the window sizes the program has always used (1280 x 0.85 is
// exactly 1088).
unsigned int FractionOf(unsigned int size, double fraction) {
  return static_cast<unsigned int>(
      std::floor(static_cast<double>(static_cast<float>(size)) * fraction));
}

// Needs inner to be no larger than outer, as the unsigned difference would wrap otherwise; both
// callers pass a fraction of outer.
int Centre(int origin, unsigned int outer, unsigned int inner) {
  return static_cast<int>(static_cast<long long>(origin) + (outer - inner) / 2);
}

}  // namespace

bool GetRectOfMainScreen(int& x, int& y, unsigned int& width, unsigned int& height) {
  const std::optional<platform::ScreenFrame> frame =
      platform::CurrentScreenInfo().MainScreenFrame();
  if (frame) {
    x = frame->x;
    y = frame->y;
    width = frame->width;
    height = frame->height;
    return true;
  }
  dprintfaFunc("GetRectOfMainScreen - no display; using a %u x %u main screen\n",
               kHeadlessScreenWidth, kHeadlessScreenHeight);
  x = 0;
  y = 0;
  width = kHeadlessScreenWidth;
  height = kHeadlessScreenHeight;
  return true;
}

void CalculateDefaultWindowRect(int& x, int& y, unsigned int& width, unsigned int& height,
                                unsigned int& screenWidth, unsigned int& screenHeight) {
  int screenX = 0;
  int screenY = 0;
  GetRectOfMainScreen(screenX, screenY, screenWidth, screenHeight);

  // The cast comes before the division because 840 / 1110 in integers is 0. The ratio of about
  // 0.757 times 1290 gives 976.2, floored to 976.
  const float ratio = static_cast<float>(kWindowSizeMinHeight) / kWindowSizeMinWidth;
  const auto maxHeight = static_cast<unsigned int>(std::floor(kWindowSizeMaxWidth * ratio));

  width = std::min(FractionOf(screenWidth, 0.85), kWindowSizeMaxWidth);
  height = std::min(FractionOf(screenHeight, 0.95), maxHeight);
  // On a 1920 wide screen at 0, 85% is 1632, capped to 1290, so x is (1920 - 1290) / 2 = 315.
  x = Centre(screenX, screenWidth, width);
  y = Centre(screenY, screenHeight, height);
}

void GetWindowMinAndMaxSizes(unsigned int& minWidth, unsigned int& minHeight,
                             unsigned int& maxWidth, unsigned int& maxHeight) {
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  CalculateDefaultWindowRect(x, y, width, height, maxWidth, maxHeight);
  // Keeps the minimum from exceeding the default on a small screen: 800 wide gives a default, and
  // so a minimum, of 680.
  minWidth = std::min(width, kWindowSizeMinWidth);
  minHeight = std::min(height, kWindowSizeMinHeight);
}

}  // namespace qor
