/*
 * Holds the two lookup tables behind the lexico numbers. The class table is indexed by byte value
 * and built at compile time. The text table is indexed by the number of the kind, so its order has
 * to follow the enum; lex_test_id compares names with its keyword entries.
 */
#include "xml/xpath/lexico.h"

#include <array>

namespace TinyXPath {
namespace {

// Builds the 256-entry class table: everything starts as "none" and the
// ranges and single bytes below overwrite it.
constexpr std::array<lexico, 256> MakeClassTable() {
  std::array<lexico, 256> table{};
  // A fresh table holds zeros, which is lex_null, the class that ends lexing; unlisted bytes need
  // lex_none instead.
  for (lexico& entry : table) entry = lex_none;
  const auto set_range = [&table](unsigned first, unsigned last, lexico kind) {
    // The counter is wider than a byte so that the loop can end after 0xFF; an unsigned char would
    // wrap to 0 and go on.
    for (unsigned byte = first; byte <= last; ++byte) table[byte] = kind;
  };
  table[0x00] = lex_null;
  for (unsigned char byte : {0x09, 0x0A, 0x0D, 0x20}) table[byte] = lex_space;
  set_range('0', '9', lex_digit);
  set_range('A', 'Z', lex_base_char);
  set_range('a', 'z', lex_base_char);
  // Latin-1 letters: a UTF-8 lead byte of 0xC0 or more counts as a letter,
  // a continuation byte (0x80-0xBF) does not.
  set_range(0xC0, 0xD6, lex_base_char);
  // 0xD7 and 0xF7, the Latin-1 multiplication and division signs, fall between the ranges and stay
  // lex_none.
  set_range(0xD8, 0xF6, lex_base_char);
  set_range(0xF8, 0xFF, lex_base_char);
  table[0xB7] = lex_extender;
  const struct {
    unsigned char byte;
    lexico kind;
  } singles[] = {
      {'/', lex_slash},
      {'@', lex_at},
      {'.', lex_dot},
      {'-', lex_minus},
      {'_', lex_under},
      {':', lex_colon},
      {';', lex_semi_colon},
      {'"', lex_double_quote},
      {'\'', lex_simple_quote},
      {'$', lex_dollar},
      {'(', lex_opening_parenthesis},
      {')', lex_closing_parenthesis},
      {'*', lex_star},
      {'+', lex_plus},
      {',', lex_comma},
      {'<', lex_less_than},
      {'>', lex_greater_than},
      {'=', lex_equal},
      {'[', lex_opening_bracket},
      {']', lex_closing_bracket},
      {'|', lex_or_character},
      {'!', lex_exclamation},
  };
  for (const auto& single : singles) table[single.byte] = single.kind;
  return table;
}

constexpr std::array<lexico, 256> kClassTable = MakeClassTable();

constexpr const char* kDisplayTexts[] = {
    "null",
    "<small>none</small>",
    "space",
    "digit",
    "base char",
    "extender",
    "slash",
    "at",
    "dot",
    "minus",
    "under",
    "colon",
    "semi colon",
    "double quote",
    "simple quote",
    "dollar",
    "opening parenthesis",
    "closing parenthesis",
    "star",
    "plus",
    "comma",
    "less than",
    "greater than",
    "equal",
    "opening bracket",
    "closing bracket",
    "or character (|)",
    "exclamation (!)",
    "NCName",
    "Number",
    "literal",
    "::",
    "//",
    "..",
    "!=",
    "<=",
    ">=",
    "or",
    "and",
    "mod",
    "div",
    "ancestor",
    "ancestor-or-self",
    "attribute",
    "child",
    "descendant",
    "descendant-or-self",
    "following",
    "following-sibling",
    "namespace",
    "parent",
    "preceding",
    "preceding-sibling",
    "self",
    "processing-instruction",
    "comment",
    "node",
    "text",
};
// Catches a missing or extra entry but not two swapped ones: "or" must sit at index 37, the value
// of lex_or.
static_assert(std::size(kDisplayTexts) == lex_last_keyword + 1);

}  // namespace

lexico lex_get_class(unsigned char byte) {
  return kClassTable[byte];
}

const char* cp_disp_class_lex(lexico kind) {
  // A cast can give the enum a number outside the table, so the range is checked before indexing.
  if (kind < lex_null || kind > lex_last_keyword) return "???";
  return kDisplayTexts[kind];
}

}  // namespace TinyXPath
