// The tests' own whole-file reader: a file that cannot be read, also one
// whose read fails after it was opened, reads as empty instead of throwing.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_home.h"
#include "support/text_files.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

TEST(ReadTextTest, ReadsAFileAndGivesNothingForWhatCannotBeRead) {
  const fs::path folder = TestHome() / "read-text";
  fs::create_directories(folder);
  WriteText(folder / "file", std::string("a\0b", 3));
  struct Case {
    const char* what;
    fs::path path;
    std::string expected;
  };
  const Case cases[] = {
      {"a file", folder / "file", std::string("a\0b", 3)},
      {"a missing file", folder / "missing", ""},
      // Opens, but every read fails (as a /proc file of a process that has
      // just ended does).
      {"a folder", folder, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_NO_THROW(text = ReadText(c.path)) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qor::test
