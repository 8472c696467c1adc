/*
 * Runs an XPath library function by name: er_call_function walks the constant table kFunctions,
 * checks the argument count against the entry's limits and calls its body. The bodies share one
 * signature and index the required arguments without testing the size, so the table's minimum is
 * what keeps those reads in range. Arguments arrive already evaluated and are converted through
 * their getters. The context element serves position, last, text and name without arguments, which
 * return an error when it is null.
 */
#include "xml/xpath/xpath_functions.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "xml/xpath/xpath_axes.h"
#include "xml/xpath/xpath_numbers.h"

namespace TinyXPath {
namespace {

using arguments = std::vector<expression_result>;
using function_body = computed_result (*)(const arguments&, const xpath_context&);

// The result type picks the path: booleans and integers skip the rounding, while a double is
// rounded first and then saturated by i_double_to_int, so NaN gives 0. Ceiling turns 2.1 into 3
// and floor turns -2.5 into -3. A string lands in the default branch, even if it reads like a
// number.
int i_rounded(const expression_result& argument, double (*round)(double)) {
  switch (argument.e_get_type()) {
    case e_bool:
    case e_int:
      return argument.i_get_int();
    case e_double:
      return i_double_to_int(round(argument.d_get_double()));
    default:
      return 0;
  }
}

computed_result er_ceiling(const arguments& args, const xpath_context&) {
  return expression_result::er_int(i_rounded(args[0], [](double x) { return std::ceil(x); }));
}

computed_result er_floor(const arguments& args, const xpath_context&) {
  return expression_result::er_int(i_rounded(args[0], [](double x) { return std::floor(x); }));
}

computed_result er_concat(const arguments& args, const xpath_context&) {
  std::string joined;
  for (const expression_result& argument : args) joined += argument.S_get_string();
  return expression_result::er_string(std::move(joined));
}

// An empty second string is found at index 0, so the answer is then true.
computed_result er_contains(const arguments& args, const xpath_context&) {
  return expression_result::er_bool(args[0].S_get_string().find(args[1].S_get_string()) !=
                                    std::string::npos);
}

// A first argument that is no node set counts as 0 here, whereas er_sum returns an error for it.
computed_result er_count(const arguments& args, const xpath_context&) {
  const node_set* set = args[0].nsp_get_node_set();
  return expression_result::er_int(set != nullptr ? static_cast<int>(set->u_get_nb_node_in_set())
                                                  : 0);
}

computed_result er_false(const arguments&, const xpath_context&) {
  return expression_result::er_bool(false);
}

computed_result er_true(const arguments&, const xpath_context&) {
  return expression_result::er_bool(true);
}

// The shared positions object and the free function give the same answer; the object only saves
// recounting when the elements of one step are asked in turn. The null test must come first, as
// both take the element as given.
computed_result er_last(const arguments&, const xpath_context& context) {
  if (context.XEp_element == nullptr) return execution_error(xpath_error_no_context_for_last);
  return expression_result::er_int(
      context.positions != nullptr
          ? context.positions->i_size(context.XEp_element, context.o_by_name)
          : i_element_size(context.XEp_element, context.o_by_name));
}

computed_result er_position(const arguments&, const xpath_context& context) {
  if (context.XEp_element == nullptr) return execution_error(xpath_error_no_context_for_position);
  return expression_result::er_int(
      context.positions != nullptr
          ? context.positions->i_position(context.XEp_element, context.o_by_name)
          : i_element_position(context.XEp_element, context.o_by_name));
}

computed_result er_name(const arguments& args, const xpath_context& context) {
  if (args.empty()) {
    if (context.XEp_element == nullptr) return execution_error(xpath_error_no_context_for_name);
    return expression_result::er_string(context.XEp_element->Value());
  }
  const node_set* set = args[0].nsp_get_node_set();
  if (set == nullptr || set->o_is_empty()) return expression_result::er_string("");
  // Index 0 is in range because the empty set has returned above. The o_attribute flag then
  // selects which accessor to use.
  const node_set_item& first = set->item_get(0);
  return expression_result::er_string(first.o_attribute ? first.XAp_get_attribute()->Name()
                                                        : first.XNp_get_node()->Value());
}

bool o_is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A blank is held back until a further kept character proves it is an inner one. For two blanks,
// "a", a blank, a tab, "b" and a blank, the output is "a b": the last pending blank is never
// written.
computed_result er_normalize_space(const arguments& args, const xpath_context&) {
  const std::string text = args[0].S_get_string();
  std::string normalized;
  bool pending_blank = false;
  for (const char c : text) {
    if (o_is_blank(c)) {
      // While nothing has been kept yet this stays false, which drops leading blanks. Later blanks
      // in the same run just set it again, so a run yields one blank.
      pending_blank = !normalized.empty();
      continue;
    }
    if (pending_blank) normalized += ' ';
    pending_blank = false;
    normalized += c;
  }
  return expression_result::er_string(std::move(normalized));
}

computed_result er_not(const arguments& args, const xpath_context&) {
  return expression_result::er_bool(!args[0].o_get_bool());
}

computed_result er_starts_with(const arguments& args, const xpath_context&) {
  return expression_result::er_bool(args[0].S_get_string().starts_with(args[1].S_get_string()));
}

// Capping at the largest int keeps the cast from overflowing on a huge text.
int i_length(const std::string& text) {
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  return static_cast<int>(text.size() < kMax ? text.size() : kMax);
}

computed_result er_string_length(const arguments& args, const xpath_context&) {
  return expression_result::er_int(i_length(args[0].S_get_string()));
}

// The 1-based start becomes a 0-based offset: "hello" with start 2 and length 3 gives offset 1 and
// "ell". A start below 1 or past the last byte gives an empty string, and a length running past
// the end is cut by substr.
computed_result er_substring(const arguments& args, const xpath_context&) {
  const std::string text = args[0].S_get_string();
  const int start = args[1].i_get_int();
  if (start < 1 || start > i_length(text)) return expression_result::er_string("");
  const std::size_t from = static_cast<std::size_t>(start - 1);
  if (args.size() == 2) return expression_result::er_string(text.substr(from));
  const int length = args[2].i_get_int();
  // This has to precede the cast: a negative length would become a huge unsigned value and select
  // the whole rest of the text.
  if (length < 0) return expression_result::er_string("");
  return expression_result::er_string(text.substr(from, static_cast<std::size_t>(length)));
}

// Both sums are kept in one pass because the result type is known only after the last item. Values
// "1" and "2.5" give integer sum 3 and double sum 3.5, and the point in the second selects 3.5. An
// empty set gives integer 0, and the integer sum wraps on overflow.
computed_result er_sum(const arguments& args, const xpath_context&) {
  const node_set* set = args[0].nsp_get_node_set();
  if (set == nullptr) return execution_error(xpath_error_sum_not_node_set);
  int integer_sum = 0;
  double double_sum = 0.0;
  bool any_point = false;
  for (const node_set_item& item : set->v_get_items()) {
    const std::string value = item.cp_get_value();
    integer_sum = i_wrap_add(integer_sum, i_atoi(value));
    double_sum += d_atof(value);
    any_point = any_point || value.find('.') != std::string::npos;
  }
  if (any_point) return expression_result::er_double(double_sum);
  return expression_result::er_int(integer_sum);
}

computed_result er_text(const arguments&, const xpath_context& context) {
  if (context.XEp_element == nullptr) return execution_error(xpath_error_no_context_for_text);
  std::string joined;
  // The walk covers direct children only, so for an element holding "a", a child element with text
  // "x", and "c", the result is "ac".
  for (const TiXmlNode* child = context.XEp_element->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (child->Type() == TiXmlNode::TINYXML_TEXT) joined += child->Value();
  }
  return expression_result::er_string(std::move(joined));
}

computed_result er_translate(const arguments& args, const xpath_context&) {
  const std::string text = args[0].S_get_string();
  const std::string from = args[1].S_get_string();
  const std::string to = args[2].S_get_string();
  std::string translated;
  for (const char c : text) {
    // The first occurrence in the second string decides, so a repeated character there has no
    // further effect. With "abc" and "AB", the text "cabr" becomes "ABr": "c" is at index 2,
    // beyond the replacements, and is dropped, while "r" is not listed and stays.
    const std::size_t at = from.find(c);
    if (at == std::string::npos) {
      translated += c;
    } else if (at < to.size()) {
      translated += to[at];
    }
  }
  return expression_result::er_string(std::move(translated));
}

// One row of the dispatch table. Both limits are inclusive, and the count error is kept per row so
// that the code tells which function was called wrongly.
struct function_entry {
  std::string_view name;
  std::size_t min_arguments;
  std::size_t max_arguments;
  std::int32_t count_error;  // the error of a wrong number of arguments
  function_body body;
};

// No argument count can exceed this value, so the upper limit test never fails for a row that uses
// it.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// A new row needs a name not yet present, since the first match is taken, and a minimum covering
// the arguments its body reads unconditionally. Substring has minimum 2 and tests the size before
// reading its third argument.
constexpr function_entry kFunctions[] = {
    {"ceiling", 1, 1, 14, er_ceiling},
    {"concat", 1, kAny, 15, er_concat},
    {"contains", 2, 2, 16, er_contains},
    {"count", 1, kAny, 17, er_count},
    {"false", 0, 0, 18, er_false},
    {"floor", 1, 1, 19, er_floor},
    {"last", 0, 0, 20, er_last},
    {"name", 0, 1, 22, er_name},
    {"normalize-space", 1, 1, 23, er_normalize_space},
    {"not", 1, 1, 24, er_not},
    {"position", 0, 0, 25, er_position},
    {"starts-with", 2, 2, 27, er_starts_with},
    {"string-length", 1, 1, 28, er_string_length},
    {"substring", 2, 3, 29, er_substring},
    {"sum", 1, 1, 30, er_sum},
    {"text", 0, 0, 38, er_text},
    {"translate", 3, 3, 40, er_translate},
    {"true", 0, 0, 32, er_true},
};

}  // namespace

computed_result er_call_function(std::string_view name, const arguments& args,
                                 const xpath_context& context) {
  for (const function_entry& function : kFunctions) {
    if (function.name != name) continue;
    // Checked before the body runs, because the bodies rely on it for their indexing.
    if (args.size() < function.min_arguments || args.size() > function.max_arguments) {
      return execution_error(function.count_error);
    }
    return function.body(args, context);
  }
  return execution_error(xpath_error_unknown_function);
}

}  // namespace TinyXPath
