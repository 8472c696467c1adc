// The numbers of the constructs the recogniser records, and of the forms
// (alternatives) in which each construct was recognised.
//
// Constructs carry the production numbers of the XPath 1.0 recommendation;
// QName, Prefix and LocalPart carry 200 plus their production numbers in the
// XML Namespaces recommendation. Alternatives are numbered in one sequence
// across all constructs; constructs with a single form use 0.
#pragma once

#include <cstdint>

namespace TinyXPath {

enum xpath_construct : std::int32_t {
  xpath_location_path = 1,
  xpath_absolute_location_path = 2,
  xpath_relative_location_path = 3,
  xpath_step = 4,
  xpath_axis_specifier = 5,
  xpath_axis_name = 6,
  xpath_node_test = 7,
  xpath_predicate = 8,
  xpath_predicate_expr = 9,
  xpath_abbreviated_absolute_location_path = 10,
  xpath_abbreviated_step = 12,
  xpath_abbreviated_axis_specifier = 13,  // recorded only, never recognised
  xpath_expr = 14,
  xpath_primary_expr = 15,
  xpath_function_call = 16,
  xpath_argument = 17,
  xpath_union_expr = 18,
  xpath_path_expr = 19,
  xpath_filter_expr = 20,
  xpath_or_expr = 21,
  xpath_and_expr = 22,
  xpath_equality_expr = 23,
  xpath_relational_expr = 24,
  xpath_additive_expr = 25,
  xpath_multiplicative_expr = 26,
  xpath_unary_expr = 27,
  xpath_variable_reference = 36,
  xpath_name_test = 37,
  xpath_xml_q_name = 206,
  xpath_xml_prefix = 207,
  xpath_xml_local_part = 208,
};

// The form recorded with a construct. What the action's value holds is noted
// where it is not 0.
enum xpath_alternative : std::uint32_t {
  xpath_single = 0,  // every construct with one form

  // AbsoluteLocationPath; value: the number of actions recorded before it.
  xpath_absolute_location_path_slash_rel = 0,  // "/" RelativeLocationPath
  xpath_absolute_location_path_slash = 1,      // "/" alone
  xpath_absolute_location_path_abbrev = 2,     // "//" RelativeLocationPath

  // RelativeLocationPath; value: the number of actions recorded before it,
  // that is the index of its first action.
  xpath_relative_location_path_rel_step = 3,    // Step "/" RelativeLocationPath
  xpath_relative_location_path_rel_double = 4,  // Step "//" RelativeLocationPath
  xpath_relative_location_path_step = 5,        // Step

  // Step; value of the full form: the number of predicates.
  xpath_step_abbrev = 6,
  xpath_step_full = 7,

  // AbbreviatedStep.
  xpath_abbreviated_step_dot = 0,
  xpath_abbreviated_step_dot_dot = 1,

  // AbbreviatedAxisSpecifier, recorded just before AxisSpecifier's empty form.
  xpath_abbreviated_axis_specifier_none = 1,

  // PrimaryExpr; the literal and number forms carry their text.
  xpath_primary_expr_variable = 8,
  xpath_primary_expr_paren_expr = 9,
  xpath_primary_expr_literal = 10,
  xpath_primary_expr_number = 11,
  xpath_primary_expr_function_call = 12,

  // NameTest.
  xpath_name_test_star = 13,
  xpath_name_test_ncname_star = 14,
  xpath_name_test_qname = 15,

  // QName.
  xpath_qname_prefix = 16,
  xpath_qname_no_prefix = 17,

  // AxisSpecifier.
  xpath_axis_specifier_at = 18,
  xpath_axis_specifier_axis_name = 19,
  xpath_axis_specifier_empty = 20,

  // PathExpr.
  xpath_path_expr_location_path = 21,
  xpath_path_expr_filter = 22,
  xpath_path_expr_filter_slash_rel = 23,
  xpath_path_expr_filter_double_slash_rel = 24,

  // FilterExpr.
  xpath_filter_expr_primary = 25,
  xpath_filter_expr_predicate = 26,

  // LocationPath.
  xpath_location_path_rel = 27,
  xpath_location_path_abs = 28,

  // NodeTest; the node-type form's value is the node type's token kind, the
  // processing-instruction forms' value is that keyword's kind.
  xpath_node_test_node_type = 29,
  xpath_node_test_pi = 30,
  xpath_node_test_pi_literal = 31,
  xpath_node_test_name_test = 32,

  // EqualityExpr.
  xpath_equality_expr_equal = 33,
  xpath_equality_expr_not_equal = 34,
  xpath_equality_expr_simple = 35,

  // UnionExpr.
  xpath_union_expr_simple = 36,
  xpath_union_expr_union = 37,

  // AdditiveExpr: the first operator, then each further one.
  xpath_additive_expr_simple = 38,
  xpath_additive_expr_plus = 39,
  xpath_additive_expr_minus = 40,
  xpath_additive_expr_more_plus = 41,
  xpath_additive_expr_more_minus = 42,

  // OrExpr: the first "or", then each further one.
  xpath_or_expr_simple = 43,
  xpath_or_expr_or = 44,
  xpath_or_expr_more_or = 45,

  // AndExpr.
  xpath_and_expr_simple = 46,
  xpath_and_expr_and = 47,

  // RelationalExpr.
  xpath_relational_expr_simple = 48,
  xpath_relational_expr_lt = 49,
  xpath_relational_expr_gt = 50,
  xpath_relational_expr_lte = 51,
  xpath_relational_expr_gte = 52,

  // UnaryExpr.
  xpath_unary_expr_union = 53,
  xpath_unary_expr_minus = 54,

  // MultiplicativeExpr.
  xpath_multiplicative_expr_simple = 55,
  xpath_multiplicative_expr_star = 56,
  xpath_multiplicative_expr_div = 57,
  xpath_multiplicative_expr_mod = 58,

  // FunctionCall; value of the argument form: the number of arguments.
  xpath_function_call_no_arg = 0,
  xpath_function_call_with_arg = 1,
};

}  // namespace TinyXPath
