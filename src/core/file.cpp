/*
 * Converts wide-string paths to native UTF-8 ones and runs file-system work on them through
 * std::filesystem, POSIX calls and GIO. Many public operations only check their arguments, convert
 * them and hand over to helpers in the unnamed namespace, which hold the shared rules, such as
 * CopyItem refusing an occupied destination. Failures arrive as error codes or return values and
 * are reduced to a bool or a result code. Listings are gathered in a local vector and reach the
 * caller's only after the whole walk has succeeded. The stream reader stands apart and keeps one
 * open stream between calls.
 */
#include "core/file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/log.h"
#include "platform/make_directories.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

fs::path ToPath(const CString& path) {
  return fs::path(static_cast<const char*>(path));
}

CStringW FromPath(const fs::path& path) {
  return CStringW(path.c_str());
}

// stat follows links, so a link whose target is gone counts as not existing; Occupied uses lstat
// to see the link itself.
bool Exists(const fs::path& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const fs::path& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Something (even a dangling link) is at the path.
bool Occupied(const fs::path& path) {
  struct stat info {};
  // A failure other than ENOENT, such as a parent that may not be searched, counts as occupied, so
  // a copy goes ahead only when the place is known to be free.
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool RemoveItem(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  const std::uintmax_t removed = fs::remove_all(path, error);
  // remove_all reports a missing item as 0 removed without an error, and a failure as the largest
  // uintmax_t value; both must become false.
  return !error && removed > 0 && removed != static_cast<std::uintmax_t>(-1);
}

// Copies a file, a link or a tree to a destination that does not exist yet.
// Links are copied as links, never followed.
bool CopyItem(const fs::path& from, const fs::path& to) {
  if (from.empty() || to.empty() || Occupied(to)) return false;
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  return !error;
}

// A move that never replaces what is at the destination.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // errno is saved at once because the calls below can overwrite it.
  const int error = errno;
  // EXDEV means the two paths lie on different file systems. The source is removed only after a
  // complete copy; if that removal fails, the result is false although the copy exists.
  if (error == EXDEV) return CopyItem(from, to) && RemoveItem(from);
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the no-replace flag: check, then rename.
    if (Occupied(to)) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
  }
  return false;
}

// Keeps at least one character so that the root survives: "/a//" becomes "/a", while "/" stays
// "/".
std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

// Opens for writing as fopen's "w+" does: created or truncated.
UniqueFd OpenTruncated(const char* path) {
  // The process's umask narrows the 0666 permissions of a new file, and O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  return UniqueFd(open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

bool WriteWholeFile(const char* path, const void* data, std::size_t length) {
  UniqueFd file = OpenTruncated(path);
  if (!file) return false;
  const bool written = WriteAll(file.Get(), data, length);
  // Close comes first in the condition so that it runs even after a failed write; its own failure
  // also makes the result false.
  return file.Close() && written;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

bool Trash(const CStringW& path) {
  if (path.IsEmpty()) return false;
  const std::unique_ptr<GFile, GObjectUnref> file(
      g_file_new_for_path(static_cast<const char*>(path)));
  GError* rawError = nullptr;
  const bool trashed = g_file_trash(file.get(), nullptr, &rawError);
  // Takes ownership only after the call has filled rawError. On success the pointer is null and
  // the deleter is not run.
  const std::unique_ptr<GError, GErrorFree> error(rawError);
  return trashed;
}

// The entries of the folder: names, or with recursive the relative paths of the
// whole tree. False when any part cannot be listed.
bool ListEntries(const fs::path& root, bool recursive, std::vector<CStringW>& entries) {
  std::error_code error;
  if (recursive) {
    // The error_code forms of the constructor and increment are used because a plain ++ would
    // throw on failure. After an error the entries found so far remain in the vector, so callers
    // pass one they can discard.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      // With root "/a", the item "/a/b/c" is stored as "b/c".
      entries.push_back(FromPath(it->path().lexically_relative(root)));
    }
  } else {
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(FromPath(it->path().filename()));
    }
  }
  return !error;
}

void WriteFoundToSystemLog(const char* prefix, const CStringW& entry) {
  std::string text(prefix);
  text += static_cast<const char*>(entry);
  platform::WriteSystemLog(platform::LogPriority::Debug, text);
}

}  // namespace

// Folders ---------------------------------------------------------------------------

bool CQORFile::QorCreateDirectory(const CStringW& path) {
  const fs::path folder = ToPath(path);
  if (folder.empty()) return false;
  std::error_code error;
  // The return value is ignored because it is false for a folder that already exists, which counts
  // as success here; the check below decides instead.
  fs::create_directories(folder, error);
  return !error && IsDirectory(folder);
}

