// Positions and last() compared with libxml2 over one document with mixed
// siblings: the same expression must select the same set of elements in both
// engines (order aside). The deliberate differences of this engine, which
// numbers positions among same-named element siblings of the parent whatever
// the axis and the predicate, are pinned beside what libxml2 gives.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

const char* const kMixed =
    "<r><a id=\"1\"/><b id=\"b1\"/><a id=\"2\"><a id=\"21\"/><b id=\"b2\"/><a id=\"22\"/></a>"
    "<c id=\"c1\"/><a id=\"3\"/><b id=\"b3\"/></r>";

// A result as a sorted list of "name#id" for a node set, "number:N" for a
// number; "error" when the expression fails.
std::string Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return "nodes:" + text;
}

std::string OurResult(const Document& document, const std::string& expression) {
  const std::string described = Evaluate(document.root(), expression);
  if (described.rfind("nodes:", 0) == 0) {
    std::istringstream words(described.substr(6));
    std::vector<std::string> items;
    for (std::string word; words >> word;) items.push_back(word);
    return Sorted(items);
  }
  if (described.rfind("int:", 0) == 0) return "number:" + described.substr(4);
  return described;
}

struct LibxmlDocument {
  LibxmlDocument()
      : doc(xmlReadMemory(kMixed, static_cast<int>(std::strlen(kMixed)), "mixed.xml", nullptr,
                          XML_PARSE_NONET)) {}
  ~LibxmlDocument() { xmlFreeDoc(doc); }
  xmlDocPtr doc;
};

std::string LibxmlResult(const LibxmlDocument& document, const std::string& expression) {
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
      xmlXPathNewContext(document.doc), &xmlXPathFreeContext);
  context->node = xmlDocGetRootElement(document.doc);
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()),
      &xmlXPathFreeObject);
  if (!result) return "error";
  if (result->type == XPATH_NUMBER) {
    const double value = result->floatval;
    return std::floor(value) == value ? "number:" + std::to_string(static_cast<long long>(value))
                                      : "number:" + std::to_string(value);
  }
  if (result->type != XPATH_NODESET) return "other";
  std::vector<std::string> items;
  for (int i = 0; result->nodesetval != nullptr && i < result->nodesetval->nodeNr; ++i) {
    const xmlNode* node = result->nodesetval->nodeTab[i];
    std::string item = reinterpret_cast<const char*>(node->name);
    if (xmlChar* id = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"))) {
      item += "#" + std::string(reinterpret_cast<const char*>(id));
      xmlFree(id);
    }
    items.push_back(item);
  }
  return Sorted(items);
}

class XPathAgainstLibxml2Test : public ::testing::Test {
 protected:
  Document m_ours{kMixed};
  LibxmlDocument m_theirs;
};

TEST_F(XPathAgainstLibxml2Test, PositionsAndLastSelectTheSameElements) {
  const std::pair<const char*, const char*> cases[] = {
      {"a[last()]", "nodes:a#3"},
      {"a[position()=last()]", "nodes:a#3"},
      {"a[last()-1]", "nodes:a#2"},
      {"a[position()<last()]", "nodes:a#1 a#2"},
      {"//a[last()]", "nodes:a#22 a#3"},
      {"*[last()]", "nodes:b#b3"},
      {"a[2]", "nodes:a#2"},
      {"//b[1]", "nodes:b#b1 b#b2"},
      {"count(//a[last()])", "number:2"},
      {"//*[last()]", "nodes:a#22 b#b3 r"},
  };
  for (const auto& [expression, expected] : cases) {
    EXPECT_EQ(LibxmlResult(m_theirs, expression), expected) << "libxml2: " << expression;
    EXPECT_EQ(OurResult(m_ours, expression), expected) << expression;
  }
}

// Where this engine deliberately differs: positions in a second predicate
// are not renumbered, a filter of a parenthesised path is not supported, and
// positions on the sibling axes count in document order among same-named
// siblings.
TEST_F(XPathAgainstLibxml2Test, DeliberateDifferencesArePinned) {
  struct Case {
    const char* expression;
    const char* ours;
    const char* libxml2;
  };
  const Case cases[] = {
      {"a[position()>1][1]", "nodes:", "nodes:a#2"},
      {"(//a)[1]", "error:3", "nodes:a#1"},
      {"/r/a[3]/preceding-sibling::a[1]", "nodes:a#1", "nodes:a#2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LibxmlResult(m_theirs, c.expression), c.libxml2) << "libxml2: " << c.expression;
    EXPECT_EQ(OurResult(m_ours, c.expression), c.ours) << c.expression;
  }
}

}  // namespace
}  // namespace TinyXPath::test
