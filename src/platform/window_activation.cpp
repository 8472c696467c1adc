/*
 * Finds a window by process id and asks the window manager to activate it, over an X connection
 * opened for this one call. The search walks the window tree down from the root, comparing each
 * window's _NET_WM_PID, and is repeated once after a second's wait, which blocks the caller. A
 * true result means the request was sent, not that the window came forward.
 */
#include "platform/window_activation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>

namespace qor::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// Windows deeper than this are not looked at: top-level windows and the
// frames a window manager puts around them are near the root.
constexpr int kMaxDepth = 4;

bool HasPid(Display* display, Window window, Atom pidAtom, pid_t pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success) {
    return false;
  }
  const std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  // The call also succeeds when the property is missing or has another type, so the reply is
  // checked before its data is read.
  if (type != XA_CARDINAL || format != 32 || count != 1 || data == nullptr) return false;
  // Xlib hands over 32-bit items as unsigned longs, which take 8 bytes each on 64-bit Linux.
  return static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
}

// Depth first, parent before children, so the outermost match on a branch wins. The root is depth
// 0; windows at depth 4 are still compared, but their children are not.
Window FindWindow(Display* display, Window parent, Atom pidAtom, pid_t pid, int depth) {
  if (HasPid(display, parent, pidAtom, pid)) return parent;
  if (depth >= kMaxDepth) return None;
  Window root = None;
  Window parentOfParent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0) return None;
  // Frees this level's list on the early return as well.
  const std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned int i = 0; i < count; ++i) {
    const Window found = FindWindow(display, children[i], pidAtom, pid, depth + 1);
    if (found != None) return found;
  }
  return None;
}

}  // namespace

bool ActivateProcessWindow(pid_t pid) {
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  const Window root = DefaultRootWindow(display.get());
  const Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", False);
  Window window = FindWindow(display.get(), root, pidAtom, pid, 0);
  if (window == None) {
    // A program just started may not have mapped its window yet.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    window = FindWindow(display.get(), root, pidAtom, pid, 0);
  }
  if (window == None) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager-like tool
  event.xclient.data.l[1] = CurrentTime;
  // Sent to the root with the substructure masks because that is where a window manager listens
  // for such requests; `window` inside the event names the target.
  XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // XSendEvent only queues the request in Xlib's buffer.
  XFlush(display.get());
  return true;
}

}  // namespace qor::platform