bool CQORFile::QorCreateDirectoryWithSameAttributes(const CStringW& modelPath,
                                                    const CStringW& path) {
  struct stat model {};
  if (modelPath.IsEmpty() || stat(static_cast<const char*>(modelPath), &model) != 0) return false;
  const fs::path folder = ToPath(path);
  // The mask drops the file-type bits and keeps the permissions with the set-id and sticky bits: a
  // folder mode of 040755 gives 0755.
  return !folder.empty() && detail::MakeDirectories(folder, model.st_mode & 07777) == 0;
}

HRESULT CQORFile::RecursiveCreateDirectory(const wchar_t* path) {
  if (path == nullptr || *path == 0) return E_INVALIDARG;
  return QorCreateDirectory(CStringW(path)) ? S_OK : E_FAIL;
}

// Deleting --------------------------------------------------------------------------

bool CQORFile::QorDeleteFile(const CStringW& path) {
  return RemoveItem(ToPath(path));
}

bool CQORFile::QorDeleteFile(const wchar_t* path) {
  // The null test comes first, so no string is built from a null pointer.
  return path != nullptr && QorDeleteFile(CStringW(path));
}

bool CQORFile::QorDeleteFileA(const CStringA& path) {
  return RemoveItem(ToPath(path));
}

bool CQORFile::QorRemoveDirectory(const CStringW& path) {
  return QorDeleteFile(path);
}

bool CQORFile::RecursiveDeleteDirectory(const wchar_t* path) {
  // The argument is a pointer, so this picks the const wchar_t* overload and with it the null
  // test.
  return QorDeleteFile(path);
}

// Copying and moving ----------------------------------------------------------------

bool CQORFile::QorCopyFile(const CStringW& source, const CStringW& destination, bool /*flag*/) {
  const fs::path from = ToPath(source);
  // This test follows links, so a link to a folder is refused as well, while a dangling link
  // passes and is copied as a link.
  if (IsDirectory(from)) return false;
  return CopyItem(from, ToPath(destination));
}

HRESULT CQORFile::RecursiveCopyDirectory(const wchar_t* source, const wchar_t* destination) {
  // A null path gives E_FAIL here, unlike RecursiveCreateDirectory, which answers E_INVALIDARG.
  if (source == nullptr || destination == nullptr) return E_FAIL;
  return CopyItem(ToPath(CStringW(source)), ToPath(CStringW(destination))) ? S_OK : E_FAIL;
}

bool CQORFile::QorMoveFile(const CStringW& from, const CStringW& to, bool useFileManager) {
  const fs::path source = ToPath(from);
  const fs::path destination = ToPath(to);
  if (source.empty() || destination.empty()) return false;
  if (useFileManager) return RenameNoReplace(source, destination);
  return std::rename(source.c_str(), destination.c_str()) == 0;
}

bool CQORFile::QorTrashFile(const CStringW& path) {
  return Trash(path);
}

bool CQORFile::QorTrashFile(const wchar_t* path) {
  return path != nullptr && Trash(CStringW(path));
}

// Tests -------------------------------------------------------------------------------

bool CQORFile::QorFileExists(const CStringW& path) {
  return Exists(ToPath(path));
}

bool CQORFile::QorFileExists(const wchar_t* path) {
  return path != nullptr && QorFileExists(CStringW(path));
}

bool CQORFile::QorIsFileDirectory(const CStringW& path) {
  return IsDirectory(ToPath(path));
}

bool CQORFile::QorDirectoryIsEmpty(const CStringW& path) {
  // A folder that cannot be listed is not known to be empty: callers remove
  // folders they find empty.
  const fs::path folder = ToPath(path);
  if (folder.empty()) return false;
  std::error_code error;
  const fs::directory_iterator first(folder, error);
  // The error must be tested too: an iterator that failed to open also equals the end iterator and
  // would look like an empty folder.
  return !error && first == fs::directory_iterator();
}

bool CQORFile::QorGetFileSize(const CStringW& path, unsigned long long* size) {
  struct stat info {};
  if (size == nullptr || stat(static_cast<const char*>(path), &info) != 0) return false;
  *size = static_cast<unsigned long long>(info.st_size);
  return true;
}

// Path texts --------------------------------------------------------------------------

