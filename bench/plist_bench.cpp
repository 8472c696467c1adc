// The property-list store's file of 10,000 games beside libplist alone, in
// the same run: loading (read the file, parse it into the store's values
// beside parsing it into a libplist tree) and saving (serialise the store's
// values and write the file in place through a temporary file, fsync and
// rename, beside serialising a libplist tree already built and writing it the
// same way).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pair_ratio.h"
#include "storage/plist_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGames = 10000;

const fs::path& RunFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "plist_bench.XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  return folder;
}

// A store of games: one dictionary per game, with texts, numbers, a date
// and a flag.
plist_t GamesTree() {
  plist_t root = plist_new_dict();
  plist_t games = plist_new_dict();
  for (int id = 0; id < kGames; ++id) {
    plist_t game = plist_new_dict();
    plist_dict_set_item(game, "Name", plist_new_string(("Game " + std::to_string(id)).c_str()));
    plist_dict_set_item(game, "Path", plist_new_string("/home/player/Applications/Game"));
    plist_dict_set_item(game, "Size", plist_new_uint(1000000 + id));
    plist_dict_set_item(game, "Installed", plist_new_bool(id % 2));
    plist_dict_set_item(game, "Added", plist_new_date(700000000 + id, 0));
    plist_dict_set_item(games, ("wrap" + std::to_string(id)).c_str(), game);
  }
  plist_dict_set_item(root, "Games", games);
  return root;
}

std::string TreeXml(plist_t tree) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(tree, &xml, &length);
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

const fs::path& StoreFile() {
  static const fs::path path = [] {
    const fs::path file = RunFolder() / "store.plist";
    plist_t tree = GamesTree();
    std::ofstream(file, std::ios::binary) << TreeXml(tree);
    plist_free(tree);
    return file;
  }();
  return path;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The baseline's durable replacement: the same steps the store takes.
void WriteInPlace(const fs::path& path, const std::string& bytes) {
  std::string temporary = (path.parent_path() / ".bare.XXXXXX").string();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    std::abort();
  }
  const int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(folder);
  close(folder);
}

void Load_quaxel(benchmark::State& state) {
  for (auto _ : state) {
    const qor::PlistReadResult result = qor::ReadPlistFile(StoreFile());
    if (result.status != qor::PlistReadStatus::kDictionary) std::abort();
  }
}

void Load_baseline(benchmark::State& state) {
  for (auto _ : state) {
    const std::string bytes = ReadAll(StoreFile());
    plist_t tree = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &tree);
    if (tree == nullptr) std::abort();
    plist_free(tree);
  }
}

void Save_quaxel(benchmark::State& state) {
  const qor::PlistReadResult store = qor::ReadPlistFile(StoreFile());
  const fs::path path = RunFolder() / "ours.plist";
  for (auto _ : state) {
    if (!qor::WritePlistFile(path, *store.dictionary)) std::abort();
  }
}

void Save_baseline(benchmark::State& state) {
  plist_t tree = GamesTree();
  const fs::path path = RunFolder() / "bare.plist";
  for (auto _ : state) WriteInPlace(path, TreeXml(tree));
  plist_free(tree);
}

BENCHMARK(Load_quaxel)->Unit(benchmark::kMillisecond);
BENCHMARK(Load_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Save_quaxel)->Unit(benchmark::kMillisecond);
BENCHMARK(Save_baseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = qor::bench::RunPairs(argc, argv);
  fs::remove_all(RunFolder());
  return status;
}
