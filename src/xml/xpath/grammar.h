// The XPath recogniser: a recursive descent over the token list along the
// productions of the XPath 1.0 recommendation.
//
// A token_syntax_decoder is the token list of one expression together with
// the recogniser that walks it. In recording mode each recognised construct
// is reported to v_action after its parts (postfix order); the evaluator
// replays that list backwards. Silent mode records nothing and serves as
// look-ahead where two forms start alike: the cursor is saved, the first form
// tried silently, the cursor restored, and on success the form recognised
// again in the caller's mode. A branch that fails in recording mode keeps the
// actions it recorded before failing; the values that count actions include
// them, so the list stays consistent for the replay.
//
// Every call of o_recognize counts. Past u_max_recognize_calls calls the
// recogniser stops: that call and every later one fail at once, the recursion
// unwinds, and v_syntax_decode reports syntax_overflow. The count bounds the
// recursion depth too, so a deeply nested expression ends in an overflow long
// before the thread's stack runs out. Each recursion level keeps its stack
// frame small (o_recognize dispatches to one small function per construct)
// for the same reason.
//
// A decoder serves one expression; it is not shared between threads.
#pragma once

#include <string_view>

#include "xml/xpath/syntax_outcome.h"
#include "xml/xpath/token_list.h"
#include "xml/xpath/xpath_construct.h"

namespace TinyXPath {

inline constexpr unsigned u_max_recognize_calls = 10000;

class token_syntax_decoder : public token_list {
 public:
  ~token_syntax_decoder() override = default;

  // Receives each recognised construct, in recording mode only.
  virtual void v_action(xpath_construct construct, unsigned alternative, unsigned value,
                        std::string_view text) = 0;
  // The number of actions recorded so far.
  virtual int i_get_action_counter() const = 0;

  // Runs the token pass, puts the cursor on the first token, resets the call
  // count and recognises an Expr in recording mode. Tokens after a complete
  // expression are ignored.
  [[nodiscard]] syntax_outcome v_syntax_decode();

  // True when `construct` starts at the cursor; the cursor then stands after
  // it. Records actions only when `recording`.
  bool o_recognize(xpath_construct construct, bool recording);

 protected:
  token_syntax_decoder() = default;

 private:
  // One function per construct, each with the recording flag.
  bool o_location_path(bool recording);
  bool o_absolute_location_path(bool recording);
  bool o_relative_location_path(bool recording);
  bool o_step(bool recording);
  bool o_axis_specifier(bool recording);
  bool o_axis_name(bool recording);
  bool o_node_test(bool recording);
  bool o_predicate(bool recording);
  bool o_predicate_expr(bool recording);
  bool o_abbreviated_absolute_location_path(bool recording);
  bool o_abbreviated_step(bool recording);
  bool o_expr(bool recording);
  bool o_primary_expr(bool recording);
  bool o_function_call(bool recording);
  bool o_argument(bool recording);
  bool o_union_expr(bool recording);
  bool o_path_expr(bool recording);
  bool o_filter_expr(bool recording);
  bool o_or_expr(bool recording);
  bool o_and_expr(bool recording);
  bool o_equality_expr(bool recording);
  bool o_relational_expr(bool recording);
  bool o_additive_expr(bool recording);
  bool o_multiplicative_expr(bool recording);
  bool o_unary_expr(bool recording);
  bool o_variable_reference(bool recording);
  bool o_name_test(bool recording);
  bool o_qname(bool recording);

  // Recognises `construct` silently and puts the cursor back where it was.
  bool o_look_ahead(xpath_construct construct);
  // Recognises the construct that `wrapper` consists of, then records
  // (wrapper, xpath_single, 0).
  bool o_wrap(xpath_construct inner, xpath_construct wrapper, bool recording);

  void v_record(bool recording, xpath_construct construct, unsigned alternative, unsigned value = 0,
                std::string_view text = {});
  // The kind of the token `ahead` places after the cursor; lex_null when
  // there is none.
  lexico lex_peek(unsigned ahead) const;
  // The text of that token; empty when there is none.
  std::string_view sv_text(unsigned ahead) const;
  unsigned u_actions_so_far() const;

  unsigned m_calls = 0;
  bool m_overflow = false;
};

}  // namespace TinyXPath
