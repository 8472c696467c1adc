// What recognising an expression came to.
//
// An expression is recognised, or refused with a syntax_error (the text is
// not an expression: "main level") or a syntax_overflow (recognition needed
// more calls than the recogniser allows). The evaluator turns either refusal
// into an empty result; nothing is thrown.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace TinyXPath {

struct syntax_recognised {};

class syntax_error {
 public:
  static constexpr std::size_t u_max_message = 199;

  // A null message, or one longer than u_max_message, is kept as "".
  explicit syntax_error(const char* message);

  const std::string& S_get_message() const { return m_message; }

 private:
  std::string m_message;
};

struct syntax_overflow {};

using syntax_outcome = std::variant<syntax_recognised, syntax_error, syntax_overflow>;

inline bool o_is_recognised(const syntax_outcome& outcome) {
  return std::holds_alternative<syntax_recognised>(outcome);
}

}  // namespace TinyXPath
