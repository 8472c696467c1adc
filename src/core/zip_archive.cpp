#include "core/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/time.h"
#include "platform/unique_fd.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Entry names are read into a buffer of this size.
constexpr std::size_t kNameBufferSize = 4096;
// Entries are copied in pieces of this size, whatever their headers claim.
constexpr std::size_t kChunkSize = 64 * 1024;

// "Version made by": the host that wrote the entry, in the high byte. Unix
// hosts (and macOS, which names itself apart) keep the mode in the high half
// of the external attributes.
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMacOS = 19;
constexpr unsigned long kVersionMadeByUnix = (kHostUnix << 8) | 20;

// An archive open for reading; closed when the owner goes away unless Close
// reported the close already.
class UnzipArchive {
 public:
  explicit UnzipArchive(const CStringW& path)
      : m_handle(unzOpen64(static_cast<const char*>(path))) {}
  ~UnzipArchive() {
    if (m_handle != nullptr) unzClose(m_handle);
  }
  UnzipArchive(const UnzipArchive&) = delete;
  UnzipArchive& operator=(const UnzipArchive&) = delete;

  bool IsOpen() const { return m_handle != nullptr; }
  void*& Handle() { return m_handle; }
  int Close() { return unzClose(std::exchange(m_handle, nullptr)); }

 private:
  void* m_handle;
};

// An archive being written; closed (without a comment) when the owner goes
// away unless Close reported the close already.
class ZipWriter {
 public:
  explicit ZipWriter(const CStringW& path)
      : m_handle(zipOpen64(static_cast<const char*>(path), APPEND_STATUS_CREATE)) {}
  ~ZipWriter() {
    if (m_handle != nullptr) zipClose(m_handle, nullptr);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool IsOpen() const { return m_handle != nullptr; }
  void*& Handle() { return m_handle; }
  int Close() { return zipClose(std::exchange(m_handle, nullptr), nullptr); }

 private:
  void* m_handle;
};

// The archive path as the log lines show it.
const wchar_t* Shown(const CStringW& path) {
  return path.GetString();
}

bool EndsWithSlash(const CStringW& path) {
  return path.View().ends_with(L'/');
}

// An entry name that would reach outside the destination: an absolute name or
// one with a ".." component.
bool EscapesDestination(const CStringW& name) {
  const std::wstring text = name.GetString();
  if (!text.empty() && text.front() == L'/') return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(L'/', start), text.size());
    if (text.compare(start, end - start, L"..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<mode_t> UnixMode(const unz_file_info64& info) {
  const unsigned host = (info.version >> 8) & 0xFF;
  if (host != kHostUnix && host != kHostMacOS) return std::nullopt;
  const mode_t mode = static_cast<mode_t>((info.external_fa >> 16) & 0xFFFF);
  if (mode == 0) return std::nullopt;
  return mode;
}

// The folders of an entry name, in order, and its last part ("" for a
// folder entry, whose name ends with "/"); empty and "." parts are dropped,
// so "", "." and "./" name the destination itself: nothing to create.
struct EntryParts {
  std::vector<std::string> folders;
  std::string leaf;

  bool IsFolder() const { return leaf.empty(); }
  // The path below the destination, "a/b" (folders and leaf joined).
  std::string Relative() const {
    std::string path;
    for (const std::string& folder : folders) path += folder + "/";
    if (!leaf.empty()) return path + leaf;
    if (!path.empty()) path.pop_back();
    return path;
  }
};

EntryParts SplitEntryName(const CStringW& name) {
  const std::string text(CStringA(name).GetString());
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  EntryParts result;
  if (!EndsWithSlash(name) && !parts.empty()) {
    result.leaf = std::move(parts.back());
    parts.pop_back();
  }
  result.folders = std::move(parts);
  return result;
}

// The mode a new item gets: the archive's execute and read bits, never
// write for group or others, never set-id or sticky bits; the owner keeps
// full access to a folder, so its own entries can still be unpacked into
// it. The process's umask narrows it further, as for any new item.
mode_t FolderMode(std::optional<mode_t> stored) {
  return stored ? ((*stored & 0755) | S_IRWXU) : 0755;
}
mode_t FileMode(std::optional<mode_t> stored) {
  return stored ? (*stored & 0755) : 0644;
}

// Opens the folder below the destination that the parts name, making each
// missing one on the way, one step at a time and never through a symbolic
// link: a link that stands in the destination (even one the archive did not
// make) ends the walk instead of leading outside, and so does a file where
// a folder is needed. The destination itself is the caller's and is made
// and opened as it is named; its mode and the mode of every folder that was
// there before are never changed.
//
// One walk serves a whole archive: the destination is made and opened once,
// and the folder last opened is kept, since an archive lists a folder's
// entries together. What a kept descriptor names cannot be swapped for a link
// afterwards, so reusing it is as safe as walking again. The walk remembers
// every item it made, so a failed unpacking can take them away again.
class FolderWalk {
 public:
  explicit FolderWalk(const CStringW& destination) : m_destination(destination) {}
  ~FolderWalk() = default;
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The folder's descriptor, owned by the walk and valid until the next
  // call; -1 when it could not be had. A folder this walk makes gets
  // `lastMode` when it is the last of the parts and the usual mode
  // otherwise; a last folder it made earlier is narrowed to `lastMode`.
  int Open(const std::vector<std::string>& folders, mode_t lastMode = FolderMode(std::nullopt)) {
    if (m_lastFd && folders == m_lastFolders) {
      Narrow(m_lastFd.Get(), folders, lastMode);
      return m_lastFd.Get();
    }
    m_lastFd.Reset();
    if (!OpenDestination()) return -1;
    if (folders.empty()) return m_destinationFd.Get();
    UniqueFd folder;
    int parent = m_destinationFd.Get();
    std::string relative;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::string& part = folders[i];
      const bool last = i + 1 == folders.size();
      relative += (relative.empty() ? "" : "/") + part;
      const bool made =
          mkdirat(parent, part.c_str(), last ? lastMode : FolderMode(std::nullopt)) == 0;
      if (!made && errno != EEXIST) return -1;
      if (made) m_made.push_back({relative, true});
      folder =
          UniqueFd(openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder) return -1;
      if (!made && last) Narrow(folder.Get(), folders, lastMode);
      parent = folder.Get();
    }
    m_lastFd = std::move(folder);
    m_lastFolders = folders;
    return m_lastFd.Get();
  }

  // A file made below the destination (relative path).
  void MadeFile(std::string relative) { m_made.push_back({std::move(relative), false}); }

  // Removes every item this walk made, the last made first, and the
  // destination when the walk made it.
  void TakeBackWhatWasMade() {
    m_lastFd.Reset();
    if (m_destinationFd) {
      for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) Remove(*it);
    }
    m_made.clear();
    m_destinationFd.Reset();
    if (m_madeDestination) rmdir(static_cast<const char*>(m_destination));
  }

