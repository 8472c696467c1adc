// The function library: 18 functions called by exact, case-sensitive name.
//
// | function        | arguments | result                                          |
// |-----------------|-----------|-------------------------------------------------|
// | ceiling, floor  | 1         | integer; a double rounded up / down, a boolean  |
// |                 |           | or integer as integer, anything else 0          |
// | concat          | 1 or more | the string forms joined                         |
// | contains        | 2         | the second string occurs in the first           |
// | count           | 1 or more | the items of a node-set first argument, else 0  |
// | false, true     | none      | the boolean                                     |
// | last            | none      | the largest position among the context's        |
// |                 |           | siblings (those of its name for a named step)   |
// | name            | 0 or 1    | the context element's name; or the first item   |
// |                 |           | of a node set: an attribute's name or a node's  |
// |                 |           | value ("" for an empty set or no node set)      |
// | normalize-space | 1         | blanks and tabs trimmed, inner runs made one    |
// |                 |           | blank; line ends kept                           |
// | not             | 1         | the negated boolean                             |
// | position        | none      | the context element's position                  |
// | starts-with     | 2         | the first string begins with the second         |
// | string-length   | 1         | the length in bytes                             |
// | substring       | 2 or 3    | bytes from a 1-based start, to the end or for a |
// |                 |           | length                                          |
// | sum             | 1         | the items' values added, as a double when any   |
// |                 |           | value holds "." and as an integer otherwise     |
// | text            | none      | the context element's text children joined      |
// | translate       | 3         | bytes replaced by those at the same place of    |
// |                 |           | the third string, or dropped                    |
//
// A wrong number of arguments, a name that is none of these (a prefixed name
// included), and a function that needs a context element called without one
// are execution errors. All string functions work on bytes.
#pragma once

#include <tinyxml.h>

#include <string_view>
#include <vector>

#include "xml/xpath/expression_result.h"

namespace TinyXPath {

class sibling_positions;

// The element predicates are being evaluated for, if any, and whether the
// step that selected it named its elements (positions then count only
// siblings of the same name). `positions`, when set, answers position() and
// last() for the elements of the step in turn without counting from the
// first sibling each time.
struct xpath_context {
  const TiXmlElement* XEp_element = nullptr;
  bool o_by_name = false;
  sibling_positions* positions = nullptr;
};

enum function_error_code : std::int32_t {
  xpath_error_unknown_function = 13,
  xpath_error_no_context_for_last = 21,
  xpath_error_no_context_for_position = 26,
  xpath_error_sum_not_node_set = 31,
  xpath_error_no_context_for_text = 39,
  xpath_error_no_context_for_name = 42,
};

// Calls function `name` with `arguments` (the first argument first).
computed_result er_call_function(std::string_view name,
                                 const std::vector<expression_result>& arguments,
                                 const xpath_context& context);

}  // namespace TinyXPath
