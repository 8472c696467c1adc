// The function library: each function's results, its argument counts, and
// the functions that need a context element.
#include "xml/xpath/xpath_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

// Three a elements with ids 1 to 3, the c sitting between the second and the third, so that a
// position counted among a siblings differs from one counted among all elements: c is third for
// "*". The first a has its text split by b into "x" and "y". The n values add up to 3.5, the m
// values to the whole number 3, and the k attributes to 4 - 5 = -1. Changing the tree shifts many
// expected results below.
const char* const kFunctionsTree =
    "<r><a id=\"1\">x<b/>y</a><a id=\"2\"/><c/><a id=\"3\">s</a>"
    "<n>1</n><n>2.5</n><m>1</m><m>2</m><v k=\"4\"/><v k=\"-5\"/></r>";

// The result carries its type before the colon, so a case fails when the value is right but the
// type is not: "int:3" and "double:3.5" are different kinds of number, and a failed evaluation
// reads "error:3".
struct FunctionCase {
  std::string expression;
  std::string result;
};

// Parses the tree once and evaluates each case from the root element r. A mismatch is reported
// with its expression and the remaining cases still run.
void ExpectResults(const std::vector<FunctionCase>& cases) {
  Document document(kFunctionsTree);
  for (const FunctionCase& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.result) << c.expression;
  }
}

TEST(XPathFunctionsTest, Numbers) {
  ExpectResults({
      {"ceiling(2.1)", "int:3"},
      {"ceiling(-2.1)", "int:-2"},
      {"ceiling(5)", "int:5"},
      {"ceiling(true())", "int:1"},
      {"ceiling('2.5')", "int:0"},
      {"ceiling(//n)", "int:0"},
      {"floor(2.9)", "int:2"},
      {"floor(-2.1)", "int:-3"},
      {"floor(false())", "int:0"},
      {"floor('x')", "int:0"},
      {"count(//a)", "int:3"},
      {"count(//a, 1)", "int:3"},
      {"count(//missing)", "int:0"},
      {"count(1)", "int:0"},
      {"count('//a')", "int:0"},
      {"sum(//n/text())", "double:3.5"},
      {"sum(//m/text())", "int:3"},
      {"sum(//v/@k)", "int:-1"},
      {"sum(//missing)", "int:0"},
      {"sum(1)", "error:3"},
      {"string-length('abc')", "int:3"},
      {"string-length('')", "int:0"},
      {"string-length('\xc3\xa9')", "int:2"},
      {"string-length(12.5)", "int:4"},
  });
}

// substring counts from 1 and yields nothing for a start below 1, whatever the length. Fractions
// are cut off, so 1.9 and 2.9 act as 1 and 2 and give "12". The length 2147483647 added to the
// start would exceed a 32-bit int, yet the rest "2345" must come back. translate uses the first of
// repeated characters: with 'aa' and 'xy', a becomes x. normalize-space collapses blanks and tabs
// but keeps newlines and carriage returns.
TEST(XPathFunctionsTest, Strings) {
  ExpectResults({
      {"concat('a')", "string:a"},
      {"concat('a', 1, 2.5, true(), //c)", "string:a12.5truec"},
      {"contains('abc', 'b')", "bool:true"},
      {"contains('abc', '')", "bool:true"},
      {"contains('abc', 'd')", "bool:false"},
      {"contains(12.5, '.')", "bool:true"},
      {"starts-with('abc', 'ab')", "bool:true"},
      {"starts-with('abc', '')", "bool:true"},
      {"starts-with('abc', 'b')", "bool:false"},
      {"starts-with('', 'a')", "bool:false"},
      {"normalize-space('  a \t b  ')", "string:a b"},
      {"normalize-space(' a\nb \r ')", "string:a\nb \r"},
      {"normalize-space('')", "string:"},
      {"substring('12345', 2, 3)", "string:234"},
      {"substring('12345', 2)", "string:2345"},
      {"substring('12345', 0)", "string:"},
      {"substring('12345', -1, 3)", "string:"},
      {"substring('12345', 5)", "string:5"},
      {"substring('12345', 6)", "string:"},
      {"substring('12345', 2, 10)", "string:2345"},
      {"substring('12345', 2, 4)", "string:2345"},
      {"substring('12345', 2, 0)", "string:"},
      {"substring('12345', 2, -1)", "string:"},
      {"substring('12345', 1.9, 2.9)", "string:12"},
      {"substring('12345', 2, 2147483647)", "string:2345"},
      {"translate('bar', 'abc', 'AB')", "string:BAr"},
      {"translate('abc', 'aa', 'xy')", "string:xbc"},
      {"translate('aaa', 'a', '')", "string:"},
      {"translate('abc', '', 'x')", "string:abc"},
      {"name(//a)", "string:a"},
      {"name(//a/@id)", "string:id"},
      {"name(//a/text())", "string:x"},
      {"name(//missing)", "string:"},
      {"name('a')", "string:"},
  });
}

