// Evaluation of whatever a caller hands the engine: expressions nested as
// deep as the recogniser allows, deep documents and random expressions must
// end in a result or an error kind, never in a crash (the sanitizer build
// also checks for leaks and reads out of bounds).
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "action_helpers.h"
#include "xml/xpath/action_recorder.h"
#include "xml/xpath/xpath_static.h"
#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

// The expression of one nesting shape at depth n.
using Shape = std::string (*)(int depth);

std::string Nested(const std::string& open, int depth, const std::string& inner,
                   const std::string& close) {
  return Repeat(open, depth) + inner + Repeat(close, depth);
}

// The replay recurses as deep as the recogniser did. Each expression below
// nests as deep as recognition allows (one level more overflows the
// recogniser's call limit) and is evaluated on a thread with half the usual
// stack, as the recogniser's own test does.
TEST(XPathEvaluationHostileTest, DeepestExpressionsEvaluateWithoutCrashing) {
  Document document("<r><a/><a/></r>");
  const struct {
    Shape shape;
    int deepest;
    std::string (*expected)(int depth);
  } cases[] = {
      {[](int n) { return Nested("-", n, "1", ""); }, 9986,
       [](int n) { return std::string(n % 2 ? "int:-1" : "int:1"); }},
      {[](int n) { return Nested("1-", n, "1", ""); }, 1248,
       [](int n) { return "int:" + std::to_string(1 - n); }},
      {[](int n) { return Nested("a or ", n, "a", ""); }, 525,
       [](int) { return std::string("bool:true"); }},
      {[](int n) { return Nested("a|", n, "a", ""); }, 767,
       [](int) { return std::string("nodes:a a"); }},
      // A relative path evaluates its last step only.
      {[](int n) { return Nested("a/", n, "a", ""); }, 1663,
       [](int) { return std::string("nodes:a a"); }},
      {[](int n) { return "/r" + Nested("//a", n, "", ""); }, 831,
       [](int n) { return std::string(n == 1 ? "nodes:a a" : "nodes:"); }},
      {[](int n) { return Nested("(", n, "1", ")"); }, 8, [](int) { return std::string("int:1"); }},
      {[](int n) { return Nested("not(", n, "1", ")"); }, 8,
       [](int n) { return std::string(n % 2 ? "bool:false" : "bool:true"); }},
      {[](int n) { return Nested("a[", n, "a", "]"); }, 7,
       [](int) { return std::string("nodes:"); }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(o_is_recognised(so_check_xpath_syntax(c.shape(c.deepest)))) << c.shape(1);
    EXPECT_FALSE(o_is_recognised(so_check_xpath_syntax(c.shape(c.deepest + 1)))) << c.shape(1);
  }
  std::vector<std::string> results;
  RunWithStack(4 << 20, [&] {
    for (const auto& c : cases) results.push_back(Evaluate(document.root(), c.shape(c.deepest)));
  });
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].expected(cases[i].deepest)) << cases[i].shape(1);
  }
}

// A chain of nested elements far deeper than any real document; every walk
// over it is a loop.
TEST(XPathEvaluationHostileTest, DeepDocumentEvaluatesWithoutCrashing) {
  constexpr int kDepth = 20000;
  TiXmlDocument document;
  TiXmlNode* at = document.LinkEndChild(new TiXmlElement("r"));
  for (int n = 1; n <= kDepth; ++n) {
    auto* element = new TiXmlElement("e");
    element->SetAttribute("n", n);
    at = at->LinkEndChild(element);
  }
  const TiXmlNode* root = document.RootElement();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"count(//e)", "int:20000"},
      {"count(/r/descendant::e)", "int:20000"},
      {"count(//e[@n = 20000]/ancestor::*)", "int:20000"},
      {"count(//e[@n = 20000]/ancestor-or-self::e)", "int:20000"},
      {"count(//e[@n = 1]/following::*)", "int:0"},
      {"name(//e[@n = 20000]/parent::*/@n)", "string:n"},
      {"//e[@n = 19999]/e/@n = 20000", "bool:true"},
  };
  std::vector<std::string> results;
  std::string first_value;
  RunWithStack(4 << 20, [&] {
    for (const auto& c : cases) results.push_back(Evaluate(root, c.first));
    first_value = S_xpath_string(root, "//e/@n");
  });
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].second) << cases[i].first;
  }
  EXPECT_EQ(first_value, "1");
}

// Random expressions made of fragments of XPath and stray bytes, with a fixed
// seed so that a failure repeats, evaluated through every entry point the
// system uses.
TEST(XPathEvaluationHostileTest, RandomExpressions) {
  Document document(
      "<r id=\"1\"><a id=\"2\" k=\"x\">t<b/>1.5</a><!--c--><a id=\"3\"><b>2</b></a></r>");
  const std::vector<std::string> fragments = {
      "a",           "b",          "r",
      "/",           "//",         "[",
      "]",           "(",          ")",
      "@",           "@id",        "*",
      ".",           "..",         "::",
      ":",           "'x'",        "\"y",
      "1",           "2.5",        "0",
      "$",           "|",          "+",
      "-",           "=",          "!=",
      "<",           ">=",         "and",
      "or",          "div",        "mod",
      ",",           " ",          "count(",
      "sum(",        "name(",      "\x80",
      "child",       "parent::",   "text()",
      "node()",      "comment()",  "following::",
      "preceding::", "ancestor::", "self::",
      "substring(",  "translate(", "processing-instruction(",
      "namespace::", "last()",     "position()",
  };
  std::mt19937 random(20240612);
  std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(0, 16);
  int evaluated = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string expression;
    for (int n = length(random); n > 0; --n) expression += fragments[fragment(random)];
    xpath_processor processor(document.root(), expression.c_str());
    const expression_result result = processor.er_compute_xpath();
    if (processor.e_get_error() == xpath_no_error) {
      ++evaluated;
      EXPECT_NE(result.e_get_type(), e_invalid) << expression;
      (void)result.S_get_string();
    } else {
      EXPECT_EQ(result.e_get_type(), e_invalid) << expression;
    }
    (void)XNp_xpath_node(document.root(), expression.c_str());
    (void)XAp_xpath_attribute(document.root(), expression.c_str());
    if (HasFailure()) break;
  }
  EXPECT_GT(evaluated, 500) << "the fragments should make some evaluable expressions";
}

}  // namespace
}  // namespace TinyXPath::test
