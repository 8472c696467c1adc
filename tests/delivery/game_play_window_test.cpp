// A started game's window is brought to the front: the test plays the window
// manager of a virtual display (it redirects the root window's structure
// requests, so the activation request comes to it) and waits for
// "_NET_ACTIVE_WINDOW" naming the game's window. Run under xvfb-run.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>

#include "delivery/game_play_support.h"

// Xlib defines None and Bool as macros, which would turn GoogleTest's names of
// the same spelling into numbers: it comes after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

class GamePlayWindowTest : public test::GamePlayFixture {};

// The window of the process, when one names it.
Window WindowOfProcess(Display* display, Atom pidAtom, pid_t pid) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return None;
  }
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &remaining, &data) == Success &&
        data != nullptr) {
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found = children[i];
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST_F(GamePlayWindowTest, TheGamesWindowIsActivated) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);

  const fs::path bundle = MakeBundle("Windowed", "window");
  ASSERT_EQ(AddRecord("F1T1L1", bundle).Play(false), S_OK);
  const std::optional<std::string> report = WaitForReport(bundle);
  ASSERT_TRUE(report);

  // The activation request, with the window it names.
  Window requested = None;
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (requested == None && std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapRequest) XMapWindow(display, event.xmaprequest.window);
      if (event.type == ClientMessage && event.xclient.message_type == active) {
        requested = event.xclient.window;
      }
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, 100);
  }
  ASSERT_NE(requested, None);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, requested, pidAtom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &remaining, &data),
            Success);
  ASSERT_NE(data, nullptr);
  const pid_t pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  EXPECT_EQ(WindowOfProcess(display, pidAtom, pid), requested);
  EXPECT_NE(pid, ::getpid());
  XCloseDisplay(display);
}

}  // namespace
}  // namespace qor
