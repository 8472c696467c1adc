#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "action_helpers.h"
#include "support/run_with_stack.h"
#include "xml/xpath/grammar.h"
#include "xml/xpath/syntax_outcome.h"

namespace TinyXPath::test {

using qor::test::RunWithStack;
namespace {

TEST(XPathGrammarTest, PredicateOnADescendantRecordsFortyNineActions) {
  const std::vector<Action> expected = {
      // 0-5: axis and node test of step a.
      {13, 1, 0, ""},
      {5, 20, 0, ""},
      {208, 0, 0, "a"},
      {206, 17, 0, ""},
      {37, 15, 0, ""},
      {7, 32, 0, ""},
      // 6-12: the predicate's path "@id"; its RelativeLocationPath began
      // after 6 actions.
      {5, 18, 0, ""},
      {208, 0, 0, "id"},
      {206, 17, 0, ""},
      {37, 15, 0, ""},
      {7, 32, 0, ""},
      {4, 7, 0, ""},
      {3, 5, 6, ""},
      // 13-19: the rest of the left operand.
      {1, 27, 0, ""},
      {19, 21, 0, ""},
      {18, 36, 0, ""},
      {27, 53, 0, ""},
      {26, 55, 0, ""},
      {25, 38, 0, ""},
      {24, 48, 0, ""},
      // 20-27: the right operand.
      {15, 10, 0, "1"},
      {20, 25, 0, ""},
      {19, 22, 0, ""},
      {18, 36, 0, ""},
      {27, 53, 0, ""},
      {26, 55, 0, ""},
      {25, 38, 0, ""},
      {24, 48, 0, ""},
      // 28-33: the comparison and the predicate.
      {23, 33, 0, ""},
      {22, 46, 0, ""},
      {21, 43, 0, ""},
      {14, 0, 0, ""},
      {9, 0, 0, ""},
      {8, 0, 0, ""},
      // 34-38: the step with its one predicate, and the path.
      {4, 7, 1, ""},
      {3, 5, 0, ""},
      {10, 0, 0, ""},
      {2, 2, 0, ""},
      {1, 28, 0, ""},
      // 39-48: the enclosing expression.
      {19, 21, 0, ""},
      {18, 36, 0, ""},
      {27, 53, 0, ""},
      {26, 55, 0, ""},
      {25, 38, 0, ""},
      {24, 48, 0, ""},
      {23, 35, 0, ""},
      {22, 46, 0, ""},
      {21, 43, 0, ""},
      {14, 0, 0, ""},
  };
  const Recognition result = Recognize("//a[@id=\"1\"]");
  ASSERT_EQ(OutcomeOf(result.outcome), Outcome::recognised);
  ASSERT_EQ(result.actions.size(), 49u);
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(result.actions[index], expected[index]) << "action " << index;
  }
}

// A filter followed by "/" that leads nowhere: the actions of the filter and
// of the failed step stay, the path is read again from its start, and the
// counts recorded afterwards include what stayed behind.
TEST(XPathGrammarTest, FailedBranchLeavesItsActions) {
  const std::vector<Action> expected = {
      // The filter "f()" and the step that found no token after "/".
      {208, 0, 0, "f"},
      {206, 17, 0, ""},
      {16, 0, 0, ""},
      {15, 12, 0, ""},
      {20, 25, 0, ""},
      {13, 1, 0, ""},
      {5, 20, 0, ""},
      // The location path "f", read again; the rest is ignored.
      {13, 1, 0, ""},
      {5, 20, 0, ""},
      {208, 0, 0, "f"},
      {206, 17, 0, ""},
      {37, 15, 0, ""},
      {7, 32, 0, ""},
      {4, 7, 0, ""},
      {3, 5, 7, ""},
      {1, 27, 0, ""},
      {19, 21, 0, ""},
      {18, 36, 0, ""},
      {27, 53, 0, ""},
      {26, 55, 0, ""},
      {25, 38, 0, ""},
      {24, 48, 0, ""},
      {23, 35, 0, ""},
      {22, 46, 0, ""},
      {21, 43, 0, ""},
      {14, 0, 0, ""},
  };
  const Recognition result = Recognize("f()/");
  ASSERT_EQ(OutcomeOf(result.outcome), Outcome::recognised);
  EXPECT_EQ(result.actions, expected);
}

struct GrammarCase {
  const char* expression;
  Outcome outcome;
  // A run of actions that must appear, written as ActionText writes them.
  const char* present = "";
  // A text that must not appear in the actions.
  const char* absent = nullptr;
};

TEST(XPathGrammarTest, RecognisedAndRefusedExpressions) {
  const GrammarCase cases[] = {
      {"", Outcome::error},
      {" ", Outcome::error},
      {" \t\r\n ", Outcome::error},
      {"/", Outcome::recognised, "(2,1,0)(1,28,0)(19,21,0)"},
      {"/a", Outcome::recognised, "(4,7,0)(3,5,0)(2,0,0)(1,28,0)"},
      {"a/b", Outcome::recognised, "(4,7,0)(3,5,7)(3,3,0)(1,27,0)"},
      {"a//b", Outcome::recognised, "(3,5,7)(3,4,0)"},
      {"//a/b", Outcome::recognised, "(3,3,0)(10,0,0)(2,2,0)(1,28,0)"},
      {".", Outcome::recognised, "(12,0,0)(4,6,0)(3,5,0)"},
      {"..", Outcome::recognised, "(12,1,0)(4,6,0)(3,5,0)"},
      {"child::a", Outcome::recognised, "(6,0,44)(5,19,0)(208,0,0,\"a\")"},
      {"@*", Outcome::recognised, "(5,18,0)(37,13,0)(7,32,0)"},
      {"a[1][2]", Outcome::recognised, "(8,0,0)(4,7,2)"},
      {"/text()", Outcome::recognised, "(13,1,0)(5,20,0)(7,29,57)(4,7,0)"},
      {"/comment()", Outcome::recognised, "(7,29,55)"},
      {"/processing-instruction()", Outcome::recognised, "(7,30,54)(4,7,0)"},
      // The text recorded is that of the token three places on.
      {"/processing-instruction('x')", Outcome::recognised, "(7,31,54,\")\")(4,7,0)"},
      // At the start of an expression a function call is tried first.
      {"text()", Outcome::recognised, "(208,0,0,\"text\")(206,17,0)(16,0,0)(15,12,0)(20,25,0)"},
      {"f(a)", Outcome::recognised, "(14,0,0)(17,0,0)(16,1,1)(15,12,0)"},
      {"f(a, 'b')", Outcome::recognised, "(17,0,0)(16,1,2)"},
      // The call fails for want of ")" after "a"; what is left is the path "f".
      {"f(a,)", Outcome::recognised, "(208,0,0,\"f\")(206,17,0)(37,15,0)(7,32,0)", "(16,"},
      {"f(1)/a", Outcome::recognised, "(20,25,0)(13,1,0)", "(19,21"},
      {"f(1)/a", Outcome::recognised, "(3,5,18)(19,23,0)"},
      {"f(1)//a", Outcome::recognised, "(19,24,0)"},
      {"f(1)[2]", Outcome::recognised, "(8,0,0)(20,26,0)(19,22,0)"},
      {"$x", Outcome::recognised, "(208,0,0,\"x\")(206,17,0)(36,0,0)(15,8,0)(20,25,0)(19,22,0)"},
      {"$", Outcome::error},
      {"$1", Outcome::error},
      {"ns:*", Outcome::recognised, "(13,1,0)(5,20,0)(37,14,0)(7,32,0)"},
      {"ns:local", Outcome::recognised,
       "(207,0,0,\"ns\")(208,0,0,\"local\")(206,16,0)(37,15,0)(7,32,0)"},
      {"ns:", Outcome::error},
      {"(1)", Outcome::recognised, "(15,11,0,\"1\")(20,25,0)"},
      {"(1)", Outcome::recognised, "(14,0,0)(15,9,0)(20,25,0)"},
      {"(1", Outcome::error},
      {"a or b or c", Outcome::recognised, "(22,46,0)(21,44,0)"},
      {"a or b or c", Outcome::recognised, "(22,46,0)(21,45,0)(14,0,0)"},
      // "and" takes two operands: the rest is ignored at the top level ...
      {"a and b and c", Outcome::recognised, "(22,47,0)(21,43,0)(14,0,0)", "\"c\""},
      // ... and inside a predicate its "]" is missing, so the step ends
      // before the "[" and nothing of the predicate is recorded.
      {"x[a and b and c]", Outcome::recognised, "(7,32,0)(4,7,0)", "\"a\""},
      {"x[a and b]", Outcome::recognised, "(22,47,0)(21,43,0)(14,0,0)(9,0,0)(8,0,0)(4,7,1)"},
      {"1 + 2 - 3", Outcome::recognised, "(26,55,0)(25,39,0)"},
      {"1 + 2 - 3", Outcome::recognised, "(26,55,0)(25,42,0)(24,48,0)"},
      {"1 - 2 + 3", Outcome::recognised, "(26,55,0)(25,40,0)"},
      {"1 - 2 + 3", Outcome::recognised, "(26,55,0)(25,41,0)(24,48,0)"},
      {"-1", Outcome::recognised, "(27,53,0)(27,54,0)(26,55,0)"},
      {"a|b", Outcome::recognised, "(19,21,0)(18,36,0)(18,37,0)(27,53,0)"},
      {"1<2", Outcome::recognised, "(24,49,0)(23,35,0)"},
      {"1>2", Outcome::recognised, "(24,50,0)"},
      {"1<=2", Outcome::recognised, "(24,51,0)"},
      {"1>=2", Outcome::recognised, "(24,52,0)"},
      {"1=2", Outcome::recognised, "(24,48,0)(23,33,0)"},
      {"1!=2", Outcome::recognised, "(24,48,0)(23,34,0)"},
      {"2*3", Outcome::recognised, "(26,56,0)"},
      {"2 div 3", Outcome::recognised, "(26,57,0)"},
      {"2 mod 3", Outcome::recognised, "(26,58,0)"},
      {"a/", Outcome::error},
      {"@", Outcome::error},
      {"child", Outcome::error},
      {"child::", Outcome::error},
      {"a or", Outcome::error},
      {"1 +", Outcome::error},
      {"-", Outcome::error},
      {")", Outcome::error},
      {"'x'/", Outcome::error},
  };
  for (const GrammarCase& c : cases) {
    const Recognition result = Recognize(c.expression);
    const std::string actions = ActionText(result.actions);
    EXPECT_EQ(OutcomeOf(result.outcome), c.outcome) << c.expression << "\n" << actions;
    EXPECT_NE(actions.find(c.present), std::string::npos)
        << c.expression << ": " << c.present << " not in\n"
        << actions;
    if (c.absent != nullptr) {
      EXPECT_EQ(actions.find(c.absent), std::string::npos)
          << c.expression << ": " << c.absent << " in\n"
          << actions;
    }
    if (c.outcome == Outcome::recognised) {
      ASSERT_FALSE(result.actions.empty()) << c.expression;
      EXPECT_EQ(result.actions.back(), (Action{14, 0, 0, ""})) << c.expression;
    }
  }
}

TEST(XPathGrammarTest, SyntaxErrorSaysMainLevel) {
  const Recognition result = Recognize("");
  ASSERT_TRUE(std::holds_alternative<syntax_error>(result.outcome));
  EXPECT_EQ(std::get<syntax_error>(result.outcome).S_get_message(), "main level");
}

TEST(XPathGrammarTest, SyntaxErrorKeepsShortMessagesOnly) {
  const std::string longest(syntax_error::u_max_message, 'x');
  EXPECT_EQ(syntax_error(longest.c_str()).S_get_message(), longest);
  EXPECT_EQ(syntax_error((longest + "x").c_str()).S_get_message(), "");
  EXPECT_EQ(syntax_error(nullptr).S_get_message(), "");
}

// "a or a or ... or 'x' or ..." with `names` names and `literals` literals.
// Recognising it takes 2 calls for Expr and OrExpr, 19 for each name operand
// (its silent try as a function call included) and 12 for each literal
// (recognised silently, then again recording).
std::string OrChain(int names, int literals) {
  std::string expression;
  for (int i = 0; i < names + literals; ++i) {
    if (i > 0) expression += " or ";
    expression += i < names ? "a" : "'x'";
  }
  return expression;
}

TEST(XPathGrammarTest, OverflowCountsCallsNotDepth) {
  // 2 + 19 * 2 + 12 * 830 = 10000 calls.
  const Recognition at_limit = Recognize(OrChain(2, 830));
  EXPECT_EQ(OutcomeOf(at_limit.outcome), Outcome::recognised);
  // 2 + 19 * 9 + 12 * 819 = 10001 calls.
  EXPECT_EQ(OutcomeOf(Recognize(OrChain(9, 819)).outcome), Outcome::overflow);
  EXPECT_EQ(OutcomeOf(Recognize(OrChain(600, 0)).outcome), Outcome::overflow);
}

// Nesting 50000 deep must end in an overflow long before the stack runs out,
// also with the larger frames of a sanitizer build. The recogniser runs on a
// thread with half the usual 8 MiB stack, so that worker threads with smaller
// stacks stay safe too; at the call limit it needs about a quarter of that
// with sanitizers, far less without.
TEST(XPathGrammarTest, DeepNestingOverflowsWithoutCrashing) {
  constexpr int kDepth = 50000;
  const std::vector<std::string> cases = {
      Repeat("(", kDepth) + "1",  Repeat("-", kDepth) + "1",  Repeat("a[", kDepth),
      Repeat("a/", kDepth) + "a", Repeat("a|", kDepth) + "a", Repeat("f(", kDepth),
      Repeat("f(1,", kDepth),     Repeat("-(", kDepth),       "/" + Repeat("a[.//", kDepth),
      Repeat("$x[", kDepth),
  };
  std::vector<Outcome> outcomes;
  RunWithStack(4 << 20, [&] {
    for (const std::string& expression : cases) {
      outcomes.push_back(OutcomeOf(Recognize(expression).outcome));
    }
  });
  ASSERT_EQ(outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcomes[i], Outcome::overflow) << cases[i].substr(0, 10);
  }
}

}  // namespace
}  // namespace TinyXPath::test
