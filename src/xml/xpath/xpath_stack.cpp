/*
 * Keeps the results in a vector whose back is the top of the stack. Typed pushes wrap their value
 * and go through v_push, and typed pops convert what er_pop hands over. Access beyond what is held
 * ends in v_underflow.
 */
#include "xml/xpath/xpath_stack.h"

#include <utility>

namespace TinyXPath {

void xpath_stack::v_push(expression_result result) {
  result.v_set_root(m_base);
  m_results.push_back(std::move(result));
}

void xpath_stack::v_push_bool(bool value) {
  v_push(expression_result::er_bool(value));
}

void xpath_stack::v_push_int(int value) {
  v_push(expression_result::er_int(value));
}

void xpath_stack::v_push_double(double value) {
  v_push(expression_result::er_double(value));
}

void xpath_stack::v_push_string(std::string value) {
  v_push(expression_result::er_string(std::move(value)));
}

void xpath_stack::v_push_node_set(node_set value) {
  v_push(expression_result::er_node_set(std::move(value)));
}

// The pointer is never null, but a later push or pop can invalidate it.
const expression_result* xpath_stack::erp_top() {
  if (m_results.empty()) {
    v_underflow(xpath_error_empty_stack_top);
    return &m_invalid;
  }
  return &m_results.back();
}

void xpath_stack::v_pop(unsigned count) {
  // With two results held, a count of 3 is cut to 2 and empties the stack; uncut, the unsigned
  // subtraction below would wrap.
  if (count > m_results.size()) {
    v_underflow(xpath_error_empty_stack_pop);
    count = static_cast<unsigned>(m_results.size());
  }
  m_results.resize(m_results.size() - count);
}

expression_result xpath_stack::er_pop() {
  if (m_results.empty()) {
    v_underflow(xpath_error_empty_stack_pop);
    return m_invalid;
  }
  expression_result top = std::move(m_results.back());
  m_results.pop_back();
  return top;
}

std::string xpath_stack::S_pop_string() {
  return er_pop().S_get_string();
}

int xpath_stack::i_pop_int() {
  return er_pop().i_get_int();
}

bool xpath_stack::o_pop_bool() {
  return er_pop().o_get_bool();
}

node_set xpath_stack::ns_pop_node_set() {
  expression_result top = er_pop();
  node_set* set = top.nsp_get_node_set();
  return set != nullptr ? std::move(*set) : node_set();
}

void xpath_stack::v_underflow(std::int32_t code) {
  // An empty top followed by an empty pop keeps xpath_error_empty_stack_top.
  if (!m_underflow) m_underflow = execution_error(code);
}

}  // namespace TinyXPath
