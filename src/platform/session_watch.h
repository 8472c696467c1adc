// Follows the user's login session and the machine's power-off through
// logind on the system bus.
//
// A SessionWatch connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
// the standard socket) on a connection of its own, asks logind for the
// session of $XDG_SESSION_ID (GetSession), or of this process when that is
// not set (GetSessionByPID), reads the session's "Active" property and then
// reports every change of it: false when the user's desktop is switched away
// (another user, the lock screen's greeter), true when it comes back. Manager
// "PrepareForShutdown" with true reports the coming power-off.
//
// Every bus call is asynchronous, so making a watch never waits. No bus, no
// logind or no session gives one debug line and no session reports. Once the
// session is followed a debug line says so ("following the login session
// <path>").
//
// Threads: made, used and destroyed on the main thread; reports and debug
// lines come there, from the main loop. The destructor cancels what is under
// way, drops the bus subscriptions and closes the connection: after it
// returns no report comes.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qor::platform {

struct SessionWatchHooks {
  std::function<void(bool active)> onActiveChanged;
  std::function<void()> onPowerOff;
  std::function<void(const std::string& text)> onDebug;
};

class SessionWatch {
 public:
  explicit SessionWatch(SessionWatchHooks hooks);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

 private:
  struct Bus;
  std::unique_ptr<Bus> m_bus;
};

}  // namespace qor::platform
