// Starting a program that outlives its starter, in plain POSIX.
//
// The program runs in a session of its own, as a grandchild: the middle child
// ends at once and is reaped here, so the starter is left with no child
// process (no zombie, nothing for its own waitpid to find) and the program is
// adopted by the system. Between fork and exec only async-signal-safe calls
// run, so any thread of a multi-threaded process may call this. The program
// gets this process's environment, /dev/null as its standard input and
// output, no other descriptors, default
// signal dispositions and an empty signal mask. No shell is involved.
#pragma once

#include <string>

namespace qor::platform {

// Starts `program` (an absolute path) with only its own name as argv[0].
// True once exec succeeded; false with the errno value in *error when it
// could not be started (an exec failure included).
bool StartDetachedProcess(const std::string& program, int* error);

// The first executable regular file `name` in the folders of `searchPath`
// (a PATH text); empty when none. Empty and relative entries are skipped:
// they would depend on the current folder.
std::string FindProgramOnPath(const std::string& name, const std::string& searchPath);

}  // namespace qor::platform
