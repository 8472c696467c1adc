/*
 * Holds two separate parts: one turns the kernel's mount table into a list of mount points, the
 * other classifies a path by its components without touching the file system. Both split text into
 * views of the caller's string and build new strings only for results. The overrides set at the
 * end of the file are shared state under one mutex; readers copy them under the lock and work on
 * the copy.
 */
#include "platform/mounts.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <sstream>
#include <utility>

#include "platform/mounts_test_hooks.h"

namespace qor::platform {
namespace {

constexpr char kMountInfoPath[] = "/proc/self/mountinfo";
// The mount point is the fifth blank-separated field of a mountinfo line.
constexpr std::size_t kMountPointField = 4;

std::mutex g_testMutex;
testing::MountListSource g_source;  // set only by tests
std::string g_systemRoot;           // set only by tests; empty stands for "/"

bool IsOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes a blank, tab, line feed or backslash in a path as "\ooo".
std::string DecodeMountInfoField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound keeps all three digits inside the field. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
    // blank; "\777" would be 511, which does not fit a byte, so its backslash is copied and the
    // digits follow as plain text.
    if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
        IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xFF) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The fields of one line, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = line.find(' ', start);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > start) fields.push_back(line.substr(start, stop - start));
    // At the last field this steps past the end of the line, which ends the loop. A run of blanks
    // gives empty pieces, which the check above drops, so it counts as one separator.
    start = stop + 1;
  }
  return fields;
}

std::vector<std::string> ReadSystemMountList() {
  std::ifstream in(kMountInfoPath, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseMountInfo(text.str());
}

// The views point into `path`, so its text must outlive the result.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = path.find('/', start);
    const std::size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop > start) components.push_back(path.substr(start, stop - start));
    start = stop + 1;
  }
  return components;
}

// `count` must not exceed the number of components; a count of 0 gives an empty string, not "/".
std::string Join(const std::vector<std::string_view>& components, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += components[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> ParseMountInfo(std::string_view text) {
  std::vector<std::string> mountPoints;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    const std::vector<std::string_view> fields = Fields(text.substr(start, stop - start));
    // In "36 35 8:1 / /mnt/a rw" index 4 is "/mnt/a"; index 3 is the root within the mounted file
    // system.
    if (fields.size() > kMountPointField) {
      mountPoints.push_back(DecodeMountInfoField(fields[kMountPointField]));
    }
    start = stop + 1;
  }
  return mountPoints;
}

std::vector<std::string> MountedVolumePaths() {
  testing::MountListSource source;
  {
    std::lock_guard lock(g_testMutex);
    source = g_source;
  }
  // Called on the copy after the lock is released, so a source that itself takes the mutex, which
  // is not recursive, cannot deadlock.
  return source ? source() : ReadSystemMountList();
}

RemovableMediaPlace LocateRemovableMedia(std::string_view path, std::string_view userName) {
  const std::vector<std::string_view> components = Components(path);
  // Declared outside the locked block because the root's component views below point into this
  // copy.
  std::string systemRoot;
  {
    std::lock_guard lock(g_testMutex);
    systemRoot = g_systemRoot;
  }
  const std::vector<std::string_view> rootComponents = Components(systemRoot);
  const std::size_t base = rootComponents.size();
  // The size test comes first, since std::equal reads as many components of the path as the root
  // has. Comparing whole components keeps a root of "/tmp/r" from matching "/tmp/rx".
  if (components.size() < base ||
      !std::equal(rootComponents.begin(), rootComponents.end(), components.begin())) {
    return {};
  }
  const std::span<const std::string_view> below(components.begin() + base, components.end());
  // How many components below the system root name the volume's folder; 0
  // when the path is not below a removable-media folder.
  std::size_t volumeComponents = 0;
  if (below.size() >= 2 && below[0] == "media") {
    // For user "ann", "/media/ann/usb/f" has its volume at three components, "/media/ann/usb",
    // while "/media/disc/f" has it at two, "/media/disc". An empty user name leads to the
    // two-component reading.
    volumeComponents = !userName.empty() && below[1] == userName ? 3 : 2;
  } else if (below.size() >= 3 && below[0] == "run" && below[1] == "media") {
    volumeComponents = 4;
  }
  RemovableMediaPlace place;
  place.underRemovableMedia = volumeComponents != 0;
  // "/run/media/ann" counts as removable but has three of the four components needed, so its
  // volume root stays empty.
  if (place.underRemovableMedia && below.size() >= volumeComponents) {
    // Adding `base` keeps the system root in the answer: with root "/tmp/r", "/tmp/r/media/disc/f"
    // joins 2 + 2 components into "/tmp/r/media/disc".
    place.volumeRoot = Join(components, base + volumeComponents);
  }
  return place;
}

RemovableMediaPlace LocateRemovableMedia(std::string_view path) {
  return LocateRemovableMedia(path, CurrentUserName());
}

std::string CurrentUserName() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no figure to suggest, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null. A
  // buffer that is too small does return an error, and the name is then empty as well.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return {};
  }
  // pw_name points into `buffer`, so the name is copied into the returned string before the buffer
  // goes.
  return found->pw_name;
}

}  // namespace qor::platform

namespace qor::testing {

void SetMountListSourceForTesting(MountListSource source) {
  std::lock_guard lock(platform::g_testMutex);
  // Setting an empty source makes MountedVolumePaths read the system's list again.
  platform::g_source = std::move(source);
}

void SetMediaSystemRootForTesting(const std::filesystem::path& root) {
  std::lock_guard lock(platform::g_testMutex);
  platform::g_systemRoot = root.string();
}

}  // namespace qor::testing
