#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace qor {
namespace {

// Removes the temporary file unless the write put it in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
  ~TemporaryFile() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return m_path; }
  void MovedTo(std::string path) { m_path = std::move(path); }
  void Keep() { m_path.clear(); }

 private:
  std::string m_path;
};

// The name of a temporary file beside `path`: ".<name>.XXXXXX". Appended
// piece by piece: GCC 12 at -O3 takes a string prepended to another for an
// overlapping copy and refuses to build.
std::string TemporaryPrefix(const std::filesystem::path& path) {
  std::string prefix(".");
  prefix += path.filename().string();
  prefix += '.';
  return prefix;
}

// Makes the rename itself durable; a failure here loses nothing written.
void SyncFolder(const std::filesystem::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

}  // namespace

bool ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                        const std::function<bool(AtomicWriteStep)>& failAt) {
  const auto fails = [&failAt](AtomicWriteStep step) { return failAt && failAt(step); };
  const std::filesystem::path folder = path.parent_path();
  // The file is made under a name RemoveInterruptedWrites does not take
  // (".<name>~XXXXXX"), locked, and only then given its temporary name: a
  // temporary file is never seen unlocked while its writer lives.
  const std::string prefix = TemporaryPrefix(path);
  std::string unlocked = (folder / (prefix.substr(0, prefix.size() - 1) + "~XXXXXX")).string();
  UniqueFd fd(::mkostemp(unlocked.data(), O_CLOEXEC));
  if (!fd) return false;
  TemporaryFile temporary(unlocked);
  // Held until the file is in place (a second descriptor keeps it past the
  // first one's close): the file is being written.
  const UniqueFd lock(::dup(fd.Get()));
  if (!lock || ::flock(lock.Get(), LOCK_EX) != 0) return false;
  const std::string locked = (folder / (prefix + unlocked.substr(unlocked.size() - 6))).string();
  if (::rename(unlocked.c_str(), locked.c_str()) != 0) return false;
  temporary.MovedTo(locked);
  // mkostemp's mode is subject to the umask; the file must be exactly 0600.
  if (::fchmod(fd.Get(), 0600) != 0) return false;
  if (fails(AtomicWriteStep::kWrite) || !WriteAll(fd.Get(), bytes.data(), bytes.size())) {
    return false;
  }
  if (fails(AtomicWriteStep::kSync) || ::fsync(fd.Get()) != 0) return false;
  if (!fd.Close()) return false;
  if (fails(AtomicWriteStep::kRename) || ::rename(temporary.Path().c_str(), path.c_str()) != 0) {
    return false;
  }
  temporary.Keep();
  SyncFolder(folder);
  return true;
}

int RemoveInterruptedWrites(const std::filesystem::path& path) {
  const std::string prefix = TemporaryPrefix(path);
  const std::size_t length = prefix.size() + 6;
  int removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0) continue;
    const UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A writer that still lives holds the lock.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qor
