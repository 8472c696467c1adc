/*
 * Builds a complete new set of page resources in a staging folder and exchanges it for the set in
 * use by renames, so that the slow copying and unpacking happen away from the live folder.
 * CreateStagedResourcesWithBundle has to succeed before SwapInStagedResources runs on the same
 * staging path. RecoverInterruptedSwap and SetAsideDamagedResourceRoot decide from what they find
 * on disk, since nothing is kept in memory between calls.
 */
#include "delivery/staged_resources.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/damaged_store.h"
#include "core/file.h"
#include "core/log.h"
#include "core/zip_archive.h"
#include "events/event_log_manager.h"

namespace qor {
namespace {

void Error(const wchar_t* text) {
  LogErrorEvent(kErrorEventGeneric, {CStringW(text)});
}

// Removes a staging area built in a failed attempt.
HRESULT DropStaging(const CStringW& staging) {
  CQORFile::RecursiveDeleteDirectory(staging.GetString());
  return E_FAIL;
}

}  // namespace

HRESULT CreateStagedResourcesWithBundle(const CStringW& zip, const CStringW& staging,
                                        const CStringW& backup) {
  if (zip.IsEmpty() || staging.IsEmpty()) return E_INVALIDARG;
  dprintfwFunc(L"Staging resources at path %s with bundle %s\n", staging.GetString(),
               zip.GetString());
  // Tested before the staging area is touched, so a missing backup leaves even a leftover staging
  // area as it was.
  if (backup.IsEmpty() || !CQORFile::QorIsFileDirectory(backup)) {
    LogQorErrorString(L"Unable to stage new resources.  Original resource backup does not exist.");
    return E_FAIL;
  }
  // Files left from an earlier attempt would otherwise end up mixed with the fresh copy.
  if (CQORFile::QorFileExists(staging) &&
      !CQORFile::RecursiveDeleteDirectory(staging.GetString())) {
    Error(L"Unable to remove existing resource staging area.");
    return DropStaging(staging);
  }
  if (FAILED(CQORFile::RecursiveCopyDirectory(backup.GetString(), staging.GetString()))) {
    Error(L"Unable to copy original resource backup into staging area.");
    return DropStaging(staging);
  }
  CStringW destination = staging;
  // Overwriting is needed because the backup copy already holds files the bundle replaces; files
  // the bundle lacks keep their backup version.
  if (FAILED(ExtractZipArchive(zip, destination, /*overwrite=*/true, kBundleLimits))) {
    Error(L"Unable to extract bundle into staging area.");
    return DropStaging(staging);
  }
  return S_OK;
}

HRESULT SwapInStagedResources(const CStringW& staging, const CStringW& root) {
  if (staging.IsEmpty()) return E_FAIL;
  if (!CQORFile::QorIsFileDirectory(staging)) {
    Error(L"Unable to swap in staged resources.  Resource staging area does not exist.");
    return E_INVALIDARG;
  }
  if (root.IsEmpty()) return E_FAIL;
  CStringW oldRoot = root;
  oldRoot += L"-old";
  const bool rootExists = CQORFile::QorFileExists(root);
  if (rootExists) {
    // Without a root, a leftover old root holds the resources in use until
    // the staging area stands in its place.
    if (CQORFile::QorFileExists(oldRoot) &&
        !CQORFile::RecursiveDeleteDirectory(oldRoot.GetString())) {
      Error(L"Unable to remove pre-existing old resource root.");
    }
    if (!CQORFile::QorMoveFile(root, oldRoot, /*useFileManager=*/false)) {
      Error(L"Unable to move existing resource root out of the way.");
      return E_FAIL;
    }
  }
  if (!CQORFile::QorMoveFile(staging, root, /*useFileManager=*/false)) {
    Error(L"Unable to move resource staging area to the resource root.");
    // The old root is either the one moved a moment ago or one left by a run cut short; both go
    // back to the root's place.
    if (CQORFile::QorFileExists(oldRoot)) {
      CQORFile::QorMoveFile(oldRoot, root, /*useFileManager=*/false);
    }
    return E_FAIL;
  }
  // The new resources are already in place, so a failed removal is logged and the swap still
  // succeeds; RecoverInterruptedSwap tries the removal again.
  if (CQORFile::QorFileExists(oldRoot) &&
      !CQORFile::RecursiveDeleteDirectory(oldRoot.GetString())) {
    Error(L"Unable to remove old resource root.");
  }
  return S_OK;
}

void RecoverInterruptedSwap(const CStringW& staging, const CStringW& root) {
  if (!staging.IsEmpty() && CQORFile::QorFileExists(staging) &&
      !CQORFile::RecursiveDeleteDirectory(staging.GetString())) {
    Error(L"Unable to remove an interrupted resource staging area.");
  }
  if (root.IsEmpty()) return;
  CStringW oldRoot = root;
  oldRoot += L"-old";
  if (!CQORFile::QorFileExists(oldRoot)) return;
  // With only "app-old" on disk it is renamed to "app"; with both present the swap had finished
  // and "app-old" is deleted.
  if (!CQORFile::QorFileExists(root)) {
    if (!CQORFile::QorMoveFile(oldRoot, root, /*useFileManager=*/false)) {
      Error(L"Unable to put the old resource root back in place.");
    }
  } else if (!CQORFile::RecursiveDeleteDirectory(oldRoot.GetString())) {
    Error(L"Unable to remove old resource root.");
  }
}

namespace {

namespace fs = std::filesystem;

// What keeps the page from being loaded from the root, or null. Only a
// refusal by the rights counts among the errors: running out of descriptors
// or memory says nothing about the root.
const wchar_t* ResourceRootProblem(const fs::path& root, const fs::path& base) {
  std::error_code error;
  // The status of a link itself is read, so a link in the root's place counts as not a folder,
  // even when it leads to one.
  const fs::file_type type = fs::symlink_status(root, error).type();
  if (error || type == fs::file_type::not_found) return nullptr;
  if (type != fs::file_type::directory) return L"not a folder";
  const auto denied = [&error] { return error == std::errc::permission_denied; };
  // Opening the listing is the test of the right to read; the entries are not used.
  fs::directory_iterator listing(root, error);
  if (error) return denied() ? L"not a readable folder" : nullptr;
  const bool hasBase = fs::exists(base, error);
  if (error) return denied() ? L"holds no readable page" : nullptr;
  if (!hasBase) return nullptr;
  const fs::path page = base / "index.html";
  std::ifstream in(page, std::ios::binary);
  char first = 0;
  // One byte read proves that the page opens and is not empty; a link named index.html fails the
  // regular file test.
  if (!fs::is_regular_file(fs::symlink_status(page, error)) || !in.get(first)) {
    return L"holds no readable page";
  }
  return nullptr;
}

}  // namespace

bool SetAsideDamagedResourceRoot(const CStringW& root, const CStringW& base) {
  if (root.IsEmpty()) return false;
  const fs::path rootPath(CStringA(root).GetString());
  const wchar_t* problem = ResourceRootProblem(rootPath, fs::path(CStringA(base).GetString()));
  // An empty path from SetAsideDamagedStore means that nothing was moved.
  return problem != nullptr && !SetAsideDamagedStore(rootPath, problem).empty();
}

}  // namespace qor
