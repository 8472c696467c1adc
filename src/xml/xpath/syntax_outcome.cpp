/*
 * Stores a refusal's message, reading at most 200 bytes to measure its length.
 */
#include "xml/xpath/syntax_outcome.h"

#include <cstring>

namespace TinyXPath {

syntax_error::syntax_error(const char* message) {
  if (message != nullptr && strnlen(message, u_max_message + 1) <= u_max_message)
    m_message = message;
}

}  // namespace TinyXPath
