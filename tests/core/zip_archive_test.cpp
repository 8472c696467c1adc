/*
 * Exercises packing a folder into a zip archive and unpacking it again, with most of the weight on
 * archives that must be refused. The tests write their archives entry by entry through minizip, so
 * names, modes and sizes can be ones that normal packing would not produce. The fixture gives each
 * test its own folder with an empty "dest" inside. After an extraction the tests compare the
 * result code, the log, the tree below the destination and often a folder outside it. A failed
 * extraction must take back what it made and leave alone what was there before.
 */
#include "core/zip_archive.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The high byte names the host system, which decides whether the external attributes are read as a
// Unix mode; the low byte is the zip version.
constexpr unsigned long kMadeByUnix = (3 << 8) | 20;
constexpr unsigned long kMadeByDos = 20;

// Uses lstat so that a link is not followed, and keeps the set-id and sticky bits so that a test
// sees them if they come through. A missing path gives 0, which no test expects as a mode.
mode_t ZipModeOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every item below the folder, by relative path; folders end with "/".
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    // is_directory follows links, so a link to a folder has to be ruled out separately; it is
    // listed without the slash.
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    items.insert(name);
  }
  return items;
}

// One entry of an archive written byte by byte as a hostile tool might.
struct RawEntry {
  std::string name;
  std::string content;
  // With these defaults a row can give just a name and a content and still describe an ordinary
  // file.
  unsigned long madeBy = kMadeByUnix;
  // For Unix hosts the upper 16 bits of the attributes hold the file type and the permission bits,
  // hence the shift.
  unsigned long externalAttributes = static_cast<unsigned long>(S_IFREG | 0644) << 16;
};

// Writes the names and attributes exactly as given, without checking them. The ASSERT macros need
// a function returning void, and a failure leaves only this function, not the test that called it.
void WriteRawArchive(const fs::path& path, const std::vector<RawEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const RawEntry& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = entry.externalAttributes;
    // The negative window size asks for raw deflate data without a zlib header, which is the form
    // zip entries hold.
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

// Overwrites four bytes in place, lowest first: 10 becomes 0A 00 00 00. The string is not
// extended, so all four positions must exist already.
void PutLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Makes the headers of the entry named `name` claim `size` uncompressed bytes.
void ClaimUncompressedSize(const fs::path& archive, const std::string& name, std::uint32_t size) {
  // Each entry has a local header before its data and another in the central directory, with the
  // fields at different offsets. Both are patched, so the two agree on the false size. No byte is
  // added or removed, so the offsets stored in the archive stay valid.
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
      // The length is a 16-bit little-endian number. The casts keep bytes above 0x7F from turning
      // negative where char is signed.
      const std::size_t length = static_cast<unsigned char>(bytes[at + header.nameLengthAt]) |
                                 static_cast<unsigned char>(bytes[at + header.nameLengthAt + 1])
                                     << 8;
      // Comparing the name picks out the wanted entry, and also passes over a signature that
      // merely happens to occur inside compressed data.
      if (bytes.compare(at + header.nameAt, length, name) == 0) {
        PutLittleEndian32(bytes, at + header.sizeAt, size);
      }
    }
  }
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

// Lists the stored names in archive order, or nothing when the archive cannot be opened. The
// buffer holds names shorter than 4096 bytes with their terminator.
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
    // Removes what an interrupted earlier run may have left, since the folder is named after the
    // test and would be found again.
    fs::remove_all(m_root);
    fs::create_directories(m_root / "dest");
  }
  void TearDown() override { fs::remove_all(m_root); }

  HRESULT Extract(const fs::path& archive, bool overwrite = true) {
    // ExtractZipArchive changes the destination string it is given, so it needs a variable of its
    // own; a test that checks the change calls the function directly.
    CStringW destination = W(m_root / "dest");
    return qor::ExtractZipArchive(W(archive), destination, overwrite);
  }

  fs::path m_root;
};

