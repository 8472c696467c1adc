// Every axis and node test, evaluated from the root element of one tree.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace TinyXPath::test
