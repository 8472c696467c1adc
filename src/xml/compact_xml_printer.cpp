/*
 * Serialises a TinyXML tree into a string by recursion: the node overload of PrintToString picks
 * the form by node type, and elements and documents call it again for their children, so stack use
 * grows with nesting depth. Texts, attribute names and values, and declaration values pass through
 * AppendEscapedXML, while element names, comments and unknown nodes are copied as stored. Output
 * is only ever appended, and no state is kept between calls.
 */
#include "xml/compact_xml_printer.h"

#include <cstddef>

namespace qor {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The length of the hexadecimal character reference ("&#x", at least one
// hexadecimal digit, ";") that starts at `at`, or 0 when none does.
std::size_t HexReferenceLength(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) != "&#x") return 0;
  std::size_t end = at + 3;
  while (end < text.size() && IsHexDigit(text[end])) ++end;
  if (end == at + 3 || end == text.size() || text[end] != ';') return 0;
  return end + 1 - at;
}

// Takes an unsigned char because UTF-8 bytes from 0x80 up would be negative as a signed char and
// pass the test for control bytes.
bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

void AppendEscapedByte(unsigned char c, std::string& out) {
  switch (c) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '"':
      out += "&quot;";
      return;
    case '\'':
      out += "&apos;";
      return;
    default: {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      // Reached only for control bytes, given what NeedsEscape lets through: a line feed, 0x0A,
      // becomes "&#x0A;". The array has no terminating zero, so its size is exactly the six
      // characters to append.
      const char reference[] = {'&', '#', 'x', kDigits[c >> 4], kDigits[c & 0xF], ';'};
      out.append(reference, sizeof reference);
    }
  }
}

void PrintAttributes(const TiXmlElement& element, std::string& out) {
  for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next()) {
    out += ' ';
    PrintToString(*attribute, out);
  }
}

void PrintElement(const TiXmlElement& element, std::string& out) {
  const std::string& name = element.ValueStr();
  out += '<';
  out += name;
  PrintAttributes(element, out);
  const TiXmlNode* first = element.FirstChild();
  if (first == nullptr) {
    out += " />";
    return;
  }
  out += '>';
  if (first->ToText() != nullptr && first->NextSibling() == nullptr) {
    PrintToString(*first, out);
  } else {
    for (const TiXmlNode* child = first; child != nullptr; child = child->NextSibling()) {
      // A line break before a text would be read back as part of that text. An element holding the
      // text "x" and then an empty b prints as "<a>x", "<b />" and "</a>" on three lines.
      if (child->ToText() == nullptr) out += '\n';
      PrintToString(*child, out);
    }
    out += '\n';
  }
  out += "</";
  out += name;
  out += '>';
}

void PrintDeclaration(const TiXmlDeclaration& declaration, std::string& out) {
  const struct {
    const char* name;
    const char* value;
  } fields[] = {
      {"version", declaration.Version()},
      {"encoding", declaration.Encoding()},
      {"standalone", declaration.Standalone()},
  };
  out += "<?xml ";
  for (const auto& field : fields) {
    // With only version 1.0 set, the result is `<?xml version="1.0" ?>`.
    if (field.value == nullptr || *field.value == '\0') continue;
    out += field.name;
    out += "=\"";
    // The values come from the text parsed, as any attribute's do: escaped,
    // so a quote or "?>" in one cannot end the declaration early.
    AppendEscapedXML(field.value, out);
    out += "\" ";
  }
  out += "?>";
}

}  // namespace

// `text` must not view `out` itself, since appending can move the buffer.
void AppendEscapedXML(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run of bytes that need nothing in one go.
    std::size_t run = i;
    while (run < text.size() && !NeedsEscape(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    // Tested before escaping, otherwise "&#x41;" would come out as "&amp;#x41;".
    if (const std::size_t reference = HexReferenceLength(text, i); reference != 0) {
      out.append(text, i, reference);
      i += reference;
      continue;
    }
    AppendEscapedByte(static_cast<unsigned char>(text[i]), out);
    ++i;
  }
}

void PrintToString(const TiXmlAttribute& attribute, std::string& out) {
  const std::string& value = attribute.ValueStr();
  // Looks at the raw value, although escaping turns a literal quote of either kind into an entity:
  // a"b is written as 'a&quot;b'.
  const char quote = value.find('"') == std::string::npos ? '"' : '\'';
  AppendEscapedXML(attribute.Name(), out);
  out += '=';
  out += quote;
  AppendEscapedXML(value, out);
  out += quote;
}

void PrintToString(const TiXmlNode& node, std::string& out) {
  switch (node.Type()) {
    case TiXmlNode::TINYXML_DOCUMENT:
      for (const TiXmlNode* child = node.FirstChild(); child != nullptr;
           child = child->NextSibling()) {
        PrintToString(*child, out);
        out += '\n';
      }
      return;
    case TiXmlNode::TINYXML_ELEMENT:
      PrintElement(*node.ToElement(), out);
      return;
    case TiXmlNode::TINYXML_TEXT:
      AppendEscapedXML(node.ValueStr(), out);
      return;
    case TiXmlNode::TINYXML_COMMENT:
      out += "<!--";
      out += node.ValueStr();
      out += "-->";
      return;
    case TiXmlNode::TINYXML_UNKNOWN:
      out += '<';
      out += node.ValueStr();
      out += '>';
      return;
    case TiXmlNode::TINYXML_DECLARATION:
      PrintDeclaration(*node.ToDeclaration(), out);
      return;
    case TiXmlNode::TINYXML_TYPECOUNT:
      return;
  }
}

}  // namespace qor
