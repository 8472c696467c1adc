// Side-by-side benchmarks: each case is registered twice, "<case>_quaxel" and
// "<case>_baseline" (the peer doing the same work), optionally followed by
// the same arguments ("<case>_quaxel/1024"). RunPairs runs every case
// several times with the runs of all cases interleaved in random order, so
// that load from other processes falls on both sides alike, and prints the
// median time of each side and their ratio (quaxel / baseline: 1.0 is as
// fast, 2.0 twice as slow).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qor::bench {

class PairRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        m_medians[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && m_medians.count(name) == 0) {
        m_medians[name] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const {
    std::printf("\nmedian time, quaxel / baseline:\n");
    for (const auto& [name, time] : m_medians) {
      const std::size_t split = name.find("_quaxel");
      if (split == std::string::npos) continue;
      const std::string pair = name.substr(0, split) + name.substr(split + 7);
      const auto baseline =
          m_medians.find(name.substr(0, split) + "_baseline" + name.substr(split + 7));
      if (baseline == m_medians.end() || baseline->second <= 0) continue;
      std::printf("  %-32s %8.2f  (%.4g / %.4g)\n", pair.c_str(), time / baseline->second, time,
                  baseline->second);
    }
  }

 private:
  std::map<std::string, double> m_medians;
};

// Runs the registered benchmarks with 9 interleaved repetitions unless the
// command line says otherwise, then prints the ratios.
inline int RunPairs(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  bool repetitions = false;
  for (int index = 1; index < argc; ++index) {
    if (std::strncmp(argv[index], "--benchmark_repetitions", 23) == 0) repetitions = true;
  }
  static char kRepetitions[] = "--benchmark_repetitions=9";
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_report_aggregates_only=true";
  if (!repetitions) {
    arguments.push_back(kRepetitions);
    arguments.push_back(kInterleave);
    arguments.push_back(kAggregates);
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  PairRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qor::bench
