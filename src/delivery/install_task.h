// The two tasks of the install manager's worker ("InstallManager").
//
// CInstallTask installs one game from its downloaded zip archive. Nothing of
// the archive is unpacked before its signature has been checked, on the
// worker, and the installation is reported begun (CInstallBeginMessagePayload,
// posted by the task) only once the check has passed: an archive that fails
// it ends with exit code 766 and no begin, so its record goes from waiting
// straight to failed, as when the record itself checked it. The archive
// is unpacked into a fresh temporary folder inside the target folder, the
// unpacked tree gets its modes there, and only then is the game's bundle (the
// first *.app in byte order) swapped in: an earlier bundle of the same name
// is renamed into the temporary folder, the new one renamed into place, and
// the earlier one goes to the Trash only after that succeeded (it is renamed
// back when the new one could not be moved in). An earlier bundle is replaced
// only when it is this game's: the record's own bundle path, or a bundle that
// names this wrap id; any other program of that name stays and the
// installation fails. The temporary folder is removed on every path.
//
// Exit codes (GetExitCode): 0 installed; 1 the archive could not be unpacked
// or its modes set; 766 the signature check failed; 901 no temporary folder,
// no bundle in the archive, or the bundle could not be swapped in.
//
// CInstallCleanupTask removes the folder that holds a downloaded installer,
// and only when that folder is a record folder directly under the game
// database folder.
//
// Ownership and threads: the manager creates and Inits a task on the main
// thread and queues it; Execute runs on the worker and touches only the task
// and the file system; the manager reads the results on the main thread once
// the completion has arrived, and frees the task. Cancel does nothing.
#pragma once

#include <filesystem>

#include "catalogue/install_callbacks.h"
#include "core/cstring.h"
#include "core/task_manager.h"
#include "platform/unique_fd.h"

namespace qor {

// The begin of an installation whose archive's signature checked out,
// posted by the install task; the task manager's own start message, posted
// before the check, does not report a begin for an install task.
class CInstallBeginMessagePayload : public CTaskStartMessagePayload {
 public:
  using CTaskStartMessagePayload::CTaskStartMessagePayload;
};

class CInstallTask : public ITask {
 public:
  CInstallTask() = default;

  // E_INVALIDARG for a null text or callback, nothing stored; else S_OK.
  HRESULT Init(int id, const CStringW& wrapId, const wchar_t* installerPath,
               const wchar_t* installerOptions, IInstallCallback* callback);
  // The folder that receives the bundle (null: empty).
  void SetTargetPath(const wchar_t* target);
  // The bundle path the game's record holds, when it has one: that bundle is
  // this game's and may be replaced.
  void SetRecordedBundlePath(const CStringW& path) { m_recordedBundlePath = path; }

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return static_cast<IInstallCallbackBase*>(m_callback); }
  const wchar_t* get_type() const override { return L"CInstallTask"; }
  // 0 installed, 1 failed; the outcome is in GetExitCode.
  HRESULT Execute() override;
  // An install that has begun runs to its end (stopping it halfway would
  // leave half a game): E_FAIL says that the cancel did not stop it.
  HRESULT Cancel() override { return E_FAIL; }

  IInstallCallback* GetCallback() const { return m_callback; }
  const CStringW& GetGameId() const { return m_gameId; }
  const CStringW& GetInstallerPath() const { return m_installerPath; }
  const CStringW& GetInstallerOptions() const { return m_installerOptions; }
  const CStringW& GetTargetPath() const { return m_targetPath; }
  const CStringW& GetGameBundlePath() const { return m_gameBundlePath; }
  int GetExitCode() const { return m_exitCode; }

 private:
  // The steps; each sets the exit code when it fails.
  // Opens the installer and checks that file's signature; the unpacking
  // reads the same open file, whatever happens to the path meanwhile.
  bool OpenCheckedInstaller(UniqueFd& installer);
  bool UnpackIntoTemporaryFolder(const std::filesystem::path& temporary, const UniqueFd& installer);
  bool SwapBundleIn(const std::filesystem::path& temporary, const std::string& bundleName);
  // True when the item at the bundle path may be replaced by this game.
  bool IsThisGamesBundle(const std::filesystem::path& existing) const;

  int m_id = 0;
  CStringW m_gameId;
  CStringW m_installerPath;
  CStringW m_installerOptions;  // kept for the caller; the unpacking needs none
  IInstallCallback* m_callback = nullptr;
  int m_exitCode = 1;
  CStringW m_targetPath;
  CStringW m_gameBundlePath;
  CStringW m_recordedBundlePath;
};

class CInstallCleanupTask : public ITask {
 public:
  CInstallCleanupTask() = default;

  // E_INVALIDARG for a null path or callback, nothing stored; else S_OK.
  HRESULT Init(int id, const CStringW& wrapId, const wchar_t* path, bool keep,
               IInstallCleanupCallback* callback);

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return static_cast<IInstallCallbackBase*>(m_callback); }
  const wchar_t* get_type() const override { return L"CInstallCleanupTask"; }
  // S_OK when the folder holding the path was removed; E_FAIL for an empty
  // path, a folder that is not a record folder, or a failed removal.
  HRESULT Execute() override;
  // A removal that has begun runs to its end: E_FAIL, not stopped.
  HRESULT Cancel() override { return E_FAIL; }

  IInstallCleanupCallback* GetCallback() const { return m_callback; }
  const CStringW& GetGameId() const { return m_gameId; }
  const CStringW& GetPath() const { return m_path; }
  bool GetKeep() const { return m_keep; }

 private:
  int m_id = 0;
  CStringW m_gameId;
  CStringW m_path;
  bool m_keep = false;  // the record's wish to keep its installer; the removal ignores it
  IInstallCleanupCallback* m_callback = nullptr;
};

}  // namespace qor
