// What tells one version of a file at a path from another without reading
// it: a file replaced, rewritten or touched since gives another stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qor {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (a link is not followed); none when
// nothing is there.
std::optional<FileStamp> StampOfFile(const std::filesystem::path& path);

}  // namespace qor
