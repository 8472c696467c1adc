// Bringing another process's window to the front through the window manager.
//
// Each call opens a display connection of its own (the X server named by
// DISPLAY) and closes it again, so it may be called on any thread and never
// shares the window toolkit's connection. Without a display nothing happens.
#pragma once

#include <sys/types.h>

namespace qor::platform {

// Finds a window whose "_NET_WM_PID" is `pid` (looking once more after one
// second when the process has not shown one yet) and asks the window manager
// to activate it ("_NET_ACTIVE_WINDOW" sent to the root window). True when a
// window was found and the request sent; false without a display or window.
bool ActivateProcessWindow(pid_t pid);

}  // namespace qor::platform
