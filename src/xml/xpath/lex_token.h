// One token of an XPath expression: its kind, its text, and its place in the
// token list that owns it.
//
// The text is a copy of the bytes the token was made from: the bytes between
// the quotes for a literal, the operator's text for a joined operator. The
// previous and next links belong to the token_list; they are not owning.
#pragma once

#include <string>
#include <string_view>

#include "xml/xpath/lexico.h"

namespace TinyXPath {

class lex_token {
 public:
  lex_token(lexico kind, std::string_view text) : m_kind(kind), m_text(text) {}
  lex_token(const lex_token&) = delete;
  lex_token& operator=(const lex_token&) = delete;

  lexico lex_get_value() const { return m_kind; }
  const std::string& S_get_text() const { return m_text; }
  // Every token the lexer makes is valid; only the list's sentinel is not.
  bool o_is_valid() const { return m_kind != lex_null; }

  lex_token* ltp_get_next() const { return m_next; }
  lex_token* ltp_get_previous() const { return m_previous; }

 private:
  friend class token_list;

  lexico m_kind;
  std::string m_text;
  lex_token* m_previous = this;
  lex_token* m_next = this;
};

}  // namespace TinyXPath
