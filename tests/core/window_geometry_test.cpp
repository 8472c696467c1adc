/*
 * Checks how the default window frame and the size limits follow from the main screen. Each test
 * puts a FakeScreen in place of the process-wide screen source, calls the geometry functions and
 * compares what they store through their reference parameters. The fake has to exist before the
 * call and puts the previous source back when it goes out of scope, so tests do not affect one
 * another. An empty frame stands for a machine without a display.
 */
#include "core/window_geometry.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/screen.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

// A main screen of the test's choosing (or none) in place of GDK's while in
// scope.
class FakeScreen final : public platform::ScreenInfo {
 public:
  // The frame is stored before SetScreenInfo registers this object, following the order of the
  // members. The call returns the source it replaces, which is kept for the destructor.
  explicit FakeScreen(std::optional<platform::ScreenFrame> frame)
      : m_frame(frame), m_previous(platform::SetScreenInfo(this)) {}
  ~FakeScreen() override { platform::SetScreenInfo(m_previous); }
  // A copy would put the previous source back a second time, so copying is ruled out.
  FakeScreen(const FakeScreen&) = delete;
  FakeScreen& operator=(const FakeScreen&) = delete;

  std::optional<platform::ScreenFrame> MainScreenFrame() const override { return m_frame; }

 private:
  std::optional<platform::ScreenFrame> m_frame;
  // Not owned; it has to outlive this object, so nested fakes must end in reverse order.
  const platform::ScreenInfo* m_previous;
};

struct Rect {
  int x;
  int y;
  unsigned int width;
  unsigned int height;
};

// The expected width is 85% of the screen and the height 95%, rounded down and then capped. For
// 1280 x 800 that is 1088 x 760, placed at (1280 - 1088) / 2 = 96 and (800 - 760) / 2 = 20; the
// screen's own origin is added to both.
TEST(WindowGeometryTest, DefaultWindowRectFromTheMainScreen) {
  const struct {
    platform::ScreenFrame screen;
    Rect window;
  } cases[] = {
      {{0, 0, 1280, 800}, {96, 20, 1088, 760}},
      {{0, 0, 1920, 1080}, {315, 52, 1290, 976}},
      {{0, 0, 1024, 768}, {77, 19, 870, 729}},
      // Width and height capped at 1290 x 976, centred on a large screen.
      {{0, 0, 2560, 1440}, {635, 232, 1290, 976}},
      // A work area below a top panel and a screen left of the primary one.
      {{0, 27, 1920, 1053}, {315, 65, 1290, 976}},
      {{-1280, 0, 1280, 1024}, {-1184, 26, 1088, 972}},
      // Odd differences are halved downwards.
      {{0, 0, 1001, 601}, {75, 15, 850, 570}},
      // A tiny screen still gives a frame inside it.
      {{0, 0, 1, 1}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FakeScreen screen(c.screen);
    // These starting values differ from every expected row, so an output that is never written
    // fails the test.
    Rect window{-1, -1, 1, 1};
    unsigned int screenWidth = 0;
    unsigned int screenHeight = 0;
    CalculateDefaultWindowRect(window.x, window.y, window.width, window.height, screenWidth,
                               screenHeight);
    const auto where = ::testing::Message() << c.screen.width << " x " << c.screen.height;
    EXPECT_EQ(window.x, c.window.x) << where;
    EXPECT_EQ(window.y, c.window.y) << where;
    EXPECT_EQ(window.width, c.window.width) << where;
    EXPECT_EQ(window.height, c.window.height) << where;
    EXPECT_EQ(screenWidth, c.screen.width) << where;
    EXPECT_EQ(screenHeight, c.screen.height) << where;
  }
}

// The minimum has caps of its own, 1110 x 840. At 1440 x 900 the shares are 1224 and 855, so both
// caps apply; at 1280 x 800 neither does.
TEST(WindowGeometryTest, MinimumIsTheDefaultSizeCappedMaximumIsTheScreen) {
  const struct {
    platform::ScreenFrame screen;
    unsigned int minWidth, minHeight, maxWidth, maxHeight;
  } cases[] = {
      {{0, 0, 1920, 1080}, 1110, 840, 1920, 1080},
      {{0, 0, 1280, 800}, 1088, 760, 1280, 800},
      {{0, 0, 1440, 900}, 1110, 840, 1440, 900},
  };
  for (const auto& c : cases) {
    FakeScreen screen(c.screen);
    unsigned int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    GetWindowMinAndMaxSizes(minWidth, minHeight, maxWidth, maxHeight);
    EXPECT_EQ(minWidth, c.minWidth) << c.screen.width;
    EXPECT_EQ(minHeight, c.minHeight) << c.screen.width;
    EXPECT_EQ(maxWidth, c.maxWidth) << c.screen.width;
    EXPECT_EQ(maxHeight, c.maxHeight) << c.screen.width;
  }
}

TEST(WindowGeometryTest, WithoutADisplayTheMainScreenIs800By600AndTheLogSaysSo) {
  FakeScreen none(std::nullopt);
  test::SystemLogCapture log;
  int x = -1, y = -1;
  unsigned int width = 0, height = 0;
  EXPECT_TRUE(GetRectOfMainScreen(x, y, width, height));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 600u);
  EXPECT_TRUE(log.Contains("no display")) << ::testing::PrintToString(log.Texts());

  unsigned int screenWidth = 0, screenHeight = 0;
  // The fallback screen feeds the same calculation: 85% of 800 is 680 and 95% of 600 is 570, which
  // leaves margins of 60 and 15.
  CalculateDefaultWindowRect(x, y, width, height, screenWidth, screenHeight);
  EXPECT_EQ(width, 680u);
  EXPECT_EQ(height, 570u);
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 15);
}

TEST(WindowGeometryTest, TheMainScreenIsReportedAsGiven) {
  FakeScreen screen(platform::ScreenFrame{-5, 7, 1366, 742});
  int x = 0, y = 0;
  unsigned int width = 0, height = 0;
  EXPECT_TRUE(GetRectOfMainScreen(x, y, width, height));
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(width, 1366u);
  EXPECT_EQ(height, 742u);
}

}  // namespace
}  // namespace qor
