#include "platform/main_loop.h"

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace qor::platform {
namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

std::mutex g_loopsMutex;
std::vector<GMainLoop*> g_runningLoops;  // innermost last

guint Milliseconds(std::chrono::milliseconds duration) {
  const auto count = std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, G_MAXUINT);
  return static_cast<guint>(count);
}

// A timeout on `context`, removed from the context when this object goes
// away. A one-shot timeout raises `expired()` when it fires; a repeating one
// fires every `milliseconds` and so only wakes the loop.
class TimeoutSource {
 public:
  enum class Kind { kOnce, kRepeating };

  TimeoutSource(GMainContext* context, guint milliseconds, Kind kind = Kind::kOnce)
      : m_source(g_timeout_source_new(milliseconds)), m_repeating(kind == Kind::kRepeating) {
    g_source_set_callback(m_source, &TimeoutSource::OnTimeout, this, nullptr);
    g_source_attach(m_source, context);
  }
  ~TimeoutSource() {
    g_source_destroy(m_source);
    g_source_unref(m_source);
  }
  TimeoutSource(const TimeoutSource&) = delete;
  TimeoutSource& operator=(const TimeoutSource&) = delete;

  bool expired() const { return m_expired; }

 private:
  static gboolean OnTimeout(gpointer data) {
    auto* self = static_cast<TimeoutSource*>(data);
    self->m_expired = true;
    return self->m_repeating ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  GSource* m_source;
  bool m_repeating;
  bool m_expired = false;
};

// The run loop of the calling thread: the one it pushed as its thread default,
// else the default context on the main thread. Other threads have none.
GMainContext* CallingThreadLoopContext() {
  if (GMainContext* context = g_main_context_get_thread_default()) return context;
  return IsMainThread() ? g_main_context_default() : nullptr;
}

void RunContextFor(GMainContext* context, guint milliseconds) {
  TimeoutSource deadline(context, milliseconds);
  while (!deadline.expired()) g_main_context_iteration(context, TRUE);
}

}  // namespace

bool IsMainThread() {
  return std::this_thread::get_id() == g_mainThreadId;
}

void RunMainLoop() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard lock(g_loopsMutex);
    g_runningLoops.push_back(loop);
  }
  g_main_loop_run(loop);
  {
    std::lock_guard lock(g_loopsMutex);
    g_runningLoops.erase(std::find(g_runningLoops.begin(), g_runningLoops.end(), loop));
  }
  g_main_loop_unref(loop);
}

void QuitMainLoop() {
  std::lock_guard lock(g_loopsMutex);
  if (!g_runningLoops.empty()) g_main_loop_quit(g_runningLoops.back());
}

void RunMainLoopFor(std::chrono::milliseconds duration) {
  RunContextFor(g_main_context_default(), Milliseconds(duration));
}

bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  TimeoutSource deadline(context, Milliseconds(timeout));
  // A condition no event announces (a file another process writes) is looked
  // at again every few milliseconds instead of only when the time runs out.
  TimeoutSource wakeUp(context, 10, TimeoutSource::Kind::kRepeating);
  while (!done()) {
    if (deadline.expired()) return false;
    g_main_context_iteration(context, TRUE);
  }
  return true;
}

void ProcessPendingEvents() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace qor::platform

namespace qor {

void runEventLoopFor(unsigned long milliseconds) {
  const guint wait = static_cast<guint>(std::min<unsigned long>(milliseconds, G_MAXUINT));
  if (GMainContext* context = platform::CallingThreadLoopContext()) {
    platform::RunContextFor(context, wait);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
}

void processNextThreadsafeMessageEventWithin(unsigned long milliseconds) {
  const guint wait = static_cast<guint>(std::min<unsigned long>(milliseconds, G_MAXUINT));
  GMainContext* context = platform::CallingThreadLoopContext();
  if (context == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return;
  }
  if (wait == 0) {
    g_main_context_iteration(context, FALSE);
    return;
  }
  platform::TimeoutSource deadline(context, wait);
  g_main_context_iteration(context, TRUE);
}

}  // namespace qor
