// Any bytes as a zip archive, unpacked into an empty folder; nothing may land
// outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/zip_archive.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path archive = qor::fuzz::WriteScratchFile("archive.zip", data, size);
  const fs::path destination = qor::fuzz::ScratchFolder() / "out" / "dest";
  std::error_code ignored;
  fs::remove_all(qor::fuzz::ScratchFolder() / "out", ignored);
  fs::create_directories(destination);
  CStringW target(destination.c_str());
  qor::ExtractZipArchive(CStringW(archive.c_str()), target, true);
  // Only the destination may have been written below "out".
  for (const auto& entry : fs::directory_iterator(qor::fuzz::ScratchFolder() / "out")) {
    if (entry.path() != destination) std::abort();
  }
  fs::remove_all(qor::fuzz::ScratchFolder() / "out", ignored);
  return 0;
}
