// The front end takes whatever bytes a caller hands it: these inputs must
// end in a definite outcome, never in a crash, a leak or a read outside the
// expression (the sanitizer build checks the last two).
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "action_helpers.h"
#include "xml/xpath/action_recorder.h"

namespace TinyXPath::test {
namespace {

TEST(XPathHostileInputTest, EndsInAnOutcome) {
  const struct {
    std::string bytes;
    Outcome outcome;
  } cases[] = {
      {"", Outcome::error},
      {"\x80\x81", Outcome::error},
      {"'", Outcome::error},
      {"\"abc", Outcome::error},
      {"'" + std::string(100000, 'x'), Outcome::error},
      // Node tests take the two tokens after them without looking, even
      // when the expression ends first.
      {"processing-instruction", Outcome::recognised},
      {"processing-instruction(", Outcome::recognised},
      {"/processing-instruction('x'", Outcome::recognised},
      {"comment", Outcome::recognised},
      {"node(", Outcome::recognised},
      {"text(", Outcome::recognised},
      {"a/text(", Outcome::recognised},
      {"child::", Outcome::error},
      {"@", Outcome::error},
      {"::", Outcome::error},
      {"//", Outcome::error},
      {"///", Outcome::error},
      {"a[", Outcome::recognised},
      {"a[1", Outcome::recognised},
      {"a[]", Outcome::recognised},
      {"f(", Outcome::recognised},
      {"f(,", Outcome::recognised},
      {"$", Outcome::error},
      {"$a:", Outcome::error},
      {")", Outcome::error},
      {"]]", Outcome::error},
      {"...", Outcome::recognised},
      {"1.2.3.4", Outcome::recognised},
      {"\xff\xfe", Outcome::recognised},
      {std::string("a\0(", 3), Outcome::recognised},
      {std::string("\0a", 2), Outcome::error},
      {std::string(100000, 'a'), Outcome::recognised},
      {std::string(100000, ' '), Outcome::error},
      {std::string(100000, '/'), Outcome::error},
      {std::string(100000, '['), Outcome::error},
      {std::string(100000, '\xb7'), Outcome::error},
      // Long but flat: the loops of "+" and "or" overflow by their count.
      {Repeat("1+", 50000) + "1", Outcome::overflow},
      {Repeat("a or ", 50000) + "a", Outcome::overflow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutcomeOf(so_check_xpath_syntax(c.bytes)), c.outcome) << c.bytes.substr(0, 30);
  }
}

// What the evaluator relies on when it replays a recognised expression.
void ExpectReplayable(const std::string& expression, const std::vector<Action>& actions) {
  ASSERT_FALSE(actions.empty()) << expression;
  EXPECT_EQ(actions.back(), (Action{xpath_expr, 0, 0, ""})) << expression;
  for (std::size_t index = 0; index < actions.size(); ++index) {
    const Action& action = actions[index];
    // Paths point at their own first action, which lies before them.
    if (action.construct == xpath_absolute_location_path ||
        action.construct == xpath_relative_location_path) {
      EXPECT_LE(action.value, index) << expression << " action " << index;
    }
  }
}

// Random expressions made of fragments of XPath and stray bytes, with a fixed
// seed so that a failure repeats.
TEST(XPathHostileInputTest, RandomExpressions) {
  const std::vector<std::string> fragments = {
      "a", "b",  "/",  "//",   "[",    "]",     "(",    ")",    "@",       "*",
      ".", "..", "::", ":",    "'x'",  "\"y",   "1",    "2.5",  "$",       "|",
      "+", "-",  "=",  "!=",   "<",    ">=",    "and",  "or",   "div",     "mod",
      ",", " ",  "f",  "\x80", "\xc3", "child", "text", "node", "comment", "processing-instruction",
  };
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> fragment(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  int recognised = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string expression;
    for (int n = length(random); n > 0; --n) expression += fragments[fragment(random)];
    const Recognition result = Recognize(expression);
    if (std::holds_alternative<syntax_recognised>(result.outcome)) {
      ++recognised;
      ExpectReplayable(expression, result.actions);
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(recognised, 100) << "the fragments should make some expressions";
}

}  // namespace
}  // namespace TinyXPath::test