TEST_F(ZipArchiveTest, RoundTripKeepsContentsModesAndEmptyFolders) {
  const fs::path source = m_root / "source";
  std::string binary(200 * 1024, '\0');  // larger than one chunk, with NUL bytes
  std::mt19937 random(7);
  // A fixed seed gives the same bytes on each run, and random bytes hardly compress, so the
  // archive data stays large too.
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
    // The mode is set after the content, because one of the files is read-only.
    fs::permissions(source / file.name, static_cast<fs::perms>(file.mode));
    expectedTotal += file.content.size();
  }
  fs::create_directories(source / "Game.app/Contents/PlugIns");  // empty folder

  unsigned long long total = 0;
  ASSERT_EQ(qor::CreateZipArchive(W(m_root / "game.zip"), W(source), &total), S_OK);
  // The total counts the bytes of file contents before compression; folders add nothing to it.
  EXPECT_EQ(total, expectedTotal);
  const std::vector<std::string> names = EntryNames(m_root / "game.zip");
  // An empty folder has no file whose path would bring it back, so it needs an entry of its own
  // ending in "/".
  EXPECT_NE(std::find(names.begin(), names.end(), "Game.app/Contents/PlugIns/"), names.end());

  CStringW destination = W(m_root / "dest");
  ASSERT_EQ(qor::ExtractZipArchive(W(m_root / "game.zip"), destination, false), S_OK);
  // The destination went in without a final slash and comes back with one.
  EXPECT_EQ(Wide(destination), (m_root / "dest/").wstring());
  EXPECT_EQ(Tree(m_root / "dest"), Tree(source));
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadText(m_root / "dest" / file.name), file.content);
    EXPECT_EQ(ZipModeOf(m_root / "dest" / file.name), file.mode);
  }
}

// Sets the process's umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask returns the old mask while setting the new one, so one call does both. The mask belongs
  // to the whole process, not to this thread.
  explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
  ~ScopedUmask() { umask(m_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_old;
};

// Stored modes keep their read and execute bits; write for group or others,
// set-id and sticky bits never come through, and the umask narrows the rest.
TEST_F(ZipArchiveTest, StoredModesNeverGrantWriteToOthers) {
  // The stored mode first loses write for group and others and the special bits, then the umask
  // applies: 04755 becomes 0755, and 0750 under 027; 0666 becomes 0644, then 0640. The folder
  // stored as 0500 comes out as 0700, so its owner can still put files into it.
  const struct {
    const char* name;
    unsigned long madeBy;
    unsigned long attributes;
    mode_t mode;      // under the umask 022
    mode_t narrowed;  // under the umask 027
  } cases[] = {
      {"tool", kMadeByUnix, (S_IFREG | 0755u) << 16, 0755, 0750},
      {"setuid", kMadeByUnix, (S_IFREG | 04755u) << 16, 0755, 0750},
      {"sticky", kMadeByUnix, (S_IFREG | 01777u) << 16, 0755, 0750},
      {"world-writable", kMadeByUnix, (S_IFREG | 0666u) << 16, 0644, 0640},
      {"private", kMadeByUnix, (S_IFREG | 0600u) << 16, 0600, 0600},
      {"macos", (19 << 8) | 20, (S_IFREG | 0700u) << 16, 0700, 0700},
      // Archives from hosts without Unix modes get the usual mode of a file.
      {"dos", kMadeByDos, 0x20, 0644, 0640},
      {"no-mode", kMadeByUnix, 0, 0644, 0640},
      {"open-folder/", kMadeByUnix, (S_IFDIR | 0777u) << 16, 0755, 0750},
      {"closed-folder/", kMadeByUnix, (S_IFDIR | 0500u) << 16, 0700, 0700},
      {"plain-folder/", kMadeByDos, 0x10, 0755, 0750},
  };
  std::vector<RawEntry> entries;
  for (const auto& c : cases) {
    const std::string name = c.name;
    // A name ending in "/" makes a folder, which carries no content.
    entries.push_back({c.name, name.back() == '/' ? "" : "x", c.madeBy, c.attributes});
  }
  WriteRawArchive(m_root / "modes.zip", entries);
  for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    const ScopedUmask umask(mask);
    // The folder is built anew for each mask, since folders already there would keep the modes of
    // the first round.
    fs::remove_all(m_root / "dest");
    fs::create_directories(m_root / "dest");
    ASSERT_EQ(Extract(m_root / "modes.zip"), S_OK);
    for (const auto& c : cases) {
      EXPECT_EQ(ZipModeOf(m_root / "dest" / c.name), mask == 022 ? c.mode : c.narrowed) << c.name;
    }
  }
}

