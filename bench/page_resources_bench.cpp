// The apply step of new page resources beside the shell doing the same on
// the same trees in the same run: our side builds the staging area from the
// backup and the bundle and swaps it in (CreateStagedResourcesWithBundle,
// SwapInStagedResources); the baseline runs `cp -a` of the backup, `unzip
// -oq` of the bundle into it, `mv` of the root aside and of the staging area
// into place, and `rm -rf` of the old root. The backup holds about 30 MB in
// 1,500 files, the bundle about 20 MB unpacked (half of it replacing files of
// the backup, half new), made once in the folder given (default the
// temporary folder) and removed afterwards. Prints the median times and
// their ratio (quaxel / baseline).
//   page_resources_bench [folder] [benchmark flags]
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/zip_archive.h"
#include "delivery/staged_resources.h"
#include "pair_ratio.h"
#include "unzip_peer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBackupFiles = 1500;
constexpr std::size_t kBackupBytes = 30'000'000;
constexpr int kBundleFiles = 1000;
constexpr std::size_t kBundleBytes = 20'000'000;

fs::path g_run;

fs::path Backup() {
  return g_run / "QXResources";
}
fs::path Root() {
  return g_run / "resources";
}
fs::path Staging() {
  return g_run / "QXResourceStaging";
}
fs::path Bundle() {
  return g_run / "bundle.zip";
}

// Half noise, half repeated text: page images and scripts.
std::string FileData(std::mt19937& random, std::size_t size, int index) {
  std::string data;
  data.reserve(size);
  while (data.size() < size / 2) data.push_back(static_cast<char>(random()));
  const std::string text = "page resource " + std::to_string(index) + " ";
  while (data.size() < size) data += text;
  data.resize(size);
  return data;
}

void WriteTree(const fs::path& root, int files, std::size_t bytes, int firstIndex,
               std::mt19937& random) {
  for (int index = firstIndex; index < firstIndex + files; ++index) {
    const fs::path folder = root / "default" / "en_US" / ("folder" + std::to_string(index % 30));
    fs::create_directories(folder);
    std::ofstream(folder / ("file" + std::to_string(index) + ".dat"), std::ios::binary)
        << FileData(random, bytes / static_cast<std::size_t>(files), index);
  }
}

bool MakeTrees() {
  std::mt19937 random(108);
  WriteTree(Backup(), kBackupFiles, kBackupBytes, 0, random);
  // The bundle's first half replaces files of the backup, the second is new.
  const fs::path bundleTree = g_run / "bundle-tree";
  WriteTree(bundleTree, kBundleFiles, kBundleBytes, kBackupFiles - kBundleFiles / 2, random);
  if (qor::CreateZipArchive(CStringW(Bundle().c_str()), CStringW(bundleTree.c_str()), nullptr) !=
      S_OK) {
    return false;
  }
  fs::remove_all(bundleTree);
  fs::copy(Backup(), Root(), fs::copy_options::recursive);
  return true;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

void BM_apply_quaxel(benchmark::State& state) {
  const CStringW zip(Bundle().c_str());
  const CStringW staging(Staging().c_str());
  const CStringW backup(Backup().c_str());
  const CStringW root(Root().c_str());
  for (auto _ : state) {
    const auto start = bench::Clock::now();
    HRESULT result = qor::CreateStagedResourcesWithBundle(zip, staging, backup);
    if (SUCCEEDED(result)) result = qor::SwapInStagedResources(staging, root);
    state.SetIterationTime(bench::SecondsSince(start));
    if (FAILED(result)) state.SkipWithError("the apply step failed");
  }
}

void BM_apply_baseline(benchmark::State& state) {
  const fs::path oldRoot = Root().string() + "-old";
  const std::string command =
      "cp -a " + Quoted(Backup()) + " " + Quoted(Staging()) + " && unzip -oq " + Quoted(Bundle()) +
      " -d " + Quoted(Staging()) + " && mv " + Quoted(Root()) + " " + Quoted(oldRoot) + " && mv " +
      Quoted(Staging()) + " " + Quoted(Root()) + " && rm -rf " + Quoted(oldRoot);
  for (auto _ : state) {
    const auto start = bench::Clock::now();
    const int status = std::system(command.c_str());
    state.SetIterationTime(bench::SecondsSince(start));
    if (status != 0) state.SkipWithError("the shell's apply failed");
  }
}

BENCHMARK(BM_apply_quaxel)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_apply_baseline)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A first argument that is no flag names the folder; the rest go to the
  // benchmark library.
  fs::path base = fs::temp_directory_path();
  std::vector<char*> arguments(argv, argv + argc);
  if (arguments.size() > 1 && arguments[1][0] != '-') {
    base = arguments[1];
    arguments.erase(arguments.begin() + 1);
  }
  std::string pattern = (base / "page_resources_bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_run = pattern;
  if (!MakeTrees()) {
    std::fprintf(stderr, "page_resources_bench: the trees could not be made\n");
    fs::remove_all(g_run);
    return 1;
  }
  const int result = qor::bench::RunPairs(static_cast<int>(arguments.size()), arguments.data());
  fs::remove_all(g_run);
  return result;
}
