// Which paths a page's stub parameters may name: a regular file by an
// absolute path without "." or ".." components, whatever characters the
// names hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/cstring.h"
#include "support/test_home.h"
#include "ui/message_handler.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Names outside the Basic Multilingual Plane are two UTF-16 units per
// character but one element of the wide view the check reads.
TEST(PlainAbsoluteFilePathTest, NamesOutsideTheBasicPlaneAreReadWhole) {
  const fs::path folder = test::TestHome() / "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE";
  fs::create_directories(folder / "sub");
  const fs::path file = folder / "\xF0\x9F\x98\x80\xF0\x9F\x98\x80.qxs";
  std::ofstream(file) << "stub";
  const std::string base = folder.string();
  const struct {
    std::string path;
    bool plain;
  } cases[] = {
      {file.string(), true},
      {base + "/sub/../\xF0\x9F\x98\x80\xF0\x9F\x98\x80.qxs", false},
      {base + "/./\xF0\x9F\x98\x80\xF0\x9F\x98\x80.qxs", false},
      {base, false},                                        // a folder
      {base + "/\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},  // nothing there
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80.qxs", false},      // relative
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsPlainAbsoluteFilePath(CStringW(c.path.c_str())), c.plain);
  }
}

}  // namespace
}  // namespace qor
