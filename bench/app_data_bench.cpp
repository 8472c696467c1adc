// An add-on package's unpacking along the app-data download handler's path
// (unpack into the staging folder, delete the package, swap the staging
// folder into the target's place) against `unzip -oq` of the same package
// into a fresh folder, in the same run. Each side runs three times after one
// warm-up run of unzip (the package then comes from the page cache for
// both); the package is copied into the staging folder before each timed
// handler run, as the download leaves it there. The best times and their
// ratio are printed. bench/app_data_vs_unzip.sh builds the package.
//   app_data_bench <package.zip> <work folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "handlers/app_data_handlers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Empty(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: app_data_bench <package.zip> <work folder>\n");
    return 2;
  }
  const fs::path package = argv[1];
  const fs::path work = argv[2];
  const fs::path unzipped = work / "unzip";
  const fs::path target = work / "Addons/Package";
  const fs::path staging = work / "Addons/.Package.appdata-new";
  const std::string unzip = "unzip -oq '" + package.string() + "' -d '" + unzipped.string() + "'";
  Empty(unzipped);
  if (std::system(unzip.c_str()) != 0) {  // warm-up
    std::fprintf(stderr, "app_data_bench: unzip failed\n");
    return 1;
  }

  double bestUnzip = 1e9;
  double bestHandler = 1e9;
  for (int round = 0; round < 3; ++round) {
    Empty(unzipped);
    auto start = Clock::now();
    if (std::system(unzip.c_str()) != 0) return 1;
    bestUnzip = std::min(bestUnzip, Seconds(start));

    // The earlier round's target stays: it is replaced, as a new download
    // of the same add-on replaces it.
    Empty(staging);
    const fs::path local = staging / package.filename();
    fs::copy_file(package, local);
    start = Clock::now();
    const int code = qor::InstallAppDataPackage(local.string(), staging.string(), target.string());
    bestHandler = std::min(bestHandler, Seconds(start));
    if (code != 0) {
      std::fprintf(stderr, "app_data_bench: the handler's unpacking answered %d\n", code);
      return 1;
    }
  }
  std::printf("unzip -oq            %.3f s\n", bestUnzip);
  std::printf("app-data handler     %.3f s\n", bestHandler);
  std::printf("ratio handler/unzip  %.2f\n", bestHandler / bestUnzip);
  return 0;
}
