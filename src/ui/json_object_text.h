// Reading a JSON object from outside text (the page, a plug-in) without
// exceptions: text that is not JSON, nests deeper than the printers can
// follow, or holds anything but an object is no object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qor {

// Outside JSON deeper than this is refused: printing it again recurses.
inline constexpr int kMaxJsonDepth = 256;

// The JSON object in `text`, or a discarded value. Never throws.
nlohmann::json ParseObjectWithoutExceptions(const std::string& text);

// The JSON value of any type in `text`, or a discarded value when the text is
// not JSON or nests deeper than kMaxJsonDepth. Never throws.
nlohmann::json ParseJsonWithinDepth(const std::string& text);

// False when brackets in `text` (outside strings) open deeper than
// `maxDepth`. Looks at the bytes only: it does not check that they are JSON.
bool NestsWithin(std::string_view text, int maxDepth);

}  // namespace qor
