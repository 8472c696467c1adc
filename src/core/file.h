// File-system operations of the core: creating, deleting, copying, moving and
// trashing files and folders, existence and size tests, folder listings,
// writing a whole file, and a small sequential reader.
//
// CQORFile is a set of static operations (no object is ever made of it);
// CQORReadFile is the one class with state, an open stream. Paths are absolute
// with "/" separators, held as wide strings and handed to the system as UTF-8.
// Results are booleans except for RecursiveCreateDirectory and
// RecursiveCopyDirectory, which return result codes. Nothing throws and
// nothing locks: any thread may call any operation. An operation that fails
// halfway is not undone (a partial copy stays).
//
// Walks of folder trees (copy, delete, listing) never follow symbolic links:
// a link is copied, removed or listed as the link itself.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

class CQORFile {
 public:
  CQORFile() = delete;

  // Creates the folder and every missing parent; an existing folder is success.
  static bool QorCreateDirectory(const CStringW& path);
  // The same, giving every folder it creates the permissions of the model
  // (symbolic links followed); false when the model cannot be examined.
  static bool QorCreateDirectoryWithSameAttributes(const CStringW& modelPath, const CStringW& path);

  // Remove a file, a link or a whole folder tree; false for a missing item or
  // when anything could not be removed.
  static bool QorDeleteFile(const CStringW& path);
  static bool QorDeleteFile(const wchar_t* path);
  static bool QorDeleteFileA(const CStringA& path);
  static bool QorRemoveDirectory(const CStringW& path);
  static bool RecursiveDeleteDirectory(const wchar_t* path);

  // Copies a file (a link as a link) to a destination that must not exist;
  // false for a folder. The flag is not consulted.
  static bool QorCopyFile(const CStringW& source, const CStringW& destination, bool flag);
  // Copies a file or a whole tree to a destination that must not exist:
  // S_OK or E_FAIL.
  static HRESULT RecursiveCopyDirectory(const wchar_t* source, const wchar_t* destination);

  // With useFileManager, moves the item to a destination that must not exist,
  // across file systems too (copy, then delete the source). Without it, a
  // plain rename on one file system that replaces a file at the destination.
  static bool QorMoveFile(const CStringW& from, const CStringW& to, bool useFileManager);

  // Moves the item to the user's Trash.
  static bool QorTrashFile(const CStringW& path);
  static bool QorTrashFile(const wchar_t* path);

  // Tests; symbolic links are followed.
  static bool QorFileExists(const CStringW& path);
  static bool QorFileExists(const wchar_t* path);
  static bool QorIsFileDirectory(const CStringW& path);
  // True only for a folder that could be listed and has no entries; a missing
  // or unreadable folder is not reported as empty.
  static bool QorDirectoryIsEmpty(const CStringW& path);
  // The size in bytes; false, size untouched, when the path cannot be examined.
  static bool QorGetFileSize(const CStringW& path, unsigned long long* size);

  // Text operations on paths; both always succeed.
  // "/a/b/c.txt" gives "/a/b".
  static bool QorPathRemoveFileSpec(const CStringW& path, CStringW& out);
  // "/a/b/c.txt" gives "/a/b/c".
  static bool QorPathRemoveExtension(const CStringW& path, CStringW& out);

  // E_INVALIDARG for a null or empty path, else QorCreateDirectory as S_OK or
  // E_FAIL.
  static HRESULT RecursiveCreateDirectory(const wchar_t* path);

  // Creates or truncates the file (its parent folders made as needed) and
  // writes the bytes; true only when every byte reached the file.
  static bool QorWriteFile(const CStringW& path, const void* data, unsigned int length);
  // Writes the text's wide characters as raw 32-bit units in host byte order,
  // no terminator; true only when every byte reached the file.
  static bool QorWriteFile(const char* path, const wchar_t* text);

  // Appends the folder's entries to out: names of the direct entries, or with
  // recursive the relative paths of everything below it. False, out
  // unchanged, when the path is not a folder or cannot be listed (logged).
  static bool QorListDirectory(const CStringW& path, std::vector<CStringW>& out, bool recursive);
  // Appends the names of the folder's direct entries (the pattern is not
  // consulted); true when this call found at least one.
  static bool QorFindFiles(const CStringW& folder, const CStringW& pattern,
                           std::vector<CStringW>& out);
};

// A sequential reader of one file.
class IQORReadFile {
 public:
  virtual ~IQORReadFile() = default;
  virtual bool QorOpenForReading(const char* path) = 0;
  virtual bool QorReadFile(unsigned char* buffer, int length, unsigned long* read) = 0;
  virtual bool QorCloseFile() = 0;

 protected:
  IQORReadFile() = default;
};

class CQORReadFile : public IQORReadFile {
 public:
  CQORReadFile() = default;
  ~CQORReadFile() override;
  CQORReadFile(const CQORReadFile&) = delete;
  CQORReadFile& operator=(const CQORReadFile&) = delete;

  // Opens the file; a stream already open is closed first.
  bool QorOpenForReading(const char* path) override;
  // Reads up to length bytes: true with *read = 0 at the end of the file,
  // false when nothing is open or the read fails.
  bool QorReadFile(unsigned char* buffer, int length, unsigned long* read) override;
  // False when nothing is open or the close fails.
  bool QorCloseFile() override;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> m_file;
};

}  // namespace qor
