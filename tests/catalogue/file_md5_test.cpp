// The MD5 check of a file: the RFC 1321 test suite, a sparse file larger than
// 4 GiB against md5sum, letter case, and a file that cannot be read.
#include "catalogue/file_md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_home.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

fs::path Folder() {
  const fs::path folder = test::TestHome() / "md5";
  fs::create_directories(folder);
  return folder;
}

fs::path WriteFile(const std::string& name, const std::string& bytes) {
  const fs::path path = Folder() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// md5sum's digest of the file.
std::string Md5sum(const fs::path& path) {
  const std::string command = "md5sum '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[33] = {};
  const std::size_t read = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(digest, read);
}

TEST(FileMD5Test, Rfc1321TestSuite) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) {
    const fs::path path = WriteFile("vector", text);
    EXPECT_EQ(Md5sum(path), digest) << text;
    bool match = false;
    EXPECT_EQ(CheckFileMD5(CStringW(path.c_str()), CStringW(digest), &match), S_OK);
    EXPECT_TRUE(match) << text;
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    match = false;
    EXPECT_EQ(CheckFileMD5(CStringW(path.c_str()), CStringW(upper.c_str()), &match), S_OK);
    EXPECT_TRUE(match) << "upper case " << text;
    match = true;
    EXPECT_EQ(CheckFileMD5(CStringW(path.c_str()), CStringW(L"0cc175b9c0f1b6a8"), &match), S_OK);
    EXPECT_FALSE(match) << "a shorter digest " << text;
  }
}

// "head", zeros, and "tail" as the last 4 bytes of 4 GiB + 4099 bytes: past
// every 32-bit count. The digest is what md5sum prints for this file (running
// md5sum here as well would double the test's time for 4 GiB of reading).
TEST(FileMD5Test, ASparseFileOver4GiBAgreesWithMd5sum) {
  const fs::path path = Folder() / "sparse.bin";
  { std::ofstream(path, std::ios::binary) << "head"; }
  const std::uintmax_t size = (std::uintmax_t{1} << 32) + 4099;
  fs::resize_file(path, size);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(size - 4));
    file << "tail";
  }
  ASSERT_EQ(fs::file_size(path), size);
  bool match = false;
  EXPECT_EQ(
      CheckFileMD5(CStringW(path.c_str()), CStringW(L"0b2109e528e99cef41b9e078cb0be18b"), &match),
      S_OK);
  EXPECT_TRUE(match);
  fs::remove(path);
}

TEST(FileMD5Test, AFileThatCannotBeReadFailsAndLeavesMatchAlone) {
  for (bool before : {false, true}) {
    bool match = before;
    EXPECT_LT(CheckFileMD5(CStringW((Folder() / "missing").c_str()),
                           CStringW(L"d41d8cd98f00b204e9800998ecf8427e"), &match),
              0);
    EXPECT_EQ(match, before);
    EXPECT_LT(CheckFileMD5(CStringW(Folder().c_str()), CStringW(L""), &match), 0) << "a folder";
    EXPECT_EQ(match, before);
  }
  EXPECT_EQ(CheckFileMD5(CStringW(L"/"), CStringW(L""), nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace qor
