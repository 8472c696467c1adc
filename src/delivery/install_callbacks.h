// Receivers of the install manager's reports: the begin and completion of an
// installation and of an installer clean-up. The game database implements
// them and forwards each report to the game's record by wrap id.
//
// Called on the main thread only, exactly once per begin and once per
// completion of every queued task. The texts passed in live for the call only.
#pragma once

namespace qor {

class IInstallCallbackBase {
 public:
  virtual ~IInstallCallbackBase() = default;
  // 1 for installations, 2 for installer clean-ups.
  virtual int getTaskType() const = 0;
};

class IInstallCallback : public IInstallCallbackBase {
 public:
  int getTaskType() const override { return 1; }
  virtual int OnInstallBegin(int taskId, const wchar_t* wrapId) = 0;
  // taskResult: 0 installed, 1 failed; exitCode: the install exit code (0,
  // 1, 766, 901). bundlePath: where the bundle is (or would have been) put.
  virtual int OnInstallComplete(int taskId, int taskResult, unsigned int exitCode,
                                const wchar_t* wrapId, const wchar_t* bundlePath) = 0;
};

class IInstallCleanupCallback : public IInstallCallbackBase {
 public:
  int getTaskType() const override { return 2; }
  virtual int OnInstallCleanupBegin(int taskId, const wchar_t* wrapId) = 0;
  // taskResult: 0 when the installer's folder was removed, else E_FAIL.
  virtual int OnInstallCleanupComplete(int taskId, int taskResult, const wchar_t* wrapId) = 0;
};

}  // namespace qor
