// Evaluation as the system uses it: the expression forms of the XML helper,
// the entry points and their values when nothing is found or the expression
// fails, and the error kinds of the processor.
#include <gtest/gtest.h>

#include <string>

#include "action_helpers.h"
#include "xml/xpath/xpath_processor.h"
#include "xml/xpath/xpath_static.h"
#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

// Repeats are deliberate: the first two sites share id 1 and differ in langId, the second data has
// an "other" between its values, and the three r elements cover k="v" with b, k="v" without b, and
// k="w" with b. Changing one of them moves expected results in several tests below.
const char* const kResponse =
    "<?xml version=\"1.0\"?>"
    "<methodResponse>"
    " <params><param><value><struct>"
    "  <member><name>faultCode</name><value><int>4</int></value></member>"
    "  <member><name>x</name><value><string>found</string></value></member>"
    " </struct></value></param></params>"
    " <sites>"
    "  <site id=\"1\" langId=\"2\">one-two</site>"
    "  <site id=\"1\" langId=\"3\">one-three</site>"
    "  <site id=\"2\" langId=\"2\">two-two</site>"
    " </sites>"
    " <data><value><string>d1</string></value><value><string>d2</string></value></data>"
    " <data><value><string>e1</string></value><other/><value><string>e2</string></value></data>"
    " <flags><r k=\"v\"><b/></r><r k=\"v\"/><r k=\"w\"><b/></r></flags>"
    " <empty/>"
    "</methodResponse>";

// An element compares by its name, not its text, so //member[name = "name"] matches both members
// while name = "x" matches none; text() is needed to reach the content. A number counts same-named
// siblings for a named step but all element siblings for "*": in the second data, value[2] is e2
// while *[2] is "other". A later "//" finds string directly under value, but not two levels below
// data.
TEST(XPathEvaluationTest, TheSystemsExpressionForms) {
  Document document(kResponse);
  const struct {
    const char* expression;
    // Written as Describe prints it. These elements mostly have no id, so they appear by bare
    // name, and the number after "error:" is the value of the error kind.
    const char* result;
  } cases[] = {
      {"/methodResponse", "nodes:methodResponse"},
      {"//methodResponse", "nodes:methodResponse"},
      {"/", "error:4"},
      {"/methodResponse/params/param/value/struct/member/name/text()", "nodes:'faultCode' 'x'"},
      {"//params/*", "nodes:param"},
      {"//value/struct/member/name[text() = \"x\"]/parent::*/value/string/text()", "nodes:'found'"},
      {"//member[name = \"name\"]/value/*", "nodes:int string"},
      {"//member[name = \"x\"]", "nodes:"},
      {"//site[@id=\"1\"][@langId=\"2\"]/text()", "nodes:'one-two'"},
      {"//site[@id=\"1\"]/text()", "nodes:'one-two' 'one-three'"},
      {"//site[@id=\"3\"]", "nodes:"},
      {"//sites/site[3]/@langId", "nodes:@langId=2"},
      {"//data/value[2]/string/text()", "nodes:'d2' 'e2'"},
      {"//data/*[2]", "nodes:value other"},
      {"//r[@k=\"v\" and b]", "nodes:r"},
      {"//r[b and @k=\"v\"]", "nodes:r"},
      {"count(//r[@k=\"v\" or b])", "int:3"},
      {"//data//string/text()", "nodes:"},
      {"//value//string/text()", "nodes:'found' 'd1' 'd2' 'e1' 'e2'"},
      {"(//site)[1]", "error:3"},
      {"count(//site)/x", "error:3"},
      {"$x", "error:3"},
      {"//site[$x]", "error:3"},
      // Passing over a predicate walks its actions too.
      {"//missing[$x]", "error:3"},
      {"unknown(1)", "error:3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.result) << c.expression;
  }
}

// The three entry points of the XML helper, with the expressions it builds
// ("%s/text()" for values, "%s/@%s" for attributes).
TEST(XPathEvaluationTest, HelperEntryPoints) {
  Document document(kResponse);
  TiXmlElement* root = document.root();
  // The string form depends on what is selected: a text node gives its text, an element its name
  // ("site"), and a number its digits ("3").
  EXPECT_EQ(S_xpath_string(root, "//site[@id=\"2\"]/text()"), "two-two");
  EXPECT_EQ(S_xpath_string(root, "//sites/site/text()"), "one-two");
  EXPECT_EQ(S_xpath_string(root, "//empty/text()"), "");
  EXPECT_EQ(S_xpath_string(root, "//site"), "site");
  EXPECT_EQ(S_xpath_string(root, "count(//site)"), "3");

  TiXmlNode* data = XNp_xpath_node(root, "//data");
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data->Value(), "data");
  // Goes from data through value to string. Building a std::string makes this a comparison of
  // characters instead of pointers.
  EXPECT_EQ(data->FirstChildElement()->FirstChildElement()->GetText(), std::string("d1"));
  // Null does not mean that nothing was found: this path selects attributes and the next
  // expression gives a number, neither of which can be returned as a node.
  EXPECT_EQ(XNp_xpath_node(root, "//site/@id"), nullptr);
  EXPECT_EQ(XNp_xpath_node(root, "count(//site)"), nullptr);

  TiXmlAttribute* language = XAp_xpath_attribute(root, "//sites/site[2]/@langId");
  ASSERT_NE(language, nullptr);
  EXPECT_STREQ(language->Value(), "3");
  EXPECT_EQ(XAp_xpath_attribute(root, "//data"), nullptr);

  // A node found may be edited through the pointer handed back.
  language->SetValue("9");
  // A new evaluation finds the changed value, so the pointer leads into the document itself. The
  // second site had langId 3 and is now the only one with 9.
  EXPECT_EQ(S_xpath_string(root, "//sites/site[@langId = 9]/text()"), "one-three");
}

