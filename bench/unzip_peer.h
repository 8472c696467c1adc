// The peer of the unpacking benchmarks: Info-ZIP's `unzip` of the same
// archive into a fresh folder, timed in the same run as our side.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes `folder` with everything in it and makes it again, empty.
inline void EmptyFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
}

class UnzipPeer {
 public:
  UnzipPeer(const std::filesystem::path& archive, std::filesystem::path folder)
      : m_folder(std::move(folder)),
        m_command("unzip -oq '" + archive.string() + "' -d '" + m_folder.string() + "'") {}

  // Unpacks into the emptied folder; the seconds it took, or a negative
  // value when unzip failed.
  double TimedRun() const {
    EmptyFolder(m_folder);
    const Clock::time_point start = Clock::now();
    if (std::system(m_command.c_str()) != 0) return -1;
    return SecondsSince(start);
  }

 private:
  std::filesystem::path m_folder;
  std::string m_command;
};

}  // namespace bench
