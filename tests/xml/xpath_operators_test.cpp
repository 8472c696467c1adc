// The operators and the equality rules, as one table of expressions with the
// type and value of their results.
#include "xml/xpath/xpath_operators.h"

#include <gtest/gtest.h>

#include <string>

#include "xpath_eval_helpers.h"

namespace TinyXPath::test {
namespace {

// n has the texts "1" and "2.5"; v has the attributes k="1" and k="x".
const char* const kOperatorsTree = "<r><n>1</n><n>2.5</n><v k=\"1\"/><v k=\"x\"/><e/></r>";

// A number of 400 digits: too large for a double, so it reads as infinity.
const std::string kHuge = std::string(400, '9') + ".0";

struct OperatorCase {
  std::string expression;
  std::string result;
};

void ExpectOperatorResults(const std::vector<OperatorCase>& cases) {
  Document document(kOperatorsTree);
  for (const OperatorCase& c : cases) {
    EXPECT_EQ(Evaluate(document.root(), c.expression), c.result) << c.expression;
  }
}

TEST(XPathOperatorsTest, Logic) {
  ExpectOperatorResults({
      {"1 or 0", "bool:true"},
      {"0 or 0", "bool:false"},
      {"0 or 0 or 'x'", "bool:true"},
      {"1 and 0", "bool:false"},
      {"'a' and 'b'", "bool:true"},
      {"'' or 0.0", "bool:false"},
      {"//n and //e", "bool:true"},
      {"//n and //missing", "bool:false"},
      // Both operands are evaluated: a failing one fails the whole.
      {"1 or 1 div 0", "error:3"},
      {"0 and unknown()", "error:3"},
  });
}

// Without node sets: booleans win, then numbers (compared as doubles), then
// strings byte for byte.
TEST(XPathOperatorsTest, EqualityOfValues) {
  ExpectOperatorResults({
      {"1 = 1.0", "bool:true"},
      {"'1' = 1", "bool:true"},
      {"'1.0' = 1", "bool:true"},
      {"'x' = 0", "bool:true"},
      {"'abc' = 'abc'", "bool:true"},
      {"'abc' = 'ABC'", "bool:false"},
      {"'1' = '1.0'", "bool:false"},
      {"true() = 'x'", "bool:true"},
      {"false() = ''", "bool:true"},
      {"2 = true()", "bool:true"},
      {"0 = false()", "bool:true"},
      {"0.5 = true()", "bool:true"},
      {"1 != 2", "bool:true"},
      {"'a' != 'a'", "bool:false"},
  });
}

// With one node set: a boolean compares with the set's emptiness, a string
// with each item's value, a number with atoi of each item's value. An
// element's value is its name.
TEST(XPathOperatorsTest, EqualityWithANodeSet) {
  ExpectOperatorResults({
      {"//v/@k = 'x'", "bool:true"},
      {"'x' = //v/@k", "bool:true"},
      {"//v/@k = 'y'", "bool:false"},
      {"//v/@k = 1", "bool:true"},
      {"//v/@k = 1.9", "bool:true"},
      {"//v/@k = 0", "bool:true"},
      {"//v/@k = 2", "bool:false"},
      {"//n/text() = 2", "bool:true"},
      {"//n/text() = '2.5'", "bool:true"},
      {"//n = 'n'", "bool:true"},
      {"//n = '1'", "bool:false"},
      {"//v = true()", "bool:true"},
      {"//missing = false()", "bool:true"},
      {"//missing = 'x'", "bool:false"},
      {"//missing = 0", "bool:false"},
      // "!=" is the negation of "=", not a search for a differing item.
      {"//v/@k != 'x'", "bool:false"},
      {"//missing != 'x'", "bool:true"},
      // Two node sets are not compared.
      {"//v = //n", "error:3"},
      {"//v != //v", "error:3"},
  });
}

// Relations compare as doubles when either side is a double, otherwise as
// integers: strings through atoi.
TEST(XPathOperatorsTest, Relations) {
  ExpectOperatorResults({
      {"'10' < '9'", "bool:false"},
      {"'10' > '9'", "bool:true"},
      {"1.5 < 2", "bool:true"},
      {"'1.5' < 1", "bool:false"},
      {"'1.5' <= 1", "bool:true"},
      {"2 <= 2", "bool:true"},
      {"3 >= 4", "bool:false"},
      {"true() > 0", "bool:true"},
      {"//n/text() < 2", "bool:true"},
      {"//v/@k >= 1", "bool:true"},
  });
}

TEST(XPathOperatorsTest, Arithmetic) {
  ExpectOperatorResults({
      {"1 + 2", "int:3"},
      {"1 + 2.5", "double:3.5"},
      {"'3' + '4'", "int:7"},
      {"'3.5' + 1", "int:4"},
      {"true() + 1", "int:2"},
      {"5 - 7", "int:-2"},
      {"1 - 2 - 3", "int:-4"},
      {"1 - 2 + 3", "int:2"},
      {"2 * 3", "int:6"},
      {"2 * 1.5", "double:3"},
      {"7 div 2", "double:3.5"},
      {"6 div 2", "double:3"},
      {"1 div 3", "double:0.333333"},
      {"7 mod 2", "int:1"},
      {"-7 mod 2", "int:-1"},
      {"7 mod -2", "int:1"},
      {"7.5 mod 2", "double:1"},
      {"7 mod 2.9", "double:1"},
      {"-2", "int:-2"},
      {"-2.5", "double:-2.5"},
      {"-'3'", "int:-3"},
      {"- -2", "int:2"},
      {"-true()", "int:-1"},
      {"1 div 0", "error:3"},
      {"1 div 0.0000001", "error:3"},
      {"1 div -0.0000001", "error:3"},
      {"1 div 0.000001", "double:1000000"},
      {"1 mod 0", "error:3"},
      {"1 mod 0.5", "error:3"},
      {"1 mod 'x'", "error:3"},
  });
}

// Integers are 32 bits and wrap around; numbers outside the range saturate
// when read, and so do doubles converted to integers.
TEST(XPathOperatorsTest, ArithmeticAtTheEdgesOfTheIntegers) {
  ExpectOperatorResults({
      {"2147483647 + 1", "int:-2147483648"},
      {"0 - 2147483647 - 1 - 1", "int:2147483647"},
      {"65536 * 65536", "int:0"},
      {"(0 - 2147483647 - 1) * -1", "int:-2147483648"},
      {"-(0 - 2147483647 - 1)", "int:-2147483648"},
      {"(0 - 2147483647 - 1) mod -1", "int:0"},
      {"(0 - 2147483647 - 1) mod 2", "int:0"},
      {"99999999999", "int:2147483647"},
      {"-99999999999", "int:-2147483647"},
      {"99999999999 = 2147483647", "bool:true"},
      {"floor(" + kHuge + ")", "int:2147483647"},
      {"ceiling(-" + kHuge + ")", "int:-2147483648"},
      {"floor(" + kHuge + " - " + kHuge + ")", "int:0"},
      {kHuge + " mod 7", "double:1"},
      {kHuge + " < 1", "bool:false"},
      {"1 * 10000000000.5", "double:10000000000.5"},
      {"1" + std::string(300, '0') + ".0",
       "double:100000000000000005250476025520442024870446858110815915491585411551180245798890819578"
       "637137508044786404370444383288387817694252323536043057564479218478670698284838720092"
       "657580373783023379478809005936895323497079994508111903896764088007465274278014249457"
       "9258788820056842838115669472196386865459400540160"},
  });
}

TEST(XPathOperatorsTest, Union) {
  ExpectOperatorResults({
      // The right operand's items come first.
      {"//v | //n", "nodes:n n v v"},
      {"//n | //v/@k | //e", "nodes:e @k=1 @k=x n n"},
      {"//n | //n", "nodes:n n"},
      // A left operand that is no node set counts as an empty set; a right
      // one fails.
      {"1 | //v", "nodes:v v"},
      {"//v | 1", "error:3"},
      {"//v | 'x'", "error:3"},
  });
}

// The operators directly, with results that no expression can build.
TEST(XPathOperatorsTest, InvalidOperands) {
  const expression_result invalid;
  const expression_result one = expression_result::er_int(1);
  const auto result = [](computed_result computed) {
    const auto* value = std::get_if<expression_result>(&computed);
    return value != nullptr ? Describe(*value, xpath_no_error) : std::string("failed");
  };
  EXPECT_EQ(result(er_apply_operator(xpath_op_equal, invalid, invalid)), "bool:true");
  EXPECT_EQ(result(er_apply_operator(xpath_op_plus, invalid, one)), "int:1");
  EXPECT_EQ(result(er_apply_operator(xpath_op_or, invalid, invalid)), "bool:false");
  EXPECT_EQ(result(er_negate(invalid)), "int:0");
}

}  // namespace
}  // namespace TinyXPath::test
