// What the application does when the user's desktop or the mounted volumes
// change.
//
// WorkspaceChangeNotifier hears of the coming power-off and of the user's
// desktop being switched away and back (another user, the greeter): switched
// away, the game records are saved and the game store is written; back, the
// catalogue is rebuilt. VolumeNotifier hears of file systems being mounted
// and unmounted and rebuilds the catalogue, through the client's volume
// timer, when the volume holds the executable of a game record.
//
// The notification functions take the login name or the mount path, so
// they can be called without any bus. Register starts following logind on
// the system bus (platform/session_watch.h) or the mount table
// (platform/mount_watch.h); the application delegate registers both after
// the client has started and unregisters them before it shuts the client
// down, which drops their handlers, bus subscriptions and pending timer.
//
// Threads: main thread only. Neither class has instances; the watches live
// between Register and Unregister.
#pragma once

#include <string>

namespace qor {

class WorkspaceChangeNotifier {
 public:
  // The power-off is coming: the log line only (the records are saved by
  // the normal termination path).
  static void workspaceWillPowerOff(const std::string& loginName);
  // The desktop is back: the records are dropped and rebuilt through the
  // client's timer 137. While a download, install or launch is in progress
  // the drop waits, checked again every 500 ms.
  static void workspaceBecameActive(const std::string& loginName);
  // The desktop is switched away: running downloads pause, every record is
  // saved and the game store is written.
  static void workspaceResignActive(const std::string& loginName);

  static void Register();
  static void Unregister();
};

class VolumeNotifier {
 public:
  static void volumeDidMount(const std::string& mountPath);
  static void volumeDidUnmount(const std::string& mountPath);

  static void Register();
  static void Unregister();
};

}  // namespace qor
