// The compact XML text of a TinyXML node: the one form in which the system
// writes XML, and the wire text of every inter-process message, so its bytes
// are fixed and peers depend on them.
//
// Unlike TinyXML's own printer it indents nothing, breaks lines only around
// the children of an element that holds more than a single text, and always
// writes text escaped (a CDATA section comes out as ordinary escaped text).
// Texts, attribute names and attribute values are escaped; element names,
// comments, unknown nodes and declaration values are written as stored.
//
// The text is appended to `out` as the UTF-8 bytes held in the DOM; `out` is
// never cleared, so one string can collect several nodes. Stateless; any
// thread may print a tree that no other thread changes meanwhile.
#pragma once

#include <tinyxml.h>

#include <string>
#include <string_view>

namespace qor {

// Appends the compact text of the node and of everything below it:
//   document   each top-level node followed by "\n"
//   element    "<name attrs />" when empty, "<name attrs>text</name>" when its
//              only child is a text, otherwise "<name attrs>", each child with
//              "\n" before it unless it is a text, "\n" and "</name>"
//   text       the escaped text
//   comment    "<!--" value "-->"
//   unknown    "<" value ">"
//   declaration "<?xml " and each non-empty version, encoding and standalone
//              as name="value" followed by a blank, then "?>"
void PrintToString(const TiXmlNode& node, std::string& out);

// Appends the escaped name, "=" and the escaped value in double quotes, or in
// apostrophes when the raw value holds a double quote.
void PrintToString(const TiXmlAttribute& attribute, std::string& out);

// Appends the text escaped: "&", "<", ">", '"' and "'" as the five named
// entities, every byte below 0x20 as "&#x" two upper-case hexadecimal digits
// ";", every other byte (UTF-8 sequences included) as it stands. A
// well-formed hexadecimal character reference ("&#x", hexadecimal digits, ";")
// is copied unchanged, so a text may carry a character by its reference;
// anything else that starts "&#x" has its "&" escaped like any other, so the
// text cannot end up as markup.
void AppendEscapedXML(std::string_view text, std::string& out);

}  // namespace qor
