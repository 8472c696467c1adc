// How wide a text is when drawn: the basis of the helpers that shorten texts to
// fit a width.
//
// Widths come from Pango over fontconfig, at 72 dots per inch so that one
// device unit is one point, with unhinted metrics so that widths scale with the
// size. When fontconfig knows no font at all, every character is taken as
// kFixedCharacterWidth of the size wide instead (logged once). Needs no
// display; safe on any thread.
#pragma once

#include <string_view>

namespace qor::platform {

// The width of one character, in ems, when no font is at hand.
inline constexpr double kFixedCharacterWidth = 0.6;

// The width in points, rounded down, of the UTF-8 text drawn in the font
// family at `size` points; Pango picks a similar font when the family is not
// installed. 0 for an empty text, and for a size that is not a positive
// number of at most kMaxTextSize points.
int MeasureTextWidth(std::string_view utf8Text, double size, std::string_view fontFamily);

// The fixed-width measure: characters (Unicode scalar values) times
// kFixedCharacterWidth times the size, rounded down, with the same limits.
int FixedWidthTextWidth(std::string_view utf8Text, double size);

inline constexpr double kMaxTextSize = 4096;

}  // namespace qor::platform
