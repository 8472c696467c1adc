// Captures what the program writes to the system log while it is in scope.
// One capture at a time; safe against writers on other threads.
#pragma once

#include <string>
#include <vector>

#include "platform/system_log.h"

namespace qor::test {

class SystemLogCapture {
 public:
  struct Line {
    platform::LogPriority priority;
    std::string text;
  };

  SystemLogCapture();
  ~SystemLogCapture();
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;

  std::vector<Line> Lines() const;
  std::vector<std::string> Texts() const;
  bool Contains(const std::string& fragment) const;

 private:
  platform::SystemLogSink m_previous;
};

}  // namespace qor::test
