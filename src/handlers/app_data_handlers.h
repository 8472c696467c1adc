// The page's app-data actions: "appDataDownload" fetches a zip package (an
// add-on or the plug-ins) and unpacks it into its folder; "appDataExecute"
// starts an application from the add-ons or plug-ins folder.
//
// A package comes from outside and lands in the user's folders, so the
// download handler takes the page's folder and file names only as single
// plain path components, never lets two downloads write into one folder,
// and changes a target folder only once its new content is complete: the
// package is fetched and unpacked (within the bounds of a bundle) into a
// staging folder beside the target, then the staging folder takes the
// target's place in two renames. A failed transfer or unpacking leaves the
// target as it was. The execute handler starts only a program whose
// signature the installer signers approve.
//
// Both handlers are made once by the command table and live as long as the
// controller; they run on the main thread only (page actions, and download
// completions delivered there by the download manager). Unpacking a package
// grows with its size, so it runs on the handlers' worker (TaskManager) and
// its outcome comes back to the main thread, where the reply is sent; the
// target stays busy for other downloads until then.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "delivery/app_data_download.h"
#include "ui/handler.h"
#include "ui/handler_task.h"

namespace qor {

inline constexpr char kAppDataUrlJSONKey[] = "appdata_url";
inline constexpr char kAppDataCategoryJSONKey[] = "category";
inline constexpr char kAppDataFolderJSONKey[] = "file_folder";
inline constexpr char kAppDataFileJSONKey[] = "file_name";
inline constexpr char kAppDataKeyJSONKey[] = "appdata_key";
inline constexpr char kAppDataProgramParamsJSONKey[] = "program_parameters";
inline constexpr char kAppDataKeyValue[] = "appDataKeyValue";
inline constexpr char kAppDataDownloadResponse[] = "appDataDownloadResponse";
inline constexpr char kAppDataExecuteResponse[] = "appDataExecuteResponse";
inline constexpr char kAddonsFolder[] = "Addons";
inline constexpr char kPluginsFolder[] = "Plugins";

// The "errorCode" values of the app-data replies, beyond the shared ones.
inline constexpr int kAppDataErrorTransfer = 768;
inline constexpr int kAppDataErrorLocalFile = 769;
inline constexpr int kAppDataErrorNotStarted = 1512;
inline constexpr int kAppDataErrorLaunch = 1513;
inline constexpr int kAppDataErrorAborted = 1514;
inline constexpr int kAppDataErrorUnpack = 1515;
inline constexpr int kAppDataErrorNoApplication = 1516;

// The reply code of a failed download's result.
int AppDataDownloadErrorCode(HRESULT result);

// The end of a package download: unpacks the package at `localPath` (in the
// staging folder) into its own folder, deletes it, and puts the staging
// folder in the target folder's place. 0; 1515 when the path holds no
// ".zip" or unpacking failed; 769 when the target could not be replaced.
// On failure the target is as it was (the caller removes the staging folder).
int InstallAppDataPackage(const std::string& localPath, const std::string& stagingFolder,
                          const std::string& targetFolder);

class DownloadAppDataHandler : public Handler,
                               public IAppDataDownloadCallback,
                               public IHandlerTaskCallback {
 public:
  // One package download, from its request until the first request after
  // its completion.
  struct AppDownloadRecord {
    bool done = false;
    std::string callbackId;  // empty when the request had none
    std::string localPath;   // the package in the staging folder
    std::unique_ptr<CAppDataDownload> download;
    std::string targetFolder;   // what the unpacked package replaces
    std::string stagingFolder;  // where it is fetched and unpacked
    int unpackTaskId = 0;       // the worker's task unpacking the package; 0 when none
    // The reply code the unpacking task leaves here before it ends.
    std::shared_ptr<int> unpackCode;
  };

  explicit DownloadAppDataHandler(DefaultController* controller) : Handler(controller) {}
  // Frees every record; a download still running hears nothing more.
  ~DownloadAppDataHandler() override;

  bool Execute(nlohmann::json& params) override;
  void OnAppDataDownloadComplete(const CStringA& appDataKey, HRESULT result) override;
  // The unpacking task has ended: the reply with its code.
  void OnCallback(int taskId) override;

 private:
  // Removes the records whose download has ended.
  void CleanupFinishedRecords();
  // Queues the unpacking of a downloaded package on the handlers' worker:
  // false when it could not be queued.
  bool QueueUnpacking(AppDownloadRecord& record);
  // The download's answer to the page, once it has ended.
  void SendDownloadReply(const std::string& key, const AppDownloadRecord* record, int code);
  // True when a running download has that key or writes that folder.
  bool IsBusy(const std::string& key, const std::string& targetFolder) const;
  // Prepares the staging folder and queues the download: 0, or the code of
  // the immediate reply.
  int StartDownload(const std::string& url, const std::string& category, const std::string& folder,
                    const std::string& fileName, const std::string& key,
                    const std::string& callbackId);
  std::map<std::string, std::unique_ptr<AppDownloadRecord>> m_records;  // by app-data key
  int m_lastUnpackTaskId = 0;
};

class ExecuteAppDataHandler : public Handler {
 public:
  explicit ExecuteAppDataHandler(DefaultController* controller) : Handler(controller) {}
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
