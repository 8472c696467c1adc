// The main thread's run loop: the GLib default main context.
//
// Everything that touches the program's state runs on the main thread from
// this loop: page actions, inter-process messages, messages posted by worker
// threads and timers. GTK runs the same context when a window exists, so
// sources attached here are served either way.
//
// Run*, ProcessPendingEvents and the qor:: helpers are called on the thread
// that owns the loop they run; QuitMainLoop may be called from any thread.
#pragma once

#include <chrono>
#include <functional>

#include "platform/assert_hooks.h"

// Checks at the entry of code that is main thread only, in debug builds and in
// the sanitizer builds (which define QUAXEL_CHECK_THREADS); a release build
// pays nothing.
#if !defined(NDEBUG) || defined(QUAXEL_CHECK_THREADS)
#define QOR_ASSERT_MAIN_THREAD() QOR_ASSERT(::qor::platform::IsMainThread())
#else
#define QOR_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif

namespace qor::platform {

// True on the thread that started the process.
bool IsMainThread();

// Runs the default main context until QuitMainLoop. Runs nest: a quit ends the
// innermost run.
void RunMainLoop();
void QuitMainLoop();

// Runs the default main context for the given time, then returns.
void RunMainLoopFor(std::chrono::milliseconds duration);

// Runs the default main context until `done` returns true (checked after each
// event, and at least every 10 ms) or the time runs out; answers whether `done` came true.
bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Dispatches every event that is ready, without waiting.
void ProcessPendingEvents();

}  // namespace qor::platform

namespace qor {

// Runs the calling thread's run loop until `milliseconds` have passed.
void runEventLoopFor(unsigned long milliseconds);

// Runs the calling thread's run loop once, waiting at most `milliseconds` for
// an event, so a thread that waits can still serve messages posted to it.
void processNextThreadsafeMessageEventWithin(unsigned long milliseconds);

}  // namespace qor
