/*
 * Starts programs out of application bundles in two ways. LaunchProcess derives the names from the
 * package path, unpacks, renames the parameter file and starts the stub; each step needs the
 * result of the one before. LaunchApp instead asks GetAppBundleProgram for the executable named in
 * the bundle's property list. Both split their argument line the same way and start the child
 * through platform::StartProcess, after which the child is either released or, in LaunchProcess
 * only, waited for.
 */
#include "core/process_launch.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/zip_archive.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// An application's Info.plist is small; anything larger is not read.
constexpr off_t kMaxInfoPlistBytes = 1 << 20;

// The line split at every blank; an empty line gives no arguments.
std::vector<std::string> SplitArguments(const std::string& line) {
  std::vector<std::string> arguments;
  if (line.empty()) return arguments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    // For the last piece `blank` is npos, and substr cuts the oversized count down to the end of
    // the line.
    arguments.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) break;
    // After a trailing blank `start` equals the line's length, which find and substr both accept,
    // so the last argument is empty.
    start = blank + 1;
  }
  return arguments;
}

// Used for log text only. It does not reverse SplitArguments: leading empty arguments leave no
// trace, so "" and "a" give "a".
std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return line;
}

CStringW Wide(const std::string& utf8) {
  return CStringW(utf8.c_str());
}

CStringW Wide(const fs::path& path) {
  return CStringW(path.c_str());
}

// The parts of an update package's path: its folder, its name without the
// extension ("Quaxel_s1_l1_v2") and the application's name before the first
// "_" ("Quaxel").
struct PackageNames {
  // The declaration order matters: members are initialised in this order and appName is cut from
  // baseName. A name without "_" is taken whole as the application's name.
  fs::path folder;
  std::string baseName;
  std::string appName;

  explicit PackageNames(const fs::path& package)
      : folder(package.parent_path()),
        baseName(package.stem().string()),
        appName(baseName.substr(0, baseName.find('_'))) {}

  fs::path Bundle() const { return folder / (appName + ".app"); }
};

HRESULT RenameParameterFile(const PackageNames& names) {
  const fs::path resources = names.Bundle() / "Contents/Resources";
  const CStringW from = Wide(resources / "RenameMe.txt");
  const CStringW to = Wide(resources / (names.baseName + ".txt"));
  if (CQORFile::QorMoveFile(from, to, true)) return S_OK;
  // errno is turned into text before the log call, which could change it.
  const CStringW reason(std::strerror(errno));
  LogQorErrorString(L"Failed to rename stub param file from \"%s\" to \"%s\".  Error=\"%s\"",
                    from.GetString(), to.GetString(), reason.GetString());
  return E_FAIL;
}

// A single, plain path component.
bool IsPlainComponent(const std::string& name) {
  // The name is appended to a folder. "..", a slash or an absolute path would lead out of that
  // folder, and a zero byte would cut the path short once it is passed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The CFBundleExecutable text of the property list at `path` (read without
// following a symbolic link), or nothing.
std::optional<std::string> BundleExecutableName(const fs::path& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info;
  // The checks are made on the open descriptor, so they hold for the very file that is read. They
  // also bound the allocation below to 1 MiB.
  if (!fd || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > kMaxInfoPlistBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        pread(fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    // One pread may return fewer bytes than asked, hence the loop. A count of 0 means that the
    // file became shorter than its recorded size; that and an error both give nothing.
    if (count <= 0) return std::nullopt;
    done += static_cast<std::size_t>(count);
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // Frees the whole tree on every return below. `node` and `text` point into that tree and must
  // not outlive it.
  const std::unique_ptr<void, decltype(&plist_free)> owned(root, &plist_free);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return std::nullopt;
  // Copies the text before the tree is freed. The explicit length keeps a zero byte in the name
  // visible to IsPlainComponent.
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

HRESULT LaunchProcess(const wchar_t* package, const wchar_t* arguments, bool wait,
                      unsigned int* exitCode, void** /*processHandle*/, bool /*show*/,
                      unsigned short /*showMode*/) {
  if (package == nullptr) return E_INVALIDARG;
  const CStringW packagePath(package);
  const PackageNames names{fs::path(static_cast<const char*>(packagePath))};

  // A package that fails to unpack shows in the missing parameter file.
  CStringW destination = Wide(names.folder);
  ExtractZipArchive(packagePath, destination, true);

  // Stops before the start, so the stub does not run without its renamed parameter file.
  if (const HRESULT renamed = RenameParameterFile(names); FAILED(renamed)) return renamed;

  const std::string program = (names.Bundle() / "Contents/MacOS/Stub").string();
  const std::vector<std::string> argv =
      SplitArguments(arguments ? static_cast<const char*>(CStringW(arguments)) : "");
  int error = 0;
  const std::optional<pid_t> child = platform::StartProcess(program, argv, &error);
  if (!child) {
    LogQorErrorString(L"NSTask launching failed: %s %s", Wide(program).GetString(),
                      Wide(JoinArguments(argv)).GetString());
    // S_FALSE is not negative, so FAILED() does not catch it; a caller has to compare with S_OK to
    // notice that nothing was started.
    return S_FALSE;
  }
  if (!wait) {
    platform::ReleaseProcess(*child);
    return S_OK;
  }
  const int status = platform::WaitForProcess(*child);
  // The only place that sets exitCode: it keeps its old value without wait and when the start
  // fails.
  if (exitCode != nullptr) *exitCode = static_cast<unsigned int>(status);
  return status == 0 ? S_OK : S_FALSE;
}

HRESULT GetAppBundleProgram(const CStringW& appPath, CStringW& program) {
  // Cleared first, so that no failure below leaves an old path with the caller.
  program.Empty();
  if (appPath.IsEmpty()) return E_FAIL;
  const fs::path contents = fs::path(static_cast<const char*>(appPath)) / "Contents";
  const std::optional<std::string> name = BundleExecutableName(contents / "Info.plist");
  if (!name || !IsPlainComponent(*name)) return E_FAIL;
  const fs::path path = contents / "MacOS" / *name;
  std::error_code error;
  // symlink_status looks at the link itself, not at its target. With the error code argument a
  // missing file does not throw but gives a status that is no regular file.
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return E_FAIL;
  program = Wide(path);
  return S_OK;
}

HRESULT LaunchApp(const CStringW& appPath, const CStringW& /*unused*/, const CStringW& arguments) {
  CStringW program;
  if (FAILED(GetAppBundleProgram(appPath, program))) {
    LogQorErrorString(L"LaunchApp:  No program in the application \"%s\"", appPath.GetString());
    return E_FAIL;
  }
  const std::vector<std::string> argv =
      SplitArguments(arguments.IsEmpty() ? "" : static_cast<const char*>(arguments));
  int error = 0;
  const std::optional<pid_t> child =
      platform::StartProcess(static_cast<const char*>(program), argv, &error);
  if (!child) {
    // The reason comes from the code that StartProcess stored, not from errno, which later calls
    // may have changed.
    const CStringW reason(std::strerror(error));
    LogQorErrorString(L"LaunchApp:  Failed to start \"%s\".  Error=\"%s\"", program.GetString(),
                      reason.GetString());
    return E_FAIL;
  }
  platform::ReleaseProcess(*child);
  return S_OK;
}

}  // namespace qor
