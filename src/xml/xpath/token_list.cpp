/*
 * Stores an expression's tokens in a linked ring and rewrites them in place before recognition.
 * Tokens are appended before the sentinel; v_tokenize_expression then sets the cursor to the top
 * and makes one pass, editing through the same cursor operations that other callers use. Freeing
 * goes through v_unlink, which leaves the cursor to its caller.
 */
#include "xml/xpath/token_list.h"

#include <memory>

namespace TinyXPath {
namespace {

// The operators written with two characters, and the pairs of one-byte
// tokens they are joined from.
struct joined_operator {
  lexico first;
  lexico second;
  lexico joined;
  const char* text;
};

constexpr joined_operator kJoinedOperators[] = {
    {lex_slash, lex_slash, lex_double_slash, "//"},
    {lex_dot, lex_dot, lex_double_dot, ".."},
    {lex_colon, lex_colon, lex_double_colon, "::"},
    {lex_less_than, lex_equal, lex_less_or_equal, "<="},
    {lex_greater_than, lex_equal, lex_greater_or_equal, ">="},
    {lex_exclamation, lex_equal, lex_not_equal, "!="},
};

}  // namespace

token_list::~token_list() {
  while (m_sentinel.m_next != &m_sentinel) v_unlink(m_sentinel.m_next);
}

void token_list::v_add_token(lexico kind, const char* bytes, std::size_t length) {
  // The list owns its tokens through the links; v_unlink frees them.
  lex_token* token = std::make_unique<lex_token>(kind, std::string_view(bytes, length)).release();
  // In an empty list this is the sentinel itself, so the same four links also insert the first
  // token.
  lex_token* last = m_sentinel.m_previous;
  token->m_previous = last;
  token->m_next = &m_sentinel;
  last->m_next = token;
  m_sentinel.m_previous = token;
}

void token_list::v_set_current_top() {
  m_current = o_is_token(m_sentinel.m_next) ? m_sentinel.m_next : nullptr;
}

lex_token* token_list::ltp_get(unsigned ahead) const {
  lex_token* token = m_current;
  if (!o_is_token(token)) return nullptr;
  for (unsigned step = 0; step < ahead; ++step) {
    token = token->m_next;
    if (!o_is_token(token)) return nullptr;
  }
  return token;
}

void token_list::v_inc_current(unsigned count) {
  for (unsigned step = 0; step < count && m_current != nullptr; ++step) {
    m_current = m_current->m_next;
    if (!o_is_token(m_current)) m_current = nullptr;
  }
}

void token_list::v_replace_current(lexico kind, std::string_view text) {
  if (!o_is_token(m_current)) return;
  m_current->m_kind = kind;
  m_current->m_text = text;
}

void token_list::v_delete_current() {
  if (!o_is_token(m_current)) return;
  // The successor is read first because v_unlink frees the token that holds the link.
  lex_token* following = m_current->m_next;
  v_unlink(m_current);
  m_current = following;
}

void token_list::v_delete_next() {
  if (!o_is_token(m_current) || !o_is_token(m_current->m_next)) return;
  v_unlink(m_current->m_next);
}

void token_list::v_tokenize_expression() {
  v_set_current_top();
  while (lex_token* next = ltp_get(1)) {
    const lexico kind = m_current->m_kind;
    // A blank is dropped only when the cursor reaches it. In "/ /" the first slash therefore still
    // sees the blank as its neighbour and is passed before the second slash moves up, so the two
    // are not joined.
    if (kind == lex_space) {
      v_delete_current();
      continue;
    }
    const joined_operator* join = nullptr;
    for (const joined_operator& candidate : kJoinedOperators) {
      if (candidate.first == kind && candidate.second == next->m_kind) join = &candidate;
    }
    // The cursor stays on a joined token, and the next round moves it on because no pair starts
    // with a joined kind. Thus "///" becomes "//" and "/".
    if (join != nullptr) {
      v_replace_current(join->joined, join->text);
      v_delete_next();
    } else {
      v_inc_current(1);
    }
  }
}

// Both neighbours are linked to each other before the token is freed at the end of the scope.
// Pointers to it, including m_current, must not be used afterwards.
void token_list::v_unlink(lex_token* token) {
  token->m_previous->m_next = token->m_next;
  token->m_next->m_previous = token->m_previous;
  std::unique_ptr<lex_token> owned(token);
}

}  // namespace TinyXPath
