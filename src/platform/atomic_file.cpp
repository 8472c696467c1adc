#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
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
  void Keep() { m_path.clear(); }

 private:
  std::string m_path;
};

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
  // The name is appended piece by piece: GCC 12 at -O3 takes a string
  // prepended to another for an overlapping copy and refuses to build.
  std::string name(".");
  name += path.filename().string();
  name += ".XXXXXX";
  std::string pattern = (folder / name).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return false;
  TemporaryFile temporary(pattern);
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

}  // namespace qor
