// Reading and writing whole files in tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>

namespace qor::test {

// The bytes of a file; empty when it cannot be read. A read that fails
// after the file was opened (a /proc file of a process that has just ended
// answers ESRCH) counts as unreadable: the file buffer throws then.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Replaces a file's bytes, creating its folders first.
inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace qor::test
