// Evaluates one XPath expression from a base node of a TinyXML document.
//
// A processor is built for one base node and one expression and evaluated
// once: the expression is lexed and recognised into an action store (see
// xpath_stream; an expression recognised lately on the same thread lends its
// actions instead, see recognised_expressions.h), then the actions are replayed backwards from the
// last one on a stack of results, and the single result left is kept. Every failure ends in an
// invalid result and an error kind, never in an exception:
//
// | kind | cause                                                          |
// |------|----------------------------------------------------------------|
// | 0    | none: the one result left                                      |
// | 1    | the text is not an expression                                  |
// | 2    | recognising it needed more calls than the recogniser allows    |
// | 3    | an execution error: no base node, a base node without parent,  |
// |      | an unsupported construct, axis or comparison, a failing        |
// |      | operator or function, a result missing on the stack            |
// | 4    | more or fewer than one result left (for example "/" alone)     |
//
// Absolute paths start at the base node's parent; "//" first searches the
// base node's subtree. When the base node is an element it is the context of
// relative paths and of the functions that need one. Only the last step of a
// relative path is evaluated, and a "//" between two steps of an absolute
// path acts as "/"; the expressions this system evaluates are absolute paths
// with relative single steps inside predicates.
//
// The replay recurses as deep as the expression nests (up to the recogniser's
// call limit), so each recursive function keeps its frame small and leaves
// the work that needs large locals to helpers that are not inlined.
//
// Nothing in the document is changed. A processor is used by one thread; the
// document must not change while it is evaluated or while its node-set result
// is read.
#pragma once

#include <tinyxml.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xpath/action_store.h"
#include "xml/xpath/execution_error.h"
#include "xml/xpath/expression_result.h"
#include "xml/xpath/xpath_functions.h"
#include "xml/xpath/xpath_operators.h"
#include "xml/xpath/xpath_stack.h"
#include "xml/xpath/xpath_stream.h"

namespace TinyXPath {

enum xpath_error_kind : std::int32_t {
  xpath_no_error = 0,
  xpath_error_syntax = 1,
  xpath_error_overflow = 2,
  xpath_error_execution = 3,
  xpath_error_result_count = 4,
};

class xpath_processor final : public xpath_stream {
 public:
  // A null base node or expression makes every evaluation fail (kind 3).
  xpath_processor(const TiXmlNode* XNp_source_tree, const char* cp_xpath_expr);
  ~xpath_processor() override = default;

  // Evaluates (the first time only) and returns a copy of the result.
  expression_result er_compute_xpath();
  // Evaluate and convert the result.
  std::string S_compute_xpath();
  int i_compute_xpath();
  bool o_compute_xpath();
  double d_compute_xpath();
  // Evaluates and gives the number of items of a node-set result, else 0.
  unsigned u_compute_xpath_node_set();

  // Item `index` of the node-set result: null (and false) when the result is
  // no node set, the index is out of range, or the item is of the other sort.
  const TiXmlNode* XNp_get_xpath_node(unsigned index) const;
  const TiXmlAttribute* XAp_get_xpath_attribute(unsigned index) const;
  void v_get_xpath_base(unsigned index, const TiXmlBase*& XBp_base, bool& o_attrib) const;

  // The error kind of the evaluation; xpath_no_error before it.
  xpath_error_kind e_get_error() const { return m_error_kind; }

  void v_action(xpath_construct construct, unsigned alternative, unsigned value,
                std::string_view text) override;
  int i_get_action_counter() const override;

 private:
  struct action_head {
    xpath_construct construct;
    unsigned alternative;
    unsigned value;
    int index;
  };
  // Where a step takes the nodes it starts from.
  enum class step_source { context, root, double_slash, stack };

