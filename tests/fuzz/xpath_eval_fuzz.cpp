// XPath expressions evaluated over a fixture document with every kind of
// node, through the entry points the XML helper uses.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "xml/xpath/xpath_static.h"

namespace {

// Evaluates each input as an expression from the root element of one fixture tree, asking for a
// string, a node, an attribute and a node through an out parameter. No result is checked, so an
// expression that is malformed or matches nothing is an ordinary input.
constexpr char kFixture[] =
    "<?xml version=\"1.0\"?>"
    "<methodResponse a=\"1\" b=\"two\"><!-- note -->"
    "<params><param><value><struct>"
    "<member><name>n</name><value><int>-5</int></value></member>"
    "<member><name>s</name><value><string>a &amp; b</string></value></member>"
    "<member><name>d</name><value><double>2.5e3</double></value></member>"
    "<member><name>list</name><value><array><data>"
    "<value><int>1</int></value><value><string>x</string></value>"
    "</data></array></value></member>"
    "</struct></value></param></params>"
    "<empty/><text>line one\nline two</text><![CDATA[<raw>]]>"
    "</methodResponse>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the life of the process. Later inputs share this tree,
  // so an evaluation that changed it would make results depend on earlier inputs.
  static TiXmlDocument* document = [] {
    auto* parsed = new TiXmlDocument();
    parsed->Parse(kFixture);
    return parsed;
  }();
  const std::string expression = qor::fuzz::Bytes(data, size);
  const TiXmlNode* root = document->RootElement();
  TinyXPath::S_xpath_string(root, expression.c_str());
  TinyXPath::XNp_xpath_node(root, expression.c_str());
  TinyXPath::XAp_xpath_attribute(root, expression.c_str());
  const TiXmlNode* found = nullptr;
  TinyXPath::o_xpath_node(root, expression.c_str(), found);
  return 0;
}
