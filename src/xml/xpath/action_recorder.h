// The front end of the XPath engine on its own: an xpath_stream that keeps the
// actions of one expression in an action_store and evaluates nothing.
//
// It lets the lexer and recogniser be checked without a document, and gives
// fuzzing one entry that takes arbitrary bytes.
#pragma once

#include <string_view>

#include "xml/xpath/action_store.h"
#include "xml/xpath/xpath_stream.h"

namespace TinyXPath {

class action_recorder final : public xpath_stream {
 public:
  using xpath_stream::xpath_stream;

  void v_action(xpath_construct construct, unsigned alternative, unsigned value,
                std::string_view text) override {
    m_actions.v_add(construct, alternative, value, text);
  }
  int i_get_action_counter() const override { return m_actions.i_get_size(); }

  const action_store& as_get_actions() const { return m_actions; }

 private:
  action_store m_actions;
};

// Lexes and recognises `bytes` (up to a first NUL) and returns the outcome.
// Takes any bytes; for fuzzing.
syntax_outcome so_check_xpath_syntax(std::string_view bytes);

}  // namespace TinyXPath
