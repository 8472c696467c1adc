#include "core/xml_nesting.h"

#include <cstddef>

namespace qor {
namespace {

// The position just past `terminator` at or after `from`, or the end.
std::size_t PastTerminator(std::string_view text, std::size_t from, std::string_view terminator) {
  const std::size_t found = text.find(terminator, from);
  return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// The position just past the '>' that ends the tag starting at `from`, with
// quoted attribute values skipped; sets `selfClosing` for "<name ... />".
std::size_t PastTag(std::string_view text, std::size_t from, bool& selfClosing) {
  char quote = '\0';
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      selfClosing = i > from && text[i - 1] == '/';
      return i + 1;
    }
  }
  selfClosing = false;
  return text.size();
}

}  // namespace

bool XmlNestsWithin(std::string_view text, int limit) {
  int depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    const std::string_view rest = text.substr(open);
    if (rest.starts_with("<!--")) {
      i = PastTerminator(text, open + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = PastTerminator(text, open + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = PastTerminator(text, open + 2, "?>");
    } else if (rest.starts_with("<!")) {
      i = PastTerminator(text, open + 2, ">");
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      i = PastTerminator(text, open + 2, ">");
    } else {
      bool selfClosing = false;
      i = PastTag(text, open + 1, selfClosing);
      if (!selfClosing && ++depth > limit) return false;
    }
  }
  return true;
}

}  // namespace qor
