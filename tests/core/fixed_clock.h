// Test helpers for time: a clock fixed at a chosen moment and a fixed time
// zone, each for the scope of a test.
#pragma once

#include <stdlib.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "core/time_test_hooks.h"

namespace qor::test {

// Every "now" of the time classes reads the moment set here until the scope
// ends. One at a time.
class FixedClock {
 public:
  explicit FixedClock(std::int64_t seconds, std::int64_t microseconds = 0) {
    Set(seconds, microseconds);
    m_previous = testing::SetTimeOfDaySourceForTesting(&Now);
  }
  ~FixedClock() { testing::SetTimeOfDaySourceForTesting(m_previous); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void Set(std::int64_t seconds, std::int64_t microseconds = 0) {
    s_seconds.store(seconds);
    s_microseconds.store(microseconds);
  }

 private:
  static timeval Now() {
    timeval now{};
    now.tv_sec = s_seconds.load();
    now.tv_usec = s_microseconds.load();
    return now;
  }

  static inline std::atomic<std::int64_t> s_seconds{0};
  static inline std::atomic<std::int64_t> s_microseconds{0};
  testing::TimeOfDaySource m_previous = nullptr;
};

// Sets TZ (a POSIX zone text such as "JST-9", which needs no zone database)
// for the scope of a test.
class FixedTimeZone {
 public:
  explicit FixedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~FixedTimeZone() {
    m_old ? setenv("TZ", m_old->c_str(), 1) : unsetenv("TZ");
    tzset();
  }
  FixedTimeZone(const FixedTimeZone&) = delete;
  FixedTimeZone& operator=(const FixedTimeZone&) = delete;

 private:
  std::optional<std::string> m_old;
};

}  // namespace qor::test
