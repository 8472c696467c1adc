#include "core/process_launch.h"

#include <glib.h>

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

namespace qor {
namespace {

namespace fs = std::filesystem;

// The line split at every blank; an empty line gives no arguments.
std::vector<std::string> SplitArguments(const std::string& line) {
  std::vector<std::string> arguments;
  if (line.empty()) return arguments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    arguments.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return arguments;
}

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
  const CStringW reason(std::strerror(errno));
  LogQorErrorString(L"Failed to rename stub param file from \"%s\" to \"%s\".  Error=\"%s\"",
                    from.GetString(), to.GetString(), reason.GetString());
  return E_FAIL;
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

  if (const HRESULT renamed = RenameParameterFile(names); FAILED(renamed)) return renamed;

  const std::string program = (names.Bundle() / "Contents/MacOS/Stub").string();
  const std::vector<std::string> argv =
      SplitArguments(arguments ? static_cast<const char*>(CStringW(arguments)) : "");
  int error = 0;
  const std::optional<pid_t> child = platform::StartProcess(program, argv, &error);
  if (!child) {
    LogQorErrorString(L"NSTask launching failed: %s %s", Wide(program).GetString(),
                      Wide(JoinArguments(argv)).GetString());
    return S_FALSE;
  }
  if (!wait) {
    platform::ReleaseProcess(*child);
    return S_OK;
  }
  const int status = platform::WaitForProcess(*child);
  if (exitCode != nullptr) *exitCode = static_cast<unsigned int>(status);
  return status == 0 ? S_OK : S_FALSE;
}

HRESULT LaunchApp(const CStringW& appPath, const CStringW& /*unused*/, const CStringW& arguments) {
  if (appPath.IsEmpty()) return E_FAIL;
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(static_cast<const char*>(appPath)), error);
  if (error) return E_FAIL;
  struct GFree {
    void operator()(gchar* text) const { g_free(text); }
  };
  const std::unique_ptr<gchar, GFree> address(
      g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  if (!address) return E_FAIL;
  // The launch itself is not made; the prepared arguments go unused.
  const std::vector<std::string> launchArguments =
      SplitArguments(arguments.IsEmpty() ? "" : static_cast<const char*>(arguments));
  (void)launchArguments;
  return S_OK;
}

}  // namespace qor
