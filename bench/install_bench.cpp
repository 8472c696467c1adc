// CInstallTask against `unzip -oq` on the same signed game archive, in the same
// run. The task's time includes everything an installation does: the
// signature check, unpacking into a temporary folder, the modes of the tree
// and the move into place. Each side runs three times after one warm-up run
// of unzip (the archive then comes from the page cache for both); the best
// times and their ratio are printed. bench/install_vs_unzip.sh builds the
// archive and calls this.
//   install_bench <archive> <signers.pem> <work folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "catalogue/install_callbacks.h"
#include "delivery/install_task.h"
#include "delivery/install_test_hooks.h"
#include "unzip_peer.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// The task needs a receiver; nothing is reported to it here.
class NoCallback : public qor::IInstallCallback {
 public:
  int OnInstallBegin(int, const wchar_t*) override { return 0; }
  int OnInstallComplete(int, int, unsigned int, const wchar_t*, const wchar_t*) override {
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: install_bench <archive> <signers.pem> <work folder>\n");
    return 2;
  }
  const fs::path archive = argv[1];
  const fs::path work = argv[3];
  qor::testing::SetInstallerSignersFileForTesting(argv[2]);

  const fs::path unzipped = work / "unzip";
  const fs::path installed = work / "install";
  const bench::UnzipPeer unzip(archive, unzipped);
  if (unzip.TimedRun() < 0) {  // warm-up
    std::fprintf(stderr, "install_bench: unzip failed\n");
    return 1;
  }

  double bestUnzip = 1e9;
  double bestInstall = 1e9;
  NoCallback callback;
  for (int round = 0; round < 3; ++round) {
    const double unzipSeconds = unzip.TimedRun();
    if (unzipSeconds < 0) return 1;
    bestUnzip = std::min(bestUnzip, unzipSeconds);

    bench::EmptyFolder(installed);
    qor::CInstallTask task;
    task.Init(round + 1, CStringW(L"F1001T1L1"), CStringW(archive.c_str()).GetString(), L"/S",
              &callback);
    task.SetTargetPath(CStringW(installed.c_str()).GetString());
    const Clock::time_point start = Clock::now();
    const HRESULT result = task.Execute();
    bestInstall = std::min(bestInstall, bench::SecondsSince(start));
    if (result != 0) {
      std::fprintf(stderr, "install_bench: the installation failed with exit code %d\n",
                   task.GetExitCode());
      return 1;
    }
  }
  bench::EmptyFolder(unzipped);
  bench::EmptyFolder(installed);

  const double mib = static_cast<double>(fs::file_size(archive)) / (1 << 20);
  std::printf("archive       %.0f MiB\n", mib);
  std::printf("unzip -oq     %.3f s\n", bestUnzip);
  std::printf("CInstallTask  %.3f s  (signature check included)\n", bestInstall);
  std::printf("ratio CInstallTask / unzip time: %.2f\n", bestInstall / bestUnzip);
  return 0;
}
