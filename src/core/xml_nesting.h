// A cheap look at how deeply the elements of an XML text nest, taken before
// the text is handed to a parser.
//
// TinyXML parses, copies, prints and frees a document by recursion, one stack
// frame (or several) per level, so a text of some hundred thousand nested
// elements ends the process long before any size limit refuses it. Every XML
// text that comes from outside the process (inter-process frames, XML-RPC
// replies, manifests, config.xml, property-list stores) is measured first and
// refused as unparsable when it nests deeper than kMaxOutsideXmlDepth.
//
// Stateless; safe on any thread.
#pragma once

#include <string_view>

namespace qor {

// Far deeper than any document the system reads or writes, far shallower than
// what the recursive parsers and printers can take on a thread's stack.
inline constexpr int kMaxOutsideXmlDepth = 256;

// True when no element of the text opens more than `limit` levels deep.
// Comments, CDATA sections, processing instructions and declarations do not
// count, nor do markup characters inside quoted attribute values; a text that
// is not well formed is measured as far as it goes (the parser refuses it).
bool XmlNestsWithin(std::string_view text, int limit = kMaxOutsideXmlDepth);

}  // namespace qor
