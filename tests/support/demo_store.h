// Starts the demo store (demo-store/store.py) on a free loopback port for the
// life of a test fixture, and stops it afterwards. Tests read what the store
// was asked through its request log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qor::test {

class DemoStore {
 public:
  // Serves the files under `root`; logs requests into a file beside it.
  explicit DemoStore(const std::filesystem::path& root);
  ~DemoStore();
  DemoStore(const DemoStore&) = delete;
  DemoStore& operator=(const DemoStore&) = delete;

  bool running() const { return m_pid > 0 && !m_address.empty(); }
  // "http://127.0.0.1:PORT"
  const std::string& address() const { return m_address; }
  // The address of a file under the root, with optional fault switches
  // ("cut=100&stall=2").
  std::string FileUrl(const std::string& relativePath, const std::string& switches = "") const;

  // One JSON text per request the store has received so far.
  std::vector<std::string> RequestLog() const;

 private:
  pid_t m_pid = -1;
  std::string m_address;
  std::filesystem::path m_log;
};

}  // namespace qor::test
