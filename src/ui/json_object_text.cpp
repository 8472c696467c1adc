#include "ui/json_object_text.h"

namespace qor {

nlohmann::json ParseObjectWithoutExceptions(const std::string& text) {
  nlohmann::json parsed = ParseJsonWithinDepth(text);
  if (!parsed.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parsed;
}

nlohmann::json ParseJsonWithinDepth(const std::string& text) {
  using nlohmann::json;
  bool tooDeep = false;
  json::parser_callback_t checkDepth = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return true;
  };
  json parsed = json::parse(text, checkDepth, /*allow_exceptions=*/false);
  if (tooDeep) return json(json::value_t::discarded);
  return parsed;
}

}  // namespace qor
