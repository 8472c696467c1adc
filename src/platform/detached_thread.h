// A thread nobody joins: it runs its work and ends on its own.
#pragma once

#include <functional>

namespace qor::platform {

// Starts `work` on a new detached thread. False (and `work` not run) when no
// thread can be created.
bool StartDetachedThread(std::function<void()> work);

}  // namespace qor::platform
