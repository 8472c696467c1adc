#include "delivery/install_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "catalogue/game_entry.h"
#include "catalogue/installer_signature.h"
#include "core/log.h"
#include "core/zip_archive.h"
#include "delivery/game_bundle_files.h"
#include "delivery/install_test_hooks.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Exit codes of an installation.
constexpr int kExitInstalled = 0;
constexpr int kExitUnpackFailed = 1;  // what a failing unpacker reports
constexpr int kExitSignatureFailed = 766;
constexpr int kExitNoBundle = 901;

// Test hooks; set on the main thread, read on the worker.
std::mutex g_hookLock;
testing::BundleMoveFailure g_moveFailureForTesting;
std::function<void()> g_afterSignatureCheckForTesting;

fs::path ToFsPath(const CStringW& path) {
  return fs::path(static_cast<const char*>(path));
}

CStringW ToCString(const fs::path& path) {
  return CStringW(path.c_str());
}

// A regular file opened for reading (not a folder, a device or a pipe); a
// closed descriptor otherwise.
UniqueFd OpenRegularFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (fd && (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))) fd.Reset();
  return fd;
}

bool MoveFailsForTesting(testing::BundleMove move) {
  std::lock_guard lock(g_hookLock);
  return g_moveFailureForTesting && g_moveFailureForTesting(move);
}

