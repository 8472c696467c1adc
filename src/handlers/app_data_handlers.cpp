/*
 * Installs downloaded packages into the add-ons or plug-ins folder and starts programs from there,
 * answering the page with a code. A download request is checked, gets a staging folder beside its
 * target and a record under its key; the completion call then queues the unpacking task, and the
 * task's callback sends the reply. The target is touched only by renames at the very end, so a
 * failed download or unpacking leaves it as it was. Records carry the state between these calls
 * and, once done, stay until the next download request clears them. Starting a program is a single
 * synchronous path that ends in one reply.
 */
#include "handlers/app_data_handlers.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "core/folder_layout.h"
#include "core/log.h"
#include "core/process_launch.h"
#include "core/zip_archive.h"
#include "handlers/app_data_test_hooks.h"
#include "net/download.h"
#include "net/signature_check.h"
#include "ui/default_controller.h"
#include "ui/handlers_task_manager.h"
#include "ui/page_vocabulary.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr char kDefaultProgramParameters[] = "/QX=123 ";
// Beside a target folder "<name>": ".<name>" and these.
constexpr char kStagingSuffix[] = ".appdata-new";
constexpr char kAsideSuffix[] = ".appdata-old";

// While one of these is empty, the real folder or the default signature checker is used.
fs::path g_addonsForTesting;
fs::path g_pluginsForTesting;
fs::path g_signersForTesting;

fs::path FromCString(const CStringW& path) {
  return fs::path(static_cast<const char*>(path));
}

fs::path AddonsFolder() {
  if (!g_addonsForTesting.empty()) return g_addonsForTesting;
  CStringW folder;
  GetPath_AddonDirectory(folder);
  return FromCString(folder);
}

// The plug-ins folder is the one the plug-in manager loads from.
fs::path PluginsFolder() {
  if (!g_pluginsForTesting.empty()) return g_pluginsForTesting;
  CStringW folder;
  GetPath_PluginDirectory(folder);
  return FromCString(folder);
}

CCrypto SignatureChecker() {
  return g_signersForTesting.empty() ? CCrypto() : CCrypto(g_signersForTesting);
}

// A required text parameter and where it is read into.
using TextField = std::pair<const char*, std::string*>;

