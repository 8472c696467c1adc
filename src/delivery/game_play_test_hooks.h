// Test hook of the game-play manager: how a launch thread is started.
#pragma once

#include <functional>

namespace qor {

// Starts the work on a new thread; false when no thread could be made.
using LaunchThreadStarter = bool (*)(std::function<void()> work);

// Replaces the starter of launch threads (null: the real one). Main thread,
// before launches are queued.
void SetLaunchThreadStarterForTesting(LaunchThreadStarter starter);

}  // namespace qor
