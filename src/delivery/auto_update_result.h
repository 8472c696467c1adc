// The outcomes of the application's own update check, download and start,
// and the interface through which a caller of the check hears its result.
// The numbers are fixed: the controller turns each into a page value
// (DefaultController::SetQXUpdateState).
#pragma once

#include <cstdint>

namespace qor {

enum eAutoUpdateResult : std::int32_t {
  eAutoUpdateNoNewerVersion = 0,  // also: a check was sent
  eAutoUpdateNoNetwork = 1,
  eAutoUpdateCheckFailed = 2,
  eAutoUpdateInvalidVersion = 3,
  eAutoUpdateDownloadFailed = 4,
  eAutoUpdateDownloadMissing = 5,  // transfer library error, no package on disk, or refused
  eAutoUpdateDownloadError = 6,
  eAutoUpdateLaunchFailed = 7,
  eAutoUpdateNewerVersion = 8,
  eAutoUpdateNewerVersionReady = 9,
  eAutoUpdateNotSetUp = 10,
  eAutoUpdateApplied = 11,
  eAutoUpdateLaunchError = 12,
};

// Receives the result of the application's own update check (main thread).
class IAutoUpdateCallback {
 public:
  virtual ~IAutoUpdateCallback() = default;
  virtual void OnCheckUpdateResults(eAutoUpdateResult result, bool userRequested) = 0;

 protected:
  IAutoUpdateCallback() = default;
  IAutoUpdateCallback(const IAutoUpdateCallback&) = default;
  IAutoUpdateCallback& operator=(const IAutoUpdateCallback&) = default;
};

}  // namespace qor
