// The typed value of an expression or of one of its parts.
//
// A result is a boolean, a string, a signed 32-bit integer, a double, a node
// set, or invalid: the type of a fresh result and of a failed evaluation. It
// also keeps the base node of the evaluation, from which a node set is put
// into document order when it is converted. Results are plain values; copying
// one copies its node set.
//
// Conversions (see xpath_numbers.h for the number forms):
// - to string: "true"/"false"; an integer in decimal; a double with "%f",
//   trailing zeros and point removed; a node set "" when empty, otherwise the
//   value of its first item in document order (an attribute's value, an
//   element's name, a text's text); invalid "".
// - to integer: a boolean 0 or 1; a double truncated; anything else atoi of
//   its string form.
// - to double: a boolean 1.0 or 0.0; an integer; anything else atof of its
//   string form.
// - to boolean: a non-empty string or node set, a number other than 0; an
//   invalid result is false.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "xml/xpath/execution_error.h"
#include "xml/xpath/node_set.h"

namespace TinyXPath {

enum expression_type : std::int32_t {
  e_bool = 0,
  e_string = 1,
  e_int = 2,
  e_double = 3,
  e_node_set = 4,
  e_invalid = 5,
};

class expression_result {
 public:
  // An invalid result.
  explicit expression_result(const TiXmlNode* XNp_root = nullptr) : m_root(XNp_root) {}

  static expression_result er_bool(bool value);
  static expression_result er_string(std::string value);
  static expression_result er_int(int value);
  static expression_result er_double(double value);
  static expression_result er_node_set(node_set value);

  expression_type e_get_type() const { return static_cast<expression_type>(m_value.index()); }

  const TiXmlNode* XNp_get_root() const { return m_root; }
  void v_set_root(const TiXmlNode* XNp_root) { m_root = XNp_root; }

  std::string S_get_string() const;
  int i_get_int() const;
  double d_get_double() const;
  bool o_get_bool() const;

  // The node set of a node-set result; null for any other type.
  const node_set* nsp_get_node_set() const { return std::get_if<node_set>(&m_value); }
  node_set* nsp_get_node_set() { return std::get_if<node_set>(&m_value); }

 private:
  using content = std::variant<bool, std::string, int, double, node_set, std::monostate>;
  // The index of each alternative is its expression_type.
  static_assert(std::is_same_v<std::variant_alternative_t<e_bool, content>, bool>);
  static_assert(std::is_same_v<std::variant_alternative_t<e_string, content>, std::string>);
  static_assert(std::is_same_v<std::variant_alternative_t<e_int, content>, int>);
  static_assert(std::is_same_v<std::variant_alternative_t<e_double, content>, double>);
  static_assert(std::is_same_v<std::variant_alternative_t<e_node_set, content>, node_set>);
  static_assert(std::is_same_v<std::variant_alternative_t<e_invalid, content>, std::monostate>);

  explicit expression_result(content value) : m_value(std::move(value)) {}

  content m_value{std::monostate{}};
  const TiXmlNode* m_root = nullptr;
};

// What an operator or a function gives: its result, or why it failed.
using computed_result = std::variant<expression_result, execution_error>;

}  // namespace TinyXPath
