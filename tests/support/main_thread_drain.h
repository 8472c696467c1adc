// Runs the main loop until what earlier steps posted to it has come through.
#pragma once

#include <chrono>
#include <memory>

#include "platform/main_loop.h"
#include "platform/main_thread_queue.h"

namespace qor::test {

// Runs the main loop until everything posted so far has been delivered or
// dropped: a marker posted now comes through after all of it. False when that
// takes longer than ten seconds.
inline bool DrainMainThreadQueue() {
  struct Marker : platform::QueuedMessage {
    explicit Marker(bool* done) : done(done) {}
    ~Marker() override { *done = true; }
    bool* done;
  };
  bool done = false;
  platform::PostToMailbox("", std::make_unique<Marker>(&done));
  return platform::RunMainLoopUntil([&] { return done; }, std::chrono::seconds(10));
}

}  // namespace qor::test
