#include "core/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/text_files.h"
#include "support/wide_text.h"

namespace {

using qor::test::ReadText;
using qor::test::W;
using qor::test::Wide;
using qor::test::WriteText;

namespace fs = std::filesystem;

constexpr unsigned long kMadeByUnix = (3 << 8) | 20;
constexpr unsigned long kMadeByDos = 20;

mode_t ZipModeOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every item below the folder, by relative path; folders end with "/".
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    items.insert(name);
  }
  return items;
}

// One entry of an archive written byte by byte as a hostile tool might.
struct RawEntry {
  std::string name;
  std::string content;
  unsigned long madeBy = kMadeByUnix;
  unsigned long externalAttributes = static_cast<unsigned long>(S_IFREG | 0644) << 16;
};

void WriteRawArchive(const fs::path& path, const std::vector<RawEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const RawEntry& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = entry.externalAttributes;
    ASSERT_EQ(
        zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, entry.madeBy, 0, 0),
        ZIP_OK);
    if (!entry.content.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zip, entry.content.data(),
                                    static_cast<unsigned>(entry.content.size())),
                ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

void PutLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Makes the headers of the entry named `name` claim `size` uncompressed bytes.
void ClaimUncompressedSize(const fs::path& archive, const std::string& name, std::uint32_t size) {
  std::string bytes = ReadText(archive);
  const struct {
    const char* signature;
    std::size_t sizeAt;
    std::size_t nameLengthAt;
    std::size_t nameAt;
  } headers[] = {{"PK\x03\x04", 22, 26, 30}, {"PK\x01\x02", 24, 28, 46}};
  for (const auto& header : headers) {
    for (std::size_t at = bytes.find(header.signature); at != std::string::npos;
         at = bytes.find(header.signature, at + 1)) {
      const std::size_t length = static_cast<unsigned char>(bytes[at + header.nameLengthAt]) |
                                 static_cast<unsigned char>(bytes[at + header.nameLengthAt + 1])
                                     << 8;
      if (bytes.compare(at + header.nameAt, length, name) == 0) {
        PutLittleEndian32(bytes, at + header.sizeAt, size);
      }
    }
  }
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> EntryNames(const fs::path& archive) {
  std::vector<std::string> names;
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) return names;
  for (int error = unzGoToFirstFile(zip); error == UNZ_OK; error = unzGoToNextFile(zip)) {
    char name[4096];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    names.push_back(name);
  }
  unzClose(zip);
  return names;
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root =
        qor::test::TestHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_root);
    fs::create_directories(m_root / "dest");
  }
  void TearDown() override { fs::remove_all(m_root); }

  HRESULT Extract(const fs::path& archive, bool overwrite = true) {
    CStringW destination = W(m_root / "dest");
    return qor::ExtractZipArchive(W(archive), destination, overwrite);
  }

  fs::path m_root;
};

TEST_F(ZipArchiveTest, RoundTripKeepsContentsModesAndEmptyFolders) {
  const fs::path source = m_root / "source";
  std::string binary(200 * 1024, '\0');  // larger than one chunk, with NUL bytes
  std::mt19937 random(7);
  for (char& byte : binary) byte = static_cast<char>(random());
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
  } files[] = {
      {"Game.app/Contents/MacOS/Game", "#!game", 0755},
      {"Game.app/Contents/Resources/readme.txt", "read me", 0644},
      {"Game.app/Contents/Resources/private.txt", "secret", 0600},
      {"Game.app/Contents/Resources/data.bin", binary, 0640},
      {"empty.txt", "", 0444},
  };
  unsigned long long expectedTotal = 0;
  for (const auto& file : files) {
    WriteText(source / file.name, file.content);
    fs::permissions(source / file.name, static_cast<fs::perms>(file.mode));
    expectedTotal += file.content.size();
  }
  fs::create_directories(source / "Game.app/Contents/PlugIns");  // empty folder

  unsigned long long total = 0;
  ASSERT_EQ(qor::CreateZipArchive(W(m_root / "game.zip"), W(source), &total), S_OK);
  EXPECT_EQ(total, expectedTotal);
  const std::vector<std::string> names = EntryNames(m_root / "game.zip");
  EXPECT_NE(std::find(names.begin(), names.end(), "Game.app/Contents/PlugIns/"), names.end());

  CStringW destination = W(m_root / "dest");
  ASSERT_EQ(qor::ExtractZipArchive(W(m_root / "game.zip"), destination, false), S_OK);
  EXPECT_EQ(Wide(destination), (m_root / "dest/").wstring());
  EXPECT_EQ(Tree(m_root / "dest"), Tree(source));
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadText(m_root / "dest" / file.name), file.content);
    EXPECT_EQ(ZipModeOf(m_root / "dest" / file.name), file.mode);
  }
}

mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

TEST_F(ZipArchiveTest, StoredModesAreRestoredWithoutSetIdBits) {
  const struct {
    const char* name;
    unsigned long madeBy;
    unsigned long attributes;
    mode_t mode;
  } cases[] = {
      {"tool", kMadeByUnix, (S_IFREG | 0755u) << 16, 0755},
      {"setuid", kMadeByUnix, (S_IFREG | 04755u) << 16, 0755},
      {"sticky", kMadeByUnix, (S_IFREG | 01777u) << 16, 0777},
      {"macos", (19 << 8) | 20, (S_IFREG | 0700u) << 16, 0700},
      // Archives from hosts without Unix modes get the usual mode of a new file.
      {"dos", kMadeByDos, 0x20, DefaultFileMode()},
      {"no-mode", kMadeByUnix, 0, DefaultFileMode()},
  };
  std::vector<RawEntry> entries;
  for (const auto& c : cases) entries.push_back({c.name, "x", c.madeBy, c.attributes});
  WriteRawArchive(m_root / "modes.zip", entries);
  ASSERT_EQ(Extract(m_root / "modes.zip"), S_OK);
  for (const auto& c : cases) EXPECT_EQ(ZipModeOf(m_root / "dest" / c.name), c.mode) << c.name;
}

TEST_F(ZipArchiveTest, NamesWithBackslashesAndMissingFolders) {
  WriteRawArchive(m_root / "names.zip", {{"dir\\file.txt", "one"},
                                         {"a/b.txt", "two"},
                                         {"x/", ""},
                                         {"x/y/", ""},
                                         {"./dot.txt", "three"},
                                         {"empty", ""}});
  ASSERT_EQ(Extract(m_root / "names.zip"), S_OK);
  EXPECT_EQ(Tree(m_root / "dest"), (std::set<std::string>{"a/", "a/b.txt", "dir/", "dir/file.txt",
                                                          "dot.txt", "empty", "x/", "x/y/"}));
  EXPECT_EQ(ReadText(m_root / "dest/dir/file.txt"), "one");
  EXPECT_EQ(ReadText(m_root / "dest/empty"), "");
}

TEST_F(ZipArchiveTest, OverwriteReplacesAndOtherwiseSkips) {
  WriteRawArchive(m_root / "update.zip", {{"old.txt", "new"}, {"fresh.txt", "fresh"}});
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    fs::remove_all(m_root / "dest");
    WriteText(m_root / "dest/old.txt", "old");
    qor::test::SystemLogCapture log;
    ASSERT_EQ(Extract(m_root / "update.zip", overwrite), S_OK);
    EXPECT_EQ(ReadText(m_root / "dest/old.txt"), overwrite ? "new" : "old");
    EXPECT_EQ(ReadText(m_root / "dest/fresh.txt"), "fresh");
    EXPECT_EQ(log.Contains("Skipping " + (m_root / "dest/old.txt").string() + ".  File exists."),
              !overwrite);
  }
}

