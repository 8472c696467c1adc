/*
 * Returns the interpreter path the build compiled in as QUAXEL_PYTHON.
 */
#include "support/test_python.h"

namespace qor::test {

const char* PythonInterpreter() {
  return QUAXEL_PYTHON;
}

}  // namespace qor::test
