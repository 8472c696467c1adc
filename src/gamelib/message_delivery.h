// Finding or starting the application and handing it one message: the work
// behind the library's exported calls (tarnwick.h), which pass the default
// settings; tests pass short waits, their own PATH and install prefix.
//
// "The application runs" means its client channel accepts a connection, as
// the application's own messenger sees it. Starting it runs `quaxel` from the
// PATH (four tries 100 ms apart), then <prefix>/bin/quaxel, the installed
// stand-in for "/Applications/Quaxel.app". A started application has 151
// attempts 1.2 s apart to open its channel. A call that times out starts the
// next of three passes.
//
// Everything runs on the calling thread and blocks it. Between calls only the
// connection of the last answered call (platform/ipc_socket.h) and a few
// message buffers are kept, each taken by one call at a time, so any number
// of threads may call at once. Failures are returned, never turned into an
// exit of the game.
#pragma once

#include <chrono>
#include <string>

#include "platform/ipc_socket.h"

namespace qor::gamelib {

// The results of tarnwick.h.
enum DeliveryResult : int {
  kDelivered = 0,
  kNotSent = 1,
  kRefused = -2,
  kNotStarted = -3,
  kNoChannel = -4,
  kFailed = -5,
  kTimedOut = -6,
};

struct DeliverySettings {
  int launchTries = 4;
  std::chrono::milliseconds launchRetryWait{100};
  int channelAttempts = 151;
  std::chrono::milliseconds channelRetryWait{1200};
  int passes = 3;
  platform::IpcCallLimits callLimits;
  std::string searchPath;     // where `quaxel` is looked for (a PATH text)
  std::string installPrefix;  // <prefix>/bin/quaxel when the PATH has none
};

// The settings of the exported calls: this process's PATH, the prefix the
// library was built for.
DeliverySettings DefaultDeliverySettings();

// The application's client channel accepts a connection.
bool FindQX();

// Starts the application; false when every way failed.
bool LaunchQX(const DeliverySettings& settings);

// Hands `xml` to the application, starting it first when it does not run and
// `launchAllowed`. A null text sends nothing (the application is still found
// or started) and answers kNotSent.
int LaunchQXIfShouldAndSendIPCMessage(const char* xml, bool launchAllowed,
                                      const DeliverySettings& settings);

// As above, with starting allowed unless the text forbids it.
int LaunchQXAndSendIPCMessage(const char* xml, const DeliverySettings& settings);

// Sends `data` to the page as the content message (kRefused for null data).
int SendDataToContent(const char* data, const DeliverySettings& settings);

}  // namespace qor::gamelib
