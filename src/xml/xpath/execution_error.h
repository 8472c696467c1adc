// A failure while a recognised expression is evaluated.
//
// Evaluation never throws. The part that fails returns an execution_error (or
// records it in the processor, which then unwinds the replay), and the whole
// evaluation ends in an empty result with error kind 3. The code tells where
// the failure arose; it helps when debugging and never reaches the callers of
// the entry points.
#pragma once

#include <cstdint>

namespace TinyXPath {

class execution_error {
 public:
  constexpr explicit execution_error(std::int32_t code) : m_code(code) {}
  constexpr std::int32_t i_get_code() const { return m_code; }

 private:
  std::int32_t m_code;
};

// An axis, a node test or a comparison that the engine does not support.
class error_not_yet : public execution_error {
 public:
  static constexpr std::int32_t i_not_yet_code = -2;
  constexpr error_not_yet() : execution_error(i_not_yet_code) {}
};

// The codes of the evaluation itself; the operators and functions have
// their own (see xpath_operators.h and xpath_functions.h).
enum execution_error_code : std::int32_t {
  xpath_error_base_without_parent = 1,
  xpath_error_action_mismatch = 2,
  xpath_error_union_not_node_set = 9,
  xpath_error_missing_argument = 10,
  xpath_error_unsupported = 12,
  xpath_error_empty_stack_top = 34,
  xpath_error_empty_stack_pop = 35,
  xpath_error_no_base_node = 41,
};

}  // namespace TinyXPath
