// Child processes started without a shell: the program and each argument are
// handed to the kernel as they are, so no text can change what is run.
//
// The child gets this process's environment, an empty signal mask and default
// signal handlers. A started child must be either waited for or released;
// a released child is reaped by a waiting thread when it ends, so it never
// lingers as a zombie. Any thread may call these.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qor::platform {

// Starts `program` with `arguments` after it (the program's own name is
// argv[0]). The child's id, or nothing with the errno value in *error when it
// could not be started (a missing or non-executable program included).
std::optional<pid_t> StartProcess(const std::string& program,
                                  const std::vector<std::string>& arguments, int* error);

// As StartProcess, but the child keeps only descriptors 0, 1 and 2: every
// other descriptor of this process is closed in the child, whether it is
// close-on-exec or not (files other threads have open, say).
std::optional<pid_t> StartProcessWithStandardDescriptors(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         int* error);

// Blocks until the child ends: its exit status, or the number of the signal
// that ended it; -1 when the child cannot be waited for.
int WaitForProcess(pid_t child);

// Lets the child run on without anyone waiting for it.
void ReleaseProcess(pid_t child);

// The installed program `name`: the one beside the running executable, else
// the first executable file of that name in a PATH folder; empty when none.
std::string FindInstalledProgram(const std::string& name);

}  // namespace qor::platform
