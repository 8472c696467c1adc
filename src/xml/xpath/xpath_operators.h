// The operators of the expression grammar, applied to results already
// computed (both operands of "or" and "and" are always evaluated).
//
// | operator       | result                                                   |
// |----------------|----------------------------------------------------------|
// | or, and        | boolean, each operand converted to boolean               |
// | =, !=          | see o_equal below; "!=" is its negation                  |
// | <, >, <=, >=   | boolean; as doubles when either operand is a double,     |
// |                | otherwise as integers                                    |
// | +, -, *        | a double when either operand is a double, otherwise an   |
// |                | integer that wraps around                                |
// | div            | always a double; a divisor below 0.000001 in absolute    |
// |                | value fails                                              |
// | mod            | both truncated to integers; the remainder takes the sign |
// |                | of the left operand and is a double when either operand  |
// |                | is one; a divisor of 0 after truncation fails            |
// | unary -        | a double negated as a double, anything else as integer   |
//
// Equality: two node sets are not compared (error_not_yet). A node set and a
// boolean are equal when the boolean says whether the set is non-empty; a
// node set and a string when some item's value is that string; a node set and
// a number when atoi of some item's value equals the number as an integer.
// Otherwise: as booleans when either is a boolean, as doubles when either is
// a number, else as strings, byte for byte.
#pragma once

#include "xml/xpath/expression_result.h"

namespace TinyXPath {

enum xpath_operator {
  xpath_op_or,
  xpath_op_and,
  xpath_op_equal,
  xpath_op_not_equal,
  xpath_op_less,
  xpath_op_greater,
  xpath_op_less_or_equal,
  xpath_op_greater_or_equal,
  xpath_op_plus,
  xpath_op_minus,
  xpath_op_times,
  xpath_op_div,
  xpath_op_mod,
};

enum operator_error_code : std::int32_t {
  xpath_error_division_by_zero = 33,
};

// `a` is the left operand, `b` the right one.
computed_result er_apply_operator(xpath_operator op, const expression_result& a,
                                  const expression_result& b);

computed_result er_negate(const expression_result& a);

}  // namespace TinyXPath