// Unpacking never changes the mode of its destination, nor of a folder that
// was there before (each case's archive names the folder "kept", in ways an
// archive may); a folder it makes on the way gets its own entry's mode.
TEST_F(ZipArchiveTest, TheDestinationAndFoldersThatWereThereKeepTheirModes) {
  // Under this mask an applied 0777 would show up as 0755, which differs from both the 0700 of the
  // destination and the 0711 of "kept".
  const ScopedUmask umask(022);
  // The widest possible mode, so that applying it by mistake to an existing folder cannot go
  // unnoticed.
  const unsigned long openFolder = (S_IFDIR | 0777u) << 16;
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
  } cases[] = {
      {"\"./\" entry", {{"./", "", kMadeByUnix, openFolder}, {"./a.txt", "a"}}},
      {"\".\" entry", {{".", "", kMadeByUnix, openFolder}, {"a.txt", "a"}}},
      {"empty name", {{"", "", kMadeByUnix, openFolder}, {"a.txt", "a"}}},
      {"existing folder's entry", {{"kept/", "", kMadeByUnix, openFolder}, {"kept/a", "a"}}},
      {"existing folder through \".\"", {{"./kept/./", "", kMadeByUnix, openFolder}}},
      {"a folder made on the way, then its entry",
       {{"new/a.txt", "a"}, {"new/", "", kMadeByUnix, (S_IFDIR | 0700u) << 16}}},
  };
  for (const bool overwrite : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (overwrite ? " (overwrite)" : ""));
      fs::remove_all(m_root / "dest");
      fs::create_directories(m_root / "dest/kept");
      fs::permissions(m_root / "dest", static_cast<fs::perms>(0700));
      fs::permissions(m_root / "dest/kept", static_cast<fs::perms>(0711));
      // The first three rows name the destination itself, as "./", "." or an empty name. They must
      // succeed without touching its mode, whether or not overwriting is allowed.
      WriteRawArchive(m_root / "dot.zip", c.entries);
      ASSERT_EQ(Extract(m_root / "dot.zip", overwrite), S_OK);
      EXPECT_EQ(ZipModeOf(m_root / "dest"), 0700u);
      EXPECT_EQ(ZipModeOf(m_root / "dest/kept"), 0711u);
      // Without overwrite the folder's entry finds it there and is skipped.
      if (overwrite && fs::exists(m_root / "dest/new")) {
        EXPECT_EQ(ZipModeOf(m_root / "dest/new"), 0700u);
      }
    }
  }
}

