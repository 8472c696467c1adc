#include "platform/text_measure.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/test_home.h"

namespace qor::platform {
namespace {

constexpr char kFont[] = "DejaVu Sans";

TEST(TextMeasureTest, NothingToMeasure) {
  EXPECT_EQ(MeasureTextWidth("", 12, kFont), 0);
  for (double size : {0.0, -12.0, kMaxTextSize + 1, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(MeasureTextWidth("text", size, kFont), 0) << size;
    EXPECT_EQ(FixedWidthTextWidth("text", size), 0) << size;
  }
}

TEST(TextMeasureTest, WidthsAddUpAndScaleWithTheSize) {
  const int once = MeasureTextWidth("Quaxel games", 12, kFont);
  ASSERT_GT(once, 0);
  // Kerning and rounding allow a few points either way.
  EXPECT_NEAR(MeasureTextWidth("Quaxel gamesQuaxel games", 12, kFont), 2 * once, once / 20);
  EXPECT_NEAR(MeasureTextWidth("Quaxel games", 24, kFont), 2 * once, once / 20);
  // A family that is not installed is replaced by a similar one, not refused.
  EXPECT_GT(MeasureTextWidth("Quaxel games", 12, "No Such Family 12345"), 0);
  EXPECT_GT(MeasureTextWidth("\u65e5\u672c\u8a9e", 12, kFont), 0);
}

TEST(TextMeasureTest, FixedWidthCountsCharacters) {
  EXPECT_EQ(FixedWidthTextWidth("abc", 10), 18);
  EXPECT_EQ(FixedWidthTextWidth("\xc3\xa9\xe2\x82\xac", 10), 12);  // two characters
  EXPECT_EQ(FixedWidthTextWidth("a", 1), 0);                       // 0.6 rounds down
}

TEST(TextMeasureTest, WithoutAnyFontTheFixedWidthIsUsed) {
  // Fontconfig reads its configuration once per process, so the check runs in
  // a child process whose configuration names no font folder.
  const auto config = test::TestHome() / "no-fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  EXPECT_EXIT(
      {
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        const bool fixed = MeasureTextWidth("abcdef", 10, kFont) == 36;
        _exit(fixed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qor::platform
