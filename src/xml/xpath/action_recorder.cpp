/*
 * Checks an expression's syntax by recording its actions and then discarding them.
 */
#include "xml/xpath/action_recorder.h"

namespace TinyXPath {

syntax_outcome so_check_xpath_syntax(std::string_view bytes) {
  action_recorder recorder(bytes);
  return recorder.v_evaluate();
}

}  // namespace TinyXPath
