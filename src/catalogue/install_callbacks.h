// Receivers of the install manager's tasks.
//
// The install manager runs installers and installer clean-ups on its worker
// thread and reports each task's begin and completion on the main thread to
// the object that queued it. The game database is that object for every game
// (it forwards the results to the game's record by wrap id); these interfaces
// sit here, below the install manager, so that the manager can call back up.
// `getTaskType` tells the two kinds apart: 1 install, 2 clean-up.
#pragma once

namespace qor {

class IInstallCallbackBase {
 public:
  virtual int getTaskType() = 0;

 protected:
  IInstallCallbackBase() = default;
  ~IInstallCallbackBase() = default;
  IInstallCallbackBase(const IInstallCallbackBase&) = default;
  IInstallCallbackBase& operator=(const IInstallCallbackBase&) = default;
};

class IInstallCallback : public IInstallCallbackBase {
 public:
  int getTaskType() override { return 1; }
  virtual int OnInstallBegin(int taskId, const wchar_t* wrapId) = 0;
  virtual int OnInstallComplete(int taskId, int result, unsigned int exitCode,
                                const wchar_t* wrapId, const wchar_t* bundlePath) = 0;

 protected:
  IInstallCallback() = default;
  ~IInstallCallback() = default;
  IInstallCallback(const IInstallCallback&) = default;
  IInstallCallback& operator=(const IInstallCallback&) = default;
};

class IInstallCleanupCallback : public IInstallCallbackBase {
 public:
  int getTaskType() override { return 2; }
  virtual int OnInstallCleanupBegin(int taskId, const wchar_t* wrapId) = 0;
  virtual int OnInstallCleanupComplete(int taskId, int result, const wchar_t* wrapId) = 0;

 protected:
  IInstallCleanupCallback() = default;
  ~IInstallCleanupCallback() = default;
  IInstallCleanupCallback(const IInstallCleanupCallback&) = default;
  IInstallCleanupCallback& operator=(const IInstallCleanupCallback&) = default;
};

}  // namespace qor
