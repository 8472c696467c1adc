#include "storage/install_folder_checks.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "storage/persistence_manager.h"
#include "storage/preferences_keys.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

std::string FolderCheckUtf8(const CStringW& text) {
  return static_cast<const char*>(text);
}

// The stored install folder; empty when it is missing (logged) or no handle
// can be had.
CStringW StoredGameBasePath() {
  CStringW base;
  const PersistentDataHandlePtr config =
      CPersistenceManager::GetInstance()->OpenDataHandle(ePersistentDataType_ConfigData, false);
  if (!config) return base;
  config->GetStringValue(CStringW(c_GameInstallationPath), base, true);
  config->Release();
  return base;
}

// Whether the user may create entries in the folder (write and search).
bool IsWritableFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Creates the folder with its missing parents unless it is a folder already;
// a failure is logged with the system's reason.
bool EnsureFolder(const CStringW& base) {
  const fs::path folder = FolderCheckUtf8(base);
  std::error_code error;
  if (fs::is_directory(folder, error)) return true;
  fs::create_directories(folder, error);
  if (!error && !fs::is_directory(folder, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (!error) return true;
  LogQorErrorString(
      L"ComputeAndValidateGameInstallDirectory - createDirectoryAtPath failed! Path=%s "
      L"Error=\"%s\"",
      base.GetString(), CStringW(error.message().c_str()).GetString());
  return false;
}

}  // namespace

bool ComputeAndValidateGameInstallDirectory(const CStringW& path) {
  CStringW base;
  if (path.IsEmpty()) {
    base = StoredGameBasePath();
  } else {
    CQORFile::QorPathRemoveFileSpec(path, base);
  }
  if (base.IsEmpty()) return false;
  if (!IsDriveMounted(base)) return false;
  if (!EnsureFolder(base)) return false;
  // An existing item is usable only as a folder the user can write into: the
  // install that follows creates the game's folder inside it.
  return IsWritableFolder(FolderCheckUtf8(base));
}

bool IsDriveMounted(const CStringW& path) {
  const platform::RemovableMediaPlace place = platform::LocateRemovableMedia(FolderCheckUtf8(path));
  if (!place.underRemovableMedia) return true;
  if (place.volumeRoot.empty()) return false;
  const std::vector<std::string> mounted = platform::MountedVolumePaths();
  return std::find(mounted.begin(), mounted.end(), place.volumeRoot) != mounted.end();
}

bool IsDriveFixed(const CStringW& path) {
  return !platform::LocateRemovableMedia(FolderCheckUtf8(path)).underRemovableMedia;
}

bool UserHasPermissions() {
  fs::path folder = platform::DefaultInstallDir();
  for (;;) {
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() != fs::file_type::not_found) return IsWritableFolder(folder);
    const fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return false;
    folder = parent;
  }
}

void QorGetDrive(const CStringW& path, CStringW& out) {
  std::string drive;
  QorGetDrive(FolderCheckUtf8(path), drive);
  if (!drive.empty()) out = drive.c_str();
}

}  // namespace qor
