/*
 * Picks the bundle out of an unpacked archive, sets modes below a folder and removes unwanted
 * items. The functions share no state and do not call each other. File system errors are caught in
 * an error_code and come back as an empty optional or false.
 */
#include "delivery/game_bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "core/utf_convert.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

bool IsIgnoredArchiveName(const std::string& name) {
  return name == "__MACOSX" || name == ".DS_Store";
}

}  // namespace

std::optional<ArchiveTopLevel> ExamineArchiveTopLevel(const fs::path& folder) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // A listing that broke off midway also ends the loop; its partial names are discarded.
  if (error) return std::nullopt;
  std::sort(names.begin(), names.end());  // byte order
  ArchiveTopLevel top;
  // "About.txt", "Chess.app", "README" give the bundle "Chess.app" and only "About.txt" as
  // unexpected, since the loop stops before "README".
  for (const std::string& name : names) {
    if (fs::path(name).extension() == ".app") {
      top.bundleName = name;
      break;
    }
    if (!IsIgnoredArchiveName(name)) top.unexpected.push_back(name);
  }
  return top;
}

bool SetInstalledGameModes(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) return false;
    fs::perms mode;
    if (fs::is_directory(status)) {
      mode = static_cast<fs::perms>(0755);
    } else if (fs::is_regular_file(status)) {
      const bool executable =
          (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                   fs::perms::others_exec)) != fs::perms::none;
      mode = static_cast<fs::perms>(executable ? 0755 : 0644);
    } else {
      continue;  // links (never followed) and anything else keep their modes
    }
    // A folder gets its mode before the iterator steps into it, so one unpacked without search
    // permission can still be entered. Replacing drops special bits: 04755 becomes 0755.
    fs::permissions(it->path(), mode, fs::perm_options::replace, error);
    if (error) return false;
  }
  return !error;
}

bool TrashOrDelete(const fs::path& item) {
  if (CQORFile::QorTrashFile(CStringW(item.c_str()))) return true;
  std::error_code error;
  fs::remove_all(item, error);  // removes a link itself, never what it points at
  struct stat info {};
  // The item's absence decides, not the error of remove_all. lstat still sees a dangling link, and
  // a failure other than ENOENT counts as not gone.
  return ::lstat(item.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace qor