TEST_F(ZipArchiveTest, NamesWithBackslashesAndMissingFolders) {
  // Backslashes separate folders just as slashes do, and a leading "./" is dropped. Folders
  // without an entry, such as "a" for "a/b.txt", are made on the way, and an entry without content
  // still gives an empty file.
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

// A folder entry is one whose name ends with "/", however many characters
// outside the Basic Multilingual Plane come before it.
TEST_F(ZipArchiveTest, FolderNamesOutsideTheBasicPlaneStayFolders) {
  // Two emoji are 2 wide characters, 4 UTF-16 units and 8 bytes in UTF-8. Looking for the final
  // slash with a length counted in a different unit would miss it and turn the folder into a file.
  const std::string gamepads = "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE";
  WriteRawArchive(m_root / "emoji.zip", {{gamepads + "/", ""},
                                         {gamepads + "/\xF0\x9F\x98\x80.txt", "smile"},
                                         {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "file"}});
  ASSERT_EQ(Extract(m_root / "emoji.zip"), S_OK);
  EXPECT_EQ(Tree(m_root / "dest"),
            (std::set<std::string>{gamepads + "/", gamepads + "/\xF0\x9F\x98\x80.txt",
                                   "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}));
  EXPECT_EQ(ReadText(m_root / "dest" / (gamepads + "/\xF0\x9F\x98\x80.txt")), "smile");
}

TEST_F(ZipArchiveTest, OverwriteReplacesAndOtherwiseSkips) {
  WriteRawArchive(m_root / "update.zip", {{"old.txt", "new"}, {"fresh.txt", "fresh"}});
  // Skipping an existing file is no failure: both rounds return S_OK and both unpack "fresh.txt".
  // The log message is what tells a skipped file from a replaced one.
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
// about, fails the unpacking: nothing of the archive is left, nothing is
// written outside and no half-written file stays.
TEST_F(ZipArchiveTest, HostileEntriesAreRefused) {
  // Stands beside the destination as the target of the "../outside" rows, so an entry that escapes
  // lands where the test looks.
  const fs::path outside = m_root / "outside";
  const std::string absolute = (outside / "absolute.txt").string();
  // The row "a\..\b" would end up inside the destination once resolved, and is refused all the
  // same because it contains a parent step. Its logged name shows that backslashes are turned into
  // slashes before the check.
  const struct {
    const char* what;
    RawEntry entry;
    const char* logged;
    bool claimSmallSize = false;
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
      {"header claiming a smaller size",
       {"big.bin", std::string(1000, 'b')},
       "Error extracting file from zip archive",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root / "dest");
    fs::remove_all(outside);
    fs::create_directories(m_root / "dest");
    fs::create_directories(outside);
    const fs::path archive = m_root / "hostile.zip";
    // The bad entry stands between two good ones: "first.txt" shows that earlier work is taken
    // back, and "after.txt" that unpacking does not carry on past the failure.
    WriteRawArchive(archive, {{"first.txt", "first"}, c.entry, {"after.txt", "after"}});
    // The header then promises 10 bytes while the data unpacks to 1000.
    if (c.claimSmallSize) ClaimUncompressedSize(archive, c.entry.name, 10);

    // A new capture for each row, so a message from an earlier row cannot satisfy the check.
    qor::test::SystemLogCapture log;
    EXPECT_EQ(Extract(archive), E_FAIL);
    EXPECT_TRUE(log.Contains(c.logged));
    // Listing the tree also needs the destination itself to be there still: it existed before, so
    // it must survive the cleanup.
    EXPECT_TRUE(Tree(m_root / "dest").empty());
    EXPECT_TRUE(Tree(outside).empty());
  }
}

TEST_F(ZipArchiveTest, LinkAtTheTargetIsReplacedNotFollowed) {
  // The link in the destination points at a file elsewhere. Writing through it would change
  // "victim.txt", so overwriting has to remove the link and create a new file in its place.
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
    // Creates the real folders above the link, such as "a" for "a/sub", so that the link is the
    // one unusual part of the path.
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside, link);
    const fs::path archive = m_root / "linked.zip";
    WriteRawArchive(archive, {{"first.txt", "first"}, c.entry});

    qor::test::SystemLogCapture log;
    EXPECT_EQ(Extract(archive), E_FAIL);
    EXPECT_TRUE(Tree(outside).empty());
    // The link was there before the extraction, so the cleanup must leave it, while "first.txt"
    // from the same archive has to go.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(m_root / "dest/first.txt"));
  }
}

// An entry whose path needs a file as a folder (one of the archive's own or
// one already in the destination) fails the unpacking, with or without
// overwrite, and nothing the archive made stays; what was there stays.
TEST_F(ZipArchiveTest, AnEntryBelowAFileFailsAndTakesEverythingBack) {
  // Both orders are covered: a file "a" cannot become a folder for "a/b", and a folder made for
  // "a/b" cannot be replaced by a file "a". The "first/x.txt" entries check that folders made on
  // the way are removed together with their files.
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
    const char* fileBefore;  // a file already in the destination, or null
  } cases[] = {
      {"file, then an entry below it", {{"first/x.txt", "x"}, {"a", "a"}, {"a/b", "b"}}, nullptr},
      {"entry below, then the file", {{"first/x.txt", "x"}, {"a/b", "b"}, {"a", "a"}}, nullptr},
      {"folder entry below a file", {{"a", "a"}, {"a/sub/", ""}}, nullptr},
      {"file in the destination", {{"first/x.txt", "x"}, {"kept/b", "b"}}, "kept"},
      {"file in the destination, deeper", {{"kept/deep/b", "b"}}, "kept"},
  };
  for (const bool overwrite : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (overwrite ? " (overwrite)" : ""));
      fs::remove_all(m_root / "dest");
      fs::create_directories(m_root / "dest");
      if (c.fileBefore != nullptr) WriteText(m_root / "dest" / c.fileBefore, "before");
      WriteRawArchive(m_root / "below.zip", c.entries);
      qor::test::SystemLogCapture log;
      EXPECT_EQ(Extract(m_root / "below.zip", overwrite), E_FAIL);
      // Exactly the earlier file may remain, or nothing at all when the row has none.
      const std::set<std::string> before =
          c.fileBefore != nullptr ? std::set<std::string>{c.fileBefore} : std::set<std::string>{};
      EXPECT_EQ(Tree(m_root / "dest"), before);
    }
  }
  // A destination the unpacking made goes too.
  WriteRawArchive(m_root / "below.zip", {{"x/y", "y"}, {"a", "a"}, {"a/b", "b"}});
  CStringW fresh = W(m_root / "fresh");
  EXPECT_EQ(qor::ExtractZipArchive(W(m_root / "below.zip"), fresh, true), E_FAIL);
  EXPECT_FALSE(fs::exists(m_root / "fresh"));
}

