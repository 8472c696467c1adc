// CheckFileMD5 and md5sum side by side on one 1 GiB file (written once in the
// folder given, default the temporary folder, and removed afterwards). Each
// is run three times after one warm-up each, so both read from the page
// cache; the best times and their ratio are printed.
//   md5_bench [folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "catalogue/file_md5.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t kSize = std::uintmax_t{1} << 30;

void WriteFile(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uintmax_t written = 0; written < kSize; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * 8));
  }
}

std::string Md5sum(const fs::path& path) {
  const std::string command = "md5sum '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[33] = {};
  const std::size_t read = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(digest, read);
}

template <class Run>
double BestSeconds(Run run) {
  run();  // warm-up: the file in the page cache
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path path = folder / ("md5_bench_" + std::to_string(::getpid()) + ".bin");
  WriteFile(path);
  std::string expected;
  const double md5sum = BestSeconds([&] { expected = Md5sum(path); });
  bool match = false;
  const double ours = BestSeconds(
      [&] { qor::CheckFileMD5(CStringW(path.c_str()), CStringW(expected.c_str()), &match); });
  fs::remove(path);
  if (!match || expected.size() != 32) {
    std::fprintf(stderr, "md5_bench: the digests differ\n");
    return 1;
  }
  const double gib = static_cast<double>(kSize) / (1 << 30);
  std::printf("md5sum        %.3f s  %.0f MiB/s\n", md5sum, gib * 1024 / md5sum);
  std::printf("CheckFileMD5  %.3f s  %.0f MiB/s\n", ours, gib * 1024 / ours);
  std::printf("ratio CheckFileMD5 / md5sum time: %.2f\n", ours / md5sum);
  return 0;
}
