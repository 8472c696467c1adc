#include "platform/screen.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

namespace qor::platform {
namespace {

class FixedScreen final : public ScreenInfo {
 public:
  std::optional<ScreenFrame> MainScreenFrame() const override { return ScreenFrame{1, 2, 3, 4}; }
};

TEST(ScreenTest, BeforeGtkOpensADisplayThereIsNoScreen) {
  // The GDK screen never opens a display of its own, named one or not.
  EXPECT_FALSE(CurrentScreenInfo().MainScreenFrame());
}

TEST(ScreenTest, AReplacementTakesOverUntilRestored) {
  const FixedScreen fixed;
  const ScreenInfo* gdk = SetScreenInfo(&fixed);
  EXPECT_EQ(&CurrentScreenInfo(), &fixed);
  EXPECT_EQ(CurrentScreenInfo().MainScreenFrame()->height, 4u);
  EXPECT_EQ(SetScreenInfo(nullptr), &fixed);
  EXPECT_EQ(&CurrentScreenInfo(), gdk);
}

TEST(ScreenTest, ReadsTheWorkAreaOfTheDisplayGtkOpened) {
  if (getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display (run under xvfb-run to include this test)";
  }
  // GTK keeps the display for the rest of the process: open it in a child.
  EXPECT_EXIT(
      {
        if (!gtk_init_check(nullptr, nullptr)) _exit(2);
        const std::optional<ScreenFrame> frame = CurrentScreenInfo().MainScreenFrame();
        _exit(frame && frame->width > 0 && frame->height > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qor::platform