bool CQORFile::QorPathRemoveFileSpec(const CStringW& path, CStringW& out) {
  // Works on its own copy of the text, so path and out may be the same string.
  const std::wstring text = WithoutTrailingSeparators(static_cast<const wchar_t*>(path));
  const std::size_t separator = text.rfind(L'/');
  if (separator == std::wstring::npos) {
    out.Empty();
  } else if (separator == 0) {
    out = L"/";
  } else {
    // Trims again for repeated separators: "/a//b" is cut at its last "/" to "/a/", which becomes
    // "/a".
    out = WithoutTrailingSeparators(text.substr(0, separator)).c_str();
  }
  return true;
}

bool CQORFile::QorPathRemoveExtension(const CStringW& path, CStringW& out) {
  const std::wstring text = WithoutTrailingSeparators(static_cast<const wchar_t*>(path));
  const std::size_t separator = text.rfind(L'/');
  const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
  // The last dot may belong to a folder name. In "/a.b/c" the dot is at 2 and the name starts at
  // 5, so nothing is cut; in "/a/b/c.txt" the dot at 6 lies past the name start at 5.
  const std::size_t dot = text.rfind(L'.');
  // A name that starts with its only dot (".profile") has no extension.
  if (dot != std::wstring::npos && dot > nameStart) {
    out = text.substr(0, dot).c_str();
  } else {
    out = text.c_str();
  }
  return true;
}

// Writing -----------------------------------------------------------------------------

bool CQORFile::QorWriteFile(const CStringW& path, const void* data, unsigned int length) {
  if (path.IsEmpty() || data == nullptr) return false;
  CStringW parent;
  QorPathRemoveFileSpec(path, parent);
  // A bare file name has an empty parent, which gives E_INVALIDARG, so the write is refused before
  // any file is opened.
  if (FAILED(RecursiveCreateDirectory(parent))) return false;
  return WriteWholeFile(static_cast<const char*>(path), data, length);
}

bool CQORFile::QorWriteFile(const char* path, const wchar_t* text) {
  if (path == nullptr || text == nullptr) return false;
  // With 4-byte wchar_t, the text "ab" writes 8 bytes. Unlike the overload above, this one creates
  // no parent folders.
  return WriteWholeFile(path, text, std::wcslen(text) * sizeof(wchar_t));
}

// Listing -----------------------------------------------------------------------------

bool CQORFile::QorListDirectory(const CStringW& path, std::vector<CStringW>& out, bool recursive) {
  const fs::path folder = ToPath(path);
  if (!IsDirectory(folder)) return false;
  std::vector<CStringW> entries;
  if (!ListEntries(folder, recursive, entries)) {
    LogQorErrorString(L"Failed to get contents of path %s", static_cast<const wchar_t*>(path));
    return false;
  }
  for (CStringW& entry : entries) {
    WriteFoundToSystemLog("CQORFile::QorListDirectory:  Found file ", entry);
    out.push_back(std::move(entry));
  }
  return true;
}

bool CQORFile::QorFindFiles(const CStringW& folder, const CStringW& /*pattern*/,
                            std::vector<CStringW>& out) {
  const fs::path root = ToPath(folder);
  std::vector<CStringW> entries;
  if (!IsDirectory(root) || !ListEntries(root, false, entries)) return false;
  for (CStringW& entry : entries) {
    WriteFoundToSystemLog("CQORFile::QorFindFiles:  Found file ", entry);
    out.push_back(std::move(entry));
  }
  // Moving the strings out leaves the vector's size unchanged, so this still counts what this call
  // found, whatever out held before.
  return !entries.empty();
}

// CQORReadFile ------------------------------------------------------------------------

CQORReadFile::~CQORReadFile() {
  QorCloseFile();
}

bool CQORReadFile::QorOpenForReading(const char* path) {
  // fopen runs before reset closes the previous stream, so both are open for a moment. A null path
  // or a failed open still closes the old stream and leaves none. The "e" in the mode sets
  // close-on-exec.
  m_file.reset(path == nullptr ? nullptr : std::fopen(path, "re"));
  return m_file != nullptr;
}

bool CQORReadFile::QorReadFile(unsigned char* buffer, int length, unsigned long* read) {
  // A null buffer is accepted only together with a length of 0.
  if (!m_file || read == nullptr || length < 0 || (buffer == nullptr && length > 0)) return false;
  const std::size_t delivered =
      std::fread(buffer, 1, static_cast<std::size_t>(length), m_file.get());
  *read = delivered;
  // A short read is the end of the file only when the stream reports no error.
  return delivered == static_cast<std::size_t>(length) || !std::ferror(m_file.get());
}

bool CQORReadFile::QorCloseFile() {
  if (!m_file) return false;
  // release gives up ownership before the close, so the smart pointer cannot close the stream a
  // second time and the result of fclose can be reported.
  return std::fclose(m_file.release()) == 0;
}

}  // namespace qor