// A path that selects nothing and an expression that fails look the same to
// the plain entry points; the o_xpath_ forms tell them apart.
TEST(XPathEvaluationTest, MissingNodesAndFailuresGiveEmptyValues) {
  Document document(kResponse);
  const TiXmlElement* root = document.root();
  // Empty selections, syntax errors and failed evaluations are mixed on purpose, since each must
  // give the same empty string, null, zero or false.
  for (const char* expression :
       {"//missing", "//missing/text()", "//[", "", "   ", "site[", "unknown()", "$x", "1 div 0",
        "/", "//site = //site", "//params/*/processing-instruction()"}) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(S_xpath_string(root, expression), "");
    EXPECT_EQ(XNp_xpath_node(root, expression), nullptr);
    EXPECT_EQ(XAp_xpath_attribute(root, expression), nullptr);
    EXPECT_EQ(i_xpath_int(root, expression), 0);
    EXPECT_EQ(d_xpath_double(root, expression), 0.0);
    EXPECT_FALSE(o_xpath_bool(root, expression));
  }
  // Both expressions select something from the root, so the empty values below come from the null
  // base or the null expression alone.
  for (const char* expression : {"//site", "//site/@id"}) {
    EXPECT_EQ(S_xpath_string(nullptr, expression), "");
    // The cast gives the null pointer a type, because these lookups are called with const and
    // non-const bases and a bare nullptr would not say which is meant.
    EXPECT_EQ(XNp_xpath_node(static_cast<const TiXmlNode*>(nullptr), expression), nullptr);
    EXPECT_EQ(XAp_xpath_attribute(static_cast<const TiXmlNode*>(nullptr), expression), nullptr);
    EXPECT_EQ(S_xpath_string(root, nullptr), "");
  }
}

