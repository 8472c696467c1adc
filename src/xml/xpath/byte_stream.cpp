/*
 * Copies the expression with its end mark and hands out bytes until the position reaches that
 * mark, where it stays.
 */
#include "xml/xpath/byte_stream.h"

#include <cassert>

namespace TinyXPath {

byte_stream::byte_stream(std::string_view expression)
    : m_bytes(expression.substr(0, expression.find('\0'))) {
  m_end = m_bytes.size();
  m_bytes.push_back('\0');
  m_valid = m_end != 0;
}

unsigned char byte_stream::b_pop() {
  if (!m_valid) return 0;
  const unsigned char byte = b_top();
  ++m_position;
  if (m_position == m_end) m_valid = false;
  return byte;
}

unsigned char byte_stream::b_forward(std::size_t ahead) const {
  // Comparing with the bytes left, rather than adding to the position, keeps a huge `ahead` from
  // wrapping; the position never exceeds m_end.
  if (ahead >= m_end - m_position) return 0;
  return static_cast<unsigned char>(m_bytes[m_position + ahead]);
}

const char* byte_stream::bp_get_backward(std::size_t count) const {
  assert(count >= 1 && count - 1 <= m_position);
  // Out of range is a programming error; never point before the copy.
  if (count == 0 || count - 1 > m_position) return m_bytes.data();
  return m_bytes.data() + m_position - (count - 1);
}

}  // namespace TinyXPath