// The bounds on what an archive unpacks: the number of entries and the sum
// of the sizes, claimed by the headers or found while writing. Past either,
// the unpacking fails before (or as soon as) it would go beyond, and nothing
// of the archive stays.
TEST_F(ZipArchiveTest, ArchivesBeyondTheirBoundsAreRefused) {
  const std::string kilobyte(1024, 'k');
  std::vector<RawEntry> many;
  // Empty files add no bytes, so with 101 of them only the limit on entries can be passed.
  for (int i = 0; i < 101; ++i) many.push_back({"f/" + std::to_string(i), ""});
  // The first limit is the number of bytes, the second the number of entries. Three files of 1024
  // bytes make 3072, above 3000. In the last row the headers claim 10 + 1 bytes, well within 4000,
  // so the lie is found only when "a" turns out to hold 2048.
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
    qor::ExtractLimits limits;
    const char* logged;
    // Zero leaves the header as it was written.
    unsigned claimSize = 0;  // the first entry's header claims this size
  } cases[] = {
      {"more entries than allowed", many, {~0ull, 100, 0}, "holds more than 100 entries"},
      {"more bytes than allowed",
       {{"a", kilobyte}, {"b", kilobyte}, {"c", kilobyte}},
       {3000, 100, 0},
       "would unpack to more than 3000 bytes"},
      {"a header that claims more than the limit",
       {{"a", "a"}, {"b", "b"}},
       {1u << 20, 100, 0},
       "would unpack to more than 1048576 bytes",
       0xFFFFFFF0u},
      {"a header that claims less than it holds",
       {{"a", kilobyte + kilobyte}, {"b", "b"}},
       {4000, 100, 0},
       "Error extracting file from zip archive",
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_root / "dest");
    fs::create_directories(m_root / "dest");
    WriteRawArchive(m_root / "big.zip", c.entries);
    if (c.claimSize != 0) ClaimUncompressedSize(m_root / "big.zip", "a", c.claimSize);
    qor::test::SystemLogCapture log;
    CStringW destination = W(m_root / "dest");
    EXPECT_EQ(qor::ExtractZipArchive(W(m_root / "big.zip"), destination, true, c.limits), E_FAIL);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_TRUE(Tree(m_root / "dest").empty());
  }
  // Exactly at the bounds is enough.
  WriteRawArchive(m_root / "fits.zip", {{"a", kilobyte}, {"b", kilobyte}});
  CStringW destination = W(m_root / "dest");
  // Two files of 1024 bytes are exactly 2048 bytes in 2 entries: reaching a limit is allowed, and
  // only going past it fails.
  EXPECT_EQ(qor::ExtractZipArchive(W(m_root / "fits.zip"), destination, true, {2048, 2, 0}), S_OK);
}

