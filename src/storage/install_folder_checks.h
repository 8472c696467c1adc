// Checks made before a game is installed or listed: whether the folder a game
// goes into is usable, whether the volume that holds a path is mounted or
// fixed, and whether the user may write into the default install folder.
//
// Games may live on removable media: below /media/<user>/<name>,
// /run/media/<user>/<name> or /media/<name> (platform/mounts.h). A path there
// lies on a volume that counts as mounted only while the volume's folder is a
// mount point in /proc/self/mountinfo; every other path lies on a fixed disk
// and counts as mounted without looking.
//
// These live in storage rather than the core because the install folder's
// default comes from the configuration data (persistence data type 7, key
// "GameBasePath"). The game catalogue and the page command handlers call
// them; ComputeAndValidateGameInstallDirectory needs the registered
// persistence manager. Any thread.
#pragma once

#include "core/cstring.h"

namespace qor {

// True when the base folder for `path` is usable: a folder the user may write
// into, created with its missing parents when it does not exist yet. The base
// folder is `path` without its last component, or for an empty `path` the
// stored "GameBasePath" (its absence is logged). False, creating nothing,
// when the base folder is empty or lies on removable media that is not
// mounted; false when it cannot be created (logged with the system's reason)
// or is something other than a writable folder.
bool ComputeAndValidateGameInstallDirectory(const CStringW& path);

// True when `path` lies outside the removable-media folders, otherwise only
// when the folder of its volume is a mount point now.
bool IsDriveMounted(const CStringW& path);

// True when `path` lies outside the removable-media folders.
bool IsDriveFixed(const CStringW& path);

// True when the user may write into the default install folder
// (~/Applications), or, while it does not exist, create it: the folder, or
// its nearest existing parent, is a folder the user may write into.
bool UserHasPermissions();

// The drive root of `path` (see the narrow QorGetDrive in core/
// platform_utils.h) as wide text; `out` is left unchanged when there is none.
void QorGetDrive(const CStringW& path, CStringW& out);

}  // namespace qor
