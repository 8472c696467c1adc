// Mounted file systems and the folders where removable media appear.
//
// A desktop session mounts USB sticks, discs and external drives below one of
// three folders:
//   /media/<user>/<name>      (udisks, per user: the usual place)
//   /run/media/<user>/<name>  (udisks on distributions that keep it in /run)
//   /media/<name>             (shared mounts and older set-ups)
// A path below one of them lies on a volume that may come and go; every other
// path is taken to lie on a fixed disk. LocateRemovableMedia tells the two
// apart by the path's text alone; MountedVolumePaths lists what is mounted
// now, read from /proc/self/mountinfo.
//
// Stateless apart from the test seam (mounts_test_hooks.h); any thread may
// call these. Plain POSIX, no GLib.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor::platform {

// The mount points of the process's mount namespace, in the order the
// system lists them, with the kernel's octal escapes decoded. Empty when the
// list cannot be read.
std::vector<std::string> MountedVolumePaths();

// The mount points of /proc/<pid>/mountinfo text (the fifth field of each
// line). Lines with fewer fields are skipped; "\ooo" escapes (space, tab,
// line feed, backslash) are decoded, any other backslash is kept as it is.
std::vector<std::string> ParseMountInfo(std::string_view text);

// Where a path lies with respect to the removable-media folders.
struct RemovableMediaPlace {
  // The path lies below /media or /run/media (the folders themselves do not
  // count: they belong to the fixed disk).
  bool underRemovableMedia = false;
  // The folder of the volume the path lies in, "/" and its components joined
  // by "/"; empty when the path stops above any volume (for example at
  // /media/<user>) or lies outside the removable-media folders.
  std::string volumeRoot;
};

// Components are taken between "/" separators, empty ones skipped, so
// "//media///a/b" reads as "/media/a/b". Below /media, the first component is
// the owner's folder when it equals `userName` (volume root of three
// components), else the volume itself (two components). Below /run/media it
// is always the owner's folder (four components).
RemovableMediaPlace LocateRemovableMedia(std::string_view path, std::string_view userName);
// The same for the current user.
RemovableMediaPlace LocateRemovableMedia(std::string_view path);

// The login name of the process's effective user from the password database;
// empty when it has none.
std::string CurrentUserName();

}  // namespace qor::platform
