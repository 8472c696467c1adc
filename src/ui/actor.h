// A deferred action: work that must wait until the page has run its start-up
// sequence. The controller owns queued actors and runs each once, in the
// order they were added, when start-up ends (DefaultController::PostStartup).
// Main thread only.
#pragma once

namespace qor {

class Actor {
 public:
  virtual ~Actor() = default;
  virtual void Act() = 0;

 protected:
  Actor() = default;
  Actor(const Actor&) = default;
  Actor& operator=(const Actor&) = default;
};

}  // namespace qor
