// What the socket benchmarks share: the bare Unix-socket peer that measures
// the floor under every call (the same 4-byte big-endian frames as the
// channels), a socket folder of the run's own, and a reporter that prints our
// calls per second against the bare ones, size by size, after the run.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"

namespace qor::bench {

inline sockaddr_un BareAddress() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (platform::SocketDir() / "bench_bare").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

inline bool ReadAll(int fd, char* data, size_t length) {
  while (length > 0) {
    const ssize_t count = ::recv(fd, data, length, 0);
    if (count <= 0) return false;
    data += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

inline bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t count = ::send(fd, data, length, MSG_NOSIGNAL);
    if (count <= 0) return false;
    data += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

// One frame: 4-byte big-endian length and the bytes.
inline bool WriteFrame(int fd, const std::string& body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
  return WriteAll(fd, header, 4) && WriteAll(fd, body.data(), body.size());
}

inline bool ReadFrame(int fd, std::string& body) {
  unsigned char header[4];
  if (!ReadAll(fd, reinterpret_cast<char*>(header), 4)) return false;
  body.resize((std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3]);
  return ReadAll(fd, body.data(), body.size());
}

// How the bare peer answers a frame: with the same frame, or with the four
// bytes of a result code as a channel does.
enum class BareAnswer { kEcho, kResultCode };

// Serves the bare socket on a detached thread of the calling process.
inline void ServeBareSocket(BareAnswer answer) {
  std::thread([answer] {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = BareAddress();
    ::unlink(address.sun_path);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::listen(listener, 8);
    const char resultCode[4] = {0, 0, 0, 0};
    for (;;) {
      const int peer = ::accept(listener, nullptr, nullptr);
      std::string body;
      while (
          ReadFrame(peer, body) &&
          (answer == BareAnswer::kEcho ? WriteFrame(peer, body) : WriteAll(peer, resultCode, 4))) {
      }
      ::close(peer);
    }
  }).detach();
}

// A connection to the bare peer, or -1 (the benchmark is then skipped).
inline int ConnectBareSocket(benchmark::State& state) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = BareAddress();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("no bare peer");
    ::close(fd);
    return -1;
  }
  return fd;
}

// Points XDG_RUNTIME_DIR at a new folder of this run and makes the socket
// folder in it; returns the folder (removed by the caller), empty on failure.
inline std::filesystem::path MakeRunSocketFolder() {
  std::string runtime = (std::filesystem::temp_directory_path() / "quaxel-bench-XXXXXX").string();
  if (::mkdtemp(runtime.data()) == nullptr) return {};
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::filesystem::create_directories(platform::SocketDir());
  std::filesystem::permissions(platform::SocketDir(), std::filesystem::perms::owner_all);
  return runtime;
}

// Keeps the calls per second of each run and prints, for each size, the
// median of ours against that of the bare ping-pong "BM_BareSocketPingPong".
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string title, std::string ours, std::string unit, std::span<const int> sizes)
      : m_title(std::move(title)),
        m_ours(std::move(ours)),
        m_unit(std::move(unit)),
        m_sizes(sizes.begin(), sizes.end()) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) {
        m_results[run.benchmark_name()].push_back(static_cast<double>(items->second));
      }
    }
  }

  void PrintRatios() const { PrintRatios(m_title, m_ours); }

  // The same for another of our benchmarks against the same bare runs.
  void PrintRatios(const std::string& title, const std::string& oursName) const {
    std::printf("\n%s:\n", title.c_str());
    for (const int size : m_sizes) {
      const auto ours = m_results.find(oursName + "/" + std::to_string(size) + "/real_time");
      const auto bare =
          m_results.find("BM_BareSocketPingPong/" + std::to_string(size) + "/real_time");
      if (ours == m_results.end() || bare == m_results.end()) continue;
      const double oursMedian = Median(ours->second);
      const double bareMedian = Median(bare->second);
      if (bareMedian == 0) continue;
      std::printf("  %7d %s: %.3f (%.0f / %.0f)\n", size, m_unit.c_str(), oursMedian / bareMedian,
                  oursMedian, bareMedian);
    }
  }

 private:
  std::string m_title;
  std::string m_ours;
  std::string m_unit;
  std::vector<int> m_sizes;
  // The median of the repetitions (run with --benchmark_repetitions and
  // --benchmark_enable_random_interleaving to interleave them).
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  }

  std::map<std::string, std::vector<double>> m_results;
};

}  // namespace qor::bench
