#include "platform/one_shot_timer.h"

#include <glib.h>

#include <utility>

#include "platform/main_loop.h"

namespace qor::platform {

OneShotTimer::OneShotTimer(unsigned int milliseconds, std::function<void()> callback)
    : m_callback(std::move(callback)) {
  QOR_ASSERT_MAIN_THREAD();
  m_sourceId = g_timeout_add(milliseconds, &OneShotTimer::OnTimeout, this);
}

OneShotTimer::~OneShotTimer() {
  QOR_ASSERT_MAIN_THREAD();
  if (m_sourceId != 0) g_source_remove(m_sourceId);
}

int OneShotTimer::OnTimeout(void* self) {
  auto* timer = static_cast<OneShotTimer*>(self);
  // The callback may destroy this timer: take what it needs first, and touch
  // nothing of the timer afterwards.
  timer->m_sourceId = 0;
  const std::function<void()> callback = std::move(timer->m_callback);
  callback();
  return G_SOURCE_REMOVE;
}

}  // namespace qor::platform
