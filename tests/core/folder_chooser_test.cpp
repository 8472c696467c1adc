/*
 * Checks that asking for a folder with no display available answers false, as a cancelled dialog
 * would, and leaves the caller's path alone.
 */
#include "core/folder_chooser.h"

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "support/test_home.h"

namespace {

TEST(BrowseForDirectoryTest, WithoutADisplayItAnswersCancelled) {
  qor::test::ScopedEnv display("DISPLAY", nullptr);
  qor::test::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  CStringW chosen(L"untouched");
  EXPECT_FALSE(
      qor::BrowseForDirectory(L"Choose a folder", chosen, CStringW(qor::test::TestHome().c_str())));
  EXPECT_EQ(chosen, L"untouched");
}

}  // namespace
