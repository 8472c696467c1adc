/*
 * Swaps in a log sink that appends to a process-wide list and reinstates the sink it replaced on
 * destruction. CaptureSink gets no object pointer, so the lines are globals under one mutex.
 */
#include "support/system_log_capture.h"

#include <mutex>

namespace qor::test {
namespace {

std::mutex g_mutex;
std::vector<SystemLogCapture::Line> g_lines;

void CaptureSink(platform::LogPriority priority, std::string_view text) {
  std::lock_guard lock(g_mutex);
  g_lines.push_back({priority, std::string(text)});
}

}  // namespace

SystemLogCapture::SystemLogCapture() {
  {
    // Cleared before the sink goes in, so no line captured after the swap is lost.
    std::lock_guard lock(g_mutex);
    g_lines.clear();
  }
  m_previous = platform::SetSystemLogSink(&CaptureSink);
}

SystemLogCapture::~SystemLogCapture() {
  platform::SetSystemLogSink(m_previous);
}

std::vector<SystemLogCapture::Line> SystemLogCapture::Lines() const {
  std::lock_guard lock(g_mutex);
  return g_lines;
}

std::vector<std::string> SystemLogCapture::Texts() const {
  std::vector<std::string> texts;
  // Lines() returns a copy, so moving texts out leaves g_lines intact.
  for (Line& line : Lines()) texts.push_back(std::move(line.text));
  return texts;
}

bool SystemLogCapture::Contains(const std::string& fragment) const {
  for (const Line& line : Lines()) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qor::test
