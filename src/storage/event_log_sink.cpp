/*
 * Keeps the borrowed sink pointer in one atomic, so a reading thread sees the sink as its
 * installer left it.
 */
#include "storage/event_log_sink.h"

#include <atomic>

namespace qor {
namespace {

std::atomic<IEventLogSink*> g_sink{nullptr};

}  // namespace

IEventLogSink* SetEventLogSink(IEventLogSink* sink) {
  return g_sink.exchange(sink, std::memory_order_acq_rel);
}

IEventLogSink* GetEventLogSink() {
  return g_sink.load(std::memory_order_acquire);
}

}  // namespace qor
