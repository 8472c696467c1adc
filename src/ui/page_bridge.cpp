#include "ui/page_bridge.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string PageCallScript(const nlohmann::json& message) {
  // Invalid UTF-8 in a string member would make the writer throw: it is
  // replaced instead, so a message is never lost for its characters.
  const std::string text = message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The text is ASCII, so quoting it again as JSON gives a safe literal.
  return "event_to_js(" + nlohmann::json(text).dump() + ");";
}

std::string ActionNameOf(const nlohmann::json& message) {
  if (!message.is_object()) return {};
  const auto found = message.find("action");
  if (found == message.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::string PageFolderUri(std::string_view pageUri) {
  if (!StartsWith(Lower(pageUri.substr(0, 8)), "file:///")) return {};
  const std::size_t slash = pageUri.rfind('/');
  return std::string(pageUri.substr(0, slash + 1));
}

bool IsInsidePageFolder(std::string_view uri, std::string_view folderUri) {
  if (folderUri.empty() || folderUri.back() != '/') return false;
  if (!StartsWith(uri, folderUri)) return false;
  const std::string rest = Lower(uri.substr(folderUri.size()));
  if (rest.find("%2f") != std::string::npos || rest.find("%2e") != std::string::npos ||
      rest.find("%5c") != std::string::npos || rest.find('\\') != std::string::npos) {
    return false;
  }
  // No ".." path segment before the query or fragment.
  const std::string path = rest.substr(0, rest.find_first_of("?#"));
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool IsWebUri(std::string_view uri) {
  const std::string lower = Lower(uri.substr(0, 8));
  return (StartsWith(lower, "http://") && uri.size() > 7) ||
         (StartsWith(lower, "https://") && uri.size() > 8);
}

}  // namespace qor
