/*
 * Walks the path from its first component down, making one folder per step and stopping at the
 * first step that fails, so folders made before a failure stay behind.
 */
#include "platform/make_directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace qor::detail {

int MakeDirectories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return EINVAL;
  std::filesystem::path current;
  for (const std::filesystem::path& part : path) {
    current /= part;
    if (part.empty() || part == current.root_path()) continue;
    if (mkdir(current.c_str(), mode) == 0) {
      // mkdir applies the umask; the caller asked for this mode exactly.
      if (chmod(current.c_str(), mode) != 0) return errno;
      continue;
    }
    const int error = errno;
    // EEXIST also comes for a file or a dangling link, so stat, which follows links, decides.
    if (error != EEXIST) return error;
    struct stat info {};
    if (stat(current.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  }
  return 0;
}

}  // namespace qor::detail
