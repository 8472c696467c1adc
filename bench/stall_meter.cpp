// A main-loop stall meter, preloaded (LD_PRELOAD) into the program under
// measurement: a 10 ms timeout on the process's default GLib main context,
// the one the window's loop runs, notes every gap between two of its ticks
// longer than 20 ms. A gap is time the main thread spent on something else:
// the window did not answer for that long.
//
// Active only in the process whose program name is QUAXEL_STALL_PROGRAM
// (the preload also reaches the browser engine's helper processes), and only
// when QUAXEL_STALL_LOG names a file: each gap is appended to it as one line
// "<end> <gap>", both in nanoseconds of the monotonic clock (the clock of
// std::chrono::steady_clock), so the benchmark can take the largest gap
// within the interval it times.
//
// Threads: the constructor runs before main; the ticks run on whichever
// thread runs the default main context, the program's main thread.
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr guint kTickMilliseconds = 10;
constexpr gint64 kNotedGapMicroseconds = 20 * 1000;

int g_log = -1;
gint64 g_lastTick = 0;

gboolean Tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 gap = now - g_lastTick;
  g_lastTick = now;
  if (gap > kNotedGapMicroseconds) {
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(now) * 1000,
                      static_cast<long long>(gap) * 1000);
    if (length > 0 && write(g_log, line, static_cast<std::size_t>(length)) < 0) {
      g_log = -1;
      return G_SOURCE_REMOVE;
    }
  }
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void StartStallMeter() {
  const char* program = std::getenv("QUAXEL_STALL_PROGRAM");
  const char* log = std::getenv("QUAXEL_STALL_LOG");
  if (program == nullptr || log == nullptr || std::strcmp(program_invocation_short_name, program)) {
    return;
  }
  g_log = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_log < 0) return;
  g_lastTick = g_get_monotonic_time();
  g_timeout_add(kTickMilliseconds, Tick, nullptr);
}

}  // namespace
