// Where the program keeps its files on Linux, from the XDG base directories.
//
// Every path can be moved by HOME and the XDG variables (tests point them at a
// temporary folder). A variable that is unset, empty or relative is ignored, as
// the XDG rules say. Nothing here creates a folder: callers create what they
// need, with the modes the data calls for. Plain POSIX, no GLib, so the
// game-side library can use it too.
#pragma once

#include <filesystem>
#include <string>

namespace qor::platform {

std::filesystem::path HomeDir();     // $HOME, else the password database
std::filesystem::path DataHome();    // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path ConfigHome();  // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path CacheHome();   // $XDG_CACHE_HOME, else ~/.cache

// The machine-wide data tree lives under this root (the program's shared folder).
std::filesystem::path SharedRoot();  // DataHome()

// Folder of the inter-process channels' sockets: $XDG_RUNTIME_DIR/quaxel, else
// /tmp/quaxel-<uid>.
std::filesystem::path SocketDir();

// The running executable, from /proc/self/exe; empty when it cannot be read.
std::filesystem::path ExecutablePath();

// Read-only resources: <prefix>/share/quaxel beside the executable's bin/
// folder (installed, or the program in the build folder's bin/), else the
// source tree's resources/ folder (a test program of the build folder).
std::filesystem::path ResourcesDir();

// The read-only resource "<name>.<type>" in ResourcesDir(), as the bundle's
// resource lookup finds it: empty when no regular file of that name is there.
// The name and type are taken as plain names (no folder part).
std::filesystem::path FindBundleResource(const std::string& name, const std::string& type);

// Resources the program writes (databases, downloaded page resources).
std::filesystem::path WritableResourcesDir();  // DataHome()/quaxel/Resources

// The per-user preferences file: ConfigHome()/quaxel/<bundle id>.plist.
std::filesystem::path UserPreferencesFile();

// Where games are installed unless the user picks another folder.
std::filesystem::path DefaultInstallDir();  // ~/Applications

}  // namespace qor::platform
