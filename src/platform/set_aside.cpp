/*
 * Moves a damaged file out of the way by renaming, in an order that keeps generations apart. The
 * earlier copy first steps back to the older name, then the file takes the freed one, and its
 * companions follow only once that has worked. A failed move of the file therefore leaves its
 * companions where they are.
 */
#include "platform/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <system_error>

namespace qor::platform {
namespace fs = std::filesystem;
namespace {

bool Exists(const fs::path& path) {
  struct stat info {};
  // lstat looks at the link itself, so a dangling symbolic link still counts as present.
  return ::lstat(path.c_str(), &info) == 0;
}

fs::path WithSuffix(const fs::path& path, std::string_view suffix) {
  fs::path named = path;
  named += std::string(suffix);
  return named;
}

// Makes room at `newest` by moving the copy there (and its companions) to
// `older`, dropping what `older` held.
void ShiftEarlierCopy(const fs::path& newest, const fs::path& older,
                      std::span<const std::string_view> companions) {
  const auto shift = [&](std::string_view suffix) {
    const fs::path from = WithSuffix(newest, suffix);
    const fs::path to = WithSuffix(older, suffix);
    std::error_code ignored;
    // The old target goes even when nothing will replace it; otherwise a journal left from the
    // dropped copy would pair with the newer one.
    fs::remove_all(to, ignored);
    if (Exists(from)) fs::rename(from, to, ignored);
  };
  shift("");
  for (const std::string_view suffix : companions) shift(suffix);
}

}  // namespace

fs::path MoveFileAside(const fs::path& path, std::span<const std::string_view> companions) {
  // A path ending in a slash has no filename: "state/" would become "state/.corrupt", a name
  // inside the folder.
  if (path.filename().empty() || !Exists(path)) return {};
  const fs::path newest = WithSuffix(path, ".corrupt");
  ShiftEarlierCopy(newest, WithSuffix(path, ".corrupt-2"), companions);
  // Never over a copy that could not be shifted.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, newest.c_str(), RENAME_NOREPLACE) != 0) {
    return {};
  }
  for (const std::string_view suffix : companions) {
    const fs::path companion = WithSuffix(path, suffix);
    if (!Exists(companion)) continue;
    std::error_code error;
    fs::rename(companion, WithSuffix(newest, suffix), error);
    if (error) fs::remove_all(companion, error);
  }
  return newest;
}

bool IsUnusableFileAt(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK | W_OK) != 0;
}

}  // namespace qor::platform
