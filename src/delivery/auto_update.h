// CAutoUpdate: the application's own update.
//
// Asks the update service ("au.checkVersion") for the newest version and its
// package address, compares that version with the running one, downloads the
// package (and its detached signature "<package>.sig") into the folder
// Upgrade of the base cache folder, and after a 3 s countdown (client timer
// 127) starts the package's installer with "/UPDATE", or "/UPSELL" when a
// game purchase needed the update; the installer is expected to end the
// application within 30 s (client timer 134). The package is downloaded code:
// it runs only while its signature checks out, both when the download ends
// and again right before it starts. Every outcome is an eAutoUpdateResult,
// reported to the caller's IAutoUpdateCallback or to the page.
//
// Ownership and threads: the client owns the one instance (GetInstance
// reaches it); everything runs on the main thread (page handlers,
// web-service and download completions, the client's timers). Each check is
// its own CWebServiceRequest, kept until its completion has been read; only
// the last check's reply is used.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "core/cstring.h"
#include "core/singleton.h"
#include "delivery/auto_update_result.h"
#include "delivery/update_links.h"
#include "net/download.h"
#include "net/web_service_callback.h"
#include "net/web_service_request.h"

namespace qor {

class IControllerOverlayServices;

// The update package's stub name for a language id (read as a decimal
// number; anything unknown is the first language's).
const wchar_t* AutoUpdateStubName(const CStringW& langId);
// The package's path in `upgradeFolder` for the stub, the game that asked for
// the update (may be empty) and the version.
CStringW AutoUpdatePackagePath(const CStringW& upgradeFolder, const CStringW& langId,
                               const CStringW& gameId, const CStringW& version);
// Whether `newest` is a newer version than `own`: 8 (newer), 0 (not newer)
// or 3 (either is not a version).
eAutoUpdateResult CompareClientVersions(const CStringW& newest, const CStringW& own);

class CAutoUpdate : public IDownloadCallback,
                    public IWebServiceCallback,
                    public IAutoUpdateCallback,
                    public ISingletonPattern<CAutoUpdate>,
                    public IClientAutoUpdate {
 public:
  CAutoUpdate() = default;
  ~CAutoUpdate() override;

  // Registers the singleton (E_FAIL when one is registered), keeps the
  // page's controller (null: the registered controller at each call) and
  // reads the debug flags. 0.
  HRESULT Init(IControllerOverlayServices* controller);

  eAutoUpdateResult CheckForUpdate(IAutoUpdateCallback* callback, bool userRequested) override;
  int DownloadUpdate(const CStringW& gameId, bool userRequested) override;
  void CancelUpdate();
  bool IsNewerVersionAvailable() const;

  void OnCheckUpdateResults(eAutoUpdateResult result, bool userRequested) override;
  void OnLaunchCountdownTimer() override;
  void OnLaunchVerifyTimer() override;

  int OnWebServiceBegin(int id) override;
  int OnWebServiceComplete(int id, int result) override;
  HRESULT OnDownloadProgress(int taskId, unsigned long long received,
                             unsigned long long total) override;
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* localPath) override;
  HRESULT OnTaskStart() override;

  const CStringW& GetLatestVersion() const { return m_latestVersion; }
  const CStringW& GetDownloadUrl() const { return m_downloadUrl; }
  const CStringW& GetPackagePath() const { return m_packagePath; }

 private:
  // What the running download fetches.
  enum class Fetch { kNone, kPackage, kSignature };

  IControllerOverlayServices* Page() const;
  void ReportState(eAutoUpdateResult result);
  HRESULT StartDownload(const CStringW& url, const CStringW& path, Fetch fetch);
  void OnPackageDownloaded();
  void OnSignatureDownloaded();
  bool PackageIsSigned() const;
  void DeletePackage();
  void LaunchFailed();

  IControllerOverlayServices* m_controller = nullptr;
  CStringW m_latestVersion;
  CStringW m_downloadUrl;
  CStringW m_packagePath;
  int m_taskId = 0;
  Fetch m_fetch = Fetch::kNone;
  bool m_force = false;
  bool m_ignore = false;
  bool m_gameTriggered = false;
  bool m_userRequested = false;
  std::map<int, std::unique_ptr<CWebServiceRequest>> m_requests;
  int m_lastRequestId = 0;
  IAutoUpdateCallback* m_callback = nullptr;
};

}  // namespace qor
