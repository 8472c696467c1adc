// The tokens of one expression, in order, with a cursor.
//
// A circular doubly linked list around a sentinel token of kind lex_null: the
// sentinel's next is the first token and its previous the last, so appending
// and unlinking never meet a special case. The list owns every token it holds
// and frees them when they are deleted or when the list goes. The cursor
// `current` is null until set, and becomes null when a move runs into the
// sentinel; reading ahead of it never passes the sentinel, so a walk off the
// end of the list gives null rather than wrapping round to the start.
//
// The lexer appends; the token pass (v_tokenize_expression) drops blanks and
// joins two-character operators; the recogniser then moves the cursor.
#pragma once

#include <cstddef>
#include <string_view>

#include "xml/xpath/lex_token.h"

namespace TinyXPath {

class token_list {
 public:
  token_list() = default;
  token_list(const token_list&) = delete;
  token_list& operator=(const token_list&) = delete;
  virtual ~token_list();

  // Appends a token of `kind` made of `length` bytes at `bytes`.
  void v_add_token(lexico kind, const char* bytes, std::size_t length);

  // current = the first token, or null when the list is empty.
  void v_set_current_top();
  void v_set_current(lex_token* token) { m_current = token; }

  // The token `ahead` places after current (0 is current itself); null when
  // current is null or the walk meets the sentinel.
  lex_token* ltp_get(unsigned ahead) const;

  // Moves current `count` tokens on; it becomes null on running into the
  // sentinel, and stays null once null.
  void v_inc_current(unsigned count);

  // Gives the current token a new kind and text. Does nothing without one.
  void v_replace_current(lexico kind, std::string_view text);

  // Unlinks and frees the current token; current moves to the token after
  // it (the sentinel when it was the last). Does nothing without one.
  void v_delete_current();

  // Unlinks and frees the token after current. Does nothing when there is
  // none.
  void v_delete_next();

  // Drops the blanks and joins "//", "..", "::", "<=", ">=" and "!=" written
  // without a blank between their characters. The last token is never looked
  // at, so a trailing blank stays in the list.
  void v_tokenize_expression();

 private:
  bool o_is_token(const lex_token* token) const { return token != nullptr && token != &m_sentinel; }
  // Unlinks `token` (never the sentinel) and frees it.
  void v_unlink(lex_token* token);

  lex_token m_sentinel{lex_null, {}};
  lex_token* m_current = nullptr;
};

}  // namespace TinyXPath
