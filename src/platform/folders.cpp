/*
 * Works out paths afresh on each call and keeps no state, so a changed environment shows in the
 * next result. One helper reads the variables and drops unusable values; the XDG folders then fall
 * back to places under the home folder. Resource lookup starts from the running executable and
 * checks the disk, while the writable paths are only composed.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "source_tree.h"
#include "version.h"

namespace qor::platform {
namespace fs = std::filesystem;
namespace {

// An absolute path from the environment, or nothing.
fs::path EnvPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return {};
  return fs::path(value).lexically_normal();
}

// The fallback is built before the call, so HomeDir() runs even when the variable is set.
fs::path EnvPathOr(const char* name, const fs::path& fallback) {
  fs::path path = EnvPath(name);
  return path.empty() ? fallback : path;
}

}  // namespace

fs::path HomeDir() {
  if (fs::path home = EnvPath("HOME"); !home.empty()) return home;
  // A later lookup may overwrite getpwuid's storage; the returned path holds its own copy.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

fs::path DataHome() {
  return EnvPathOr("XDG_DATA_HOME", HomeDir() / ".local/share");
}
fs::path ConfigHome() {
  return EnvPathOr("XDG_CONFIG_HOME", HomeDir() / ".config");
}
fs::path CacheHome() {
  return EnvPathOr("XDG_CACHE_HOME", HomeDir() / ".cache");
}
fs::path SharedRoot() {
  return DataHome();
}

fs::path SocketDir() {
  if (fs::path runtime = EnvPath("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime / "quaxel";
  // /tmp is shared by all users, so the user id keeps their folders apart.
  return fs::path("/tmp") / ("quaxel-" + std::to_string(getuid()));
}

fs::path ExecutablePath() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : exe;
}

fs::path ResourcesDir() {
  if (const fs::path exe = ExecutablePath(); !exe.empty()) {
    const fs::path bin = exe.parent_path();
    // For example, /opt/q/bin/tool leads to /opt/q/share/quaxel, taken only if that folder exists.
    if (bin.filename() == "bin") {
      fs::path installed = bin.parent_path() / "share/quaxel";
      std::error_code error;
      if (fs::is_directory(installed, error)) return installed;
    }
  }
  return fs::path(build::kSourceResourcesDir);
}

fs::path FindBundleResource(const std::string& name, const std::string& type) {
  const std::string file = name + "." + type;
  // A slash in either part could lead out of the resources folder.
  if (name.empty() || file.find('/') != std::string::npos) return {};
  fs::path path = ResourcesDir() / file;
  std::error_code error;
  return fs::is_regular_file(path, error) ? path : fs::path();
}

fs::path WritableResourcesDir() {
  return DataHome() / "quaxel/Resources";
}

fs::path UserPreferencesFile() {
  return ConfigHome() / "quaxel" / (std::string(build::kBundleId) + ".plist");
}

fs::path DefaultInstallDir() {
  return HomeDir() / "Applications";
}

}  // namespace qor::platform
