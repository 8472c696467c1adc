// Zip archives beside Info-ZIP in the same run: packing a folder with
// CreateZipArchive beside "zip -r -q", and unpacking the archive with
// ExtractZipArchive beside "unzip -q". The tree (about 200 MB in about 2,000
// files of compressible text, or the megabytes given) is written once in the
// folder given (default the temporary folder) and removed afterwards. Each
// side runs five times, the two sides in turn (interleaved pairs, so load
// from other processes falls on both alike); the median times and their
// ratio (ours / Info-ZIP) are printed.
//   zip_bench [megabytes [folder]]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/zip_archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr int kRounds = 5;

// Files of words drawn at random: text that compresses about as well as a
// game's data files do.
void WriteTree(const fs::path& root, std::uintmax_t bytes) {
  const char* const words[] = {"level",  "texture ", "0x3f2a", "sound", "\n", "model ",
                               "quaxel", "9.99",     "{}",     "\t",    "::", "data "};
  std::mt19937 random(50);
  const std::uintmax_t perFile = bytes / kFiles;
  for (int index = 0; index < kFiles; ++index) {
    const fs::path folder = root / ("folder" + std::to_string(index % 40));
    fs::create_directories(folder);
    std::string text;
    text.reserve(perFile + 16);
    while (text.size() < perFile) text += words[random() % std::size(words)];
    std::ofstream(folder / ("file" + std::to_string(index) + ".dat"), std::ios::binary) << text;
  }
}

double Seconds(const std::function<bool()>& run) {
  const auto start = Clock::now();
  if (!run()) {
    std::fprintf(stderr, "zip_bench: a run failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const std::uintmax_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string pattern = (base / "zip_bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path run(pattern);
  const fs::path tree = run / "tree";
  WriteTree(tree, megabytes * 1000 * 1000);
  const fs::path ours = run / "ours.zip";
  const fs::path theirs = run / "theirs.zip";
  const fs::path unpacked = run / "unpacked";

  std::vector<double> createOurs, createTheirs, extractOurs, extractTheirs;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(ours);
    fs::remove(theirs);
    createOurs.push_back(Seconds([&] {
      return qor::CreateZipArchive(CStringW(ours.c_str()), CStringW(tree.c_str()), nullptr) == S_OK;
    }));
    createTheirs.push_back(Seconds(
        [&] { return Run("cd " + Quoted(tree) + " && zip -r -q " + Quoted(theirs) + " ."); }));
    // Both unpack the same archive (Info-ZIP's) into an empty folder.
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    extractOurs.push_back(Seconds([&] {
      CStringW destination(unpacked.c_str());
      return qor::ExtractZipArchive(CStringW(theirs.c_str()), destination, true) == S_OK;
    }));
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    extractTheirs.push_back(
        Seconds([&] { return Run("unzip -q " + Quoted(theirs) + " -d " + Quoted(unpacked)); }));
  }
  fs::remove_all(run);

  std::printf("%d files, %ju MB; median of %d interleaved pairs\n", kFiles, megabytes, kRounds);
  std::printf("  pack    CreateZipArchive %.3f s, zip -r -q %.3f s: ratio %.2f\n",
              Median(createOurs), Median(createTheirs), Median(createOurs) / Median(createTheirs));
  std::printf("  unpack  ExtractZipArchive %.3f s, unzip -q %.3f s: ratio %.2f\n",
              Median(extractOurs), Median(extractTheirs),
              Median(extractOurs) / Median(extractTheirs));
  return 0;
}
