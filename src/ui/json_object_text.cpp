#include "ui/json_object_text.h"

namespace qor {

nlohmann::json ParseObjectWithoutExceptions(const std::string& text) {
  using nlohmann::json;
  bool tooDeep = false;
  json::parser_callback_t checkDepth = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return true;
  };
  json parsed = json::parse(text, checkDepth, /*allow_exceptions=*/false);
  if (tooDeep || !parsed.is_object()) return json(json::value_t::discarded);
  return parsed;
}

}  // namespace qor
