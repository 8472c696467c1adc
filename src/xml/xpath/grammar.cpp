/*
 * Turns the tokens of an XPath expression into postfix actions by recursive descent, from
 * xpath_expr down to names. A rule looks at the token under the shared read position, moves past
 * what it accepts and reaches other rules through o_recognize, which counts the calls. With
 * recording on, a rule reports its action after those of its parts; with recording off, it only
 * tests whether the construct fits. A rule that fails may have moved the position, so code with
 * another form to try must put it back, as o_look_ahead does.
 */
#include "xml/xpath/grammar.h"

namespace TinyXPath {

syntax_outcome token_syntax_decoder::v_syntax_decode() {
  // The tokens must exist before the position can be set to the first of them, and the position
  // must be set before any rule peeks.
  v_tokenize_expression();
  v_set_current_top();
  // Both belong to a single decoding: left over from an earlier one, they would use up the call
  // limit or make this one fail at once.
  m_calls = 0;
  m_overflow = false;
  const bool recognised = o_recognize(xpath_expr, true);
  // An overflow wins even when the unwinding happened to end in a success:
  // recognition was cut short, so what was recorded is not the expression.
  if (m_overflow) return syntax_overflow{};
  if (!recognised) return syntax_error("main level");
  return syntax_recognised{};
}

// Sends a construct to its rule. Every nested rule is entered through here, so the count limits
// the depth of the recursion as well as the total work, look-aheads included.
bool token_syntax_decoder::o_recognize(xpath_construct construct, bool recording) {
  if (++m_calls > u_max_recognize_calls) m_overflow = true;
  // The flag stays set, so each later call fails at once and the recursion unwinds. Optional parts
  // may take that failure for an ordinary "not here": o_step ends its predicates, and
  // o_absolute_location_path accepts the "/" alone.
  if (m_overflow) return false;
  switch (construct) {
    case xpath_location_path:
      return o_location_path(recording);
    case xpath_absolute_location_path:
      return o_absolute_location_path(recording);
    case xpath_relative_location_path:
      return o_relative_location_path(recording);
    case xpath_step:
      return o_step(recording);
    case xpath_axis_specifier:
      return o_axis_specifier(recording);
    case xpath_axis_name:
      return o_axis_name(recording);
    case xpath_node_test:
      return o_node_test(recording);
    case xpath_predicate:
      return o_predicate(recording);
    case xpath_predicate_expr:
      // The content of a predicate is an ordinary expression; the wrapper only adds an action that
      // marks its role. Arguments are handled in the same way.
      return o_wrap(xpath_expr, xpath_predicate_expr, recording);
    case xpath_abbreviated_absolute_location_path:
      return o_abbreviated_absolute_location_path(recording);
    case xpath_abbreviated_step:
      return o_abbreviated_step(recording);
    case xpath_expr:
      return o_expr(recording);
    case xpath_primary_expr:
      return o_primary_expr(recording);
    case xpath_function_call:
      return o_function_call(recording);
    case xpath_argument:
      return o_wrap(xpath_expr, xpath_argument, recording);
    case xpath_union_expr:
      return o_union_expr(recording);
    case xpath_path_expr:
      return o_path_expr(recording);
    case xpath_filter_expr:
      return o_filter_expr(recording);
    case xpath_or_expr:
      return o_or_expr(recording);
    case xpath_and_expr:
      return o_and_expr(recording);
    case xpath_equality_expr:
      return o_equality_expr(recording);
    case xpath_relational_expr:
      return o_relational_expr(recording);
    case xpath_additive_expr:
      return o_additive_expr(recording);
    case xpath_multiplicative_expr:
      return o_multiplicative_expr(recording);
    case xpath_unary_expr:
      return o_unary_expr(recording);
    case xpath_variable_reference:
      return o_variable_reference(recording);
    case xpath_name_test:
      return o_name_test(recording);
    case xpath_xml_q_name:
      return o_qname(recording);
    case xpath_abbreviated_axis_specifier:
    case xpath_xml_prefix:
    case xpath_xml_local_part:
      break;  // recorded as parts of other constructs, never recognised alone
  }
  return false;
}

// [1] LocationPath ::= RelativeLocationPath | AbsoluteLocationPath
bool token_syntax_decoder::o_location_path(bool recording) {
  // The first token settles the form, since no relative path can begin with a slash of either
  // kind; nothing has to be undone.
  const lexico kind = lex_peek(0);
  if (kind == lex_slash || kind == lex_double_slash) {
    if (!o_recognize(xpath_absolute_location_path, recording)) return false;
    v_record(recording, xpath_location_path, xpath_location_path_abs);
  } else {
    if (!o_recognize(xpath_relative_location_path, recording)) return false;
    v_record(recording, xpath_location_path, xpath_location_path_rel);
  }
  return true;
}

// [2] AbsoluteLocationPath ::= '/' RelativeLocationPath? | AbbreviatedAbsoluteLocationPath
bool token_syntax_decoder::o_absolute_location_path(bool recording) {
  // Taken before any part is recorded, so it is the index of the path's first action. In "/a" it
  // is 0: the step and the relative path take actions 0 to 7, and the absolute path becomes action
  // 8 with value 0.
  const unsigned first_action = u_actions_so_far();
  switch (lex_peek(0)) {
    case lex_slash:
      v_inc_current(1);
      // A path after "/" is optional, so it is tried without recording first. In "/ = 1" the
      // attempt fails, the position returns to "=", and the slash alone is the path.
      if (o_look_ahead(xpath_relative_location_path)) {
        if (!o_recognize(xpath_relative_location_path, recording)) return false;
        v_record(recording, xpath_absolute_location_path, xpath_absolute_location_path_slash_rel,
                 first_action);
      } else {
        v_record(recording, xpath_absolute_location_path, xpath_absolute_location_path_slash,
                 first_action);
      }
      return true;
    case lex_double_slash:
      // Here a path must follow, so a failure is final. The called rule moves past the "//"
      // itself, unlike in the "/" case.
      if (!o_recognize(xpath_abbreviated_absolute_location_path, recording)) return false;
      v_record(recording, xpath_absolute_location_path, xpath_absolute_location_path_abbrev,
               first_action);
      return true;
    default:
      return false;
  }
}

// [3] RelativeLocationPath ::= Step | RelativeLocationPath '/' Step
//                            | AbbreviatedRelativeLocationPath
// recognised right-recursively: Step, then "/" or "//" and the rest.
bool token_syntax_decoder::o_relative_location_path(bool recording) {
  // In "a/b" the step for a takes actions 0 to 6. The nested path for b starts at 7 and is
  // recorded as action 14 with value 7; then the whole path becomes action 15 with value 0.
  const unsigned first_action = u_actions_so_far();
  if (!o_recognize(xpath_step, recording)) return false;
  unsigned alternative = xpath_relative_location_path_step;
  const lexico separator = lex_peek(0);
  if (separator == lex_slash || separator == lex_double_slash) {
    v_inc_current(1);
    // The rest must be a path of its own, so a trailing separator, as in "a/", fails the whole
    // path.
    if (!o_recognize(xpath_relative_location_path, recording)) return false;
    alternative = separator == lex_slash ? xpath_relative_location_path_rel_step
                                         : xpath_relative_location_path_rel_double;
  }
  v_record(recording, xpath_relative_location_path, alternative, first_action);
  return true;
}

// [4] Step ::= AxisSpecifier NodeTest Predicate* | AbbreviatedStep
bool token_syntax_decoder::o_step(bool recording) {
  const lexico kind = lex_peek(0);
  // An abbreviated step has no axis, node test or predicate, so it returns before the predicate
  // loop; a "[" after "." stays unread.
  if (kind == lex_dot || kind == lex_double_dot) {
    if (!o_recognize(xpath_abbreviated_step, recording)) return false;
    v_record(recording, xpath_step, xpath_step_abbrev);
    return true;
  }
  if (!o_recognize(xpath_axis_specifier, recording)) return false;
  if (!o_recognize(xpath_node_test, recording)) return false;
  // A "[" that does not open a valid predicate ends the step before it.
  unsigned predicates = 0;
  // o_predicate moves past the "[" before it can fail, and the look-ahead puts the position back.
  // The predicates' actions come before the step's own, whose value is their count: 2 for
  // "a[1][2]".
  while (lex_peek(0) == lex_opening_bracket && o_look_ahead(xpath_predicate)) {
    if (!o_recognize(xpath_predicate, recording)) return false;
    ++predicates;
  }
  v_record(recording, xpath_step, xpath_step_full, predicates);
  return true;
}

// [5] AxisSpecifier ::= AxisName '::' | AbbreviatedAxisSpecifier
bool token_syntax_decoder::o_axis_specifier(bool recording) {
  const lexico kind = lex_peek(0);
  if (kind == lex_at) {
    v_inc_current(1);
    v_record(recording, xpath_axis_specifier, xpath_axis_specifier_at);
    return true;
  }
  if (o_is_axis_name(kind)) {
    if (!o_recognize(xpath_axis_name, recording)) return false;
    if (lex_peek(0) != lex_double_colon) return false;
    v_inc_current(1);
    v_record(recording, xpath_axis_specifier, xpath_axis_specifier_axis_name);
    return true;
  }
  // No axis written: the child axis, consuming nothing.
  v_record(recording, xpath_abbreviated_axis_specifier, xpath_abbreviated_axis_specifier_none);
  v_record(recording, xpath_axis_specifier, xpath_axis_specifier_empty);
  return true;
}

// [6] AxisName
bool token_syntax_decoder::o_axis_name(bool recording) {
  const lexico kind = lex_peek(0);
  if (!o_is_axis_name(kind)) return false;
  // The alternative is the same for all axes, so the token kind in the value is what tells them
  // apart.
  v_record(recording, xpath_axis_name, xpath_single, static_cast<unsigned>(kind));
  v_inc_current(1);
  return true;
}

// [7] NodeTest ::= NameTest | NodeType '(' ')' | 'processing-instruction' '(' Literal ')'
// A node type is taken with the next two tokens, which are not checked.
bool token_syntax_decoder::o_node_test(bool recording) {
  const lexico kind = lex_peek(0);
  if (kind == lex_processing_instruction) {
    // In "processing-instruction()" the keyword is token 0, "(" is token 1 and ")" is token 2, so
    // three tokens are passed.
    if (lex_peek(2) == lex_closing_parenthesis) {
      v_inc_current(3);
      v_record(recording, xpath_node_test, xpath_node_test_pi, lex_processing_instruction);
      return true;
    }
    v_inc_current(3);
    v_record(recording, xpath_node_test, xpath_node_test_pi_literal, lex_processing_instruction,
             sv_text(0));
    v_inc_current(1);
    return true;
  }
  // These node types share one alternative and differ only in the value, which holds the token
  // kind.
  if (kind == lex_comment || kind == lex_node || kind == lex_text) {
    v_inc_current(3);
    v_record(recording, xpath_node_test, xpath_node_test_node_type, static_cast<unsigned>(kind));
    return true;
  }
  if (!o_recognize(xpath_name_test, recording)) return false;
  v_record(recording, xpath_node_test, xpath_node_test_name_test);
  return true;
}

// [8] Predicate ::= '[' PredicateExpr ']'
bool token_syntax_decoder::o_predicate(bool recording) {
  // A "[" that is the last token is refused before the position moves.
  if (ltp_get(1) == nullptr || lex_peek(0) != lex_opening_bracket) return false;
  v_inc_current(1);
  if (!o_recognize(xpath_predicate_expr, recording)) return false;
  // The expression stops at the first token it cannot use, and that must be the "]": in "a[b c]"
  // it stops at c, so the predicate fails.
  if (lex_peek(0) != lex_closing_bracket) return false;
  v_inc_current(1);
  v_record(recording, xpath_predicate, xpath_single);
  return true;
}

// [10] AbbreviatedAbsoluteLocationPath ::= '//' RelativeLocationPath
bool token_syntax_decoder::o_abbreviated_absolute_location_path(bool recording) {
  if (lex_peek(0) != lex_double_slash) return false;
  v_inc_current(1);
  if (!o_recognize(xpath_relative_location_path, recording)) return false;
  v_record(recording, xpath_abbreviated_absolute_location_path, xpath_single);
  return true;
}

// [12] AbbreviatedStep ::= '.' | '..'
bool token_syntax_decoder::o_abbreviated_step(bool recording) {
  const lexico kind = lex_peek(0);
  if (kind != lex_dot && kind != lex_double_dot) return false;
  v_inc_current(1);
  v_record(recording, xpath_abbreviated_step,
           kind == lex_dot ? xpath_abbreviated_step_dot : xpath_abbreviated_step_dot_dot);
  return true;
}

// [14] Expr ::= OrExpr
bool token_syntax_decoder::o_expr(bool recording) {
  // At the end of the tokens this fails without going down through the operator levels, as for a
  // "(" with nothing after it.
  if (ltp_get(0) == nullptr) return false;
  // The operator rules nest from the loosest to the tightest: or, and, equality, relational,
  // additive, multiplicative, unary minus, union. A level records an action even when its operator
  // is absent. In "1 + 2 * 3" the multiplication is recorded before the addition, because it is
  // part of the right operand.
  if (!o_recognize(xpath_or_expr, recording)) return false;
  v_record(recording, xpath_expr, xpath_single);
  return true;
}

// [15] PrimaryExpr ::= VariableReference | '(' Expr ')' | Literal | Number | FunctionCall
bool token_syntax_decoder::o_primary_expr(bool recording) {
  switch (lex_peek(0)) {
    case lex_dollar:
      if (!o_recognize(xpath_variable_reference, recording)) return false;
      v_record(recording, xpath_primary_expr, xpath_primary_expr_variable);
      return true;
    case lex_opening_parenthesis:
      v_inc_current(1);
      if (!o_recognize(xpath_expr, recording)) return false;
      if (lex_peek(0) != lex_closing_parenthesis) return false;
      v_inc_current(1);
      v_record(recording, xpath_primary_expr, xpath_primary_expr_paren_expr);
      return true;
    case lex_literal:
      // The text is taken before the position moves, since sv_text(0) reads the token under it.
      v_record(recording, xpath_primary_expr, xpath_primary_expr_literal, 0, sv_text(0));
      v_inc_current(1);
      return true;
    case lex_number:
      v_record(recording, xpath_primary_expr, xpath_primary_expr_number, 0, sv_text(0));
      v_inc_current(1);
      return true;
    default:
      // Anything else can only be a function call. A plain name such as "a" fails there for want
      // of "(", which sends o_path_expr on to a location path.
      if (!o_recognize(xpath_function_call, recording)) return false;
      v_record(recording, xpath_primary_expr, xpath_primary_expr_function_call);
      return true;
  }
}

// [16] FunctionCall ::= FunctionName '(' ( Argument ( ',' Argument )* )? ')'
// A node-type keyword serves as a function name too.
bool token_syntax_decoder::o_function_call(bool recording) {
  // o_qname accepts only lex_ncname, so the two actions it would record for a name without a
  // prefix are recorded here instead. As o_path_expr tries a filter first, a path that opens with
  // a node type and "()" is taken as a call.
  if (o_is_node_type(lex_peek(0))) {
    v_record(recording, xpath_xml_local_part, xpath_single, 0, sv_text(0));
    v_record(recording, xpath_xml_q_name, xpath_qname_no_prefix);
    v_inc_current(1);
  } else if (!o_recognize(xpath_xml_q_name, recording)) {
    return false;
  }
  if (lex_peek(0) != lex_opening_parenthesis) return false;
  v_inc_current(1);
  if (lex_peek(0) == lex_closing_parenthesis) {
    v_inc_current(1);
    v_record(recording, xpath_function_call, xpath_function_call_no_arg);
    return true;
  }
  if (!o_recognize(xpath_argument, recording)) return false;
  unsigned arguments = 1;
  // Marks the token after the last complete argument. In "f(a,b)" that is the ")" and the count is
  // 2. In "f(a,)" no argument follows the comma, so the position goes back to the comma and the
  // test for ")" fails.
  lex_token* after_last_argument = ltp_get(0);
  while (lex_peek(0) == lex_comma) {
    v_inc_current(1);
    if (!o_recognize(xpath_argument, recording)) break;
    ++arguments;
    after_last_argument = ltp_get(0);
  }
  v_set_current(after_last_argument);
  if (lex_peek(0) != lex_closing_parenthesis) return false;
  v_inc_current(1);
  v_record(recording, xpath_function_call, xpath_function_call_with_arg, arguments);
  return true;
}

// [18] UnionExpr ::= PathExpr | PathExpr '|' UnionExpr (nesting to the right)
bool token_syntax_decoder::o_union_expr(bool recording) {
  if (!o_recognize(xpath_path_expr, recording)) return false;
  // This level records its action only after the rest has been read. "a|b|c" gives the three
  // paths, then one simple action for c, then two union actions: the first joins b and c, the
  // second joins a with that result.
  if (lex_peek(0) != lex_or_character) {
    v_record(recording, xpath_union_expr, xpath_union_expr_simple);
    return true;
  }
  v_inc_current(1);
  if (!o_recognize(xpath_union_expr, recording)) return false;
  v_record(recording, xpath_union_expr, xpath_union_expr_union);
  return true;
}

// [19] PathExpr ::= LocationPath | FilterExpr | FilterExpr '/' RelativeLocationPath
//                 | FilterExpr '//' RelativeLocationPath
// A filter is tried first; when it fails, or the path after it does, the
// whole is read again from its start as a LocationPath.
bool token_syntax_decoder::o_path_expr(bool recording) {
  lex_token* const start = ltp_get(0);
  // The look-ahead keeps a failed filter out of the record. Its price is that a filter that fits
  // is read twice, and so is each filter inside it on both readings: the a in "(((a)))" is read as
  // a path 8 times. The call limit in o_recognize bounds this growth.
  if (o_look_ahead(xpath_filter_expr) && o_recognize(xpath_filter_expr, recording)) {
    const lexico separator = lex_peek(0);
    if (separator != lex_slash && separator != lex_double_slash) {
      v_record(recording, xpath_path_expr, xpath_path_expr_filter);
      return true;
    }
    v_inc_current(1);
    if (o_recognize(xpath_relative_location_path, recording)) {
      v_record(recording, xpath_path_expr,
               separator == lex_slash ? xpath_path_expr_filter_slash_rel
                                      : xpath_path_expr_filter_double_slash_rel);
      return true;
    }
  }
  // A failed look-ahead has already gone back to the start; this matters when a filter and its
  // separator were read but no path followed.
  v_set_current(start);
  if (!o_recognize(xpath_location_path, recording)) return false;
  v_record(recording, xpath_path_expr, xpath_path_expr_location_path);
  return true;
}

// [20] FilterExpr ::= PrimaryExpr | FilterExpr Predicate (one predicate at most)
bool token_syntax_decoder::o_filter_expr(bool recording) {
  if (!o_recognize(xpath_primary_expr, recording)) return false;
  if (lex_peek(0) != lex_opening_bracket) {
    v_record(recording, xpath_filter_expr, xpath_filter_expr_primary);
    return true;
  }
  // Unlike in o_step, a "[" that opens no valid predicate fails the whole filter.
  if (!o_recognize(xpath_predicate, recording)) return false;
  v_record(recording, xpath_filter_expr, xpath_filter_expr_predicate);
  return true;
}

// [21] OrExpr ::= AndExpr | OrExpr 'or' AndExpr (any number of "or")
bool token_syntax_decoder::o_or_expr(bool recording) {
  if (!o_recognize(xpath_and_expr, recording)) return false;
  unsigned alternative = xpath_or_expr_simple;
  // "a or b or c" records a, b, xpath_or_expr_or, c and xpath_or_expr_more_or. Each "or" follows
  // its right operand, so the grouping is to the left.
  while (lex_peek(0) == lex_or) {
    v_inc_current(1);
    if (!o_recognize(xpath_and_expr, recording)) return false;
    const unsigned this_or =
        alternative == xpath_or_expr_simple ? xpath_or_expr_or : xpath_or_expr_more_or;
    v_record(recording, xpath_or_expr, this_or);
    alternative = this_or;
  }
  // Without an "or" the level still gets its one action; otherwise the loop has recorded what is
  // needed.
  if (alternative == xpath_or_expr_simple) v_record(recording, xpath_or_expr, alternative);
  return true;
}

// [22] AndExpr ::= EqualityExpr | EqualityExpr 'and' EqualityExpr (one "and" at most)
bool token_syntax_decoder::o_and_expr(bool recording) {
  if (!o_recognize(xpath_equality_expr, recording)) return false;
  unsigned alternative = xpath_and_expr_simple;
  // Unlike in o_or_expr, the operator only changes the alternative, and a single action is
  // recorded at the end in both cases.
  if (lex_peek(0) == lex_and) {
    v_inc_current(1);
    if (!o_recognize(xpath_equality_expr, recording)) return false;
    alternative = xpath_and_expr_and;
  }
  v_record(recording, xpath_and_expr, alternative);
  return true;
}

// [23] EqualityExpr ::= RelationalExpr ( ( '=' | '!=' ) RelationalExpr )?
bool token_syntax_decoder::o_equality_expr(bool recording) {
  if (!o_recognize(xpath_relational_expr, recording)) return false;
  unsigned alternative = xpath_equality_expr_simple;
  // Kept in a variable because the position has moved past the right operand by the time the
  // alternative is chosen.
  const lexico kind = lex_peek(0);
  if (kind == lex_equal || kind == lex_not_equal) {
    v_inc_current(1);
    if (!o_recognize(xpath_relational_expr, recording)) return false;
    alternative = kind == lex_equal ? xpath_equality_expr_equal : xpath_equality_expr_not_equal;
  }
  v_record(recording, xpath_equality_expr, alternative);
  return true;
}

// [24] RelationalExpr ::= AdditiveExpr ( ( '<' | '>' | '<=' | '>=' ) AdditiveExpr )?
bool token_syntax_decoder::o_relational_expr(bool recording) {
  if (!o_recognize(xpath_additive_expr, recording)) return false;
  unsigned alternative = xpath_relational_expr_simple;
  // The alternative is chosen while the operator is still the current token, so one test below can
  // move past it and read the right operand for all four operators.
  switch (lex_peek(0)) {
    case lex_less_than:
      alternative = xpath_relational_expr_lt;
      break;
    case lex_greater_than:
      alternative = xpath_relational_expr_gt;
      break;
    case lex_less_or_equal:
      alternative = xpath_relational_expr_lte;
      break;
    case lex_greater_or_equal:
      alternative = xpath_relational_expr_gte;
      break;
    default:
      break;
  }
  if (alternative != xpath_relational_expr_simple) {
    v_inc_current(1);
    if (!o_recognize(xpath_additive_expr, recording)) return false;
  }
  v_record(recording, xpath_relational_expr, alternative);
  return true;
}

// [25] AdditiveExpr ::= MultiplicativeExpr ( ( '+' | '-' ) MultiplicativeExpr )*
bool token_syntax_decoder::o_additive_expr(bool recording) {
  if (!o_recognize(xpath_multiplicative_expr, recording)) return false;
  bool first = true;
  // The kind is read again after each right operand. "a - b + c" records a, b,
  // xpath_additive_expr_minus, c and xpath_additive_expr_more_plus, which groups as (a - b) + c;
  // only the first operator gets a plain alternative.
  for (lexico kind = lex_peek(0); kind == lex_plus || kind == lex_minus; kind = lex_peek(0)) {
    v_inc_current(1);
    if (!o_recognize(xpath_multiplicative_expr, recording)) return false;
    const bool plus = kind == lex_plus;
    if (first) {
      v_record(recording, xpath_additive_expr,
               plus ? xpath_additive_expr_plus : xpath_additive_expr_minus);
    } else {
      v_record(recording, xpath_additive_expr,
               plus ? xpath_additive_expr_more_plus : xpath_additive_expr_more_minus);
    }
    first = false;
  }
  if (first) v_record(recording, xpath_additive_expr, xpath_additive_expr_simple);
  return true;
}

// [26] MultiplicativeExpr ::= UnaryExpr ( ( '*' | 'div' | 'mod' ) UnaryExpr )?
bool token_syntax_decoder::o_multiplicative_expr(bool recording) {
  if (!o_recognize(xpath_unary_expr, recording)) return false;
  unsigned alternative = xpath_multiplicative_expr_simple;
  switch (lex_peek(0)) {
    // A star means multiplication here because an operand has just been read. Where a step is
    // expected, o_name_test takes the same token as a wildcard, so "* * *" multiplies one wildcard
    // step by another.
    case lex_star:
      alternative = xpath_multiplicative_expr_star;
      break;
    case lex_div:
      alternative = xpath_multiplicative_expr_div;
      break;
    case lex_mod:
      alternative = xpath_multiplicative_expr_mod;
      break;
    default:
      break;
  }
  if (alternative != xpath_multiplicative_expr_simple) {
    v_inc_current(1);
    if (!o_recognize(xpath_unary_expr, recording)) return false;
  }
  v_record(recording, xpath_multiplicative_expr, alternative);
  return true;
}

// [27] UnaryExpr ::= UnionExpr | '-' UnaryExpr
bool token_syntax_decoder::o_unary_expr(bool recording) {
  // The minus covers the whole union after it and may repeat: "--a" records the actions of a and
  // then two minus actions. A minus between two operands is taken by o_additive_expr, so in "a -
  // -b" only the second one comes here.
  if (lex_peek(0) == lex_minus) {
    v_inc_current(1);
    if (!o_recognize(xpath_unary_expr, recording)) return false;
    v_record(recording, xpath_unary_expr, xpath_unary_expr_minus);
    return true;
  }
  if (!o_recognize(xpath_union_expr, recording)) return false;
  v_record(recording, xpath_unary_expr, xpath_unary_expr_union);
  return true;
}

// [36] VariableReference ::= '$' QName
bool token_syntax_decoder::o_variable_reference(bool recording) {
  if (ltp_get(1) == nullptr || lex_peek(0) != lex_dollar) return false;
  v_inc_current(1);
  if (!o_recognize(xpath_xml_q_name, recording)) return false;
  // The action carries no name; that stands in the QName actions recorded just before it.
  v_record(recording, xpath_variable_reference, xpath_single);
  return true;
}

// [37] NameTest ::= '*' | NCName ':' '*' | QName
bool token_syntax_decoder::o_name_test(bool recording) {
  switch (lex_peek(0)) {
    case lex_star:
      v_inc_current(1);
      v_record(recording, xpath_name_test, xpath_name_test_star);
      return true;
    case lex_ncname:
      // Tested before the QName, which fails on a colon that no name follows, as in "p:*".
      if (lex_peek(1) == lex_colon && lex_peek(2) == lex_star) {
        v_inc_current(3);
        v_record(recording, xpath_name_test, xpath_name_test_ncname_star);
        return true;
      }
      if (!o_recognize(xpath_xml_q_name, recording)) return false;
      v_record(recording, xpath_name_test, xpath_name_test_qname);
      return true;
    default:
      // Any other token is no name test. Taking it as an empty one would make
      // a step of nothing: " " would pass for an expression, "f(a,)" for a
      // call with two arguments and "a[]" for a step with a predicate.
      return false;
  }
}

// [206] QName ::= ( Prefix ':' )? LocalPart
bool token_syntax_decoder::o_qname(bool recording) {
  if (lex_peek(0) != lex_ncname) return false;
  if (lex_peek(1) == lex_colon) {
    // A colon commits the rule to a prefix: when no name follows, it fails instead of taking the
    // part before the colon alone.
    if (lex_peek(2) != lex_ncname) return false;
    // Both texts are read before the position moves: "p:a" gives the prefix "p" from token 0 and
    // the local part "a" from token 2. The closing action's alternative says that a prefix is
    // present.
    v_record(recording, xpath_xml_prefix, xpath_single, 0, sv_text(0));
    v_record(recording, xpath_xml_local_part, xpath_single, 0, sv_text(2));
    v_record(recording, xpath_xml_q_name, xpath_qname_prefix);
    v_inc_current(3);
    return true;
  }
  v_record(recording, xpath_xml_local_part, xpath_single, 0, sv_text(0));
  v_record(recording, xpath_xml_q_name, xpath_qname_no_prefix);
  v_inc_current(1);
  return true;
}

// Tries a construct with recording off and restores the position whether it fits or not. The calls
// still count towards the limit, and an overflow looks like "not found".
bool token_syntax_decoder::o_look_ahead(xpath_construct construct) {
  lex_token* const start = ltp_get(0);
  const bool found = o_recognize(construct, false);
  v_set_current(start);
  return found;
}

// Puts the wrapper's action right after those of the inner construct: "f(a)" records the name f,
// the actions of a, xpath_expr, xpath_argument and then the call with value 1.
bool token_syntax_decoder::o_wrap(xpath_construct inner, xpath_construct wrapper, bool recording) {
  if (!o_recognize(inner, recording)) return false;
  v_record(recording, wrapper, xpath_single);
  return true;
}

// The rules report only through here, so a look-ahead leaves the action counter unchanged, and
// with it the indices that the path rules store.
void token_syntax_decoder::v_record(bool recording, xpath_construct construct, unsigned alternative,
                                    unsigned value, std::string_view text) {
  if (recording) v_action(construct, alternative, value, text);
}

// Past the last token this gives lex_null, which equals none of the kinds that the rules compare
// with, so they need no separate test for the end.
lexico token_syntax_decoder::lex_peek(unsigned ahead) const {
  const lex_token* token = ltp_get(ahead);
  return token != nullptr ? token->lex_get_value() : lex_null;
}

std::string_view token_syntax_decoder::sv_text(unsigned ahead) const {
  const lex_token* token = ltp_get(ahead);
  return token != nullptr ? std::string_view(token->S_get_text()) : std::string_view();
}

// The count is also the index that the next action will get, which is why the path rules store it
// as their start. A negative count becomes 0 instead of a huge unsigned value.
unsigned token_syntax_decoder::u_actions_so_far() const {
  const int count = i_get_action_counter();
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace TinyXPath
