// What the controller asks of the handler of inter-process messages: to act
// on an installer's stub parameters that arrived before the page had started.
// The controller keeps such a message until start-up ends and then hands it
// over here. Main thread only; the controller borrows the handler.
#pragma once

namespace qor {

class CClientParsedParams;

class IParsedParamsHandler {
 public:
  // `message` stays the caller's; it is valid for the call only.
  virtual void HandleParsedParams(CClientParsedParams* message) = 0;

 protected:
  IParsedParamsHandler() = default;
  ~IParsedParamsHandler() = default;
  IParsedParamsHandler(const IParsedParamsHandler&) = default;
  IParsedParamsHandler& operator=(const IParsedParamsHandler&) = default;
};

}  // namespace qor
