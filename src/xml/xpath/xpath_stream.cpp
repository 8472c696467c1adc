/*
 * Runs an expression through the lexer into the decoder's tokens, then through the recogniser,
 * whose reports the decoder passes back to the stream's virtual v_action.
 */
#include "xml/xpath/xpath_stream.h"

#include "xml/xpath/lexer.h"

namespace TinyXPath {

void token_redef::v_action(xpath_construct construct, unsigned alternative, unsigned value,
                           std::string_view text) {
  m_stream.v_action(construct, alternative, value, text);
}

int token_redef::i_get_action_counter() const {
  return m_stream.i_get_action_counter();
}

xpath_stream::xpath_stream(std::string_view expression) : m_byte_stream(expression) {}

// Building a string_view from a null pointer is undefined, hence the test first.
xpath_stream::xpath_stream(const char* expression)
    : xpath_stream(expression != nullptr ? std::string_view(expression) : std::string_view()) {}

syntax_outcome xpath_stream::v_evaluate() {
  v_lexico_decode(m_byte_stream, m_decoder);
  return m_decoder.v_syntax_decode();
}

}  // namespace TinyXPath
