/*
 * Counts open brackets before the text reaches the JSON parser, so that text nested too deeply is
 * turned away without building a value from it; bad text and refused text both come out as a
 * discarded value.
 */
#include "ui/json_object_text.h"

namespace qor {

nlohmann::json ParseObjectWithoutExceptions(const std::string& text) {
  nlohmann::json parsed = ParseJsonWithinDepth(text);
  if (!parsed.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parsed;
}

nlohmann::json ParseJsonWithinDepth(const std::string& text) {
  using nlohmann::json;
  if (!NestsWithin(text, kMaxJsonDepth)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool NestsWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      // May fall below zero on stray closing brackets, as in "]["; the parser rejects such text
      // afterwards.
      --depth;
    }
  }
  return true;
}

}  // namespace qor
