#include "core/folder_layout.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/file.h"
#include "core/log.h"
#include "platform/folders.h"
#include "platform/make_directories.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

CStringW LayoutFromPath(const fs::path& path) {
  return CStringW(path.c_str());
}

// Builds both cached forms of the text now, so that threads reading a shared
// string afterwards only read.
void BuildCachedForms(const CStringW& text) {
  static_cast<void>(static_cast<const wchar_t*>(text));
  static_cast<void>(static_cast<const char*>(text));
}

const CStringW& EmptyPath() {
  static const CStringW empty = [] {
    CStringW text;
    BuildCachedForms(text);
    return text;
  }();
  return empty;
}

// A path found once and kept for the life of the process. Until it is found
// every call tries again and gets the shared empty text, so no caller ever
// holds a reference to a string that changes later.
class CachedPath {
 public:
  template <class Find>
  const CStringW& Get(Find find) {
    if (m_found.load(std::memory_order_acquire)) return m_path;
    std::lock_guard lock(m_mutex);
    if (!m_found.load(std::memory_order_relaxed)) {
      CStringW path = find();
      if (path.IsEmpty()) return EmptyPath();
      m_path = path;
      BuildCachedForms(m_path);
      m_found.store(true, std::memory_order_release);
    }
    return m_path;
  }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_found{false};
  CStringW m_path;
};

// True when the path is a folder, creating it (0700, with its parents) when
// nothing is there.
bool CreateDirectoryIfNeeded(const fs::path& path) {
  const CStringW text = LayoutFromPath(path);
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    LogQorErrorString(L"CreateDirectoryIfNeeded - path exists but is not a directory! %s",
                      text.GetString());
    return false;
  }
  const int error = detail::MakeDirectories(path, 0700);
  if (error == 0) return true;
  const CStringW description(std::generic_category().message(error).c_str());
  LogQorErrorString(L"CreateDirectoryIfNeeded - createDirectoryAtPath failed! Path=%s Error=\"%s\"",
                    text.GetString(), description.GetString());
  return false;
}

// base + "/" + name, created when asked; empty when the base is empty or the
// creation fails, so that no caller gets a path that does not exist.
void SubFolder(const CStringW& base, const wchar_t* name, bool create, CStringW& out) {
  if (base.IsEmpty()) {
    out.Empty();
    return;
  }
  CStringW path;
  path.Format(L"%s/%s", base.GetString(), name);
  if (create && !CQORFile::QorCreateDirectory(path)) {
    out.Empty();
    return;
  }
  out = path;
}

}  // namespace

void GetPath_BaseCacheDirectory(CStringW& out) {
  const fs::path root = platform::SharedRoot();
  const fs::path base = root / c_COMMON_PATH_BASEDIRECTORY;
  if (CreateDirectoryIfNeeded(root) && CreateDirectoryIfNeeded(base)) out = LayoutFromPath(base);
}

void GetPath_QXCacheDirectory(CStringW& out) {
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  SubFolder(base, c_COMMON_PATH_QXCACHEDIRECTORY, true, out);
}

void GetPath_Base_(CStringW name, CStringW& out) {
  CStringW cache;
  GetPath_QXCacheDirectory(cache);
  SubFolder(cache, name.GetString(), true, out);
}

void GetPath_AddonDirectory(CStringW& out) {
  GetPath_Base_(L"Addons", out);
}

void GetPath_GetUpgradeDirectory(CStringW& out, bool create) {
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  SubFolder(base, c_COMMON_PATH_UPGRADEDIRECTORY, create, out);
}

void GetPath_PeristanceCacheDirectory(CStringW& out) {
  CStringW base;
  GetPath_BaseCacheDirectory(base);
  SubFolder(base, c_COMMON_PATH_PERSISTANTDIRECTORY, true, out);
}

void GetPath_DefaultGameInstallDirectory(CStringW& out) {
  out = LayoutFromPath(platform::DefaultInstallDir());
}

const CStringW& GetPath_AppBundleResourcesDirectory() {
  static CachedPath cached;
  return cached.Get([] {
    const fs::path resources = platform::ResourcesDir();
    std::error_code error;
    if (resources.empty() || !fs::is_directory(resources, error)) {
      LogQorErrorString(
          L"GetPath_AppBundleResourcesDirectory - Failed to get path to main bundle Resources "
          L"directory.");
      return CStringW();
    }
    return LayoutFromPath(resources);
  });
}

const CStringW& GetPath_CommonAppDataDirectory() {
  static CachedPath cached;
  return cached.Get([] {
    // Unlike a bundle's folder, this one does not exist until made; the
    // databases cannot be opened without it.
    const fs::path folder = platform::WritableResourcesDir();
    return CreateDirectoryIfNeeded(folder) ? LayoutFromPath(folder) : CStringW();
  });
}

void GetPath_PluginDirectory(CStringW& out) {
  // Plug-ins arrive as page downloads, so their folder lies among the
  // resources the program writes, not in the read-only ones.
  const CStringW& resources = GetPath_CommonAppDataDirectory();
  if (resources.IsEmpty()) {
    out.Empty();
    LogQorErrorString(L"GetPath_PluginDirectory:  Failed to get main bundle plugins directory.");
    return;
  }
  SubFolder(resources, L"PlugIns", true, out);
}

}  // namespace qor
