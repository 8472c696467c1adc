// Any text through the XML helper: parsed, printed in the compact form and
// parsed again, which must succeed. TinyXML keeps a "<!...>" declaration
// other than a comment (a DOCTYPE, say) as an unknown node cut at its first
// '>', and a CDATA section outside the root element as a text of the
// document; the printer writes the first back as it stands and the second as
// plain text, which no parser takes there. Such a document need not read
// again; the system never writes one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "xml/xml_helper.h"

namespace {

bool HoldsUnknownNode(const TiXmlNode& node) {
  if (node.Type() == TiXmlNode::TINYXML_UNKNOWN) return true;
  for (const TiXmlNode* child = node.FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (HoldsUnknownNode(*child)) return true;
  }
  return false;
}

bool CannotBePrintedBack(const TiXmlDocument& document) {
  for (const TiXmlNode* child = document.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (child->Type() == TiXmlNode::TINYXML_TEXT) return true;
  }
  return HoldsUnknownNode(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::CXMLHelper first;
  first.SetXML(qor::fuzz::WideText(data, size).GetString());
  CStringW printed;
  if (first.GetXML(printed) != S_OK) return 0;
  qor::CXMLHelper second;
  second.SetXML(printed.GetString());
  CStringW again;
  if (second.GetXML(again) != S_OK && !CannotBePrintedBack(*first.GetDocument())) {
    std::abort();  // our own print did not parse
  }
  first.DoesNodeExist(L"//*");
  CStringW value;
  first.GetSingleNodeValue(L"/*", value);
  return 0;
}
