#pragma once

namespace qor::test {

// The Python interpreter the tests start (the demo store, small peers), as
// the build found it behind `python3`. A version manager's shim (pyenv) runs
// several programs before the interpreter starts, over a second each time,
// and the tests start the demo store hundreds of times.
const char* PythonInterpreter();

}  // namespace qor::test