  void v_evaluate_once();
  void v_execute_stack();
  void v_execute_one(xpath_construct construct, bool o_skip);
  // One function per construct; each takes the fields of the action it
  // needs as plain values, which keeps its frame small.
  void v_execute_location_path(unsigned alternative, bool o_skip);
  void v_execute_absolute_path(unsigned alternative, unsigned first_action, bool o_skip);
  void v_execute_relative_path(unsigned alternative, bool o_skip);
  void v_execute_step(step_source source, bool o_skip);
  void v_execute_axis_specifier(unsigned alternative, bool o_skip);
  void v_execute_node_test(unsigned alternative, unsigned node_type, bool o_skip);
  void v_execute_name_test(unsigned alternative, bool o_skip);
  void v_execute_qname(unsigned alternative, bool o_skip);
  void v_execute_primary_expr(unsigned alternative, int index, bool o_skip);
  void v_execute_function_call(unsigned alternative, unsigned argument_count, bool o_skip);
  void v_execute_union_expr(unsigned alternative, bool o_skip);
  void v_execute_path_expr(unsigned alternative, bool o_skip);
  void v_execute_filter_expr(unsigned alternative, bool o_skip);
  void v_execute_operator_expr(xpath_construct construct, unsigned alternative, bool o_skip);
  void v_execute_unary_expr(unsigned alternative, bool o_skip);

  // The non-recursive work, kept out of the recursive frames.
  node_set ns_step_input(step_source source);
  void v_select_step(node_set input, bool double_slash, const std::vector<int>& predicates,
                     int node_test);
  // A predicate compared without evaluating it for each element: a literal
  // equal to text() (the element's text), or to a child name step (true
  // when the element has such a child and the literal is that name, an
  // element's value being its name).
  struct direct_equality {
    std::string literal;
    std::optional<std::string> child;  // set for a child name step
    bool o_holds(const TiXmlElement* element) const;
  };
  // Predicate `index` of a step as a direct equality, when it is one and
  // nothing else.
  std::optional<direct_equality> o_direct_equality_predicate(int node_test,
                                                             const std::vector<int>& predicates,
                                                             std::size_t index) const;
  // One operand of a direct equality, whose last action is `last`.
  struct direct_operand {
    enum { literal, text_call, child_name } kind = literal;
    std::string text;  // the literal, or the child's name
  };
  // The first action of the operand whose last action is `last` when it is
  // a literal, the call text() or a child name step; -1 else.
  int i_direct_operand(int last, direct_operand& operand) const;
  // The PrimaryExpr action an operand whose last action is `last` comes down
  // to through the one-operand forms of RelationalExpr to FilterExpr; -1 else.
  int i_operand_primary(int last) const;
  // The first action of a call of `function` without arguments whose
  // PrimaryExpr action is `primary`; -1 when it is no such call.
  int i_call_without_arguments(int primary, const char* function) const;
  // Whether the step's one predicate, after `node_test`, is last() alone.
  // Walks down from the action at `at` over a predicate's one-expression
  // head (predicate, expression, or, and, then an equality of the kind
  // given), never below `first`: the index of the action under that head,
  // or nothing when the predicate has another shape.
  std::optional<int> o_predicate_head(int at, int first, unsigned equality) const;
  bool o_last_predicate(int node_test, int predicate) const;
  void v_select_child_by_position(const node_set& input, const std::string& name, int predicate);
  void v_select_last_children(const node_set& input, const std::string& name);
  bool o_constant_predicate(int first_exclusive, int last) const;
  void v_push_action_text(int index);
  void v_push_prefixed_name(int index);
  void v_push_number(int index);
  void v_replace_axis_by_node_type(unsigned node_type);
  void v_finish_union(bool o_skip);
  void v_call_function(std::vector<expression_result>& arguments);
  void v_apply_operator(xpath_operator op);
  void v_apply_negation();
  void v_apply(computed_result result);

  // Reads the action at the read position and moves the position back; an
  // action of construct 0 when the position is outside the store.
  action_head ah_pop_action();
  action_head ah_peek_action(int index) const;
  std::string S_action_text(int index) const;

  void v_fail(execution_error error);
  bool o_failed() const { return m_failure.has_value() || m_stack.err_get_underflow().has_value(); }

  const TiXmlNode* m_base;
  const TiXmlNode* m_root = nullptr;
  xpath_context m_context;
  action_store m_store;
  xpath_stack m_stack;
  expression_result m_result;
  xpath_error_kind m_error_kind = xpath_no_error;
  std::optional<execution_error> m_failure;
  bool m_evaluated = false;
};

}  // namespace TinyXPath
