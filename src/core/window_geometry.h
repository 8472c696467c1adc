// The main window's default frame and size limits, worked out from the main
// screen.
//
// The window code sizes the main window with these on the main thread, after
// GTK has opened the display. Without a display (a headless session, tests)
// the main screen is taken as kHeadlessScreenWidth x kHeadlessScreenHeight at
// 0,0 and a debug line says so.
#pragma once

#include <cstdint>

namespace qor {

inline constexpr std::uint32_t kWindowSizeMinWidth = 1110;
inline constexpr std::uint32_t kWindowSizeMinHeight = 840;
inline constexpr std::uint32_t kWindowSizeMaxWidth = 1290;

inline constexpr unsigned int kHeadlessScreenWidth = 800;
inline constexpr unsigned int kHeadlessScreenHeight = 600;

// The main screen's work area in screen coordinates. Always true.
bool GetRectOfMainScreen(int& x, int& y, unsigned int& width, unsigned int& height);

// The default window frame: 85% of the screen's width (at most 1290) by 95% of
// its height (at most 976, the minimum size's proportions at the maximum
// width), centred on the main screen; also the screen's size.
void CalculateDefaultWindowRect(int& x, int& y, unsigned int& width, unsigned int& height,
                                unsigned int& screenWidth, unsigned int& screenHeight);

// Minimum: the default frame's size, at most 1110 x 840. Maximum: the main
// screen's size.
void GetWindowMinAndMaxSizes(unsigned int& minWidth, unsigned int& minHeight,
                             unsigned int& maxWidth, unsigned int& maxHeight);

}  // namespace qor
