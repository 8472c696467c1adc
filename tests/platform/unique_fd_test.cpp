// Reading and writing whole texts through an owned descriptor: empty, short,
// and longer than one read; over a pipe that delivers in pieces; and a
// descriptor that cannot be read.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace qor {
namespace {

class Pipe {
 public:
  Pipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = UniqueFd(ends[0]);
    write = UniqueFd(ends[1]);
  }
  UniqueFd read;
  UniqueFd write;
};

TEST(UniqueFdTest, ReadAllAppendsEverythingUpToTheEnd) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{300000}}) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    Pipe pipe;
    std::thread writer([&] {
      // In pieces of odd sizes, so the reader meets short reads.
      for (std::size_t at = 0; at < text.size(); at += 7777) {
        ASSERT_TRUE(WriteAll(pipe.write.Get(), text.data() + at,
                             std::min<std::size_t>(7777, text.size() - at)));
      }
      pipe.write.Reset();
    });
    std::string read = "kept:";
    EXPECT_TRUE(ReadAll(pipe.read.Get(), read)) << size;
    writer.join();
    EXPECT_EQ(read, "kept:" + text) << size;
  }
}

TEST(UniqueFdTest, ReadAllFailsOnADescriptorThatCannotBeRead) {
  Pipe pipe;
  std::string read;
  EXPECT_FALSE(ReadAll(pipe.write.Get(), read));
  EXPECT_FALSE(ReadAll(-1, read));
  EXPECT_TRUE(read.empty());
}

}  // namespace
}  // namespace qor
