// Downloads one large file from a web server with CDownload and with the curl
// command-line tool, and prints how CDownload's throughput compares.
//
//   download_bench URL FOLDER [benchmark flags]
//
// Both write into FOLDER. bench/download_vs_curl.sh serves a 1 GiB file from
// nginx on loopback and runs this program against it.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "net/download.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string g_url;
fs::path g_folder;

void CountBytes(benchmark::State& state, const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) {
    state.SkipWithError("no file was downloaded");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

void BM_CDownload(benchmark::State& state) {
  const fs::path file = g_folder / "cdownload.bin";
  const CStringW url(g_url.c_str());
  for (auto _ : state) {
    qor::CDownload download;
    download.Init(url.GetString(), file.wstring().c_str(), 0);
    if (download.Execute(0, nullptr, 0, 0, false) != S_OK) {
      state.SkipWithError("CDownload failed");
      return;
    }
  }
  CountBytes(state, file);
}

void BM_CurlCommand(benchmark::State& state) {
  const fs::path file = g_folder / "curl.bin";
  std::vector<std::string> args = {"curl", "--silent", "--fail", "--output", file.string(), g_url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  CountBytes(state, file);
}

// One download per repetition; the script interleaves the repetitions of
// both, so a change of load on the machine touches both alike.
BENCHMARK(BM_CDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlCommand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The console report (without colours), plus each benchmark's median wall
// time per download.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
          run.aggregate_name == "median") {
        m_seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FOLDER [benchmark flags]\n", argv[0]);
    return 2;
  }
  g_url = argv[1];
  g_folder = argv[2];
  curl_global_init(CURL_GLOBAL_ALL);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  curl_global_cleanup();

  const auto ours = reporter.m_seconds.find("BM_CDownload");
  const auto theirs = reporter.m_seconds.find("BM_CurlCommand");
  if (ours == reporter.m_seconds.end() || theirs == reporter.m_seconds.end()) {
    std::fprintf(stderr, "a benchmark failed: no ratio\n");
    return 1;
  }
  std::printf(
      "CDownload %.3f s, curl %.3f s per download (median): CDownload/curl throughput ratio %.2f\n",
      ours->second, theirs->second, theirs->second / ours->second);
  return 0;
}
