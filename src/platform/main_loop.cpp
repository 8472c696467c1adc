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

// A one-shot timeout on `context` that raises a flag when it fires; removed
// from the context when this object goes away.
class DeadlineSource {
 public:
  DeadlineSource(GMainContext* context, guint milliseconds)
      : m_source(g_timeout_source_new(milliseconds)) {
    g_source_set_callback(m_source, &DeadlineSource::OnTimeout, &m_expired, nullptr);
    g_source_attach(m_source, context);
  }
  ~DeadlineSource() {
    g_source_destroy(m_source);
    g_source_unref(m_source);
  }
  DeadlineSource(const DeadlineSource&) = delete;
  DeadlineSource& operator=(const DeadlineSource&) = delete;

  bool expired() const { return m_expired; }

 private:
  static gboolean OnTimeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
  }

  GSource* m_source;
  bool m_expired = false;
};

// A timeout on `context` that fires every `milliseconds` and only wakes the
// loop; removed from the context when this object goes away.
class WakeUpSource {
 public:
  WakeUpSource(GMainContext* context, guint milliseconds)
      : m_source(g_timeout_source_new(milliseconds)) {
    g_source_set_callback(
        m_source, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr, nullptr);
    g_source_attach(m_source, context);
  }
  ~WakeUpSource() {
    g_source_destroy(m_source);
    g_source_unref(m_source);
  }
  WakeUpSource(const WakeUpSource&) = delete;
  WakeUpSource& operator=(const WakeUpSource&) = delete;

 private:
  GSource* m_source;
};

// The run loop of the calling thread: the one it pushed as its thread default,
// else the default context on the main thread. Other threads have none.
GMainContext* CallingThreadContext() {
  if (GMainContext* context = g_main_context_get_thread_default()) return context;
  return IsMainThread() ? g_main_context_default() : nullptr;
}

void RunContextFor(GMainContext* context, guint milliseconds) {
  DeadlineSource deadline(context, milliseconds);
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
  DeadlineSource deadline(context, Milliseconds(timeout));
  // A condition no event announces (a file another process writes) is looked
  // at again every few milliseconds instead of only when the time runs out.
  WakeUpSource wakeUp(context, 10);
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
  if (GMainContext* context = platform::CallingThreadContext()) {
    platform::RunContextFor(context, wait);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
}

void processNextThreadsafeMessageEventWithin(unsigned long milliseconds) {
  const guint wait = static_cast<guint>(std::min<unsigned long>(milliseconds, G_MAXUINT));
  GMainContext* context = platform::CallingThreadContext();
  if (context == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return;
  }
  if (wait == 0) {
    g_main_context_iteration(context, FALSE);
    return;
  }
  platform::DeadlineSource deadline(context, wait);
  g_main_context_iteration(context, TRUE);
}

}  // namespace qor
