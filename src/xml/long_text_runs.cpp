#include "xml/long_text_runs.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>

#include "core/utf_convert.h"

namespace qor {
namespace {

// Never part of a text that is taken apart, so a marker cannot be mistaken.
constexpr char kMarker = '\x01';

// The end of the tag that starts at `start` ('<'): the index of its '>'
// outside quotes, or npos.
std::size_t TagEnd(std::string_view xml, std::size_t start) {
  char quote = 0;
  for (std::size_t at = start + 1; at < xml.size(); ++at) {
    const char c = xml[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

bool IsPlainTag(std::string_view tag) {
  if (tag.size() < 3 || tag.find_first_of("<>", 1) != tag.size() - 1) return false;
  const auto first = static_cast<unsigned char>(tag[1]);
  return first == '/' || first == '?' || first == '_' || first >= 0x80 ||
         (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
}

}  // namespace

bool LongTextRuns::Extract(std::string_view xml, bool knownUtf8) {
  m_knownUtf8 = knownUtf8;
  m_skeleton.clear();
  m_runs.clear();
  if (xml.size() < kLongRun || xml.find("<!") != std::string_view::npos ||
      xml.find(kMarker) != std::string_view::npos) {
    return false;
  }
  m_skeleton.reserve(std::min<std::size_t>(xml.size(), 64 * 1024));
  int depth = 0;  // elements open at this point
  std::size_t at = 0;
  while (at < xml.size()) {
    if (xml[at] == '<') {
      const std::size_t end = TagEnd(xml, at);
      if (end == std::string_view::npos) return false;  // the parser says what it is
      const std::string_view tag = xml.substr(at, end + 1 - at);
      // Only tags every reading ends at the same place: no '<' or '>' inside
      // quotes, and a start the parser reads as an element, an end tag or a
      // declaration.
      if (!IsPlainTag(tag)) return false;
      if (tag.size() > 1 && tag[1] == '/') {
        --depth;
      } else if (tag.size() > 1 && tag[1] != '?' && tag[tag.size() - 2] != '/') {
        ++depth;
      }
      m_skeleton += tag;
      at = end + 1;
      continue;
    }
    const std::size_t next = std::min(xml.find('<', at), xml.size());
    const std::string_view run = xml.substr(at, next - at);
    if (depth <= 0 || !TakeRun(run)) m_skeleton += run;
    at = next;
  }
  return !m_runs.empty();
}

bool LongTextRuns::TakeRun(std::string_view run) {
  // Searched for whole (the library's searches go many bytes at a time):
  // a text mostly has none of these.
  if (run.size() < kLongRun || run.find('&') != std::string_view::npos ||
      run.find('\r') != std::string_view::npos ||
      run.find_first_not_of(" \t\n\v\f") == std::string_view::npos ||
      (!m_knownUtf8 && !utf::IsUtf8(run))) {
    return false;
  }
  m_skeleton += kMarker;
  m_skeleton += std::to_string(m_runs.size());
  m_skeleton += kMarker;
  m_runs.push_back(run);
  return true;
}

void LongTextRuns::Restore(TiXmlNode& top) const {
  for (TiXmlNode* node = top.FirstChild(); node != nullptr;) {
    if (TiXmlText* text = node->ToText()) {
      const std::string& value = text->ValueStr();
      std::size_t index = 0;
      if (value.size() > 2 && value.front() == kMarker && value.back() == kMarker &&
          std::from_chars(value.data() + 1, value.data() + value.size() - 1, index).ec ==
              std::errc() &&
          index < m_runs.size()) {
        // Written in place: a copy through SetValue would double the cost.
        const_cast<std::string&>(value).assign(m_runs[index]);
      }
    }
    // The next node in document order.
    if (node->FirstChild() != nullptr) {
      node = node->FirstChild();
      continue;
    }
    while (node != &top && node->NextSibling() == nullptr) node = node->Parent();
    node = node == &top ? nullptr : node->NextSibling();
  }
}

}  // namespace qor
