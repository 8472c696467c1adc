// Looks up running processes by id or command name, over /proc.
//
// The command name is the kernel's short name of a process (/proc/<pid>/comm,
// at most 15 bytes), compared byte for byte. Errors are errno values; nothing
// here logs or keeps state.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qor::platform {

struct ProcessRecord {
  pid_t pid = 0;
  std::string name;
};

}  // namespace qor::platform

// Fills `list` with every process the kernel lists; 0 on success, else the
// errno of the failure (EINVAL for a null list) with `list` emptied.
// Processes that end while the list is read are left out.
int GetBSDProcessList(std::vector<qor::platform::ProcessRecord>* list);

// The id of the first listed process named exactly `name`; 0 when none is, or
// when the list cannot be read.
int GetPidForProcessName(const char* name);

// EINVAL when `pid` is 0 or `name` is null, leaving `name` untouched. Otherwise
// the result of reading the list; on 0, `name` holds the command name of the
// process, or nothing when no process has that id.
int GetProcessNameForPid(int pid, std::optional<std::string>* name);
