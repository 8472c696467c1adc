#include <gtest/gtest.h>

#include <string>

#include "xml/xpath/recognised_expressions.h"
#include "xml/xpath/xpath_processor.h"
#include "xpath_eval_helpers.h"

namespace TinyXPath {
namespace {

using test::Document;

std::string Evaluate(const TiXmlNode* base, const std::string& expression,
                     xpath_error_kind* error = nullptr) {
  xpath_processor processor(base, expression.c_str());
  std::string value = processor.S_compute_xpath();
  if (error != nullptr) *error = processor.e_get_error();
  return value;
}

// An expression read again gives what it gave the first time, on every
// document, for every kind of result.
TEST(RecognisedExpressionsTest, AnExpressionReadAgainGivesTheSameResults) {
  Document first("<r><a n='1'>one</a><a n='2'>two</a><b>x</b></r>");
  Document second("<r><a n='3'>three</a><b>y</b><b>z</b></r>");
  const struct {
    std::string expression;
    std::string onFirst;
    std::string onSecond;
  } kCases[] = {
      {"/r/a[2]/text()", "two", ""},
      {"//a[@n='3']/text()", "", "three"},
      {"count(/r/*)", "3", "3"},
      {"/r/b[last()]/text()", "x", "z"},
      {"concat(/r/a[1]/@n, '-', name(/r/*[2]))", "1-a", "3-b"},
      {"//b[text()=\"z\"]/parent::*/a/text()", "", "three"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : kCases) {
      EXPECT_EQ(Evaluate(first.root(), c.expression), c.onFirst) << c.expression;
      EXPECT_EQ(Evaluate(second.root(), c.expression), c.onSecond) << c.expression;
    }
  }
  EXPECT_NE(recognised_expressions::sa_find("/r/a[2]/text()"), nullptr);
}

// A text that was not recognised is not kept: it fails the same way each time.
TEST(RecognisedExpressionsTest, TextsThatAreNoExpressionFailEachTime) {
  Document document("<r><a>1</a></r>");
  std::string overflow;
  for (int i = 0; i < 5000; ++i) overflow += "1+";
  overflow += "1";
  for (const auto& [text, kind] :
       {std::pair<std::string, xpath_error_kind>{"//[", xpath_error_syntax},
        {overflow, xpath_error_overflow}}) {
    for (int round = 0; round < 2; ++round) {
      xpath_error_kind error = xpath_no_error;
      EXPECT_EQ(Evaluate(document.root(), text, &error), "");
      EXPECT_EQ(error, kind);
    }
    EXPECT_EQ(recognised_expressions::sa_find(text), nullptr);
  }
  // An execution error is the document's, not the text's: the text is kept
  // and the next evaluation from a sound base succeeds.
  EXPECT_EQ(Evaluate(nullptr, "/r/a/text()"), "");
  EXPECT_EQ(Evaluate(document.root(), "/r/a/text()"), "1");
}

TEST(RecognisedExpressionsTest, TheCacheStaysBounded) {
  Document document("<r><a>1</a></r>");
  for (unsigned i = 0; i < 3 * recognised_expressions::u_capacity; ++i) {
    EXPECT_EQ(
        Evaluate(document.root(), "/r/a[" + std::to_string(i % 2 + 1) + " + " + std::to_string(i) +
                                      " - " + std::to_string(i) + "]/text()"),
        i % 2 == 0 ? "1" : "");
    EXPECT_LE(recognised_expressions::u_size(), recognised_expressions::u_capacity);
  }
  EXPECT_GT(recognised_expressions::u_size(), 0u);
}

}  // namespace
}  // namespace TinyXPath
