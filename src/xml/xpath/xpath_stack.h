// The results an evaluation works on: operands are pushed as they are
// computed and popped by the operator, function or step that uses them.
//
// Every result pushed takes the evaluation's base node, from which a node set
// is put into document order when it is converted. Taking the top of an empty
// stack or popping more than it holds does not stop anything by itself: it
// gives an invalid result (or the neutral value of a conversion) and records
// the underflow, which the processor checks and turns into a failed
// evaluation.
#pragma once

#include <tinyxml.h>

#include <optional>
#include <string>
#include <vector>

#include "xml/xpath/execution_error.h"
#include "xml/xpath/expression_result.h"

namespace TinyXPath {

class xpath_stack {
 public:
  explicit xpath_stack(const TiXmlNode* XNp_base) : m_base(XNp_base), m_invalid(XNp_base) {}

  // Not inline: the replay calls these from its recursive frames, which must
  // not grow by a result temporary each.
  void v_push(expression_result result);
  void v_push_bool(bool value);
  void v_push_int(int value);
  void v_push_double(double value);
  void v_push_string(std::string value);
  void v_push_node_set(node_set value);

  // The top result; an invalid one when the stack is empty.
  const expression_result* erp_top();
  // Removes `count` results.
  void v_pop(unsigned count);

  // Take the top result and pop it.
  expression_result er_pop();
  std::string S_pop_string();
  int i_pop_int();
  bool o_pop_bool();
  // The top result's node set (an empty set when the top is no node set).
  node_set ns_pop_node_set();

  unsigned u_get_size() const { return static_cast<unsigned>(m_results.size()); }

  // The first underflow, if any.
  const std::optional<execution_error>& err_get_underflow() const { return m_underflow; }

 private:
  void v_underflow(std::int32_t code);

  const TiXmlNode* m_base;
  std::vector<expression_result> m_results;
  expression_result m_invalid;
  std::optional<execution_error> m_underflow;
};

}  // namespace TinyXPath
