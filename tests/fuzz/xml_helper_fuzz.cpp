// Any text through the XML helper: parsed, printed in the compact form and
// parsed again, which must succeed. TinyXML keeps a "<!...>" declaration
// other than a comment (a DOCTYPE, say) as an unknown node cut at its first
// '>', and the printer writes it back as it stands: such a document need not
// read again. The system never writes one.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::CXMLHelper first;
  first.SetXML(qor::fuzz::WideText(data, size).GetString());
  CStringW printed;
  if (first.GetXML(printed) != S_OK) return 0;
  qor::CXMLHelper second;
  second.SetXML(printed.GetString());
  CStringW again;
  if (second.GetXML(again) != S_OK && !HoldsUnknownNode(*first.GetDocument())) {
    std::abort();  // our own print did not parse
  }
  first.DoesNodeExist(L"//*");
  CStringW value;
  first.GetSingleNodeValue(L"/*", value);
  return 0;
}