// The text member `key`; false when it is missing or no text.
bool ReadText(const nlohmann::json& params, const char* key, std::string& out) {
  // On false `out` keeps its earlier value, so a caller can preset a default for an optional
  // parameter.
  if (!params.is_object()) return false;
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// A name from the page becomes one path component: never a path of its own.
bool IsPlainName(const std::string& name) {
  // Joining paths with an absolute right side drops the left one (base / "/x" is "/x"), ".."
  // climbs out of the base, and a zero character would cut the name short in C calls such as
  // rename.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool IsWebAddress(const std::string& url) {
  const auto startsWith = [&url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t n = 0; n < prefix.size(); ++n) {
      if (std::tolower(static_cast<unsigned char>(url[n])) != prefix[n]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

// `inner` is `outer` or lies below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // Compares whole components, not characters: "/a/b/c" is within "/a/b", but "/a/bc" is not. The
  // test is purely lexical, so links are not resolved, and a trailing "/" on `outer` would count
  // as one more, empty component.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++a, ++b) {
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

fs::path Beside(const fs::path& target, const char* suffix) {
  // For "/d/foo" and kStagingSuffix this gives "/d/.foo.appdata-new". Staying in the same parent
  // folder lets rename move the tree instead of copying it. The target must have a file name, so
  // no trailing "/".
  return target.parent_path() / ("." + target.filename().string() + suffix);
}

void RemoveTree(const fs::path& path) {
  // The error is dropped on purpose: a missing path is no failure, and callers that need the name
  // free notice a leftover in their next step.
  std::error_code error;
  fs::remove_all(path, error);
}

// The staging folder fully replaces the target: the old target goes aside,
// the staging folder takes its name, and only then the old one is deleted.
// False, with the target as it was, when a rename fails.
bool SwapIntoPlace(const fs::path& staging, const fs::path& target) {
  const fs::path aside = Beside(target, kAsideSuffix);
  // An old folder left by an earlier swap would make the first rename fail, as a folder cannot be
  // renamed onto one that is not empty.
  RemoveTree(aside);
  std::error_code error;
  // symlink_status does not follow links, so a link whose destination is gone still counts as a
  // target and is moved aside.
  const bool hadTarget = fs::exists(fs::symlink_status(target, error));
  if (hadTarget && std::rename(target.c_str(), aside.c_str()) != 0) return false;
  if (std::rename(staging.c_str(), target.c_str()) != 0) {
    // Puts the old target back under its name. Between the two renames the target does not exist
    // for a moment.
    if (hadTarget) std::rename(aside.c_str(), target.c_str());
    return false;
  }
  if (hadTarget) RemoveTree(aside);
  return true;
}

// A fresh, empty staging folder with the target folder's permissions (when
// it is a folder).
bool MakeStagingFolder(const fs::path& staging, const fs::path& target) {
  RemoveTree(staging);
  std::error_code error;
  fs::create_directories(staging.parent_path(), error);
  // create_directory answers false for a folder that already exists, so a staging folder
  // RemoveTree could not delete ends here instead of mixing old files into the new package.
  if (error || !fs::create_directory(staging, error)) return false;
  const fs::file_status status = fs::symlink_status(target, error);
  // A target that is missing or is a link leaves the default permissions, and failing to copy them
  // does not fail the call.
  if (!error && fs::is_directory(status)) fs::permissions(staging, status.permissions(), error);
  return true;
}

// The application's program runs only when an approved signer signed it.
int LaunchCheckedApp(const std::string& path, const std::string& parameters) {
  const CStringW app(path.c_str());
  CStringW program;
  // The signature belongs to the program file inside the bundle, so its path has to be resolved
  // before the check. Every failure in this function gives the same reply code; the log separates
  // a missing program from a missing signature.
  if (FAILED(GetAppBundleProgram(app, program))) {
    LogQorErrorString(L"ExecuteAppDataHandler:  No program in the application \"%s\"",
                      app.GetString());
    return kAppDataErrorLaunch;
  }
  if (FAILED(SignatureChecker().CheckSignature(program.GetString()))) {
    LogQorErrorString(L"ExecuteAppDataHandler:  The program \"%s\" has no approved signature",
                      program.GetString());
    return kAppDataErrorLaunch;
  }
  return FAILED(LaunchApp(app, CStringW(), CStringW(parameters.c_str()))) ? kAppDataErrorLaunch
                                                                          : kHandlerErrorNone;
}

nlohmann::json KeyMember(const std::string& key) {
  nlohmann::json result = nlohmann::json::object();
  // An empty key, as when the page sent none, is left out and the reply data stays an empty
  // object.
  if (!key.empty()) result[kAppDataKeyValue] = key;
  return result;
}

}  // namespace

namespace testing {

// Passing empty paths brings the real folders back.
void SetAppDataFoldersForTesting(const fs::path& addons, const fs::path& plugins) {
  g_addonsForTesting = addons;
  g_pluginsForTesting = plugins;
}

void SetAppDataSignersFileForTesting(const fs::path& file) {
  g_signersForTesting = file;
}

}  // namespace testing

int AppDataDownloadErrorCode(HRESULT result) {
  switch (result) {
    case E_DOWNLOAD_INTERRUPTED:
      return kAppDataErrorNotStarted;
    case E_DOWNLOAD_WRITE_FAILED:
      return kAppDataErrorTransfer;
    case E_DOWNLOAD_CREATE_FAILED:
      return kAppDataErrorLocalFile;
    case E_ABORT:
      return kAppDataErrorAborted;
    case E_INVALIDARG:
      return kHandlerErrorMissingParameter;
    default:
      // Success codes other than S_OK also map to kHandlerErrorNone, and failures not listed above
      // become the generic error.
      return SUCCEEDED(result) ? kHandlerErrorNone : kHandlerErrorGeneric;
  }
}

// Download --------------------------------------------------------------------------

namespace {

// Unpacks a downloaded package into its staging folder and swaps it in, on
// the handlers' worker; the reply code is left in the shared slot before the
// task ends, and the staging folder is gone afterwards in every case.
class InstallAppDataPackageTask : public CHandlerTask {
 public:
  // The paths are copied out of the record, so the worker never reads the handler's map. The code
  // slot is shared by task and record and lives as long as the longer-lived of the two.
  InstallAppDataPackageTask(IHandlerTaskCallback* handler, int id,
                            const DownloadAppDataHandler::AppDownloadRecord& record,
                            std::shared_ptr<int> code)
      : CHandlerTask(handler),
        m_id(id),
        m_localPath(record.localPath),
        m_stagingFolder(record.stagingFolder),
        m_targetFolder(record.targetFolder),
        m_code(std::move(code)) {}

  int GetId() const override { return m_id; }
  int GetPriority() const override { return 0; }
  const wchar_t* get_type() const override { return L"InstallAppDataPackageTask"; }
  HRESULT Execute() override {
    *m_code = InstallAppDataPackage(m_localPath, m_stagingFolder, m_targetFolder);
    // After a successful swap the staging name is already gone and this finds nothing to delete.
    // S_OK is returned even for a failed install, since the outcome travels in *m_code.
    RemoveTree(m_stagingFolder);
    return S_OK;
  }
  // An unpacking runs to its end: a half-swapped target is worse than a
  // late reply.
  HRESULT Cancel() override { return E_FAIL; }

 private:
  const int m_id;
  const std::string m_localPath;
  const std::string m_stagingFolder;
  const std::string m_targetFolder;
  const std::shared_ptr<int> m_code;
};

}  // namespace

DownloadAppDataHandler::~DownloadAppDataHandler() = default;

bool DownloadAppDataHandler::Execute(nlohmann::json& params) {
  // Records are marked done where they finish and erased only here: erasing one inside a
  // completion call would destroy the download object it owns while that object may still be on
  // the call stack.
  CleanupFinishedRecords();
  // Until StartDownload runs, kHandlerErrorGeneric means "nothing wrong so far", and each later
  // check runs only while it still holds.
  int code = kHandlerErrorGeneric;
  std::string url, category, folder, fileName, key, callbackId;
  const TextField fields[] = {{kAppDataUrlJSONKey, &url},
                              {kAppDataCategoryJSONKey, &category},
                              {kAppDataFolderJSONKey, &folder},
                              {kAppDataFileJSONKey, &fileName},
                              {kAppDataKeyJSONKey, &key}};
  // The loop does not stop at the first missing field, so the key is still read and can go into
  // the error reply.
  for (const auto& [name, out] : fields) {
    if (!ReadText(params, name, *out)) code = kHandlerErrorMissingParameter;
  }
  // The callback id is optional, so the result is ignored.
  ReadText(params, kCallbackIdJSONKey, callbackId);
  // The folder's value is ignored for plug-ins, yet it must be present as a text to pass the loop
  // above. Empty, it makes the base folder itself the target.
  if (category == kPluginsFolder) folder.clear();

  if (code == kHandlerErrorGeneric) {
    // The plug-ins download alone replaces its whole folder.
    const bool folderValid = category == kPluginsFolder || IsPlainName(folder);
    if (!folderValid || !IsPlainName(fileName)) code = kHandlerErrorMissingParameter;
  }
  if (code == kHandlerErrorGeneric && !IsWebAddress(url)) code = kAppDataErrorTransfer;
  if (code == kHandlerErrorGeneric) {
    code = StartDownload(url, category, folder, fileName, key, callbackId);
  }
  // Only a request that did not start is answered here. For kHandlerErrorNone the reply follows
  // from the completion call or the task callback.
  if (code != kHandlerErrorNone) {
    SendReply(params, kAppDataDownloadResponse, KeyMember(key), code);
  }
  return true;
}

int DownloadAppDataHandler::StartDownload(const std::string& url, const std::string& category,
                                          const std::string& folder, const std::string& fileName,
                                          const std::string& key, const std::string& callbackId) {
  fs::path base = (category == kAddonsFolder ? AddonsFolder() : PluginsFolder()).lexically_normal();
  // For "/d/addons/" the file name is empty and Beside would build "/d/addons/..appdata-new",
  // inside the target; parent_path turns it into "/d/addons".
  if (!base.has_filename()) base = base.parent_path();  // a trailing "/"
  // The target is replaced as a whole, so an unknown base or the file system root is refused.
  if (base.empty() || base == base.root_path()) return kAppDataErrorLocalFile;
  const fs::path target = folder.empty() ? base : base / folder;
  // Must come before MakeStagingFolder, which would delete the staging folder that a running
  // download for the same target is writing into.
  if (IsBusy(key, target.string())) return kAppDataErrorNotStarted;
  const fs::path staging = Beside(target, kStagingSuffix);
  if (!MakeStagingFolder(staging, target)) return kAppDataErrorLocalFile;

  auto record = std::make_unique<AppDownloadRecord>();
  record->callbackId = callbackId;
  record->localPath = (staging / fileName).string();
  record->download = std::make_unique<CAppDataDownload>();
  record->targetFolder = target.string();
  record->stagingFolder = staging.string();
  CAppDataDownload& download = *record->download;
  // Stored before Download is called, so that a completion arriving early finds its record. Moving
  // the pointer does not move the object, so `download` stays valid.
  m_records[key] = std::move(record);

  CStringW address(url.c_str());
  if (address.IsEmpty() || address.Right(1) != CStringW(L"/")) address += L"/";
  const HRESULT result = download.Download(this, address, CStringW(staging.c_str()),
                                           CStringW(fileName.c_str()), CStringA(key.c_str()));
  if (FAILED(result)) {
    // Marked done so that it no longer blocks its key and target; the caller sends the reply from
    // the returned code.
    m_records[key]->done = true;
    RemoveTree(staging);
    return kAppDataErrorNotStarted;
  }
  return kHandlerErrorNone;
}

void DownloadAppDataHandler::OnAppDataDownloadComplete(const CStringA& appDataKey, HRESULT result) {
  const std::string key = appDataKey.GetString();
  const auto found = m_records.find(key);
  // An unknown key, a finished record or one already unpacking gets a generic error without a
  // callback id. Leaving before the code below keeps a repeated completion from deleting a staging
  // folder the worker is using.
  if (found == m_records.end() || found->second->done || found->second->unpackTaskId != 0) {
    SendDownloadReply(key, nullptr, kHandlerErrorGeneric);
    return;
  }
  AppDownloadRecord& record = *found->second;
  // Once the unpacking is queued the record stays open, and OnCallback finishes it.
  if (SUCCEEDED(result) && QueueUnpacking(record)) return;
  record.done = true;
  // Whatever the outcome, nothing of the staging folder stays.
  RemoveTree(record.stagingFolder);
  // A successful result gets this far only when the unpacking could not be queued, hence the
  // unpack error.
  SendDownloadReply(key, &record,
                    FAILED(result) ? AppDataDownloadErrorCode(result) : kAppDataErrorUnpack);
}

bool DownloadAppDataHandler::QueueUnpacking(AppDownloadRecord& record) {
  DefaultController* controller = GetController();
  if (controller == nullptr) return false;
  // Set before RunTask so that the callback can find the record by this id; 0 means no unpacking
  // is queued.
  record.unpackTaskId = ++m_lastUnpackTaskId;
  // Preset to a failure, so a task that ends without writing its code is not reported as a
  // success.
  record.unpackCode = std::make_shared<int>(kAppDataErrorUnpack);
  auto task = std::make_unique<InstallAppDataPackageTask>(this, record.unpackTaskId, record,
                                                          record.unpackCode);
  if (FAILED(controller->GetTaskManager().RunTask(std::move(task)))) {
    record.unpackTaskId = 0;
    return false;
  }
  return true;
}

void DownloadAppDataHandler::OnCallback(int taskId) {
  for (const auto& [key, record] : m_records) {
    // Records are stored by key, so the task id has to be searched for. An id that matches no open
    // record sends nothing.
    if (record->done || record->unpackTaskId != taskId) continue;
    record->done = true;
    SendDownloadReply(key, record.get(), *record->unpackCode);
    return;
  }
}

void DownloadAppDataHandler::SendDownloadReply(const std::string& key,
                                               const AppDownloadRecord* record, int code) {
  // The page's params are no longer at hand when a download ends, so a small request holding just
  // the stored callback id takes their place.
  nlohmann::json request = nlohmann::json::object();
  if (record != nullptr && !record->callbackId.empty()) {
    request[kCallbackIdJSONKey] = record->callbackId;
  }
  SendReply(request, kAppDataDownloadResponse, {{kAppDataKeyValue, key}}, code);
}

int InstallAppDataPackage(const std::string& localPath, const std::string& stagingFolder,
                          const std::string& targetFolder) {
  int code = kAppDataErrorUnpack;
  const std::size_t slash = localPath.rfind('/');
  // A path without ".zip" keeps the preset unpack error and nothing is extracted.
  if (localPath.find(".zip") != std::string::npos && slash != std::string::npos) {
    const CStringW archive(localPath.c_str());
    // The archive is unpacked where it lies: "/d/.foo.appdata-new/p.zip" goes to
    // "/d/.foo.appdata-new", the staging folder.
    CStringW destination(localPath.substr(0, slash).c_str());
    code = FAILED(ExtractZipArchive(archive, destination, true, kBundleLimits))
               ? kAppDataErrorUnpack
               : kHandlerErrorNone;
  }
  std::error_code error;
  // The archive must go before the swap, or it would end up in the target among the unpacked
  // files.
  fs::remove(localPath, error);
  if (code != kHandlerErrorNone) return code;
  return SwapIntoPlace(stagingFolder, targetFolder) ? kHandlerErrorNone : kAppDataErrorLocalFile;
}

void DownloadAppDataHandler::CleanupFinishedRecords() {
  std::erase_if(m_records, [](const auto& entry) { return entry.second->done; });
}

bool DownloadAppDataHandler::IsBusy(const std::string& key, const std::string& targetFolder) const {
  for (const auto& [recordKey, record] : m_records) {
    if (record->done) continue;
    // Both directions are needed because a swap replaces a whole tree: with "/d" in progress
    // "/d/foo" is busy, and the reverse, while "/d/foo" and "/d/bar" can run side by side.
    if (recordKey == key || IsWithin(targetFolder, record->targetFolder) ||
        IsWithin(record->targetFolder, targetFolder)) {
      return true;
    }
  }
  return false;
}

// Execute ---------------------------------------------------------------------------

bool ExecuteAppDataHandler::Execute(nlohmann::json& params) {
  int code = kHandlerErrorGeneric;
  std::string folder, category, fileName, key, callbackId;
  std::string parameters = kDefaultProgramParameters;
  const TextField fields[] = {{kAppDataFolderJSONKey, &folder},
                              {kAppDataCategoryJSONKey, &category},
                              {kAppDataFileJSONKey, &fileName},
                              {kAppDataKeyJSONKey, &key}};
  for (const auto& [name, out] : fields) {
    if (!ReadText(params, name, *out)) code = kHandlerErrorMissingParameter;
  }
  // A text from the page, even an empty one, replaces the default parameters entirely; otherwise
  // they stay.
  ReadText(params, kAppDataProgramParamsJSONKey, parameters);
  ReadText(params, kCallbackIdJSONKey, callbackId);

  fs::path base;
  if (category == kAddonsFolder) {
    base = AddonsFolder();
  } else if (category == kPluginsFolder) {
    base = PluginsFolder();
  } else {
    code = kHandlerErrorMissingParameter;
  }
  if (code == kHandlerErrorGeneric &&
      (!IsPlainName(fileName) || (!folder.empty() && !IsPlainName(folder)))) {
    code = kHandlerErrorMissingParameter;
  }

  if (code == kHandlerErrorGeneric) {
    // With an empty folder the path holds "//", as in "/d/plugins//tool.app", which the system
    // reads as a single "/".
    const std::string path = base.string() + "/" + folder + "/" + fileName + ".app";
    std::error_code error;
    // With an empty base the path would start at the file system root, so that case counts as not
    // found.
    if (base.empty() || !fs::exists(fs::symlink_status(path, error))) {
      LogQorErrorString(L"ExecuteAppDataHandler:  File not found at path \"%s\"",
                        CStringW(path.c_str()).GetString());
      code = kAppDataErrorNoApplication;
    } else {
      code = LaunchCheckedApp(path, parameters);
    }
  }
  // Success is answered here as well, since nothing follows later as it does for a download.
  SendReply(params, kAppDataExecuteResponse, KeyMember(key), code);
  return true;
}

}  // namespace qor
