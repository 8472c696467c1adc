/*
 * Turns the bytes of an expression into tokens with a small state machine. v_run classifies the
 * byte under the cursor and hands it to the handler of the current state, which consumes it into
 * the growing token, or emits that token and goes back to the start state. Token text is not
 * buffered: the handlers count consumed bytes in m_length and reach back into the stream when they
 * emit. Finished names pass through lex_test_id, which tells keywords from plain names.
 */
#include "xml/xpath/lexer.h"

#include <string_view>

namespace TinyXPath {
namespace {

// The lexer's state machine over the stream, one byte examined per step.
class lexer {
 public:
  lexer(byte_stream& bytes, token_list& tokens) : m_bytes(bytes), m_tokens(tokens) {}

  void v_run() {
    for (;;) {
      // Classified before the step, since v_step may move the cursor off this byte.
      const lexico byte_class = lex_get_class(m_bytes.b_top());
      v_step(byte_class);
      // The NUL ends lexing once the state has dealt with it.
      if (byte_class == lex_null) return;
    }
  }

 private:
  enum class state { start, name, number, literal };

  void v_step(lexico byte_class) {
    switch (m_state) {
      case state::start:
        v_start(byte_class);
        break;
      case state::name:
        v_name(byte_class);
        break;
      case state::number:
        v_number(byte_class);
        break;
      case state::literal:
        v_literal(byte_class);
        break;
    }
  }

  void v_start(lexico byte_class) {
    switch (byte_class) {
      case lex_null:
        return;
      case lex_digit:
        v_begin(state::number);
        m_dot_seen = false;
        return;
      case lex_base_char:
      case lex_under:
        v_begin(state::name);
        return;
      case lex_dot:
        // A dot opens a number when a digit follows, so .5 is one number, while .. comes out as
        // two one-byte tokens.
        if (lex_get_class(m_bytes.b_forward(1)) == lex_digit) {
          v_begin(state::number);
          m_dot_seen = true;
        } else {
          v_emit_one_byte(byte_class);
        }
        return;
      case lex_double_quote:
      case lex_simple_quote:
        m_closing_quote = byte_class;
        m_state = state::literal;
        m_length = 0;
        m_bytes.b_pop();
        return;
      default:
        v_emit_one_byte(byte_class);
        return;
    }
  }

  void v_name(lexico byte_class) {
    switch (byte_class) {
      case lex_digit:
      case lex_base_char:
      case lex_extender:
      case lex_dot:
      case lex_minus:
      case lex_under:
        v_take();
        return;
      default: {
        // The terminating byte is left for the start state.
        const char* name = m_bytes.bp_get_backward(m_length + 1);
        v_emit(lex_test_id(name, m_length, byte_class), name, m_length);
        return;
      }
    }
  }

  void v_number(lexico byte_class) {
    if (byte_class == lex_digit) {
      v_take();
    } else if (byte_class == lex_dot && !m_dot_seen) {
      m_dot_seen = true;
      v_take();
    } else {
      // In 1.5.2 the second dot ends 1.5 here; it stays unread and then starts the number .2.
      v_emit(lex_number, m_bytes.bp_get_backward(m_length + 1), m_length);
    }
  }

  void v_literal(lexico byte_class) {
    if (byte_class == lex_null) return;  // left open: dropped
    if (byte_class != m_closing_quote) {
      v_take();
      return;
    }
    // Emitted before the closing quote is popped, because the reach back counts from the cursor.
    // Two quotes in a row give an empty text.
    v_emit(lex_literal, m_bytes.bp_get_backward(m_length + 1), m_length);
    m_bytes.b_pop();
  }

  void v_begin(state next) {
    m_state = next;
    m_bytes.b_pop();
    m_length = 1;
  }

  void v_take() {
    m_bytes.b_pop();
    ++m_length;
  }

  void v_emit(lexico kind, const char* bytes, std::size_t length) {
    m_tokens.v_add_token(kind, bytes, length);
    m_state = state::start;
  }

  void v_emit_one_byte(lexico byte_class) {
    v_emit(byte_class, m_bytes.bp_get_backward(1), 1);
    m_bytes.b_pop();
  }

  byte_stream& m_bytes;
  token_list& m_tokens;
  state m_state = state::start;
  // Inside a token, the m_length bytes just before the cursor are its text so far, so
  // bp_get_backward(m_length + 1) finds its first byte.
  std::size_t m_length = 0;
  bool m_dot_seen = false;
  lexico m_closing_quote = lex_null;
};

}  // namespace

void v_lexico_decode(byte_stream& bytes, token_list& tokens) {
  lexer(bytes, tokens).v_run();
}

lexico lex_test_id(const char* bytes, std::size_t length, lexico following_class) {
  const std::string_view name(bytes, length);
  for (int kind = lex_first_keyword; kind <= lex_last_keyword; ++kind) {
    if (name != cp_disp_class_lex(static_cast<lexico>(kind))) continue;
    // A blank in between is enough to make "text" a plain name.
    if (kind == lex_text && following_class != lex_opening_parenthesis) break;
    return static_cast<lexico>(kind);
  }
  return lex_ncname;
}

}  // namespace TinyXPath