// The return value tells whether the evaluation succeeded and the last argument receives the
// value, so an empty selection can be a success with an empty value.
TEST(XPathEvaluationTest, CheckedEntryPoints) {
  Document document(kResponse);
  const TiXmlElement* root = document.root();
  int integer = -1;
  EXPECT_TRUE(o_xpath_int(root, "count(//site)", integer));
  EXPECT_EQ(integer, 3);
  EXPECT_FALSE(o_xpath_int(root, "1 div 0", integer));
  // The variable held 3 from the call before, so 0 shows that a failed call overwrites it.
  EXPECT_EQ(integer, 0);
  double number = -1;
  EXPECT_TRUE(o_xpath_double(root, "7 div 2", number));
  EXPECT_EQ(number, 3.5);
  EXPECT_FALSE(o_xpath_double(root, "//[", number));
  bool flag = false;
  EXPECT_TRUE(o_xpath_bool(root, "//site", flag));
  EXPECT_TRUE(flag);
  // Selecting nothing is a valid answer here: the call succeeds and turns the flag from true to
  // false.
  EXPECT_TRUE(o_xpath_bool(root, "//missing", flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(o_xpath_bool(root, "$x", flag));
  std::string text = "x";
  EXPECT_TRUE(o_xpath_string(root, "//missing", text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(o_xpath_string(root, "/", text));

  const TiXmlNode* node = nullptr;
  EXPECT_TRUE(o_xpath_node(root, "//data", node));
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->Value(), "data");
  // Unlike the string and bool forms, the node form reports failure when nothing is selected.
  EXPECT_FALSE(o_xpath_node(root, "//missing", node));
  EXPECT_FALSE(o_xpath_node(root, "count(//data)", node));
  EXPECT_TRUE(o_xpath_node(root, "//site/@id", node));
  // The call succeeded because the set has items, but its first one is an attribute. A true result
  // therefore does not promise a pointer, and callers must still test for null; the attribute form
  // behaves the same way for elements below.
  EXPECT_EQ(node, nullptr);
  const TiXmlAttribute* attribute = nullptr;
  EXPECT_TRUE(o_xpath_attribute(root, "//site/@id", attribute));
  ASSERT_NE(attribute, nullptr);
  EXPECT_STREQ(attribute->Value(), "1");
  EXPECT_TRUE(o_xpath_attribute(root, "//data", attribute));
  EXPECT_EQ(attribute, nullptr);
}

// The node entry points take the first item as the set holds it; the string
// form takes the first in document order.
TEST(XPathEvaluationTest, FirstItemOfASetAndFirstInDocumentOrder) {
  Document document("<r><a>first</a><c>last</c></r>");
  // A union holds the items of its right operand first, so item 0 is c although a comes earlier in
  // the document.
  EXPECT_STREQ(XNp_xpath_node(document.root(), "//a | //c")->Value(), "c");
  EXPECT_EQ(S_xpath_string(document.root(), "//a | //c"), "a");
  EXPECT_EQ(S_xpath_string(document.root(), "//a/text() | //c/text()"), "first");
}

TEST(XPathEvaluationTest, ErrorKinds) {
  Document document("<r><a/></r>");
  // Has no parent, like the document node used as a base below. "//[" is a syntax error from the
  // root but an execution error from here, which shows which check comes first.
  TiXmlElement detached("d");
  const struct {
    const TiXmlNode* base;
    const char* expression;
    xpath_error_kind kind;
  } cases[] = {
      {document.root(), "//a", xpath_no_error},
      {document.root(), "", xpath_error_syntax},
      {document.root(), "//[", xpath_error_syntax},
      {document.root(), "1 div 0", xpath_error_execution},
      {document.root(), "/", xpath_error_result_count},
      {document.root(), "a//b", xpath_error_result_count},
      {nullptr, "//a", xpath_error_execution},
      {document.root(), nullptr, xpath_error_execution},
      // The parent is looked for before the expression is read.
      {&detached, "a", xpath_error_execution},
      {&detached, "//[", xpath_error_execution},
      {&document.doc(), "a", xpath_error_execution},
  };
  for (const auto& c : cases) {
    xpath_processor processor(c.base, c.expression);
    // The evaluation has to run before the error kind is read, as it is what sets the outcome.
    const expression_result result = processor.er_compute_xpath();
    EXPECT_EQ(processor.e_get_error(), c.kind) << (c.expression ? c.expression : "(null)");
    if (c.kind != xpath_no_error) {
      EXPECT_EQ(result.e_get_type(), e_invalid);
    }
  }
  // Too deeply nested for the recogniser, which is reported apart from a syntax error. The
  // temporary string is destroyed when this statement ends, before the evaluation on the next
  // line, so the test also relies on the processor not reading the caller's buffer later.
  xpath_processor overflow(document.root(), (Repeat("1+", 5000) + "1").c_str());
  EXPECT_EQ(overflow.S_compute_xpath(), "");
  EXPECT_EQ(overflow.e_get_error(), xpath_error_overflow);
}

TEST(XPathEvaluationTest, ProcessorReadsTheItemsOfItsResult) {
  Document document("<r><a id=\"1\"/><a id=\"2\"/></r>");
  xpath_processor processor(document.root(), "//a/@id | //a");
  EXPECT_EQ(processor.u_compute_xpath_node_set(), 4u);
  // Evaluated once: asking again reads the same result.
  EXPECT_EQ(processor.u_compute_xpath_node_set(), 4u);
  // The right operand's items come first, so indexes 0 and 1 are elements and 2 and 3 are
  // attributes; the index checks below rest on this order.
  EXPECT_EQ(Describe(*processor.er_compute_xpath().nsp_get_node_set()), "a#1 a#2 @id=1 @id=2");
  EXPECT_STREQ(processor.XNp_get_xpath_node(0)->Value(), "a");
  EXPECT_EQ(processor.XAp_get_xpath_attribute(0), nullptr);
  // Index 2 is in range but holds an attribute, so the node getter gives null, just as it does for
  // index 4, past the end.
  EXPECT_EQ(processor.XNp_get_xpath_node(2), nullptr);
  EXPECT_STREQ(processor.XAp_get_xpath_attribute(3)->Value(), "2");
  EXPECT_EQ(processor.XNp_get_xpath_node(4), nullptr);
  const TiXmlBase* item = nullptr;
  bool attribute = false;
  processor.v_get_xpath_base(2, item, attribute);
  EXPECT_NE(item, nullptr);
  EXPECT_TRUE(attribute);
  // Past the end both outputs are reset: the item becomes null and the flag, true from the call
  // before, becomes false.
  processor.v_get_xpath_base(9, item, attribute);
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(attribute);

  xpath_processor number(document.root(), "count(//a)");
  // A number has no items, so the count is 0 and no error is needed to tell; the same processor
  // still converts its result to each plain type.
  EXPECT_EQ(number.u_compute_xpath_node_set(), 0u);
  EXPECT_EQ(number.XNp_get_xpath_node(0), nullptr);
  EXPECT_EQ(number.i_compute_xpath(), 2);
  EXPECT_EQ(number.d_compute_xpath(), 2.0);
  EXPECT_TRUE(number.o_compute_xpath());
  EXPECT_EQ(number.S_compute_xpath(), "2");
}

// Relative paths run from the context element, and only their last step.
TEST(XPathEvaluationTest, RelativePathsFromTheContext) {
  Document document("<r><a><b id=\"1\"/></a><b id=\"2\"/></r>");
  const TiXmlNode* a = document.root()->FirstChild();
  EXPECT_EQ(Evaluate(document.root(), "b"), "nodes:b#2");
  // Only the last step runs, from r, so this finds r's own child b#2 and not b#1 inside a.
  EXPECT_EQ(Evaluate(document.root(), "a/b"), "nodes:b#2");
  EXPECT_EQ(Evaluate(a, "b"), "nodes:b#1");
  // Absolute paths start at the base node's parent; "//" searches the
  // parent's children and the base node's subtree.
  EXPECT_EQ(Evaluate(a, "/b"), "nodes:b#2");
  EXPECT_EQ(Evaluate(a, "/a"), "nodes:a");
  // The children of r are searched before the subtree of a, so b#2 precedes b#1 although it comes
  // later in the document.
  EXPECT_EQ(Evaluate(a, "//b"), "nodes:b#2 b#1");
}

}  // namespace
}  // namespace TinyXPath::test
