/*
 * Computes the binary operators and the negation of XPath on results that are already evaluated.
 * er_apply_operator picks a helper by operator, and the helper picks the kind of calculation by
 * the operands' result types. Comparison and arithmetic use doubles as soon as one side is a
 * double and wrapping integers otherwise, while equality has its own order of precedence among
 * types. Failures such as a zero divisor come back as an execution error in the returned value.
 */
#include "xml/xpath/xpath_operators.h"

#include <cmath>

#include "xml/xpath/xpath_numbers.h"

namespace TinyXPath {
namespace {

// Judged by result type, so a string holding digits is no number here.
bool o_is_number(const expression_result& result) {
  return result.e_get_type() == e_int || result.e_get_type() == e_double;
}

bool o_either_double(const expression_result& a, const expression_result& b) {
  return a.e_get_type() == e_double || b.e_get_type() == e_double;
}

// A node set compared with a result that is no node set.
bool o_set_equals(const node_set& set, const expression_result& other) {
  // A string or number equals the set when at least one item matches, so an empty set equals
  // neither. A boolean is compared with whether the set has items: false equals an empty set.
  switch (other.e_get_type()) {
    case e_bool:
      return other.o_get_bool() == !set.o_is_empty();
    case e_string: {
      const std::string text = other.S_get_string();
      for (const node_set_item& item : set.v_get_items()) {
        if (text == item.cp_get_value()) return true;
      }
      return false;
    }
    case e_int:
    case e_double: {
      // Both sides are compared as integers, the item's text being read by i_atoi, which skips
      // leading white space: an item " 42" matches 42.
      const int number = other.i_get_int();
      for (const node_set_item& item : set.v_get_items()) {
        if (i_atoi(item.cp_get_value()) == number) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The order of the tests sets the precedence: node sets first, then booleans, then numbers, and
// strings only when neither side is any of these. Integer 2 and double 2.0 are therefore equal, as
// both are read as doubles. Two node sets give an error.
computed_result er_equal(const expression_result& a, const expression_result& b) {
  const node_set* set_a = a.nsp_get_node_set();
  const node_set* set_b = b.nsp_get_node_set();
  if (set_a != nullptr && set_b != nullptr) return error_not_yet();
  if (set_a != nullptr) return expression_result::er_bool(o_set_equals(*set_a, b));
  // Swapping the operands is harmless because equality is symmetric.
  if (set_b != nullptr) return expression_result::er_bool(o_set_equals(*set_b, a));
  if (a.e_get_type() == e_bool || b.e_get_type() == e_bool) {
    return expression_result::er_bool(a.o_get_bool() == b.o_get_bool());
  }
  if (o_is_number(a) || o_is_number(b)) {
    return expression_result::er_bool(a.d_get_double() == b.d_get_double());
  }
  return expression_result::er_bool(a.S_get_string() == b.S_get_string());
}

computed_result er_not_equal(const expression_result& a, const expression_result& b) {
  computed_result equal = er_equal(a, b);
  // Only a real result is negated; an error from er_equal holds no expression_result and is passed
  // on unchanged.
  if (const auto* result = std::get_if<expression_result>(&equal)) {
    return expression_result::er_bool(!result->o_get_bool());
  }
  return equal;
}

// The relational operators on two numbers of one kind.
template <class Number>
bool o_compare_numbers(xpath_operator op, Number x, Number y) {
  switch (op) {
    case xpath_op_less:
      return x < y;
    case xpath_op_greater:
      return x > y;
    case xpath_op_less_or_equal:
      return x <= y;
    // Stands for greater-or-equal, the one relational operator left, so er_compare must not be
    // given other operators.
    default:
      return x >= y;
  }
}

computed_result er_compare(xpath_operator op, const expression_result& a,
                           const expression_result& b) {
  // One double is enough to compare as doubles: 1 < 1.5 is true, while truncated integers would
  // compare 1 with 1.
  if (o_either_double(a, b)) {
    return expression_result::er_bool(o_compare_numbers(op, a.d_get_double(), b.d_get_double()));
  }
  return expression_result::er_bool(o_compare_numbers(op, a.i_get_int(), b.i_get_int()));
}

computed_result er_arithmetic(xpath_operator op, const expression_result& a,
                              const expression_result& b) {
  if (o_either_double(a, b)) {
    const double x = a.d_get_double();
    const double y = b.d_get_double();
    switch (op) {
      case xpath_op_plus:
        return expression_result::er_double(x + y);
      case xpath_op_minus:
        return expression_result::er_double(x - y);
      // Multiplication, here and in the integer switch below, since the dispatcher sends only
      // plus, minus and times.
      default:
        return expression_result::er_double(x * y);
    }
  }
  const int x = a.i_get_int();
  const int y = b.i_get_int();
  switch (op) {
    case xpath_op_plus:
      // The wrapping helpers avoid undefined signed overflow: the largest int plus 1 gives the
      // smallest.
      return expression_result::er_int(i_wrap_add(x, y));
    case xpath_op_minus:
      return expression_result::er_int(i_wrap_sub(x, y));
    default:
      return expression_result::er_int(i_wrap_mul(x, y));
  }
}

computed_result er_div(const expression_result& a, const expression_result& b) {
  const double divisor = b.d_get_double();
  // Divisors closer to zero than this bound count as zero. A NaN divisor fails the comparison and
  // gives a NaN quotient. Division yields a double even for integers: 7 div 2 is 3.5.
  if (std::fabs(divisor) < 0.000001) return execution_error(xpath_error_division_by_zero);
  return expression_result::er_double(a.d_get_double() / divisor);
}

computed_result er_mod(const expression_result& a, const expression_result& b) {
  const int divisor = b.i_get_int();
  // Tested on the converted integer, since i_remainder requires a nonzero divisor. The remainder
  // keeps the sign of the left side: -7 mod 3 is -1.
  if (divisor == 0) return execution_error(xpath_error_division_by_zero);
  const int remainder = i_remainder(a.i_get_int(), divisor);
  if (o_either_double(a, b)) return expression_result::er_double(remainder);
  return expression_result::er_int(remainder);
}

}  // namespace

computed_result er_apply_operator(xpath_operator op, const expression_result& a,
                                  const expression_result& b) {
  switch (op) {
    case xpath_op_or:
      // Both operands were evaluated beforehand, so short-circuiting here skips a conversion and
      // not the evaluation of an expression.
      return expression_result::er_bool(a.o_get_bool() || b.o_get_bool());
    case xpath_op_and:
      return expression_result::er_bool(a.o_get_bool() && b.o_get_bool());
    case xpath_op_equal:
      return er_equal(a, b);
    case xpath_op_not_equal:
      return er_not_equal(a, b);
    case xpath_op_less:
    case xpath_op_greater:
    case xpath_op_less_or_equal:
    case xpath_op_greater_or_equal:
      return er_compare(op, a, b);
    case xpath_op_plus:
    case xpath_op_minus:
    case xpath_op_times:
      return er_arithmetic(op, a, b);
    case xpath_op_div:
      return er_div(a, b);
    case xpath_op_mod:
      return er_mod(a, b);
  }
  // Reached when op matches none of the cases above.
  return execution_error(xpath_error_unsupported);
}

// A double stays a double; other types are negated as integers, where the smallest int wraps to
// itself.
computed_result er_negate(const expression_result& a) {
  if (a.e_get_type() == e_double) return expression_result::er_double(-a.d_get_double());
  return expression_result::er_int(i_wrap_neg(a.i_get_int()));
}

}  // namespace TinyXPath