// Renames without ever replacing what is at the destination (the source may
// be a link; it is moved as the link).
bool RenameNoReplace(const fs::path& from, const fs::path& to, testing::BundleMove move) {
  if (MoveFailsForTesting(move)) return false;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool Occupied(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// A new private folder "<parent>/<prefix>XXXXXX"; nothing when none can be made.
std::optional<fs::path> MakeTemporaryFolder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

// The folders an install of this game left when its process was killed
// before it could remove them: "<wrap id>-install-XXXXXX" in the target. An
// earlier bundle waiting aside in one is put back first when its place is
// empty, so the swap that follows handles it as usual.
void RemoveInterruptedInstalls(const fs::path& target, const std::string& wrapId) {
  const std::string prefix = wrapId + "-install-";
  std::error_code error;
  for (fs::directory_iterator it(target, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
        !it->is_directory() || it->is_symlink()) {
      continue;
    }
    std::error_code ignored;
    for (const auto& inside : fs::directory_iterator(it->path(), ignored)) {
      if (inside.path().filename().string().rfind(".previous-", 0) != 0) continue;
      for (const auto& earlier : fs::directory_iterator(inside.path(), ignored)) {
        ::renameat2(AT_FDCWD, earlier.path().c_str(), AT_FDCWD,
                    (target / earlier.path().filename()).c_str(), RENAME_NOREPLACE);
      }
    }
    LogQorErrorString(L"Removing the folder an interrupted install left: %s",
                      CStringW(it->path().c_str()).GetString());
    fs::remove_all(it->path(), ignored);
  }
}

// Removes the temporary folder when it goes out of scope, on every path.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : m_path(std::move(path)) {}
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

}  // namespace

namespace testing {

void SetBundleMoveFailureForTesting(BundleMoveFailure hook) {
  std::lock_guard lock(g_hookLock);
  g_moveFailureForTesting = std::move(hook);
}

void SetAfterSignatureCheckForTesting(std::function<void()> hook) {
  std::lock_guard lock(g_hookLock);
  g_afterSignatureCheckForTesting = std::move(hook);
}

}  // namespace testing

// CInstallTask ------------------------------------------------------------------------

HRESULT CInstallTask::Init(int id, const CStringW& wrapId, const wchar_t* installerPath,
                           const wchar_t* installerOptions, IInstallCallback* callback) {
  if (installerPath == nullptr || installerOptions == nullptr || callback == nullptr) {
    return E_INVALIDARG;
  }
  m_id = id;
  m_gameId = wrapId;
  m_installerPath = installerPath;
  m_installerOptions = installerOptions;
  m_callback = callback;
  return S_OK;
}

void CInstallTask::SetTargetPath(const wchar_t* target) {
  m_targetPath = target != nullptr ? CStringW(target) : CStringW();
}

HRESULT CInstallTask::Execute() {
  m_exitCode = kExitUnpackFailed;
  UniqueFd installer;
  if (!OpenCheckedInstaller(installer)) return 1;

  // The wrap id becomes part of a folder name: only a plain one may.
  const fs::path target = ToFsPath(m_targetPath);
  std::optional<fs::path> made;
  if (IsWrapIdUsableInPath(m_gameId) && !m_targetPath.IsEmpty()) {
    RemoveInterruptedInstalls(target, static_cast<const char*>(m_gameId));
    made =
        MakeTemporaryFolder(target, std::string(static_cast<const char*>(m_gameId)) + "-install-");
  }
  if (!made) {
    LogQorErrorString(L"Unable to create a temporary directory for unpacking the game.");
    m_exitCode = kExitNoBundle;
    return 1;
  }
  const TemporaryFolder temporary(std::move(*made));
  if (!UnpackIntoTemporaryFolder(temporary.Path(), installer)) return 1;

  const std::optional<ArchiveTopLevel> top = ExamineArchiveTopLevel(temporary.Path());
  if (top) {
    for (const std::string& name : top->unexpected) {
      LogQorErrorString(L"Unexpected file in game archive:  %s",
                        CStringW(name.c_str()).GetString());
    }
  }
  if (!top || !top->bundleName) {
    LogQorErrorString(L"Unpacking game %s failed: the archive holds no application bundle.",
                      m_gameId.GetString());
    m_exitCode = kExitNoBundle;
    return 1;
  }
  dprintfwFunc(L"Found game app bundle:  %s\n", CStringW(top->bundleName->c_str()).GetString());
  if (!SwapBundleIn(temporary.Path(), *top->bundleName)) return 1;
  m_exitCode = kExitInstalled;
  return 0;
}

bool CInstallTask::OpenCheckedInstaller(UniqueFd& installer) {
  // Checked here again, right before the bytes are unpacked: the archive may
  // have changed since the record checked it.
  const std::string path = ToFsPath(m_installerPath).string();
  installer = OpenRegularFile(path);
  const UniqueFd signature = OpenRegularFile(path + ".sig");
  if (installer && SUCCEEDED(CheckInstallerSignature(installer.Get(), signature.Get()))) {
    std::function<void()> hook;
    {
      std::lock_guard lock(g_hookLock);
      hook = g_afterSignatureCheckForTesting;
    }
    if (hook) hook();
    PostThreadsafeMessage(std::make_unique<CInstallBeginMessagePayload>(this));
    return true;
  }
  LogQorErrorString(L"Installer %s of game %s is not correctly signed; nothing was unpacked.",
                    m_installerPath.GetString(), m_gameId.GetString());
  m_exitCode = kExitSignatureFailed;
  return false;
}

bool CInstallTask::UnpackIntoTemporaryFolder(const fs::path& temporary, const UniqueFd& installer) {
  CStringW destination = ToCString(temporary);
  dprintfwFunc(L"Launching unpacking task.\n\tInstaller path = %s\n\tUnpacking path = %s\n",
               m_installerPath.GetString(), destination.GetString());
  // The checked file itself, by its descriptor.
  const CStringW opened(("/proc/self/fd/" + std::to_string(installer.Get())).c_str());
  if (FAILED(ExtractZipArchive(opened, destination, false)) || !SetInstalledGameModes(temporary)) {
    m_exitCode = kExitUnpackFailed;
    LogQorErrorString(L"Unpacking task failed with exit code %d", m_exitCode);
    return false;
  }
  return true;
}

bool CInstallTask::IsThisGamesBundle(const fs::path& existing) const {
  if (!m_recordedBundlePath.IsEmpty() &&
      ToFsPath(m_recordedBundlePath).lexically_normal() == existing.lexically_normal()) {
    return true;
  }
  const std::optional<CStringW> wrapId = ReadBundleWrapId(existing);
  return wrapId && *wrapId == m_gameId;
}

bool CInstallTask::SwapBundleIn(const fs::path& temporary, const std::string& bundleName) {
  const fs::path bundle = ToFsPath(m_targetPath) / bundleName;
  m_gameBundlePath = ToCString(bundle);
  m_exitCode = kExitNoBundle;

  // The earlier bundle waits in a folder of its own inside the temporary
  // folder, under its own name, so the Trash shows it as it was.
  std::optional<fs::path> aside;
  if (Occupied(bundle)) {
    if (!IsThisGamesBundle(bundle)) {
      LogQorErrorString(L"Unable to replace %s: it is not the bundle of game %s.",
                        m_gameBundlePath.GetString(), m_gameId.GetString());
      return false;
    }
    const std::optional<fs::path> folder = MakeTemporaryFolder(temporary, ".previous-");
    if (!folder || !RenameNoReplace(bundle, *folder / bundleName, testing::BundleMove::kOldAside)) {
      LogQorErrorString(L"Unable to remove existing game in target directory.");
      return false;
    }
    aside = *folder / bundleName;
  }

  if (!RenameNoReplace(temporary / bundleName, bundle, testing::BundleMove::kNewIntoPlace)) {
    LogQorErrorString(L"Failed to move game into target directory.");
    if (aside && !RenameNoReplace(*aside, bundle, testing::BundleMove::kOldBack)) {
      LogQorErrorString(L"Unable to put the earlier bundle of game %s back at %s.",
                        m_gameId.GetString(), m_gameBundlePath.GetString());
    }
    return false;
  }
  if (aside && !TrashOrDelete(*aside)) {
    LogQorErrorString(L"Unable to move the earlier bundle of game %s to the Trash.",
                      m_gameId.GetString());
  }
  return true;
}

// CInstallCleanupTask -----------------------------------------------------------------

HRESULT CInstallCleanupTask::Init(int id, const CStringW& wrapId, const wchar_t* path, bool keep,
                                  IInstallCleanupCallback* callback) {
  if (path == nullptr || callback == nullptr) return E_INVALIDARG;
  m_id = id;
  m_gameId = wrapId;
  m_path = path;
  m_keep = keep;
  m_callback = callback;
  return S_OK;
}

HRESULT CInstallCleanupTask::Execute() {
  if (m_path.IsEmpty()) return E_FAIL;
  // Only a record folder: a plain name directly under the game database
  // folder, reached without "." or ".." and itself no link.
  const fs::path path = ToFsPath(m_path);
  const fs::path folder = path.parent_path();
  const CStringW gameDb = GameDBLocation();
  struct stat info {};
  const bool recordFolder = !gameDb.IsEmpty() && path == path.lexically_normal() &&
                            folder.parent_path() == ToFsPath(gameDb).lexically_normal() &&
                            IsWrapIdUsableInPath(ToCString(folder.filename())) &&
                            ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!recordFolder) {
    LogQorErrorString(L"Installer clean-up of game %s refused: %s is not in a record folder.",
                      m_gameId.GetString(), m_path.GetString());
    return E_FAIL;
  }
  std::error_code error;
  const std::uintmax_t removed = fs::remove_all(folder, error);
  return !error && removed > 0 ? S_OK : E_FAIL;
}

}  // namespace qor
