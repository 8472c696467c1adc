// Character classes and token kinds of the XPath lexer.
//
// Every byte belongs to exactly one character class, and the class number is
// also the token kind of a token made of that one byte. Kinds from 28 on are
// built by the lexer (names, numbers, literals), by the token pass (the joined
// two-character operators) or by keyword recognition. The display texts of the
// keyword kinds are what a name is compared with to recognise a keyword, so
// they are behaviour, not only diagnostics.
#pragma once

#include <cstdint>

namespace TinyXPath {

enum lexico : std::int32_t {
  // One-byte classes, 0 to 27.
  lex_null = 0,
  lex_none = 1,
  lex_space = 2,
  lex_digit = 3,
  lex_base_char = 4,
  lex_extender = 5,
  lex_slash = 6,
  lex_at = 7,
  lex_dot = 8,
  lex_minus = 9,
  lex_under = 10,
  lex_colon = 11,
  lex_semi_colon = 12,
  lex_double_quote = 13,
  lex_simple_quote = 14,
  lex_dollar = 15,
  lex_opening_parenthesis = 16,
  lex_closing_parenthesis = 17,
  lex_star = 18,
  lex_plus = 19,
  lex_comma = 20,
  lex_less_than = 21,
  lex_greater_than = 22,
  lex_equal = 23,
  lex_opening_bracket = 24,
  lex_closing_bracket = 25,
  lex_or_character = 26,
  lex_exclamation = 27,
  // Built by the lexer.
  lex_ncname = 28,
  lex_number = 29,
  lex_literal = 30,
  // Joined by the token pass.
  lex_double_colon = 31,
  lex_double_slash = 32,
  lex_double_dot = 33,
  lex_not_equal = 34,
  lex_less_or_equal = 35,
  lex_greater_or_equal = 36,
  // Keywords: operator names, axis names, node types.
  lex_or = 37,
  lex_and = 38,
  lex_mod = 39,
  lex_div = 40,
  lex_ancestor = 41,
  lex_ancestor_or_self = 42,
  lex_attribute = 43,
  lex_child = 44,
  lex_descendant = 45,
  lex_descendant_or_self = 46,
  lex_following = 47,
  lex_following_sibling = 48,
  lex_namespace = 49,
  lex_parent = 50,
  lex_preceding = 51,
  lex_preceding_sibling = 52,
  lex_self = 53,
  lex_processing_instruction = 54,
  lex_comment = 55,
  lex_node = 56,
  lex_text = 57,
};

inline constexpr lexico lex_first_keyword = lex_or;
inline constexpr lexico lex_last_keyword = lex_text;

// The character class of a byte.
lexico lex_get_class(unsigned char byte);

// The display text of a token kind; "???" for a number that is no kind.
const char* cp_disp_class_lex(lexico kind);

// True for the thirteen axis names.
constexpr bool o_is_axis_name(lexico kind) {
  return kind >= lex_ancestor && kind <= lex_self;
}

// True for the four node types, processing-instruction included.
constexpr bool o_is_node_type(lexico kind) {
  return kind >= lex_processing_instruction && kind <= lex_text;
}

}  // namespace TinyXPath
