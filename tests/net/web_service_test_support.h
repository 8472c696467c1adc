// Helpers shared by the web-service tests: a demo store with a private root,
// the event lines the log received, and a callback that records what reaches
// it and on which thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/web_service_callback.h"
#include "platform/main_loop.h"
#include "support/demo_store.h"
#include "support/main_thread_drain.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor::test {

// A fresh store root for the running test, so its request log (beside the
// root) holds this test's requests only, also when a test is repeated.
inline std::filesystem::path StoreRoot() {
  const std::filesystem::path root =
      TestHome() / "store" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(root);
  std::filesystem::remove(root.string() + ".requests.log");
  std::filesystem::create_directories(root);
  return root;
}

// Whether the log received the event line `level`::<time>::`nameAndParameters`.
inline bool HasEvent(const SystemLogCapture& log, const std::string& level,
                     const std::string& nameAndParameters) {
  for (const std::string& text : log.Texts()) {
    if (text.rfind(level + "::", 0) != 0) continue;
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    const std::string tail = "::" + nameAndParameters;
    if (line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

// Appends "begin <id>" and "complete <id> <exit code>" to a list shared by
// several callbacks, and notes any call made off the main thread.
class RecordingCallback : public IWebServiceCallback {
 public:
  explicit RecordingCallback(std::vector<std::string>& calls) : m_calls(calls) {}

  int OnWebServiceBegin(int id) override {
    Note("begin " + std::to_string(id));
    return 0;
  }
  int OnWebServiceComplete(int id, int exitCode) override {
    Note("complete " + std::to_string(id) + " " + std::to_string(exitCode));
    ++completions;
    return 0;
  }

  int completions = 0;
  bool offMainThread = false;

 private:
  void Note(const std::string& call) {
    if (!platform::IsMainThread()) offMainThread = true;
    m_calls.push_back(call);
  }

  std::vector<std::string>& m_calls;
};

}  // namespace qor::test
