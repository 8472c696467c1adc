/*
 * Checks the assertion hooks with death tests: EXPECT_DEATH runs its statement in a child process
 * and matches the child's stderr against a regular expression, which is why parentheses and dots
 * are escaped in the patterns.
 */
#include "platform/assert_hooks.h"

#include <gtest/gtest.h>

namespace {

TEST(AssertHooksDeathTest, DebugHookReportsExpressionFunctionFileAndLine) {
  EXPECT_DEATH(
      _QORAssertFailureDebug("count > 0", "queue.cpp", 42, "Pop"),
      "Assertion failure for \\(count > 0\\) in function Pop at queue.cpp:42\\.  Exiting\\.");
}

TEST(AssertHooksDeathTest, ReleaseHookIgnoresItsArguments) {
  EXPECT_DEATH(_QORAssertFailureRelease("ignored", 7), "Assertion failure\\.  Exiting\\.");
}

TEST(AssertHooksDeathTest, MacroStopsOnlyWhenTheExpressionIsFalse) {
  int value = 1;
  QOR_ASSERT(value == 1);
  EXPECT_DEATH(QOR_ASSERT(value == 2), "Assertion failure for \\(value == 2\\) in function");
}

}  // namespace
