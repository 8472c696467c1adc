// Helpers of the XPath front-end tests: tokens as plain values that compare
// and print well.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "xml/xpath/byte_stream.h"
#include "xml/xpath/lexer.h"
#include "xml/xpath/token_list.h"

namespace TinyXPath::test {

struct Token {
  lexico kind;
  std::string text;
  bool operator==(const Token&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Token& token) {
  return out << "{" << token.kind << ", \"" << token.text << "\"}";
}

// Every token from the cursor to the end.
inline std::vector<Token> TokensFrom(token_list& tokens) {
  std::vector<Token> result;
  for (unsigned ahead = 0; const lex_token* token = tokens.ltp_get(ahead); ++ahead) {
    result.push_back({token->lex_get_value(), token->S_get_text()});
  }
  return result;
}

// The tokens of `expression` straight from the lexer, blanks included.
inline std::vector<Token> Lex(std::string_view expression) {
  byte_stream bytes(expression);
  token_list tokens;
  v_lexico_decode(bytes, tokens);
  tokens.v_set_current_top();
  return TokensFrom(tokens);
}

// The tokens of `expression` after the token pass.
inline std::vector<Token> Tokenize(std::string_view expression) {
  byte_stream bytes(expression);
  token_list tokens;
  v_lexico_decode(bytes, tokens);
  tokens.v_tokenize_expression();
  tokens.v_set_current_top();
  return TokensFrom(tokens);
}

}  // namespace TinyXPath::test