// not() shows how each type converts to a boolean: zero, the empty string and an empty node set
// are false, whereas 0.5 is true because it is not cut to an integer first.
TEST(XPathFunctionsTest, Booleans) {
  ExpectResults({
      {"true()", "bool:true"},
      {"false()", "bool:false"},
      {"not(0)", "bool:true"},
      {"not(0.5)", "bool:false"},
      {"not('')", "bool:true"},
      {"not(//missing)", "bool:true"},
      {"not(//a)", "bool:false"},
  });
}

// From the root element r, which is the context; then as the context of
// predicates.
TEST(XPathFunctionsTest, ContextFunctions) {
  // text() joins the element's own text pieces, so the first a gives "xy" although b stands
  // between them, and r, with no text of its own, gives an empty string.
  ExpectResults({
      {"name()", "string:r"},
      {"position()", "int:1"},
      {"last()", "int:1"},
      {"text()", "string:"},
      {"//a[text() = 'xy']", "nodes:a#1"},
      {"//a[text() = 's']", "nodes:a#3"},
      {"//a[position() = 2]", "nodes:a#2"},
      {"//*[position() = 3]", "nodes:c"},
      // last() counts what position() counts: siblings of the step's name,
      // or every element sibling for "*".
      {"//a[last()]", "nodes:a#3"},
      {"//a[last() = 3]", "nodes:a#1 a#2 a#3"},
      {"/r/*[last()]", "nodes:v"},
      {"//c[last() = 1]", "nodes:c"},
      {"//*[name() = 'c']", "nodes:c"},
      {"//a[@id = 3]/@id[name() = 'id']", "nodes:"},
  });
}

// A child step whose only predicate is last() takes each parent's last child
// directly; it must select what position() = last() selects, in the same
// order (parent by parent), also under nested parents, for "*" and for the
// document's own last child, and leave no context behind.
TEST(XPathFunctionsTest, LastAloneSelectsWhatThePositionOfTheLastSelects) {
  // The a elements are nested so that document order and parent order differ: 12 comes before 2 in
  // the document, but the parent r is handled before the first a, so //a[last()] yields 2, 12, 31.
  // The trailing texts "t" and "text" must not count as last children.
  Document document(
      "<r><a id=\"1\"><a id=\"11\"/><b/><a id=\"12\"/>t</a><b/><a id=\"2\"/>"
      "<x><a id=\"31\"/><c/></x><y/>text</r>");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"//a[last()]", "nodes:a#2 a#12 a#31"},
      {"//*[last()]", "nodes:r y a#12 c"},
      {"/r/a[last()]", "nodes:a#2"},
      {"a[last()]", "nodes:a#2"},
      {"//x/*[last()]", "nodes:c"},
      {"//a/a[last()]", "nodes:a#12"},
      {"//y/a[last()]", "nodes:"},
      {"count(//a[last()])", "int:3"},
      {"//a[last()]/@id", "nodes:@id=2 @id=12 @id=31"},
  };
  for (const auto& [expression, expected] : cases) {
    std::string general = expression;
    // Turns "//a[last()]" into "//a[position() = last()]"; 8 is the length of "[last()]". Each
    // case must contain that exact text, as replace throws when find returns npos. Both forms are
    // compared with the same literal, so they cannot agree on a wrong answer unnoticed.
    general.replace(general.find("[last()]"), 8, "[position() = last()]");
    EXPECT_EQ(Evaluate(document.root(), expression), expected) << expression;
    EXPECT_EQ(Evaluate(document.root(), general), expected) << general;
  }
  // The context of an outer predicate is gone after the inner step, as on
  // the general path.
  EXPECT_EQ(Evaluate(document.root(), "//x[a[last()] and position() = 1]"),
            Evaluate(document.root(), "//x[a[position() = last()] and position() = 1]"));
}

