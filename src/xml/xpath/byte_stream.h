// The expression's bytes as the lexer reads them.
//
// A byte_stream keeps its own copy of the expression up to its first NUL,
// followed by one terminating NUL that marks the end. The lexer looks at the
// byte under the read position, looks ahead, pops bytes one by one, and points
// back into the copy to take the bytes of the token it has just read. Nothing
// here reads outside the copy: looking past the end gives the NUL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace TinyXPath {

class byte_stream {
 public:
  // The expression ends at its first NUL, or at the end of `expression`.
  explicit byte_stream(std::string_view expression);

  // The expression's text (up to its first NUL).
  std::string_view sv_text() const { return std::string_view(m_bytes.data(), m_end); }

  // False for an empty expression, and once the read position reaches the end.
  bool o_is_valid() const { return m_valid; }

  // The byte at the read position (the terminating NUL at the end).
  unsigned char b_top() const { return static_cast<unsigned char>(m_bytes[m_position]); }

  // Returns the byte at the read position and moves past it; returns 0 and
  // does nothing once the stream is no longer valid.
  unsigned char b_pop();

  // The byte `ahead` places after the read position; 0 when that lies at or
  // past the end.
  unsigned char b_forward(std::size_t ahead) const;

  // The address `count` - 1 bytes before the read position: after reading a
  // token of n bytes that stops at the read position, its bytes start at
  // bp_get_backward(n + 1). `count` must lie between 1 and position + 1.
  const char* bp_get_backward(std::size_t count) const;

 private:
  std::string m_bytes;  // the expression and its terminating NUL
  std::size_t m_position = 0;
  std::size_t m_end = 0;  // index of the terminating NUL
  bool m_valid = false;
};

}  // namespace TinyXPath
