// A one-shot timer on the GLib default main context.
//
// Arming schedules the callback once, after the interval, on the main thread
// (an interval of 0 fires at the next pass of the loop). Destroying the timer
// before it fired cancels it. The callback may destroy the timer that fired it.
// Create, use and destroy it on the main thread.
#pragma once

#include <functional>

namespace qor::platform {

class OneShotTimer {
 public:
  OneShotTimer(unsigned int milliseconds, std::function<void()> callback);
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  bool pending() const { return m_sourceId != 0; }

 private:
  static int OnTimeout(void* self);

  std::function<void()> m_callback;
  unsigned int m_sourceId = 0;
};

}  // namespace qor::platform