// A base node that is no element leaves the functions without a context.
TEST(XPathFunctionsTest, ContextFunctionsWithoutAContextFail) {
  Document document(kFunctionsTree);
  // The first child of the first a is the text "x"; the assertion below makes sure the base really
  // is a text node, as the test would otherwise prove nothing.
  const TiXmlNode* text = document.root()->FirstChildElement("a")->FirstChild();
  ASSERT_NE(text->ToText(), nullptr);
  for (const char* expression : {"name()", "position()", "last()", "text()"}) {
    EXPECT_EQ(Evaluate(text, expression), "error:3") << expression;
  }
  // Given an argument, name takes the name from the node set and needs no context element, so it
  // works from the same text node.
  EXPECT_EQ(Evaluate(text, "name(/b)"), "string:b");
}

// Names must match exactly: "Count" and the prefixed "fn:count" are unknown. comment() and node()
// fail as well, since at the start of an expression they are read as function calls and not as
// node tests.
TEST(XPathFunctionsTest, UnknownFunctionsFail) {
  ExpectResults({
      {"string(1)", "error:3"},
      {"number('1')", "error:3"},
      {"boolean(1)", "error:3"},
      {"round(1.5)", "error:3"},
      {"local-name()", "error:3"},
      {"substring-before('a', 'b')", "error:3"},
      {"Count(//a)", "error:3"},
      {"fn:count(//a)", "error:3"},
      {"comment()", "error:3"},
      {"node()", "error:3"},
  });
}

// Every function with one argument too few and one too many (where the
// count has a bound), by expression and by its error code.
TEST(XPathFunctionsTest, WrongArgumentCountsFail) {
  // A count is listed only where it is refused: name lacks 0 and 1 because it accepts both, and
  // concat and count have no upper bound. The codes differ per function, which the shared
  // "error:3" cannot show.
  const struct {
    const char* name;
    std::vector<int> wrong_counts;
    int code;
  } cases[] = {
      {"ceiling", {0, 2}, 14},
      {"concat", {0}, 15},
      {"contains", {1, 3}, 16},
      {"count", {0}, 17},
      {"false", {1}, 18},
      {"floor", {0, 2}, 19},
      {"last", {1}, 20},
      {"name", {2}, 22},
      {"normalize-space", {0, 2}, 23},
      {"not", {0, 2}, 24},
      {"position", {1}, 25},
      {"starts-with", {1, 3}, 27},
      {"string-length", {0, 2}, 28},
      {"substring", {1, 4}, 29},
      {"sum", {0, 2}, 30},
      {"text", {1}, 38},
      {"translate", {2, 4}, 40},
      {"true", {1}, 32},
  };
  Document document(kFunctionsTree);
  const xpath_context context{document.root(), false};
  for (const auto& c : cases) {
    for (const int count : c.wrong_counts) {
      std::string expression = std::string(c.name) + "(";
      // Puts a comma before every argument but the first: a count of 2 gives "(//a, //a)", a count
      // of 0 gives "()".
      for (int argument = 0; argument < count; ++argument) expression += argument ? ", //a" : "//a";
      expression += ")";
      EXPECT_EQ(Evaluate(document.root(), expression), "error:3") << expression;

      // The parentheses choose the constructor that repeats one value; a count of 0 makes an empty
      // vector.
      const std::vector<expression_result> arguments(static_cast<std::size_t>(count),
                                                     expression_result::er_string("1"));
      // Calls the library directly, because Evaluate reports just "error:3" and hides the code
      // that tells which function refused its arguments.
      const computed_result result = er_call_function(c.name, arguments, context);
      ASSERT_TRUE(std::holds_alternative<execution_error>(result)) << expression;
      EXPECT_EQ(std::get<execution_error>(result).i_get_code(), c.code) << expression;
    }
  }
}

}  // namespace
}  // namespace TinyXPath::test
