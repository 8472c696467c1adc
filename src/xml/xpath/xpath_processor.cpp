#include "xml/xpath/xpath_processor.h"

#include <string_view>
#include <utility>
#include <variant>

#include "xml/xpath/lexico.h"
#include "xml/xpath/recognised_expressions.h"
#include "xml/xpath/xpath_axes.h"
#include "xml/xpath/xpath_numbers.h"

namespace TinyXPath {
namespace {

// The forms of the constructs from OrExpr to MultiplicativeExpr: one operand
// passed on, or a right and a left operand joined by an operator. The right
// operand is replayed first because the actions are read backwards.
struct operator_form {
  xpath_construct construct;
  unsigned alternative;
  xpath_construct right;
  xpath_construct left;  // 0 for the forms with one operand
  xpath_operator op;
};

constexpr xpath_construct kNone{};

constexpr operator_form kOperatorForms[] = {
    {xpath_or_expr, xpath_or_expr_simple, xpath_and_expr, kNone, xpath_op_or},
    {xpath_or_expr, xpath_or_expr_or, xpath_and_expr, xpath_and_expr, xpath_op_or},
    {xpath_or_expr, xpath_or_expr_more_or, xpath_and_expr, xpath_or_expr, xpath_op_or},
    {xpath_and_expr, xpath_and_expr_simple, xpath_equality_expr, kNone, xpath_op_and},
    {xpath_and_expr, xpath_and_expr_and, xpath_equality_expr, xpath_equality_expr, xpath_op_and},
    {xpath_equality_expr, xpath_equality_expr_simple, xpath_relational_expr, kNone, xpath_op_equal},
    {xpath_equality_expr, xpath_equality_expr_equal, xpath_relational_expr, xpath_relational_expr,
     xpath_op_equal},
    {xpath_equality_expr, xpath_equality_expr_not_equal, xpath_relational_expr,
     xpath_relational_expr, xpath_op_not_equal},
    {xpath_relational_expr, xpath_relational_expr_simple, xpath_additive_expr, kNone,
     xpath_op_less},
    {xpath_relational_expr, xpath_relational_expr_lt, xpath_additive_expr, xpath_additive_expr,
     xpath_op_less},
    {xpath_relational_expr, xpath_relational_expr_gt, xpath_additive_expr, xpath_additive_expr,
     xpath_op_greater},
    {xpath_relational_expr, xpath_relational_expr_lte, xpath_additive_expr, xpath_additive_expr,
     xpath_op_less_or_equal},
    {xpath_relational_expr, xpath_relational_expr_gte, xpath_additive_expr, xpath_additive_expr,
     xpath_op_greater_or_equal},
    {xpath_additive_expr, xpath_additive_expr_simple, xpath_multiplicative_expr, kNone,
     xpath_op_plus},
    {xpath_additive_expr, xpath_additive_expr_plus, xpath_multiplicative_expr,
     xpath_multiplicative_expr, xpath_op_plus},
    {xpath_additive_expr, xpath_additive_expr_minus, xpath_multiplicative_expr,
     xpath_multiplicative_expr, xpath_op_minus},
    {xpath_additive_expr, xpath_additive_expr_more_plus, xpath_multiplicative_expr,
     xpath_additive_expr, xpath_op_plus},
    {xpath_additive_expr, xpath_additive_expr_more_minus, xpath_multiplicative_expr,
     xpath_additive_expr, xpath_op_minus},
    {xpath_multiplicative_expr, xpath_multiplicative_expr_simple, xpath_unary_expr, kNone,
     xpath_op_times},
    {xpath_multiplicative_expr, xpath_multiplicative_expr_star, xpath_unary_expr, xpath_unary_expr,
     xpath_op_times},
    {xpath_multiplicative_expr, xpath_multiplicative_expr_div, xpath_unary_expr, xpath_unary_expr,
     xpath_op_div},
    {xpath_multiplicative_expr, xpath_multiplicative_expr_mod, xpath_unary_expr, xpath_unary_expr,
     xpath_op_mod},
};

const operator_form* ofp_find_form(xpath_construct construct, unsigned alternative) {
  for (const operator_form& form : kOperatorForms) {
    if (form.construct == construct && form.alternative == alternative) return &form;
  }
  return nullptr;
}

// Whether the text children of `element`, joined, are `text`: what
// text() = "text" answers, without joining them.
bool o_text_equals(const TiXmlElement* element, std::string_view text) {
  for (const TiXmlNode* child = element->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (child->Type() != TiXmlNode::TINYXML_TEXT) continue;
    const std::string_view part(child->Value());  // as text() reads it: up to a NUL
    if (!text.starts_with(part)) return false;
    text.remove_prefix(part.size());
  }
  return text.empty();
}

}  // namespace

xpath_processor::xpath_processor(const TiXmlNode* XNp_source_tree, const char* cp_xpath_expr)
    : xpath_stream(cp_xpath_expr),
      m_base(cp_xpath_expr != nullptr ? XNp_source_tree : nullptr),
      m_stack(m_base),
      m_result(m_base) {}

void xpath_processor::v_action(xpath_construct construct, unsigned alternative, unsigned value,
                               std::string_view text) {
  m_store.v_add(construct, alternative, value, text);
}

int xpath_processor::i_get_action_counter() const {
  return m_store.i_get_size();
}

expression_result xpath_processor::er_compute_xpath() {
  if (!m_evaluated) {
    m_evaluated = true;
    v_evaluate_once();
  }
  return m_result;
}

std::string xpath_processor::S_compute_xpath() {
  er_compute_xpath();
  return m_result.S_get_string();  // read in place, without copying a node set
}

int xpath_processor::i_compute_xpath() {
  return er_compute_xpath().i_get_int();
}

bool xpath_processor::o_compute_xpath() {
  return er_compute_xpath().o_get_bool();
}

double xpath_processor::d_compute_xpath() {
  return er_compute_xpath().d_get_double();
}

unsigned xpath_processor::u_compute_xpath_node_set() {
  er_compute_xpath();
  const node_set* set = m_result.nsp_get_node_set();
  return set != nullptr ? set->u_get_nb_node_in_set() : 0;
}

const TiXmlNode* xpath_processor::XNp_get_xpath_node(unsigned index) const {
  const TiXmlBase* XBp_base = nullptr;
  bool o_attrib = false;
  v_get_xpath_base(index, XBp_base, o_attrib);
  return o_attrib ? nullptr : static_cast<const TiXmlNode*>(XBp_base);
}

const TiXmlAttribute* xpath_processor::XAp_get_xpath_attribute(unsigned index) const {
  const TiXmlBase* XBp_base = nullptr;
  bool o_attrib = false;
  v_get_xpath_base(index, XBp_base, o_attrib);
  return o_attrib ? static_cast<const TiXmlAttribute*>(XBp_base) : nullptr;
}

void xpath_processor::v_get_xpath_base(unsigned index, const TiXmlBase*& XBp_base,
                                       bool& o_attrib) const {
  XBp_base = nullptr;
  o_attrib = false;
  const node_set* set = m_result.nsp_get_node_set();
  if (set == nullptr || index >= set->u_get_nb_node_in_set()) return;
  XBp_base = set->item_get(index).XBp_base;
  o_attrib = set->item_get(index).o_attribute;
}

void xpath_processor::v_evaluate_once() {
  if (m_base == nullptr) {
    v_fail(execution_error(xpath_error_no_base_node));
    m_error_kind = xpath_error_execution;
    return;
  }
  m_root = m_base->Parent();
  if (m_root == nullptr) {
    v_fail(execution_error(xpath_error_base_without_parent));
    m_error_kind = xpath_error_execution;
    return;
  }
  m_context.XEp_element = m_base->ToElement();

  if (shared_actions known = recognised_expressions::sa_find(sv_expression())) {
    m_store.v_adopt(std::move(known));
  } else {
    const syntax_outcome outcome = v_evaluate();
    if (std::holds_alternative<syntax_error>(outcome)) {
      m_error_kind = xpath_error_syntax;
      return;
    }
    if (std::holds_alternative<syntax_overflow>(outcome)) {
      m_error_kind = xpath_error_overflow;
      return;
    }
    recognised_expressions::v_keep(sv_expression(), m_store.sp_share());
  }
  v_execute_stack();
  if (o_failed()) {
    m_error_kind = xpath_error_execution;
    return;
  }
  if (m_stack.u_get_size() != 1) {
    m_error_kind = xpath_error_result_count;
    return;
  }
  m_result = m_stack.er_pop();
  m_error_kind = xpath_no_error;
}

void xpath_processor::v_execute_stack() {
  m_store.v_set_position(m_store.i_get_size() - 1);
  v_execute_one(xpath_expr, false);
}

// Replays the action at the read position, which must be of `construct`. In
// skip mode the same actions are walked, but nothing is computed or pushed.
void xpath_processor::v_execute_one(xpath_construct construct, bool o_skip) {
  if (o_failed()) return;
  const action_head action = ah_pop_action();
  if (action.construct != construct) return v_fail(execution_error(xpath_error_action_mismatch));
  switch (construct) {
    case xpath_expr:
      return v_execute_one(xpath_or_expr, o_skip);
    case xpath_predicate_expr:
    case xpath_argument:
      return v_execute_one(xpath_expr, o_skip);
    case xpath_predicate:
      return v_execute_one(xpath_predicate_expr, o_skip);
    case xpath_location_path:
      return v_execute_location_path(action.alternative, o_skip);
    case xpath_absolute_location_path:
      return v_execute_absolute_path(action.alternative, action.value, o_skip);
    case xpath_relative_location_path:
      return v_execute_relative_path(action.alternative, o_skip);
    case xpath_axis_specifier:
      return v_execute_axis_specifier(action.alternative, o_skip);
    case xpath_axis_name:
      if (!o_skip) m_stack.v_push_int(static_cast<int>(action.value));
      return;
    case xpath_node_test:
      return v_execute_node_test(action.alternative, action.value, o_skip);
    case xpath_name_test:
      return v_execute_name_test(action.alternative, o_skip);
    case xpath_xml_q_name:
      return v_execute_qname(action.alternative, o_skip);
    case xpath_xml_local_part:
      if (!o_skip) v_push_action_text(action.index);
      return;
    case xpath_xml_prefix:
      if (!o_skip) v_push_prefixed_name(action.index);
      return;
    case xpath_primary_expr:
      return v_execute_primary_expr(action.alternative, action.index, o_skip);
    case xpath_function_call:
      return v_execute_function_call(action.alternative, action.value, o_skip);
    case xpath_union_expr:
      return v_execute_union_expr(action.alternative, o_skip);
    case xpath_path_expr:
      return v_execute_path_expr(action.alternative, o_skip);
    case xpath_filter_expr:
      return v_execute_filter_expr(action.alternative, o_skip);
    case xpath_or_expr:
    case xpath_and_expr:
    case xpath_equality_expr:
    case xpath_relational_expr:
    case xpath_additive_expr:
    case xpath_multiplicative_expr:
      return v_execute_operator_expr(action.construct, action.alternative, o_skip);
    case xpath_unary_expr:
      return v_execute_unary_expr(action.alternative, o_skip);
    default:
      // Variable references, abbreviated steps ("." and ".."), and actions
      // that only other replays read.
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_location_path(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_location_path_rel:
      return v_execute_one(xpath_relative_location_path, o_skip);
    case xpath_location_path_abs:
      return v_execute_one(xpath_absolute_location_path, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

// The steps of an absolute path are found through its RelativeLocationPath
// actions, which follow the steps in one run (outermost last), each holding
// the index of its step's first action; the action just before the next
// step's first action is the step itself. The steps run first to last, the
// first from the root (or the "//" set), each further one on the node set
// the one before left on the stack. Every RelativeLocationPath counts as "/",
// so "//" between two steps acts as "/".
void xpath_processor::v_execute_absolute_path(unsigned alternative, unsigned first_action,
                                              bool o_skip) {
  step_source first_source = step_source::root;
  switch (alternative) {
    case xpath_absolute_location_path_slash:
      return;  // "/" alone selects nothing and pushes nothing
    case xpath_absolute_location_path_slash_rel:
      break;
    case xpath_absolute_location_path_abbrev:
      if (ah_pop_action().construct != xpath_abbreviated_absolute_location_path) {
        return v_fail(execution_error(xpath_error_action_mismatch));
      }
      first_source = step_source::double_slash;
      break;
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
  int scan = m_store.i_get_position();
  if (ah_peek_action(scan).construct != xpath_relative_location_path) {
    return v_fail(execution_error(xpath_error_action_mismatch));
  }
  for (step_source source = first_source;; source = step_source::stack, --scan) {
    const action_head next = ah_peek_action(scan - 1);
    const bool last = next.construct != xpath_relative_location_path;
    m_store.v_set_position(last ? scan - 1 : static_cast<int>(next.value) - 1);
    v_execute_step(source, o_skip);
    if (o_failed() || last) break;
  }
  m_store.v_set_position(static_cast<int>(first_action) - 1);
}

// A relative path evaluates only its last step, from the context element.
void xpath_processor::v_execute_relative_path(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_relative_location_path_rel_step:
      return v_execute_one(xpath_relative_location_path, o_skip);
    case xpath_relative_location_path_rel_double:
      return;  // "a//b" outside an absolute path selects nothing, pushes nothing
    case xpath_relative_location_path_step:
      return v_execute_step(step_source::context, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

// One step, from its step action: the predicates and the node test are
// passed over to reach the axis specifier; the axis and then the node test
// push the axis number and the name test; the nodes selected are pushed. The
// read position ends just before the step's first action.
void xpath_processor::v_execute_step(step_source source, bool o_skip) {
  if (o_failed()) return;
  // The "//" set is built only when the step needs it (see v_select_step).
  const bool double_slash = source == step_source::double_slash;
  node_set input;
  if (!o_skip && !double_slash) input = ns_step_input(source);
  const action_head step = ah_pop_action();
  if (step.construct != xpath_step) return v_fail(execution_error(xpath_error_action_mismatch));
  if (step.alternative != xpath_step_full) return v_fail(execution_error(xpath_error_unsupported));
  // The last action of each predicate, the first predicate first.
  std::vector<int> predicates(step.value);
  for (std::size_t index = predicates.size(); index-- > 0;) {
    predicates[index] = m_store.i_get_position();
    v_execute_one(xpath_predicate, true);
  }
  const int node_test = m_store.i_get_position();
  v_execute_one(xpath_node_test, true);
  v_execute_one(xpath_axis_specifier, o_skip);
  const int before_step = m_store.i_get_position();
  m_store.v_set_position(node_test);
  v_execute_one(xpath_node_test, o_skip);
  if (o_failed()) return;
  if (!o_skip) v_select_step(std::move(input), double_slash, predicates, node_test);
  m_store.v_set_position(before_step);
}

void xpath_processor::v_execute_axis_specifier(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_axis_specifier_at:
      if (!o_skip) m_stack.v_push_int(i_axis_at);
      return;
    case xpath_axis_specifier_axis_name:
      return v_execute_one(xpath_axis_name, o_skip);
    case xpath_axis_specifier_empty:
      if (!o_skip) m_stack.v_push_int(i_axis_none);
      // The AbbreviatedAxisSpecifier action before it belongs to the step.
      if (ah_pop_action().construct != xpath_abbreviated_axis_specifier) {
        return v_fail(execution_error(xpath_error_action_mismatch));
      }
      return;
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_node_test(unsigned alternative, unsigned node_type, bool o_skip) {
  switch (alternative) {
    case xpath_node_test_node_type:
      // comment(), node() and text() replace the axis.
      if (!o_skip) v_replace_axis_by_node_type(node_type);
      return;
    case xpath_node_test_pi:
    case xpath_node_test_pi_literal:
      if (!o_skip) v_fail(error_not_yet());
      return;
    case xpath_node_test_name_test:
      return v_execute_one(xpath_name_test, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_name_test(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_name_test_star:
      if (!o_skip) m_stack.v_push_string("*");
      return;
    case xpath_name_test_ncname_star:
      if (!o_skip) v_fail(error_not_yet());  // "prefix:*"
      return;
    case xpath_name_test_qname:
      return v_execute_one(xpath_xml_q_name, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_qname(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_qname_prefix:
      v_execute_one(xpath_xml_local_part, o_skip);
      return v_execute_one(xpath_xml_prefix, o_skip);
    case xpath_qname_no_prefix:
      return v_execute_one(xpath_xml_local_part, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_primary_expr(unsigned alternative, int index, bool o_skip) {
  switch (alternative) {
    case xpath_primary_expr_variable:
      return v_execute_one(xpath_variable_reference, o_skip);  // fails: not supported
    case xpath_primary_expr_paren_expr:
      return v_execute_one(xpath_expr, o_skip);
    case xpath_primary_expr_literal:
      if (!o_skip) v_push_action_text(index);
      return;
    case xpath_primary_expr_number:
      if (!o_skip) v_push_number(index);
      return;
    case xpath_primary_expr_function_call:
      return v_execute_one(xpath_function_call, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

// The arguments are replayed last first, each result kept at its own place;
// then the function's name.
void xpath_processor::v_execute_function_call(unsigned alternative, unsigned argument_count,
                                              bool o_skip) {
  std::size_t count = 0;
  switch (alternative) {
    case xpath_function_call_no_arg:
      break;
    case xpath_function_call_with_arg:
      count = argument_count;
      break;
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
  std::vector<expression_result> arguments(o_skip ? 0 : count);
  for (std::size_t index = count; index-- > 0;) {
    v_execute_one(xpath_argument, o_skip);
    if (o_failed()) return;
    if (o_skip) continue;
    if (m_stack.u_get_size() == 0) return v_fail(execution_error(xpath_error_missing_argument));
    arguments[index] = m_stack.er_pop();
  }
  v_execute_one(xpath_xml_q_name, o_skip);
  if (!o_skip) v_call_function(arguments);
}

void xpath_processor::v_execute_union_expr(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_union_expr_simple:
      return v_execute_one(xpath_path_expr, o_skip);
    case xpath_union_expr_union:
      v_execute_one(xpath_union_expr, o_skip);  // the right part
      return v_finish_union(o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_path_expr(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_path_expr_location_path:
      return v_execute_one(xpath_location_path, o_skip);
    case xpath_path_expr_filter:
      return v_execute_one(xpath_filter_expr, o_skip);
    case xpath_path_expr_filter_slash_rel:
    case xpath_path_expr_filter_double_slash_rel:
      // A filter followed by a path is not supported: its actions do not
      // come in this order, so the replay stops at the first one.
      v_execute_one(xpath_filter_expr, o_skip);
      return v_execute_one(xpath_relative_location_path, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_filter_expr(unsigned alternative, bool o_skip) {
  switch (alternative) {
    case xpath_filter_expr_primary:
      return v_execute_one(xpath_primary_expr, o_skip);
    case xpath_filter_expr_predicate:
      // A filter with a predicate is not supported; it stops the same way.
      v_execute_one(xpath_filter_expr, o_skip);
      return v_execute_one(xpath_predicate, o_skip);
    default:
      return v_fail(execution_error(xpath_error_unsupported));
  }
}

void xpath_processor::v_execute_operator_expr(xpath_construct construct, unsigned alternative,
                                              bool o_skip) {
  const operator_form* form = ofp_find_form(construct, alternative);
  if (form == nullptr) return v_fail(execution_error(xpath_error_unsupported));
  v_execute_one(form->right, o_skip);
  if (form->left == kNone) return;
  v_execute_one(form->left, o_skip);
  if (!o_skip) v_apply_operator(form->op);
}

// A run of unary minus signs is read in one loop, not one recursion per
// sign: "- - - 1" may hold as many signs as the recogniser allows.
void xpath_processor::v_execute_unary_expr(unsigned alternative, bool o_skip) {
  unsigned negations = 0;
  while (alternative == xpath_unary_expr_minus) {
    ++negations;
    const action_head operand = ah_pop_action();
    if (operand.construct != xpath_unary_expr) {
      return v_fail(execution_error(xpath_error_action_mismatch));
    }
    alternative = operand.alternative;
  }
  if (alternative != xpath_unary_expr_union) {
    return v_fail(execution_error(xpath_error_unsupported));
  }
  v_execute_one(xpath_union_expr, o_skip);
  if (o_skip) return;
  for (; negations > 0; --negations) v_apply_negation();
}

[[gnu::noinline]] node_set xpath_processor::ns_step_input(step_source source) {
  node_set input;
  switch (source) {
    case step_source::context:
      if (m_context.XEp_element != nullptr) input.v_add_node_in_set(m_context.XEp_element);
      break;
    case step_source::root:
      input.v_add_node_in_set(m_root);
      break;
    case step_source::double_slash:
      input = ns_double_slash_set(m_root, m_base);
      break;
    case step_source::stack:
      input = m_stack.ns_pop_node_set();
      break;
  }
  return input;
}

// Pops the name test and the axis, collects what they select from every
// node of the input (attributes are passed over) and keeps, when the step has
// predicates, the elements for which every predicate holds.
// Whether the predicate whose actions are those after `first_exclusive` up
// to `last` is made of literals, numbers and operators only: no path, no
// function, no variable. Its value is then the same for every element.
bool xpath_processor::o_constant_predicate(int first_exclusive, int last) const {
  for (int index = last; index > first_exclusive; --index) {
    switch (ah_peek_action(index).construct) {
      case xpath_predicate:
      case xpath_predicate_expr:
      case xpath_expr:
      case xpath_primary_expr:
      case xpath_union_expr:
      case xpath_path_expr:
      case xpath_filter_expr:
      case xpath_or_expr:
      case xpath_and_expr:
      case xpath_equality_expr:
      case xpath_relational_expr:
      case xpath_additive_expr:
      case xpath_multiplicative_expr:
      case xpath_unary_expr:
        break;
      default:
        return false;
    }
  }
  return true;
}

// A child step with one constant predicate: a number selects the child at
// that position under each input node, found by counting up to it; any other
// value keeps every child or none. The predicate is evaluated once, and only
// when the step selects something, as the general path would.
[[gnu::noinline]] void xpath_processor::v_select_child_by_position(const node_set& input,
                                                                   const std::string& name,
                                                                   int predicate) {
  const TiXmlElement* first = nullptr;
  for (const node_set_item& item : input.v_get_items()) {
    if (item.o_attribute) continue;
    first = XEp_nth_child(item.XNp_get_node(), name, 1);
    if (first != nullptr) break;
  }
  node_set kept;
  if (first != nullptr) {
    m_context = {first, name != "*"};
    m_store.v_set_position(predicate);
    v_execute_one(xpath_predicate, false);
    const expression_result result = m_stack.er_pop();
    if (o_failed()) return;
    const bool numeric = result.e_get_type() == e_int || result.e_get_type() == e_double;
    const int position = numeric ? result.i_get_int() : 0;
    const bool all = !numeric && result.o_get_bool();
    for (const node_set_item& item : input.v_get_items()) {
      if (item.o_attribute) continue;
      if (all) {
        o_collect_axis(i_axis_none, item.XNp_get_node(), name, m_root, kept);
      } else if (const TiXmlElement* child = XEp_nth_child(item.XNp_get_node(), name, position)) {
        kept.v_add_node_in_set(child);
      }
    }
  }
  m_context.XEp_element = nullptr;
  m_context.positions = nullptr;
  m_stack.v_push_node_set(std::move(kept));
}

// A child step whose one predicate is last(): under each input node the last
// child the name test selects, which is the one whose position is the number
// of those children; taken from the end instead of evaluating the predicate
// for every child. The set (parent by parent, in the order of the input) and
// the context are left as the general path leaves them.
[[gnu::noinline]] void xpath_processor::v_select_last_children(const node_set& input,
                                                               const std::string& name) {
  node_set kept;
  for (const node_set_item& item : input.v_get_items()) {
    if (item.o_attribute) continue;
    if (const TiXmlElement* child = XEp_last_child(item.XNp_get_node(), name)) {
      kept.v_add_node_in_set(child);
    }
  }
  m_context.XEp_element = nullptr;
  m_context.positions = nullptr;
  m_stack.v_push_node_set(std::move(kept));
}

// When the step starts from the "//" set (`double_slash`, `input` empty), a
// child step without a position predicate takes the children of the set's
// nodes in one walk of the document; any other step gets the set itself.
// Children of the distinct nodes of a set are distinct, so the child axis
// adds them without looking for duplicates.
[[gnu::noinline]] void xpath_processor::v_select_step(node_set input, bool double_slash,
                                                      const std::vector<int>& predicates,
                                                      int node_test) {
  const std::string name = m_stack.S_pop_string();
  const int axis = m_stack.i_pop_int();
  if (o_failed()) return;
  const bool one_child_predicate = predicates.size() == 1 && axis == i_axis_none;
  const bool by_position = one_child_predicate && o_constant_predicate(node_test, predicates[0]);
  const bool last_child =
      one_child_predicate && !by_position && o_last_predicate(node_test, predicates[0]);
  node_set selected;
  if (double_slash && axis == i_axis_none && !by_position && !last_child) {
    selected = ns_double_slash_children(m_root, m_base, name);
  } else {
    if (double_slash) input = ns_double_slash_set(m_root, m_base);
    if (by_position) return v_select_child_by_position(input, name, predicates[0]);
    if (last_child) return v_select_last_children(input, name);
    for (const node_set_item& item : input.v_get_items()) {
      if (item.o_attribute) continue;
      if (axis == i_axis_none) {
        v_add_new_children(item.XNp_get_node(), name, selected);
      } else if (!o_collect_axis(axis, item.XNp_get_node(), name, m_root, selected)) {
        return v_fail(error_not_yet());
      }
    }
  }
  if (predicates.empty()) return m_stack.v_push_node_set(std::move(selected));

  // Predicates of the forms text() = "literal" and child = "literal" are
  // compared directly.
  std::vector<std::optional<direct_equality>> direct(predicates.size());
  for (std::size_t index = 0; index < predicates.size(); ++index) {
    direct[index] = o_direct_equality_predicate(node_test, predicates, index);
  }
  const bool by_name = name != "*";
  sibling_positions positions;
  node_set kept;
  for (const node_set_item& item : selected.v_get_items()) {
    const TiXmlElement* element = item.o_attribute ? nullptr : item.XNp_get_node()->ToElement();
    if (element == nullptr) continue;
    bool holds = true;
    for (std::size_t index = 0; index < predicates.size(); ++index) {
      if (direct[index].has_value()) {
        holds = holds && direct[index]->o_holds(element);
        continue;
      }
      const int predicate = predicates[index];
      m_context = {element, by_name, &positions};
      m_store.v_set_position(predicate);
      v_execute_one(xpath_predicate, false);
      const expression_result result = m_stack.er_pop();
      if (o_failed()) {
        m_context.positions = nullptr;
        return;
      }
      const bool numeric = result.e_get_type() == e_int || result.e_get_type() == e_double;
      const bool this_holds = numeric ? result.i_get_int() == positions.i_position(element, by_name)
                                      : result.o_get_bool();
      holds = holds && this_holds;
    }
    if (holds) kept.v_add_node_in_set(element);
  }
  m_context.XEp_element = nullptr;
  m_context.positions = nullptr;
  m_stack.v_push_node_set(std::move(kept));
}

// An operand of "=" is replayed through one action of each construct from
// RelationalExpr down to PrimaryExpr, each in its one-operand form.
int xpath_processor::i_operand_primary(int last) const {
  constexpr struct {
    xpath_construct construct;
    unsigned alternative;
  } kChain[] = {
      {xpath_relational_expr, xpath_relational_expr_simple},
      {xpath_additive_expr, xpath_additive_expr_simple},
      {xpath_multiplicative_expr, xpath_multiplicative_expr_simple},
      {xpath_unary_expr, xpath_unary_expr_union},
      {xpath_union_expr, xpath_union_expr_simple},
      {xpath_path_expr, xpath_path_expr_filter},
      {xpath_filter_expr, xpath_filter_expr_primary},
  };
  int index = last;
  for (const auto& link : kChain) {
    const action_head action = ah_peek_action(index--);
    if (action.construct != link.construct || action.alternative != link.alternative) return -1;
  }
  return ah_peek_action(index).construct == xpath_primary_expr ? index : -1;
}

int xpath_processor::i_call_without_arguments(int primary, const char* function) const {
  if (primary < 0 || ah_peek_action(primary).alternative != xpath_primary_expr_function_call) {
    return -1;
  }
  const action_head call = ah_peek_action(primary - 1);
  const action_head qname = ah_peek_action(primary - 2);
  const action_head local = ah_peek_action(primary - 3);
  if (call.construct != xpath_function_call || call.alternative != xpath_function_call_no_arg ||
      qname.construct != xpath_xml_q_name || qname.alternative != xpath_qname_no_prefix ||
      local.construct != xpath_xml_local_part || m_store.ai_get(primary - 3).text != function) {
    return -1;
  }
  return primary - 3;
}

int xpath_processor::i_direct_operand(int last, direct_operand& operand) const {
  const int primary = i_operand_primary(last);
  if (primary >= 0 && ah_peek_action(primary).alternative == xpath_primary_expr_literal) {
    operand = {direct_operand::literal, S_action_text(primary)};
    return primary;
  }
  if (primary >= 0) {
    operand = {direct_operand::text_call, {}};
    return i_call_without_arguments(primary, "text");
  }
  // A relative path of one child step by a plain name, without predicates,
  // comes down through the one-operand forms from RelationalExpr to
  // UnionExpr, then the path's own actions.
  constexpr struct {
    xpath_construct construct;
    unsigned alternative;
    unsigned value;  // checked when not ~0u
  } kChain[] = {
      {xpath_relational_expr, xpath_relational_expr_simple, ~0u},
      {xpath_additive_expr, xpath_additive_expr_simple, ~0u},
      {xpath_multiplicative_expr, xpath_multiplicative_expr_simple, ~0u},
      {xpath_unary_expr, xpath_unary_expr_union, ~0u},
      {xpath_union_expr, xpath_union_expr_simple, ~0u},
      {xpath_path_expr, xpath_path_expr_location_path, ~0u},
      {xpath_location_path, xpath_location_path_rel, ~0u},
      {xpath_relative_location_path, xpath_relative_location_path_step, ~0u},
      {xpath_step, xpath_step_full, 0},  // no predicate
      {xpath_node_test, xpath_node_test_name_test, ~0u},
      {xpath_name_test, xpath_name_test_qname, ~0u},
      {xpath_xml_q_name, xpath_qname_no_prefix, ~0u},
  };
  int index = last;
  for (const auto& link : kChain) {
    const action_head action = ah_peek_action(index--);
    if (action.construct != link.construct || action.alternative != link.alternative ||
        (link.value != ~0u && action.value != link.value)) {
      return -1;
    }
  }
  if (ah_peek_action(index).construct != xpath_xml_local_part) return -1;
  operand = {direct_operand::child_name, m_store.ai_get(index).text};
  const action_head axis = ah_peek_action(index - 1);
  const action_head abbreviated = ah_peek_action(index - 2);
  if (axis.construct != xpath_axis_specifier || axis.alternative != xpath_axis_specifier_empty ||
      abbreviated.construct != xpath_abbreviated_axis_specifier) {
    return -1;
  }
  return index - 2;
}

std::optional<int> xpath_processor::o_predicate_head(int at, int first, unsigned equality) const {
  const struct {
    xpath_construct construct;
    unsigned alternative;
  } kHead[] = {
      {xpath_predicate, xpath_single},
      {xpath_predicate_expr, xpath_single},
      {xpath_expr, xpath_single},
      {xpath_or_expr, xpath_or_expr_simple},
      {xpath_and_expr, xpath_and_expr_simple},
      {xpath_equality_expr, equality},
  };
  for (const auto& link : kHead) {
    if (at < first) return std::nullopt;
    const action_head action = ah_peek_action(at--);
    if (action.construct != link.construct || action.alternative != link.alternative) {
      return std::nullopt;
    }
  }
  return at;
}

bool xpath_processor::o_last_predicate(int node_test, int predicate) const {
  const std::optional<int> at =
      o_predicate_head(predicate, node_test + 1, xpath_equality_expr_simple);
  return at && *at > node_test &&
         i_call_without_arguments(i_operand_primary(*at), "last") == node_test + 1;
}

std::optional<xpath_processor::direct_equality> xpath_processor::o_direct_equality_predicate(
    int node_test, const std::vector<int>& predicates, std::size_t index) const {
  const int last = predicates[index];
  const int first = index == 0 ? node_test + 1 : predicates[index - 1] + 1;
  const std::optional<int> head = o_predicate_head(last, first, xpath_equality_expr_equal);
  if (!head) return std::nullopt;
  const int at = *head;
  direct_operand right;
  direct_operand left;
  const int right_first = at >= first ? i_direct_operand(at, right) : -1;
  if (right_first <= first) return std::nullopt;
  const int left_first = i_direct_operand(right_first - 1, left);
  // One operand a literal, the other not, and nothing before them.
  if (left_first != first ||
      (right.kind == direct_operand::literal) == (left.kind == direct_operand::literal)) {
    return std::nullopt;
  }
  const direct_operand& literal = right.kind == direct_operand::literal ? right : left;
  const direct_operand& other = right.kind == direct_operand::literal ? left : right;
  direct_equality equality{literal.text, std::nullopt};
  if (other.kind == direct_operand::child_name) equality.child = other.text;
  return equality;
}

bool xpath_processor::direct_equality::o_holds(const TiXmlElement* element) const {
  if (!child.has_value()) return o_text_equals(element, literal);
  return literal == *child && XEp_nth_child(element, *child, 1) != nullptr;
}

[[gnu::noinline]] void xpath_processor::v_push_action_text(int index) {
  m_stack.v_push_string(S_action_text(index));
}

[[gnu::noinline]] void xpath_processor::v_push_prefixed_name(int index) {
  const std::string local_part = m_stack.S_pop_string();
  m_stack.v_push_string(S_action_text(index) + ":" + local_part);
}

// A number with a "." is a double, any other an integer.
[[gnu::noinline]] void xpath_processor::v_push_number(int index) {
  const std::string text = S_action_text(index);
  if (text.find('.') != std::string::npos) {
    m_stack.v_push_double(d_atof(text));
  } else {
    m_stack.v_push_int(i_atoi(text));
  }
}

[[gnu::noinline]] void xpath_processor::v_replace_axis_by_node_type(unsigned node_type) {
  m_stack.v_pop(1);
  m_stack.v_push_int(static_cast<int>(node_type));
  m_stack.v_push_string("*");
}

// The right part of a union is on the stack: it must be a node set. The left
// part is replayed after it, and any result that is no node set counts as
// an empty set there.
[[gnu::noinline]] void xpath_processor::v_finish_union(bool o_skip) {
  if (o_failed()) return;
  if (o_skip) return v_execute_one(xpath_path_expr, true);
  if (m_stack.erp_top()->e_get_type() != e_node_set) {
    return v_fail(execution_error(xpath_error_union_not_node_set));
  }
  const node_set right = m_stack.ns_pop_node_set();
  v_execute_one(xpath_path_expr, false);
  if (o_failed()) return;
  const node_set left = m_stack.ns_pop_node_set();
  m_stack.v_push_node_set(ns_union(right, left));
}

[[gnu::noinline]] void xpath_processor::v_call_function(std::vector<expression_result>& arguments) {
  if (o_failed()) return;
  const std::string name = m_stack.S_pop_string();
  v_apply(er_call_function(name, arguments, m_context));
}

[[gnu::noinline]] void xpath_processor::v_apply_operator(xpath_operator op) {
  if (o_failed()) return;
  // The right operand was replayed first, so the left one is on top.
  const expression_result left = m_stack.er_pop();
  const expression_result right = m_stack.er_pop();
  v_apply(er_apply_operator(op, left, right));
}

[[gnu::noinline]] void xpath_processor::v_apply_negation() {
  if (o_failed()) return;
  const expression_result operand = m_stack.er_pop();
  v_apply(er_negate(operand));
}

void xpath_processor::v_apply(computed_result result) {
  if (o_failed()) return;
  if (auto* value = std::get_if<expression_result>(&result)) {
    m_stack.v_push(std::move(*value));
  } else {
    v_fail(std::get<execution_error>(result));
  }
}

xpath_processor::action_head xpath_processor::ah_pop_action() {
  const int index = m_store.i_get_position();
  const action_head action = ah_peek_action(index);
  m_store.v_dec_position();
  return action;
}

[[gnu::noinline]] xpath_processor::action_head xpath_processor::ah_peek_action(int index) const {
  action_head action{xpath_construct{}, 0, 0, index};
  if (index < 0 || index >= m_store.i_get_size()) return action;
  const action_item& item = m_store.ai_get(index);
  action.construct = item.construct;
  action.alternative = item.alternative;
  action.value = item.value;
  return action;
}

std::string xpath_processor::S_action_text(int index) const {
  if (index < 0 || index >= m_store.i_get_size()) return std::string();
  return m_store.ai_get(index).text;
}

void xpath_processor::v_fail(execution_error error) {
  if (!m_failure) m_failure = error;
}

}  // namespace TinyXPath
