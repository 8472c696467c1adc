// Every axis and node test, evaluated from the root element of one tree.
#include "xml/xpath/xpath_axes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

// r
// +- a#1
// |  +- b#2
// |  |  +- c#3
// |  +- b#4: 't1', <!--k-->, c#5, 't2'
// +- a#6
//    +- b#7
const char* const kTree =
    "<r id=\"r\"><a id=\"1\"><b id=\"2\"><c id=\"3\"/></b>"
    "<b id=\"4\">t1<!--k--><c id=\"5\"/>t2</b></a><a id=\"6\"><b id=\"7\"/></a></r>";

TEST(XPathAxesTest, SelectsByAxis) {
  Document document(kTree);
  const struct {
    const char* expression;
    const char* selected;
  } cases[] = {
      // child, written or not
      {"/r/a", "nodes:a#1 a#6"},
      {"/child::r/child::a", "nodes:a#1 a#6"},
      {"/r/*/b", "nodes:b#2 b#4 b#7"},
      // attribute
      {"//b/@id", "nodes:@id=2 @id=4 @id=7"},
      {"//b/attribute::id", "nodes:@id=2 @id=4 @id=7"},
      {"//a/@*", "nodes:@id=1 @id=6"},
      {"//a/@missing", "nodes:"},
      // ancestor: up to the document, which is the root of absolute paths
      {"//c/ancestor::*", "nodes:b#2 a#1 r#r b#4"},
      {"//c/ancestor::a", "nodes:a#1"},
      {"//b/ancestor-or-self::b", "nodes:b#2 b#4 b#7"},
      {"//c/ancestor-or-self::*", "nodes:c#3 b#2 a#1 r#r c#5 b#4"},
      // descendant, in document order, from elements only
      {"//a/descendant::*", "nodes:b#2 c#3 b#4 c#5 b#7"},
      {"//a/descendant::c", "nodes:c#3 c#5"},
      {"//a/descendant-or-self::*", "nodes:a#1 b#2 c#3 b#4 c#5 a#6 b#7"},
      {"/descendant::r", "nodes:"},
      {"/descendant-or-self::*", "nodes:"},
      // following: siblings with their children, then the parent's
      {"//b[@id=\"2\"]/following::*", "nodes:b#4 c#5 a#6 b#7"},
      {"//c[@id=\"3\"]/following::c", "nodes:c#5"},
      {"//b[@id=\"2\"]/following-sibling::*", "nodes:b#4"},
      {"//b[@id=\"4\"]/following-sibling::*", "nodes:"},
      // preceding: siblings nearest first, each with its children, no further
      {"//b[@id=\"4\"]/preceding::*", "nodes:b#2 c#3"},
      {"//a[@id=\"6\"]/preceding::*", "nodes:a#1 b#2 b#4"},
      {"//a[@id=\"6\"]/preceding::b", "nodes:b#2 b#4"},
      {"//c[@id=\"5\"]/preceding::*", "nodes:"},
      {"//b[@id=\"4\"]/preceding-sibling::*", "nodes:b#2"},
      {"//a/preceding-sibling::a", "nodes:a#1"},
      // parent, of any kind
      {"//c/parent::*", "nodes:b#2 b#4"},
      {"//c/parent::a", "nodes:"},
      {"/r/parent::*", "nodes:/"},
      // self
      {"/r/self::r", "nodes:r#r"},
      {"//b/self::*", "nodes:b#2 b#4 b#7"},
      {"//b/self::a", "nodes:"},
      // node types replace the axis
      {"//b/text()", "nodes:'t1' 't2'"},
      {"//b/child::text()", "nodes:'t1' 't2'"},
      {"//b/ancestor::text()", "nodes:'t1' 't2'"},
      {"//b/comment()", "nodes:<!--k"},
      {"//b[@id=\"4\"]/node()", "nodes:'t1' <!--k c#5 't2'"},
      // not supported
      {"//b/namespace::*", "error:3"},
      {"//b/processing-instruction()", "error:3"},
      {"//b/processing-instruction('x')", "error:3"},
      {"//ns:*", "error:3"},
      {"//b/.", "error:3"},
      {"//b/..", "error:3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.selected) << c.expression;
  }
}

// Names are compared exactly; a prefixed name is compared as written.
TEST(XPathAxesTest, NameTestsCompareExactly) {
  Document document("<r><ns:a id=\"1\"/><a id=\"2\"/><A id=\"3\"/></r>");
  const struct {
    const char* expression;
    const char* selected;
  } cases[] = {
      {"/r/a", "nodes:a#2"},
      {"/r/A", "nodes:A#3"},
      {"/r/ns:a", "nodes:ns:a#1"},
      {"/r/*", "nodes:ns:a#1 a#2 A#3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.selected) << c.expression;
  }
}

// Predicates keep elements only; a number compares with the position among
// same-named siblings when the step names its elements, among all element
// siblings for "*".
TEST(XPathAxesTest, PredicatesFilterTheElementsOfAStep) {
  Document document(kTree);
  const struct {
    const char* expression;
    const char* selected;
  } cases[] = {
      {"//a/descendant::*[2]", "nodes:b#4"},
      {"//b[2]", "nodes:b#4"},
      {"//b[2.9]", "nodes:b#4"},
      {"//b[1]/c", "nodes:c#3"},
      {"//b[c]", "nodes:b#2 b#4"},
      {"//b[@id = 4 or @id = 7]", "nodes:b#4 b#7"},
      {"//b[text()]", "nodes:b#4"},
      {"//b/text()[1]", "nodes:"},
      {"//b/@id[1]", "nodes:"},
      {"//*[@id=\"5\"]", "nodes:c#5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.selected) << c.expression;
  }
}

// Mixed siblings with text, a comment and an element of another parent
// between them: a, b, a, "t", <!--k-->, c(a), a, b, a.
const char* const kSiblings =
    "<r><a id=\"1\"/><b id=\"b1\"/><a id=\"2\"/>t<!--k--><c id=\"c\"><a id=\"c1\"/></c>"
    "<a id=\"3\"/><b id=\"b2\"/><a id=\"4\"/></r>";

// The counted-on positions and sizes agree with the counts from the first
// sibling whatever order the elements are asked in: document order, reverse
// order (as the reverse axes select), a shuffle, and elements of two
// parents and of two names in turn, by name and for "*".
TEST(XPathAxesTest, SiblingPositionsCountedOnAgreeInAnyOrder) {
  Document document(kSiblings);
  std::vector<const TiXmlElement*> elements;
  for (const TiXmlElement* child = document.root()->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    elements.push_back(child);
    if (const TiXmlElement* inner = child->FirstChildElement()) elements.push_back(inner);
  }
  elements.push_back(document.root());
  std::vector<std::vector<const TiXmlElement*>> orders{elements};
  orders.emplace_back(elements.rbegin(), elements.rend());
  std::mt19937 shuffle(5);
  for (int round = 0; round < 20; ++round) {
    orders.push_back(elements);
    std::shuffle(orders.back().begin(), orders.back().end(), shuffle);
  }
  for (const bool by_name : {true, false}) {
    for (const auto& order : orders) {
      sibling_positions positions;
      for (int pass = 0; pass < 2; ++pass) {
        for (const TiXmlElement* element : order) {
          EXPECT_EQ(positions.i_position(element, by_name), i_element_position(element, by_name))
              << element->Value() << " " << element->Attribute("id") << " by name " << by_name;
          EXPECT_EQ(positions.i_size(element, by_name), i_element_size(element, by_name))
              << element->Value() << " by name " << by_name;
        }
      }
    }
  }
}

// Positions in predicates on long runs of siblings, forwards and on the
// reverse axes, by name and for "*".
TEST(XPathAxesTest, PositionsOnLongRunsOfSiblings) {
  std::string xml = "<r>";
  for (int i = 1; i <= 300; ++i) {
    xml += "<a id=\"" + std::to_string(i) + "\"/>";
    if (i % 3 == 0) xml += "<b id=\"b" + std::to_string(i) + "\"/>";
  }
  xml += "</r>";
  Document document(xml.c_str());
  const struct {
    const char* expression;
    const char* selected;
  } cases[] = {
      {"/r/a[250]", "nodes:a#250"},
      {"/r/*[250]", "nodes:a#188"},
      {"/r/b[position() = 100]", "nodes:b#b300"},
      {"/r/a[last()]", "nodes:a#300"},
      {"/r/*[last()]", "nodes:b#b300"},
      {"/r/a[position() = last() - 1]", "nodes:a#299"},
      {"/r/a[300]/preceding-sibling::a[2]", "nodes:a#2"},
      {"/r/a[300]/preceding-sibling::*[position() = 396]", "nodes:b#b297"},
      {"/r/a[1]/following-sibling::b[last()]", "nodes:b#b300"},
      {"count(/r/a[position() > 290])", "int:10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.selected) << c.expression;
  }
}

// A child step with one predicate of literals and operators only: the same
// selection as evaluating it for every element, under several parents; an
// empty step never evaluates it; the context is gone after the step.
TEST(XPathAxesTest, ConstantPredicatesOnAChildStep) {
  Document document(kSiblings);
  const struct {
    const char* expression;
    const char* selected;
  } cases[] = {
      {"/r/a[3]", "nodes:a#3"},
      {"/r/a[1 + 2]", "nodes:a#3"},
      {"/r/a[(2)]", "nodes:a#2"},
      {"/r/a[2.9]", "nodes:a#2"},
      {"/r/a[0]", "nodes:"},
      {"/r/a[-1]", "nodes:"},
      {"/r/a[9]", "nodes:"},
      {"/r/*[4]", "nodes:c#c"},
      {"/r/*/a[1]", "nodes:a#c1"},
      {"//a[1]", "nodes:a#1 a#c1"},
      {"/r/a['x']", "nodes:a#1 a#2 a#3 a#4"},
      {"/r/a['']", "nodes:"},
      {"/r/a[1 = 1]", "nodes:a#1 a#2 a#3 a#4"},
      {"/r/a[1 > 2]", "nodes:"},
      {"/r/a[1 | 2]", "error:3"},
      {"/r/missing[1 | 2]", "nodes:"},
      {"/r/a[2][1]", "nodes:"},
      // The right operand is evaluated first: the step on the left takes
      // the context away only after position() has used it.
      {"/r/c[a[7] or position() = 1]", "nodes:c#c"},
      {"/r/c[position() = 1 and a[7]]", "error:3"},
      {"/r/c[position() = 1 and a[1]]", "error:3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.selected) << c.expression;
  }
}

// An expression that a shortcut answers, the same question in a form the
// general evaluation takes, and what it selects from the root element (not
// checked when empty).
struct FastAndGeneralForm {
  const char* fast;
  const char* general;
  const char* selected;
};

// Both forms select the same from the root element and from its second "m".
void ExpectSameAsGeneralPath(const Document& document, std::span<const FastAndGeneralForm> cases) {
  const TiXmlElement* inner = document.root()->FirstChildElement("m")->NextSiblingElement("m");
  for (const auto& c : cases) {
    const std::string fast = Evaluate(document.root(), c.fast);
    EXPECT_EQ(fast, Evaluate(document.root(), c.general)) << c.fast;
    if (*c.selected != '\0') {
      EXPECT_EQ(fast, c.selected) << c.fast;
    }
    EXPECT_EQ(Evaluate(inner, c.fast), Evaluate(inner, c.general)) << c.fast << " from m#2";
  }
}

// A predicate child = "literal" is answered from the element's children
// without replaying it (an element's value being its name, it holds when the
// literal is the child's name and there is such a child): each selects what
// the general evaluation selects for the path in parentheses.
TEST(XPathAxesTest, ChildNamePredicatesAgreeWithTheGeneralPath) {
  Document document(
      "<r id=\"r\"><m id=\"1\"><n id=\"n1\">k1</n><v id=\"v1\">1</v></m>"
      "<m id=\"2\"><v id=\"v2\">n</v></m><m id=\"3\"><n id=\"n3\"/><n id=\"n4\">n</n>"
      "<m id=\"4\"><n id=\"n5\">k1</n></m></m><n id=\"n6\">m</n></r>");
  const FastAndGeneralForm cases[] = {
      {"//m[n='n']", "//m[(n)='n']", "nodes:m#1 m#3 m#4"},
      {"//m['n'=n]", "//m['n'=(n)]", "nodes:m#1 m#3 m#4"},
      {"//m[n='k1']", "//m[(n)='k1']", "nodes:"},
      {"//m[n=\"n\"]/v", "//m[(n)=\"n\"]/v", "nodes:v#v1"},
      {"/r/m[v='v'][2]", "/r/m[(v)='v'][2]", "nodes:m#2"},
      {"/r/m[2][v='v']", "/r/m[2][(v)='v']", "nodes:m#2"},
      {"/r/*[n='n']", "/r/*[(n)='n']", "nodes:m#1 m#3"},
      {"/r/m[m='m']/m[n='n']", "/r/m[(m)='m']/m[(n)='n']", "nodes:m#4"},
      {"//m[n!='n']", "//m[(n)!='n']", "nodes:m#2"},
      {"//m[n[1]='n']", "//m[(n[1])='n']", "nodes:m#1 m#3 m#4"},
      {"//m[*='n']", "//m[(*)='n']", "nodes:m#1 m#3 m#4"},
      {"//m[p:n='n']", "//m[(p:n)='n']", ""},
      {"//m[@id='1']", "//m[(@id)='1']", "nodes:m#1"},
      {"//m[child::n='n']", "//m[(child::n)='n']", "nodes:m#1 m#3 m#4"},
      {"//m[n=n]", "//m[(n)=(n)]", ""},
      {"//m[n='n' or v]", "//m[(n)='n' or v]", "nodes:m#1 m#2 m#3 m#4"},
  };
  ExpectSameAsGeneralPath(document, cases);
}

// A "//" path's first child step is found in one walk, and a predicate
// text() = "literal" is compared without replaying it: each selects what the
// general evaluation selects for the same question asked in a form it takes
// (an explicit child axis, the call in parentheses), from the root element
// and from an element inside the tree.
TEST(XPathAxesTest, DoubleSlashStepsAndTextPredicatesAgreeWithTheGeneralPath) {
  Document document(
      "<r id=\"r\"><m id=\"1\"><n id=\"n1\">X</n><v id=\"v1\"/></m>"
      "<m id=\"2\"><n id=\"n2\">X<!--c-->Y</n><n id=\"n3\"><![CDATA[X]]></n><v id=\"v2\"/></m>"
      "<m id=\"3\"><n id=\"n4\"/><n id=\"n5\">t<b id=\"b\">X</b></n><m id=\"4\"><n id=\"n6\">X</n>"
      "</m></m>text<n id=\"n7\">Y</n></r>");
  const FastAndGeneralForm cases[] = {
      {"//m", "//child::m", "nodes:m#1 m#2 m#3 m#4"},
      {"//n", "//child::n", "nodes:n#n7 n#n1 n#n2 n#n3 n#n4 n#n5 n#n6"},
      {"//*", "//child::*", ""},
      {"//r", "//child::r", "nodes:r#r"},
      {"//missing", "//child::missing", "nodes:"},
      {"//m/n/b", "//child::m/n/b", "nodes:b#b"},
      {"//n[text()=\"X\"]", "//n[(text())=\"X\"]", "nodes:n#n1 n#n3 n#n6"},
      {"//n[\"X\" = text()]", "//n[\"X\" = (text())]", "nodes:n#n1 n#n3 n#n6"},
      {"//n[text() = 'XY']", "//n[(text()) = 'XY']", "nodes:n#n2"},
      {"//n[text()='']", "//n[(text())='']", "nodes:n#n4"},
      {"//n[text()='t']", "//n[(text())='t']", "nodes:n#n5"},
      {"/r/m/n[text()='X']/parent::*/v", "/r/m/n[(text())='X']/parent::*/v", "nodes:v#v1 v#v2"},
      {"/r/m/n[text()='X'][2]", "/r/m/n[(text())='X'][2]", "nodes:n#n3"},
      {"/r/m/n[2][text()='X']", "/r/m/n[2][(text())='X']", "nodes:n#n3"},
      {"/r/m/n[text()='X'][text()='Y']", "/r/m/n[(text())='X'][(text())='Y']", "nodes:"},
      {"/r/m/*[text()='X']", "/r/m/*[(text())='X']", "nodes:n#n1 n#n3"},
      {"/r/m/n[text()!='X']", "/r/m/n[(text())!='X']", "nodes:n#n2 n#n4 n#n5"},
      {"/r/m/n[p:text()='X']", "/r/m/n[(p:text())='X']", ""},
      {"/r/m/n[text(1)='X']", "/r/m/n[(text(1))='X']", "error:3"},
      {"/r/m/n[text()='X' or 1]", "/r/m/n[(text())='X' or 1]", "nodes:n#n1 n#n2 n#n3 n#n4 n#n5"},
      {"/r/m/n[text()=text()]", "/r/m/n[(text())=(text())]", "nodes:n#n1 n#n2 n#n3 n#n4 n#n5"},
      {"/r/m/n['X'='X']", "/r/m/n[('X')='X']", "nodes:n#n1 n#n2 n#n3 n#n4 n#n5"},
  };
  ExpectSameAsGeneralPath(document, cases);
}

}  // namespace
}  // namespace TinyXPath::test