// The free space bounds an archive: on a RAM disk of 8 MiB (in a mount
// namespace of a child process of its own) 6 MiB unpack and 8 MiB are
// refused before anything is written. The child's exit code is 0 when both
// went as expected, 1 when not, 77 when it cannot make its mount.
TEST_F(ZipArchiveTest, TheFreeSpaceBoundsAnArchive) {
  // Zero bytes compress to almost nothing, so the archives themselves are tiny and only the
  // unpacked sizes, 6 MiB and 9 MiB, can decide the outcome.
  const std::string threeMiB(3 << 20, '\0');
  WriteRawArchive(m_root / "fits.zip", {{"a", threeMiB}, {"b", threeMiB}});
  WriteRawArchive(m_root / "big.zip", {{"a", threeMiB}, {"b", threeMiB}, {"c", threeMiB}});
  const fs::path disk = m_root / "disk";
  fs::create_directories(disk);
  const pid_t child = fork();
  if (child == 0) {
    // The child gets its own mount namespace and marks it private before mounting, so that the RAM
    // disk never appears to the rest of the system. It disappears together with the child.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8m") != 0) {
      _exit(77);
    }
    CStringW big = W(disk / "big");
    CStringW fits = W(disk / "fits");
    // The archive that is too large goes first, while the disk is still empty. Its destination
    // must not exist afterwards, not even as an empty folder.
    const bool refused = qor::ExtractZipArchive(W(m_root / "big.zip"), big, true) == E_FAIL &&
                         !fs::exists(disk / "big");
    const bool unpacked = qor::ExtractZipArchive(W(m_root / "fits.zip"), fits, true) == S_OK;
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test process.
    _exit(refused && unpacked ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ZipArchiveTest, ArchivesThatCannotBeRead) {
  CStringW destination;
  // An empty destination or archive path is an invalid argument and is reported as such, not as a
  // failed extraction. The destination string stays as it was, without the final slash that a
  // successful call adds.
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
  // A value that no packing here would produce; the last check uses it to show that no failed call
  // stored a total.
  unsigned long long total = 99;
  EXPECT_EQ(qor::CreateZipArchive(CStringW(), W(m_root), &total), E_INVALIDARG);
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "a.zip"), CStringW(), &total), E_INVALIDARG);
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "a.zip"), W(m_root / "missing"), &total), E_FAIL);
  // The folder meant to hold the archive is not created on demand, so packing into a missing one
  // fails.
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "no-folder/a.zip"), W(m_root / "dest"), &total),
            E_FAIL);
  // A dangling link in the tree cannot be read and stops the packing.
  fs::create_symlink(m_root / "nowhere", m_root / "dest/dangling");
  EXPECT_EQ(qor::CreateZipArchive(W(m_root / "b.zip"), W(m_root / "dest"), &total), E_FAIL);
  EXPECT_EQ(total, 99u);
}

}  // namespace
