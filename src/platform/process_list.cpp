/*
 * Every lookup works on a fresh reading of /proc, which GetBSDProcessList makes by keeping the
 * entries whose names are process ids and pairing each with the name in its comm file. The two
 * lookups below scan that list from the front, so the first match wins when several processes
 * share a name. An answer can be out of date as soon as it is returned.
 */
#include "platform/process_list.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

using qor::platform::ProcessRecord;

std::optional<pid_t> ParsePid(const char* text) {
  pid_t pid = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, pid);
  // The whole text must be a positive number: "42" passes, "42a" stops short of the end, and
  // "self" does not parse at all.
  if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

// The short command name of a process, without its trailing line feed.
std::optional<std::string> ReadCommandName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return std::nullopt;
  return name;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

int GetBSDProcessList(std::vector<ProcessRecord>* list) {
  if (list == nullptr) return EINVAL;
  list->clear();
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return errno;
  errno = 0;
  while (const dirent* entry = readdir(proc.get())) {
    const std::optional<pid_t> pid = ParsePid(entry->d_name);
    if (!pid) continue;
    // A process can end between the listing and the read: skip it.
    if (std::optional<std::string> name = ReadCommandName(*pid)) {
      list->push_back({*pid, std::move(*name)});
    }
    // readdir returns null both at the end and on failure, and only errno tells them apart, so
    // whatever the comm read left there is cleared.
    errno = 0;
  }
  if (errno != 0) {
    const int error = errno;
    list->clear();
    return error;
  }
  return 0;
}

int GetPidForProcessName(const char* name) {
  if (name == nullptr) return 0;
  std::vector<ProcessRecord> list;
  if (GetBSDProcessList(&list) != 0) return 0;
  for (const ProcessRecord& record : list) {
    if (record.name == name) return record.pid;
  }
  return 0;
}

int GetProcessNameForPid(int pid, std::optional<std::string>* name) {
  if (pid == 0 || name == nullptr) return EINVAL;
  std::vector<ProcessRecord> list;
  if (const int error = GetBSDProcessList(&list); error != 0) return error;
  // Reset only once the list has been read, so an error leaves the caller's earlier value in
  // place.
  name->reset();
  for (ProcessRecord& record : list) {
    if (record.pid == pid) {
      *name = std::move(record.name);
      break;
    }
  }
  return 0;
}