 private:
  struct Made {
    std::string relative;
    bool folder;
  };

  bool OpenDestination() {
    if (m_destinationFd) return true;
    struct stat info {};
    m_madeDestination = stat(static_cast<const char*>(m_destination), &info) != 0;
    if (FAILED(CQORFile::RecursiveCreateDirectory(m_destination.GetString()))) return false;
    m_destinationFd =
        UniqueFd(open(static_cast<const char*>(m_destination), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(m_destinationFd);
  }

  // Only a folder this walk made takes the mode of its own entry, and only
  // ever loses bits by it.
  void Narrow(int fd, const std::vector<std::string>& folders, mode_t mode) const {
    std::string relative;
    for (const std::string& part : folders) relative += (relative.empty() ? "" : "/") + part;
    for (const Made& made : m_made) {
      if (!made.folder || made.relative != relative) continue;
      struct stat info {};
      if (fstat(fd, &info) == 0) fchmod(fd, info.st_mode & mode & 07777);
      return;
    }
  }

  // Walks to the item's folder without following a link and removes it.
  void Remove(const Made& made) const {
    const std::size_t slash = made.relative.rfind('/');
    UniqueFd parent;
    int at = m_destinationFd.Get();
    for (std::size_t start = 0; slash != std::string::npos && start < slash;) {
      const std::size_t end = made.relative.find('/', start);
      const std::string part = made.relative.substr(start, end - start);
      UniqueFd next(openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return;
      parent = std::move(next);
      at = parent.Get();
      start = end + 1;
    }
    const std::string leaf =
        slash == std::string::npos ? made.relative : made.relative.substr(slash + 1);
    unlinkat(at, leaf.c_str(), made.folder ? AT_REMOVEDIR : 0);
  }

  const CStringW& m_destination;
  UniqueFd m_destinationFd;
  bool m_madeDestination = false;
  UniqueFd m_lastFd;
  std::vector<std::string> m_lastFolders;
  std::vector<Made> m_made;
};

// What unpacking one archive reuses from entry to entry: the folder walk,
// the copy buffer and what is left of the byte budget.
struct Extraction {
  Extraction(const CStringW& destination, unsigned long long budget)
      : folders(destination), bytesLeft(budget) {}

  FolderWalk folders;
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  unsigned long long bytesLeft;
};

// A name for a pending file that no other writer picks: random, drawn from a
// generator seeded once per thread.
std::string PendingName(const std::string& leaf) {
  thread_local std::mt19937_64 random(std::random_device{}());
  return "." + leaf + "." + std::to_string(random()) + ".part";
}

// A new file beside the target, in the target's folder, that takes the
// entry's bytes; removed again unless it is renamed into place.
class PendingFile {
 public:
  // The folder is borrowed: it must stay open while the file is pending.
  PendingFile(int folder, std::string leaf, mode_t mode)
      : m_folder(folder), m_leaf(std::move(leaf)) {
    for (int attempt = 0; attempt < 16 && !m_fd && m_folder >= 0; ++attempt) {
      m_name = PendingName(m_leaf);
      m_fd = UniqueFd(openat(m_folder, m_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!m_fd && errno != EEXIST) break;
    }
    if (!m_fd) m_name.clear();
  }
  ~PendingFile() {
    if (!m_committed && !m_name.empty()) unlinkat(m_folder, m_name.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool IsOpen() const { return static_cast<bool>(m_fd); }
  int Fd() const { return m_fd.Get(); }

  // Closes the file and puts it in the target's place (a link there is
  // replaced, never followed). `replaced` says whether something stood there.
  bool Commit(bool& replaced) {
    if (!m_fd.Close()) return false;
    struct stat info {};
    replaced = fstatat(m_folder, m_leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (renameat(m_folder, m_name.c_str(), m_folder, m_leaf.c_str()) != 0) return false;
    m_committed = true;
    return true;
  }

 private:
  int m_folder;
  std::string m_leaf;
  std::string m_name;
  UniqueFd m_fd;
  bool m_committed = false;
};

HRESULT ExtractFolder(Extraction& extraction, const CStringW& target, const EntryParts& parts,
                      std::optional<mode_t> mode) {
  dprintfwFunc(L"Extracting %s.\n", target.GetString());
  // "", "." and "./" name the destination: there is nothing to make.
  if (parts.folders.empty()) return S_OK;
  if (extraction.folders.Open(parts.folders, FolderMode(mode)) < 0) {
    LogQorErrorString(L"Error creating directory \"%s\".  HRESULT=0x%8x", target.GetString(),
                      E_FAIL);
    return E_FAIL;
  }
  return S_OK;
}

// Copies the entry's bytes into the file, never past the size its header
// claims nor past the archive's budget, whatever the data holds.
HRESULT CopyEntry(Extraction& extraction, const CStringW& archive, unzFile handle,
                  const unz_file_info64& info, int fd) {
  char* const chunk = extraction.chunk.get();
  unsigned long long total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const int read = unzReadCurrentFile(handle, chunk, static_cast<unsigned>(kChunkSize));
    if (read < 0) {
      LogQorErrorString(L"Error %d extracting file from zip archive \"%s\".", read, Shown(archive));
      return E_FAIL;
    }
    if (read == 0) break;
    const auto size = static_cast<unsigned long long>(read);
    total += size;
    if (total > info.uncompressed_size) break;
    if (size > extraction.bytesLeft) {
      LogQorErrorString(L"ExtractZipArchive:  Archive \"%s\" unpacks to more than it may.",
                        Shown(archive));
      return E_FAIL;
    }
    extraction.bytesLeft -= size;
    if (!WriteAll(fd, chunk, static_cast<std::size_t>(read))) return E_FAIL;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk), static_cast<uInt>(read));
  }
  if (total != info.uncompressed_size) {
    LogQorErrorString(L"Error extracting file from zip archive \"%s\".  Data size is incorrect.",
                      Shown(archive));
    return E_FAIL;
  }
  if (crc != info.crc) {
    LogQorErrorString(
        L"Error extracting file from zip archive \"%s\".  Data does not match its checksum.",
        Shown(archive));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ExtractFile(Extraction& extraction, const CStringW& archive, const CStringW& target,
                    const EntryParts& parts, unzFile handle, const unz_file_info64& info,
                    std::optional<mode_t> mode) {
  dprintfwFunc(L"Extracting %s.\n", target.GetString());
  const int folder = extraction.folders.Open(parts.folders);
  if (folder < 0) {
    LogQorErrorString(L"ExtractZipArchive:  Refusing entry \"%s\" of archive \"%s\".",
                      target.GetString(), Shown(archive));
    return E_FAIL;
  }
  PendingFile file(folder, parts.leaf, FileMode(mode));
  if (!file.IsOpen()) return E_FAIL;
  if (const HRESULT copied = CopyEntry(extraction, archive, handle, info, file.Fd());
      FAILED(copied)) {
    return copied;
  }
  bool replaced = false;
  if (!file.Commit(replaced)) return E_FAIL;
  if (!replaced) extraction.folders.MadeFile(parts.Relative());
  return S_OK;
}

// What stands at an entry's target when nothing may be replaced: nothing,
// something (the entry is skipped), or a file where a folder of its path
// should be (the entry can never be made: it fails instead of being
// skipped).
enum class Existing { kNothing, kSkip, kBlocked };
Existing CheckExisting(const CStringW& target) {
  struct stat info {};
  if (lstat(static_cast<const char*>(target), &info) == 0) return Existing::kSkip;
  if (errno == ENOTDIR) return Existing::kBlocked;
  return errno == ENOENT ? Existing::kNothing : Existing::kSkip;
}

// The entry's name as it will be unpacked, "\" turned into "/"; an entry
// that may not be unpacked at all (a name that reaches outside, a link, a
// name too long for the buffer) gives nothing, logged.
std::optional<CStringW> ReadEntry(const CStringW& archive, unzFile handle, unz_file_info64& info) {
  std::array<char, kNameBufferSize> buffer{};
  const int error =
      unzGetCurrentFileInfo64(handle, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0);
  if (error != UNZ_OK) {
    LogQorErrorString(L"ExtractZipArchive:  Error %d getting file info in archive \"%s\".", error,
                      Shown(archive));
    return std::nullopt;
  }
  // A name that does not fit the buffer would arrive cut short, naming
  // another path than the archive meant.
  if (info.size_filename >= buffer.size()) {
    LogQorErrorString(
        L"ExtractZipArchive:  Refusing an entry whose name is longer than %d bytes "
        L"in archive \"%s\".",
        static_cast<int>(buffer.size() - 1), Shown(archive));
    return std::nullopt;
  }
  CStringW name(buffer.data());
  NormalizePathForCurrentPlatform(name);
  const std::optional<mode_t> mode = UnixMode(info);
  if (EscapesDestination(name) || (mode && S_ISLNK(*mode))) {
    LogQorErrorString(L"ExtractZipArchive:  Refusing entry \"%s\" of archive \"%s\".",
                      name.GetString(), Shown(archive));
    return std::nullopt;
  }
  return name;
}

// Unpacks the archive's current entry (see ExtractCurrentFile).
HRESULT ExtractEntry(Extraction& extraction, const CStringW& archive, const CStringW& destination,
                     bool overwrite, unzFile archiveHandle) {
  unz_file_info64 info{};
  const std::optional<CStringW> name = ReadEntry(archive, archiveHandle, info);
  if (!name) return E_FAIL;

  CStringW target = destination;
  if (!EndsWithSlash(target)) target += L"/";
  target += *name;
  const EntryParts parts = SplitEntryName(*name);
  if (!overwrite && !parts.Relative().empty()) {
    const Existing existing = CheckExisting(target);
    if (existing == Existing::kBlocked) {
      LogQorErrorString(L"ExtractZipArchive:  Entry \"%s\" of archive \"%s\" lies below a file.",
                        name->GetString(), Shown(archive));
      return E_FAIL;
    }
    if (existing == Existing::kSkip) {
      dprintfwFunc(L"Skipping %s.  File exists.\n", target.GetString());
      return S_OK;
    }
  }
  const std::optional<mode_t> mode = UnixMode(info);
  if (EndsWithSlash(*name) || parts.IsFolder()) {
    return ExtractFolder(extraction, target, parts, mode);
  }
  return ExtractFile(extraction, archive, target, parts, archiveHandle, info, mode);
}

// Paths the archive's entries make, to find an entry that needs another
// entry's file as one of its folders.
class EntryPaths {
 public:
  // False when the entry conflicts with one seen before.
  bool Add(const EntryParts& parts, bool folderEntry) {
    bool fits = true;
    std::string path;
    for (const std::string& folder : parts.folders) {
      path += (path.empty() ? "" : "/") + folder;
      m_folders.insert(path);
      fits = fits && m_files.count(path) == 0;
    }
    if (!folderEntry && !parts.IsFolder()) {
      const std::string file = parts.Relative();
      fits = fits && m_folders.count(file) == 0;
      m_files.insert(file);
    }
    return fits;
  }

 private:
  std::set<std::string> m_files;
  std::set<std::string> m_folders;
};

// The archive's entries judged before anything is written: every name may be
// unpacked, no entry needs another entry's file as a folder, and the number
// of entries and the sum of the sizes their headers claim stay within the
// limits. The sizes are bounded again while writing, since a header may lie.
HRESULT ScanArchive(const CStringW& archive, unzFile handle, const ExtractLimits& limits,
                    unsigned long long budget) {
  EntryPaths paths;
  unsigned long long entries = 0;
  unsigned long long claimed = 0;
  int error = unzGoToFirstFile(handle);
  for (; error == UNZ_OK; error = unzGoToNextFile(handle)) {
    if (++entries > limits.maxEntries) {
      LogQorErrorString(L"ExtractZipArchive:  Archive \"%s\" holds more than %llu entries.",
                        Shown(archive), limits.maxEntries);
      return E_FAIL;
    }
    unz_file_info64 info{};
    const std::optional<CStringW> name = ReadEntry(archive, handle, info);
    if (!name) return E_FAIL;
    claimed += std::min<unsigned long long>(info.uncompressed_size, budget + 1);
    if (claimed > budget) {
      LogQorErrorString(
          L"ExtractZipArchive:  Archive \"%s\" would unpack to more than %llu bytes (the free "
          L"space less a margin, or the limit for its kind).",
          Shown(archive), budget);
      return E_FAIL;
    }
    if (!paths.Add(SplitEntryName(*name), EndsWithSlash(*name))) {
      LogQorErrorString(
          L"ExtractZipArchive:  Entry \"%s\" of archive \"%s\" needs a file as its folder.",
          name->GetString(), Shown(archive));
      return E_FAIL;
    }
  }
  if (error != UNZ_END_OF_LIST_OF_FILE) {
    LogQorErrorString(L"ExtractZipArchive:  Error %d finding first file of zip archive \"%s\".",
                      error, Shown(archive));
    return E_FAIL;
  }
  return S_OK;
}

// What the destination's file system can take: its free space less the
// margin, within the limit for the archive's kind.
unsigned long long Budget(const CStringW& destination, const ExtractLimits& limits) {
  // The destination may not exist yet: the nearest folder above it that does
  // names the file system.
  fs::path folder(static_cast<const char*>(destination));
  struct statvfs info {};
  while (statvfs(folder.c_str(), &info) != 0) {
    if (!folder.has_relative_path()) return 0;
    folder = folder.parent_path();
  }
  const auto blockSize = static_cast<unsigned long long>(info.f_frsize);
  const unsigned long long free = static_cast<unsigned long long>(info.f_bavail) * blockSize;
  // A small file system (a RAM disk) keeps a margin in proportion to its size.
  const unsigned long long margin = std::min(
      limits.freeSpaceMargin, static_cast<unsigned long long>(info.f_blocks) * blockSize / 16);
  const unsigned long long room = free > margin ? free - margin : 0;
  return std::min(room, limits.maxTotalBytes);
}

// Packing -------------------------------------------------------------------------

zip_fileinfo EntryInfo(const CStringW& path) {
  zip_fileinfo info{};
  CQORTime time;
  if (time.SetToFileTimeStamp(path, eFileTimeLastModification)) {
    info.tmz_date.tm_sec = time.GetSeconds();
    info.tmz_date.tm_min = time.GetMinutes();
    info.tmz_date.tm_hour = time.GetHour();
    info.tmz_date.tm_mday = time.GetDay();
    info.tmz_date.tm_mon = time.GetMonth() - 1;
    info.tmz_date.tm_year = time.GetYear();
  }
  struct stat status {};
  if (stat(static_cast<const char*>(path), &status) == 0) {
    info.external_fa = static_cast<uLong>(status.st_mode & 0xFFFF) << 16;
  }
  return info;
}

bool NeedsZip64(const CStringW& path) {
  unsigned long long size = 0;
  return CQORFile::QorGetFileSize(path, &size) && size >= 0xFFFFFFFFull;
}

}  // namespace

void NormalizePathForCurrentPlatform(CStringW& path) {
  path.Replace(L"\\", L"/");
}

HRESULT ExtractZipArchive(const CStringW& archive, CStringW& destination, bool overwrite,
                          const ExtractLimits& limits) {
  if (archive.IsEmpty() || destination.IsEmpty()) return E_INVALIDARG;
  if (!EndsWithSlash(destination)) destination += L"/";
  dprintfwFunc(L"Extracting zip file \"%s\" into destination \"%s\".\n", Shown(archive),
               destination.GetString());

  UnzipArchive zip(archive);
  void*& handle = zip.Handle();
  if (!zip.IsOpen()) {
    LogQorErrorString(L"ExtractZipArchive:  Failed to open zip archive \"%s\"", Shown(archive));
    return E_FAIL;
  }

  HRESULT entryResult = S_OK;
  bool completed = false;
  const unsigned long long budget = Budget(destination, limits);
  Extraction extraction(destination, budget);
  int error = FAILED(ScanArchive(archive, handle, limits, budget)) ? UNZ_BADZIPFILE
                                                                   : unzGoToFirstFile(handle);
  if (error == UNZ_OK) {
    for (;;) {
      error = unzOpenCurrentFile(handle);
      if (error != UNZ_OK) {
        LogQorErrorString(L"ExtractZipArchive:  Error %d opening file in archive \"%s\".", error,
                          Shown(archive));
        break;
      }
      entryResult = ExtractEntry(extraction, archive, destination, overwrite, handle);
      if (FAILED(entryResult)) break;
      error = unzCloseCurrentFile(handle);
      if (error != UNZ_OK) {
        LogQorErrorString(L"ExtractZipArchive:  Error %d opening file in archive \"%s\".", error,
                          Shown(archive));
        break;
      }
      error = unzGoToNextFile(handle);
      if (error == UNZ_END_OF_LIST_OF_FILE) {
        completed = true;
        break;
      }
      if (error != UNZ_OK) {
        LogQorErrorString(L"ExtractZipArchive:  Error %d opening next file in archive \"%s\".",
                          error, Shown(archive));
        break;
      }
    }
  }

  error = zip.Close();
  if (error != UNZ_OK) {
    dprintfwFunc(L"ExtractZipArchive:  Error %d closing zip archive at \"%s\"\n", error,
                 Shown(archive));
  }
  if (completed) return S_OK;
  // A failed archive leaves nothing of its own behind.
  extraction.folders.TakeBackWhatWasMade();
  return FAILED(entryResult) ? entryResult : E_FAIL;
}

HRESULT ExtractCurrentFile(const CStringW& archive, CStringW& destination, bool overwrite,
                           void*& archiveHandle) {
  Extraction extraction(destination, Budget(destination, kArchiveLimits));
  return ExtractEntry(extraction, archive, destination, overwrite, archiveHandle);
}

HRESULT CreateZipArchive(const CStringW& archive, const CStringW& source,
                         unsigned long long* totalSize) {
  if (archive.IsEmpty() || source.IsEmpty()) return E_INVALIDARG;
  ZipWriter zip(archive);
  void*& handle = zip.Handle();
  if (!zip.IsOpen()) {
    LogQorErrorString(L"CreateZipArchive:  Failed to create zip archive \"%s\".", Shown(archive));
    return E_FAIL;
  }

  HRESULT fileResult = S_OK;
  bool completed = false;
  unsigned long long total = 0;
  std::vector<CStringW> entries;
  if (CQORFile::QorListDirectory(source, entries, true)) {
    completed = true;
    for (CStringW entry : entries) {
      CStringW full = source + L"/" + entry;
      const bool folder = CQORFile::QorIsFileDirectory(full);
      if (folder) {
        entry += L"/";
        full += L"/";
      }
      dprintfwFunc(L"CreateZipArchive:  Adding file \"%s\"\n", entry.GetString());
      const zip_fileinfo info = EntryInfo(full);
      int error = zipOpenNewFileInZip4_64(
          handle, static_cast<const char*>(entry), &info, nullptr, 0, nullptr, 0, nullptr,
          Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
          nullptr, 0, kVersionMadeByUnix, 0, !folder && NeedsZip64(full) ? 1 : 0);
      if (error != ZIP_OK) {
        LogQorErrorString(L"CreateZipArchive:  Error %d creating file \"%s\" in archive \"%s\".",
                          error, entry.GetString(), Shown(archive));
        completed = false;
        break;
      }
      if (!folder) {
        unsigned long long size = 0;
        fileResult = CreateCurrentFile(archive, full, handle, &size);
        if (FAILED(fileResult)) {
          completed = false;
          break;
        }
        total += size;
      }
      error = zipCloseFileInZip(handle);
      if (error != ZIP_OK) {
        LogQorErrorString(L"CreateZipArchive:  Error %d closing file \"%s\" in archive \"%s\".",
                          error, entry.GetString(), Shown(archive));
        completed = false;
        break;
      }
    }
  }

  if (const int error = zip.Close(); error != ZIP_OK) {
    dprintfwFunc(L"CreateZipArchive:  Error %d closing zip archive at \"%s\"\n", error,
                 Shown(archive));
  }
  if (!completed) return FAILED(fileResult) ? fileResult : E_FAIL;
  if (totalSize != nullptr) *totalSize = total;
  return S_OK;
}

HRESULT CreateCurrentFile(const CStringW& /*archive*/, const CStringW& file, void*& archiveHandle,
                          unsigned long long* size) {
  CQORReadFile reader;
  if (!reader.QorOpenForReading(static_cast<const char*>(file))) {
    LogQorErrorString(L"CreateZipArchive:  Unable to open file \"%s\".", file.GetString());
    return E_FAIL;
  }

  HRESULT result = S_OK;
  unsigned long long expected = 0;
  if (!CQORFile::QorGetFileSize(file, &expected)) {
    LogQorErrorString(L"CreateZipArchive:  Unable to get size of file file \"%s\".",
                      file.GetString());
    result = E_FAIL;
  } else {
    // The file is copied in pieces, so its size is bounded by neither memory
    // nor a 32-bit length.
    std::vector<unsigned char> chunk(kChunkSize);
    unsigned long long total = 0;
    bool readFailed = false;
    for (;;) {
      unsigned long read = 0;
      if (!reader.QorReadFile(chunk.data(), static_cast<int>(chunk.size()), &read)) {
        readFailed = true;
        break;
      }
      if (read == 0) break;
      if (zipWriteInFileInZip(archiveHandle, chunk.data(), static_cast<unsigned>(read)) < 0) {
        LogQorErrorString(
            L"CreateZipArchive:  Unable to write compressed file \"%s\" into archive.",
            file.GetString());
        result = E_FAIL;
        break;
      }
      total += read;
    }
    if (SUCCEEDED(result) && (readFailed || total != expected)) {
      LogQorErrorString(L"CreateZipArchive:  Unable to read file \"%s\".", file.GetString());
      result = E_FAIL;
    }
    if (SUCCEEDED(result) && size != nullptr) *size = total;
  }

  if (!reader.QorCloseFile()) {
    dprintfwFunc(L"CreateZipArchive:  Unable to close file \"%s\"\n", file.GetString());
  }
  return result;
}

}  // namespace qor
