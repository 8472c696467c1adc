// One expression on its way from bytes to recorded actions.
//
// An xpath_stream owns the expression's byte stream and its syntax decoder
// (a token_redef, which is the token list and the recogniser). v_evaluate
// lexes the bytes into the decoder's tokens and lets the decoder recognise
// them; every construct recognised is reported to the stream's v_action. A
// derived class decides what to do with the actions: the evaluator keeps them
// in an action_store and replays them. A stream serves one expression, once.
#pragma once

#include <string_view>

#include "xml/xpath/byte_stream.h"
#include "xml/xpath/grammar.h"
#include "xml/xpath/syntax_outcome.h"

namespace TinyXPath {

class xpath_stream;

// The decoder of a stream: forwards what it recognises to its stream.
class token_redef final : public token_syntax_decoder {
 public:
  explicit token_redef(xpath_stream& stream) : m_stream(stream) {}

  void v_action(xpath_construct construct, unsigned alternative, unsigned value,
                std::string_view text) override;
  int i_get_action_counter() const override;

 private:
  xpath_stream& m_stream;
};

class xpath_stream {
 public:
  // The expression ends at its first NUL. A null expression is the empty one.
  explicit xpath_stream(std::string_view expression);
  explicit xpath_stream(const char* expression);
  xpath_stream(const xpath_stream&) = delete;
  xpath_stream& operator=(const xpath_stream&) = delete;
  virtual ~xpath_stream() = default;

  // Receives each construct recognised, in postfix order.
  virtual void v_action(xpath_construct construct, unsigned alternative, unsigned value,
                        std::string_view text) = 0;
  // The number of actions received so far.
  virtual int i_get_action_counter() const = 0;

  // Lexes the expression and recognises it. Call once.
  [[nodiscard]] syntax_outcome v_evaluate();

  // The expression's text (up to its first NUL).
  std::string_view sv_expression() const { return m_byte_stream.sv_text(); }

 private:
  byte_stream m_byte_stream;
  token_redef m_decoder{*this};
};

}  // namespace TinyXPath