// An entry that would reach outside the destination, or that the headers lie
// about, ends the unpacking; what came before stays, nothing else is written
// and no half-written file is left.
TEST_F(ZipArchiveTest, HostileEntriesAreRefused) {
  const fs::path outside = m_root / "outside";
  const std::string absolute = (outside / "absolute.txt").string();
  const struct {
    const char* what;
    RawEntry entry;
    const char* logged;
    bool claimHugeSize = false;
  } cases[] = {
      {"absolute name", {absolute, "evil"}, "Refusing entry"},
      {"parent folder", {"../outside/evil.txt", "evil"}, "Refusing entry"},
      {"parent folder deeper down", {"a/../../outside/evil.txt", "evil"}, "Refusing entry"},
      {"parent folder with backslashes", {"a\\..\\b", "evil"}, "Refusing entry \"a/../b\""},
      {"backslashes out", {"..\\outside\\evil.txt", "evil"}, "Refusing entry"},
      {"parent folder alone", {"..", "evil"}, "Refusing entry"},
      {"folder entry out", {"../outside/made/", ""}, "Refusing entry"},
      {"symbolic link",
       {"link", "../outside", kMadeByUnix, (S_IFLNK | 0777u) << 16},
       "Refusing entry \"link\""},
      {"name longer than the buffer",
       {std::string(5000, 'n'), "long"},
       "Refusing an entry whose name is longer than 4095 bytes"},
      {"header claiming a huge size",
       {"big.bin", std::string(1000, 'b')},
       "Data size is incorrect.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root / "dest");
    fs::remove_all(outside);
    fs::create_directories(m_root / "dest");
    fs::create_directories(outside);
    const fs::path archive = m_root / "hostile.zip";
    WriteRawArchive(archive, {{"first.txt", "first"}, c.entry, {"after.txt", "after"}});
    if (c.claimHugeSize) ClaimUncompressedSize(archive, c.entry.name, 0xFFFFFFF0u);

    qor::test::SystemLogCapture log;
    EXPECT_EQ(Extract(archive), E_FAIL);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(Tree(m_root / "dest"), std::set<std::string>{"first.txt"});
    EXPECT_TRUE(Tree(outside).empty());
  }
}

TEST_F(ZipArchiveTest, LinkAtTheTargetIsReplacedNotFollowed) {
  WriteText(m_root / "victim.txt", "victim");
  fs::create_symlink(m_root / "victim.txt", m_root / "dest/file.txt");
  WriteRawArchive(m_root / "a.zip", {{"file.txt", "archive"}});

  ASSERT_EQ(Extract(m_root / "a.zip", false), S_OK);  // something is there: skipped
  EXPECT_TRUE(fs::is_symlink(m_root / "dest/file.txt"));
  ASSERT_EQ(Extract(m_root / "a.zip", true), S_OK);
  EXPECT_FALSE(fs::is_symlink(m_root / "dest/file.txt"));
  EXPECT_EQ(ReadText(m_root / "dest/file.txt"), "archive");
  EXPECT_EQ(ReadText(m_root / "victim.txt"), "victim");
}

TEST_F(ZipArchiveTest, ALinkStandingInTheDestinationIsNeverFollowed) {
  const fs::path outside = m_root / "outside";
  const struct {
    const char* what;
    const char* link;  // made in the destination, pointing outside
    RawEntry entry;
  } cases[] = {
      {"file below a linked folder", "sub", {"sub/x.txt", "evil"}},
      {"file two folders below", "sub", {"sub/deeper/x.txt", "evil"}},
      {"folder entry below a linked folder", "sub", {"sub/made/", ""}},
      {"linked folder deeper down", "a/sub", {"a/sub/x.txt", "evil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root / "dest");
    fs::remove_all(outside);
    fs::create_directories(outside);
    const fs::path link = m_root / "dest" / c.link;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside, link);
    const fs::path archive = m_root / "linked.zip";
    WriteRawArchive(archive, {{"first.txt", "first"}, c.entry});

    qor::test::SystemLogCapture log;
    EXPECT_EQ(Extract(archive), E_FAIL);
    EXPECT_TRUE(Tree(outside).empty());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(m_root / "dest/first.txt"), "first");
  }
}

TEST_F(ZipArchiveTest, ArchivesThatCannotBeRead) {
  CStringW destination;
  EXPECT_EQ(qor::ExtractZipArchive(W(m_root / "a.zip"), destination, true), E_INVALIDARG);
  EXPECT_TRUE(destination.IsEmpty());
  destination = W(m_root / "dest");
  EXPECT_EQ(qor::ExtractZipArchive(CStringW(), destination, true), E_INVALIDARG);
  EXPECT_EQ(Wide(destination), (m_root / "dest").wstring());

  WriteText(m_root / "text.zip", "not an archive");
  qor::test::SystemLogCapture log;
  EXPECT_EQ(Extract(m_root / "missing.zip"), E_FAIL);
  EXPECT_EQ(Extract(m_root / "text.zip"), E_FAIL);
  EXPECT_TRUE(log.Contains("ExtractZipArchive:  Failed to open zip archive \"" +
                           (m_root / "text.zip").string() + "\""));
}

TEST_F(ZipArchiveTest, PackingFailures) {
  unsigned long long total = 99;
  EXPECT_EQ(qor::CreateZipArchive(CStringW(), W(m_root), &total), E_INVALIDARG);
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "a.zip"), CStringW(), &total), E_INVALIDARG);
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "a.zip"), W(m_root / "missing"), &total), E_FAIL);
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "no-folder/a.zip"), W(m_root / "dest"), &total),
            E_FAIL);
  // A dangling link in the tree cannot be read and stops the packing.
  fs::create_symlink(m_root / "nowhere", m_root / "dest/dangling");
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "b.zip"), W(m_root / "dest"), &total), E_FAIL);
  EXPECT_EQ(total, 99u);
}

}  // namespace
