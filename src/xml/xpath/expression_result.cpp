/*
 * Builds typed results and converts them on demand. Each factory fixes the type through the
 * variant's index, and each conversion switches on that index; the number conversions fall back on
 * the string form for strings, node sets and invalid results. The factories leave the root null,
 * so v_set_root has to be called before a set of several nodes is converted.
 */
#include "xml/xpath/expression_result.h"

#include <utility>

#include "xml/xpath/xpath_numbers.h"

namespace TinyXPath {

expression_result expression_result::er_bool(bool value) {
  // The index is given explicitly, so no implicit conversion can pick another alternative;
  // e_get_type reads the same index back.
  return expression_result(expression_result::content(std::in_place_index<e_bool>, value));
}

expression_result expression_result::er_string(std::string value) {
  return expression_result(
      expression_result::content(std::in_place_index<e_string>, std::move(value)));
}

expression_result expression_result::er_int(int value) {
  return expression_result(expression_result::content(std::in_place_index<e_int>, value));
}

expression_result expression_result::er_double(double value) {
  return expression_result(expression_result::content(std::in_place_index<e_double>, value));
}

expression_result expression_result::er_node_set(node_set value) {
  return expression_result(
      expression_result::content(std::in_place_index<e_node_set>, std::move(value)));
}

std::string expression_result::S_get_string() const {
  switch (e_get_type()) {
    case e_bool:
      return std::get<bool>(m_value) ? "true" : "false";
    case e_string:
      return std::get<std::string>(m_value);
    case e_int:
      return std::to_string(std::get<int>(m_value));
    case e_double:
      return S_double_to_string(std::get<double>(m_value));
    case e_node_set: {
      const node_set& items = std::get<node_set>(m_value);
      if (items.o_is_empty()) return "";
      // One item is in document order already: no sorted copy is needed.
      if (items.u_get_nb_node_in_set() == 1) return items.item_get(0).cp_get_value();
      // The sort works in place and this method is const, so it is done on a copy and the caller's
      // set keeps its order.
      node_set sorted = items;
      sorted.v_document_sort(m_root);
      return sorted.item_get(0).cp_get_value();
    }
    case e_invalid:
      break;
  }
  return "";
}

int expression_result::i_get_int() const {
  switch (e_get_type()) {
    // Booleans are answered directly because their string form, "true" or "false", is no number.
    case e_bool:
      return std::get<bool>(m_value) ? 1 : 0;
    case e_int:
      return std::get<int>(m_value);
    case e_double:
      return i_double_to_int(std::get<double>(m_value));
    default:
      // A node set goes through its first item in document order: an attribute with the value "7"
      // gives 7.
      return i_atoi(S_get_string());
  }
}

double expression_result::d_get_double() const {
  switch (e_get_type()) {
    case e_bool:
      return std::get<bool>(m_value) ? 1.0 : 0.0;
    case e_int:
      return std::get<int>(m_value);
    case e_double:
      return std::get<double>(m_value);
    default:
      return d_atof(S_get_string());
  }
}

bool expression_result::o_get_bool() const {
  switch (e_get_type()) {
    case e_bool:
      return std::get<bool>(m_value);
    case e_string:
      // Only the length counts, so the string "0" is true while the integer 0 is false.
      return !std::get<std::string>(m_value).empty();
    case e_int:
      return std::get<int>(m_value) != 0;
    case e_double:
      return std::get<double>(m_value) != 0.0;
    case e_node_set:
      return !std::get<node_set>(m_value).o_is_empty();
    case e_invalid:
      break;
  }
  return false;
}

}  // namespace TinyXPath
