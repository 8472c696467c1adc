/*
 * Runs the static operations of CQORFile and the stateful reader CQORReadFile against real files
 * and checks what is left on disk. Tests on the fixture work in a folder named after the running
 * test, made before the body and removed after it. Most of them build a starting state, call the
 * class, then check both the returned value and the disk through std::filesystem or the text
 * helpers, so a call that reports success without doing the work is caught. Failing calls are
 * checked for what they leave alone as well, such as the source, the destination or the caller's
 * output variable.
 */
#include "core/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
using qor::CQORFile;
using qor::CQORReadFile;

// A folder listing comes back in no guaranteed order, so the tests compare sorted copies.
// Duplicates stay in, so an entry reported twice makes the comparison fail.
std::vector<std::wstring> Sorted(const std::vector<CStringW>& entries) {
  std::vector<std::wstring> texts;
  for (const CStringW& entry : entries) texts.push_back(Wide(entry));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A fresh folder in the test home for each test.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own name is the folder name, which keeps tests of this fixture apart as long as
    // their names differ.
    m_root =
        qor::test::TestHome() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // An aborted run never reaches TearDown, so leftovers are cleared here first. Removing a
    // folder that does not exist is not an error.
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  // remove_all deletes links themselves and does not follow them, so the links the tests make
  // cannot lead it out of m_root.
  void TearDown() override { fs::remove_all(m_root); }

  // A small tree: a file, a nested file and a link that points out of it.
  void MakeTree(const fs::path& folder) {
    // Neither the folder nor its "sub" folder is made here: the tree relies on WriteText creating
    // missing parents.
    WriteText(folder / "a.txt", "alpha");
    WriteText(folder / "sub/b.txt", "beta");
    // The link's target lies in m_root, not in the tree, so it outlives a move or delete of the
    // tree. Each call writes it again with the same text, but the link may not exist yet:
    // create_symlink throws if it does, so every call needs a new folder.
    WriteText(m_root / "outside.txt", "outside");
    fs::create_symlink(m_root / "outside.txt", folder / "sub/link");
  }

  // Counterpart of MakeTree: checks both texts and the link. It does not look for extra entries.
  void ExpectTree(const fs::path& folder) {
    EXPECT_EQ(ReadText(folder / "a.txt"), "alpha");
    EXPECT_EQ(ReadText(folder / "sub/b.txt"), "beta");
    // The link was copied as a link, not followed.
    EXPECT_TRUE(fs::is_symlink(folder / "sub/link"));
    // The target is an absolute path, so the same value is expected wherever the tree was copied
    // or moved to.
    EXPECT_EQ(fs::read_symlink(folder / "sub/link"), m_root / "outside.txt");
  }

  fs::path m_root;
};

// Copies, moves and deletes, each with what must be left at source and
// destination afterwards.
TEST_F(FileTest, CopyMoveAndDeleteTable) {
  enum class Source { File, Folder, Missing };
  enum class Destination { None, File };
  // The state is told from the content: "source" means the item came from the source path, "old"
  // that the earlier destination survived.
  enum class After { Absent, SourceFile, SourceTree, OldFile };
  using Operation = std::function<bool(const CStringW& from, const CStringW& to)>;

  // The lambdas give calls with different parameters and result types one signature, so that a
  // table row can hold any of them.
  const Operation copyFile = [](const CStringW& from, const CStringW& to) {
    return CQORFile::QorCopyFile(from, to, false);
  };
  const Operation copyTree = [](const CStringW& from, const CStringW& to) {
    // Only S_OK counts as success here; another success code such as S_FALSE would show up as a
    // failure.
    return CQORFile::RecursiveCopyDirectory(from.GetString(), to.GetString()) == S_OK;
  };
  // The third argument decides what happens to an existing destination: with true the "move onto
  // file" row expects a refusal, with false the "rename onto file" row expects a replacement.
  const Operation moveWithFileManager = [](const CStringW& from, const CStringW& to) {
    return CQORFile::QorMoveFile(from, to, true);
  };
  const Operation rename = [](const CStringW& from, const CStringW& to) {
    return CQORFile::QorMoveFile(from, to, false);
  };
  // The destination is ignored, so the delete rows expect it to be absent throughout.
  const Operation deleteSource = [](const CStringW& from, const CStringW&) {
    return CQORFile::QorDeleteFile(from);
  };

  // One row is one operation on one starting state. For "rename onto file", "from" holds "source"
  // and "to" holds "old"; the call must return true, leave nothing at "from" and leave "source" at
  // "to". In "move onto file" the same start must return false and keep both texts where they
  // were.
  const struct {
    const char* name;
    Operation operation;
    Source source;
    Destination destination;
    bool result;
    After sourceAfter;
    After destinationAfter;
  } cases[] = {
      {"copy file", copyFile, Source::File, Destination::None, true, After::SourceFile,
       After::SourceFile},
      {"copy file onto file", copyFile, Source::File, Destination::File, false, After::SourceFile,
       After::OldFile},
      {"copy folder as file", copyFile, Source::Folder, Destination::None, false, After::SourceTree,
       After::Absent},
      {"copy missing", copyFile, Source::Missing, Destination::None, false, After::Absent,
       After::Absent},
      {"copy tree", copyTree, Source::Folder, Destination::None, true, After::SourceTree,
       After::SourceTree},
      {"copy tree of a file", copyTree, Source::File, Destination::None, true, After::SourceFile,
       After::SourceFile},
      {"copy tree onto file", copyTree, Source::Folder, Destination::File, false, After::SourceTree,
       After::OldFile},
      {"move file", moveWithFileManager, Source::File, Destination::None, true, After::Absent,
       After::SourceFile},
      {"move folder", moveWithFileManager, Source::Folder, Destination::None, true, After::Absent,
       After::SourceTree},
      {"move onto file", moveWithFileManager, Source::File, Destination::File, false,
       After::SourceFile, After::OldFile},
      {"rename onto file", rename, Source::File, Destination::File, true, After::Absent,
       After::SourceFile},
      {"rename missing", rename, Source::Missing, Destination::None, false, After::Absent,
       After::Absent},
      {"delete file", deleteSource, Source::File, Destination::None, true, After::Absent,
       After::Absent},
      {"delete folder", deleteSource, Source::Folder, Destination::None, true, After::Absent,
       After::Absent},
      {"delete missing", deleteSource, Source::Missing, Destination::None, false, After::Absent,
       After::Absent},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own folder, so no row sees the files of another.
    const fs::path dir = m_root / c.name;
    const fs::path from = dir / "from";
    const fs::path to = dir / "to";
    fs::create_directories(dir);
    // For Source::Missing nothing is written, while the parent folder still exists, so the call
    // fails because of the item and not because of its folder.
    if (c.source == Source::File) WriteText(from, "source");
    if (c.source == Source::Folder) MakeTree(from);
    if (c.destination == Destination::File) WriteText(to, "old");

    EXPECT_EQ(c.operation(W(from), W(to)), c.result);

    // The same check runs for both ends, so a failed operation is also tested for a half-made
    // destination or a lost source.
    for (const auto& [path, after] :
         {std::pair(from, c.sourceAfter), std::pair(to, c.destinationAfter)}) {
      SCOPED_TRACE(path.filename().string());
      switch (after) {
        case After::Absent:
          // symlink_status looks at the entry itself. A plain exists(path) would follow a link and
          // miss a dangling one left behind.
          EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
          break;
        case After::SourceFile:
          EXPECT_EQ(ReadText(path), "source");
          break;
        case After::SourceTree:
          ExpectTree(path);
          break;
        case After::OldFile:
          EXPECT_EQ(ReadText(path), "old");
          break;
      }
    }
    // Nothing that a link points at is ever touched.
    if (c.source == Source::Folder) {
      EXPECT_EQ(ReadText(m_root / "outside.txt"), "outside");
    }
  }
}

// The tree holds a link to a file and a link to a folder. The folder link is the harder case: a
// delete that walked through "dirlink" would remove "kept/file" as well.
TEST_F(FileTest, DeletingATreeRemovesLinksNotTheirTargets) {
  MakeTree(m_root / "tree");
  fs::create_directories(m_root / "kept");
  WriteText(m_root / "kept/file", "kept");
  fs::create_directory_symlink(m_root / "kept", m_root / "tree/dirlink");
  EXPECT_TRUE(CQORFile::RecursiveDeleteDirectory(W(m_root / "tree").GetString()));
  EXPECT_FALSE(fs::exists(m_root / "tree"));
  EXPECT_EQ(ReadText(m_root / "kept/file"), "kept");
  EXPECT_EQ(ReadText(m_root / "outside.txt"), "outside");
}

// A move between two file systems copies and deletes; it still refuses to
// replace the destination. Needs a writable folder on another file system.
TEST_F(FileTest, MoveAcrossFileSystems) {
  struct stat home {};
  // The device number of the test folder is the reference: two paths with different st_dev values
  // are on different file systems, where a plain rename cannot work.
  ASSERT_EQ(stat(m_root.c_str(), &home), 0);
  fs::path other;
  // The first candidate that exists, is on another device and is writable wins. If none qualifies
  // the test is skipped, since it would not exercise the copying path.
  for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
    struct stat info {};
    if (stat(candidate, &info) == 0 && info.st_dev != home.st_dev && access(candidate, W_OK) == 0) {
      other = candidate;
      break;
    }
  }
  if (other.empty()) GTEST_SKIP() << "no second writable file system";
  // mkdtemp writes the final name over the X characters, so it needs a modifiable buffer and the
  // result is read back from the same string.
  std::string pattern = (other / "quaxel-move-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path there = pattern;
  // This folder is outside m_root, where TearDown does not reach. The destructor removes it also
  // when the test body ends early.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{there};

  WriteText(m_root / "file", "source");
  EXPECT_TRUE(CQORFile::QorMoveFile(W(m_root / "file"), W(there / "file"), true));
  EXPECT_FALSE(fs::exists(m_root / "file"));
  EXPECT_EQ(ReadText(there / "file"), "source");

  // The tree has to be rebuilt on the other side, including its link, before the source is
  // removed. The link still points back to "outside.txt" in m_root.
  MakeTree(m_root / "tree");
  EXPECT_TRUE(CQORFile::QorMoveFile(W(m_root / "tree"), W(there / "tree"), true));
  EXPECT_FALSE(fs::exists(m_root / "tree"));
  ExpectTree(there / "tree");

  // "there/file" still holds "source" from the first move. The refused move must keep that text
  // and must not delete "again", or the only copy of "new" would be lost.
  WriteText(m_root / "again", "new");
  EXPECT_FALSE(CQORFile::QorMoveFile(W(m_root / "again"), W(there / "file"), true));
  EXPECT_EQ(ReadText(there / "file"), "source");
  EXPECT_EQ(ReadText(m_root / "again"), "new");

  // A plain rename does not cross file systems.
  EXPECT_FALSE(CQORFile::QorMoveFile(W(m_root / "again"), W(there / "renamed"), false));
}

TEST_F(FileTest, TrashMovesTheItemIntoTheUsersTrash) {
  WriteText(m_root / "doomed.txt", "bye");
  EXPECT_TRUE(CQORFile::QorTrashFile(W(m_root / "doomed.txt")));
  EXPECT_FALSE(fs::exists(m_root / "doomed.txt"));
  // The trash lies in the test home and not in m_root, so TearDown does not remove the trashed
  // item.
  const fs::path trash = qor::test::TestHome() / ".local/share/Trash/files";
  EXPECT_EQ(ReadText(trash / "doomed.txt"), "bye");

  // A missing item, an empty path and a null pointer all have to answer false.
  EXPECT_FALSE(CQORFile::QorTrashFile(W(m_root / "missing")));
  EXPECT_FALSE(CQORFile::QorTrashFile(CStringW()));
  EXPECT_FALSE(CQORFile::QorTrashFile(static_cast<const wchar_t*>(nullptr)));
}

TEST_F(FileTest, CreatingFolders) {
  const fs::path deep = m_root / "a/b/c";
  EXPECT_EQ(CQORFile::RecursiveCreateDirectory(W(deep).GetString()), S_OK);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(CQORFile::RecursiveCreateDirectory(W(deep).GetString()), S_OK);  // exists already
  // Empty and null paths are told apart from a failure on disk: they give E_INVALIDARG, while a
  // path that cannot be created gives E_FAIL below.
  EXPECT_EQ(CQORFile::RecursiveCreateDirectory(L""), E_INVALIDARG);
  EXPECT_EQ(CQORFile::RecursiveCreateDirectory(nullptr), E_INVALIDARG);

  WriteText(m_root / "file", "x");
  // A regular file at the path does not count as a folder that exists already, and no folder can
  // be made below one.
  EXPECT_FALSE(CQORFile::QorCreateDirectory(W(m_root / "file")));
  EXPECT_EQ(CQORFile::RecursiveCreateDirectory(W(m_root / "file/below").GetString()), E_FAIL);
}

TEST_F(FileTest, CreatingFoldersWithTheModelsPermissions) {
  fs::create_directories(m_root / "model");
  ASSERT_EQ(chmod((m_root / "model").c_str(), 0710), 0);
  // Under this mask an ordinary mkdir with mode 0710 would give 0700, as 0710 & ~077 is 0700, so
  // the check for 0710 below would fail if the mode were not set explicitly.
  const mode_t oldMask = umask(077);  // must not reduce the copied mode
  EXPECT_TRUE(
      CQORFile::QorCreateDirectoryWithSameAttributes(W(m_root / "model"), W(m_root / "new/inner")));
  // The mask belongs to the whole process, so it is put back before anything else creates files.
  umask(oldMask);
  // The missing parent "new" must get the model's mode too, not just the last folder.
  for (const char* folder : {"new", "new/inner"}) {
    struct stat info {};
    ASSERT_EQ(stat((m_root / folder).c_str(), &info), 0);
    // st_mode also holds the file type; 07777 keeps the permission and special bits alone.
    EXPECT_EQ(info.st_mode & 07777, 0710u) << folder;
  }
  EXPECT_FALSE(
      CQORFile::QorCreateDirectoryWithSameAttributes(W(m_root / "missing"), W(m_root / "other")));
  EXPECT_FALSE(fs::exists(m_root / "other"));
}

TEST_F(FileTest, ExistenceSizeAndEmptiness) {
  WriteText(m_root / "five", "12345");
  fs::create_directories(m_root / "empty");
  fs::create_symlink(m_root / "nowhere", m_root / "dangling");

  EXPECT_TRUE(CQORFile::QorFileExists(W(m_root / "five")));
  EXPECT_TRUE(CQORFile::QorFileExists(W(m_root / "empty").GetString()));
  // Existence is judged by the target of a link, so a link to nowhere does not exist.
  EXPECT_FALSE(CQORFile::QorFileExists(W(m_root / "dangling")));
  EXPECT_FALSE(CQORFile::QorFileExists(static_cast<const wchar_t*>(nullptr)));
  EXPECT_TRUE(CQORFile::QorIsFileDirectory(W(m_root / "empty")));
  EXPECT_FALSE(CQORFile::QorIsFileDirectory(W(m_root / "five")));

  // A starting value that is not the answer proves that the call stores the size.
  unsigned long long size = 99;
  EXPECT_TRUE(CQORFile::QorGetFileSize(W(m_root / "five"), &size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(CQORFile::QorGetFileSize(W(m_root / "missing"), &size));
  // A failed call leaves the caller's variable alone, so the 5 from the previous call is still
  // there.
  EXPECT_EQ(size, 5u);

  EXPECT_TRUE(CQORFile::QorDirectoryIsEmpty(W(m_root / "empty")));
  EXPECT_FALSE(CQORFile::QorDirectoryIsEmpty(W(m_root)));
  // A folder that cannot be listed is not reported as empty.
  EXPECT_FALSE(CQORFile::QorDirectoryIsEmpty(W(m_root / "missing")));
  EXPECT_FALSE(CQORFile::QorDirectoryIsEmpty(W(m_root / "five")));
}

// The rows hold the edge cases. A trailing slash is dropped first, so "/a/b/" loses "b" and gives
// "/a". The root stays "/". A name without a folder gives an empty path. Only the last extension
// goes, so "x.tar.gz" becomes "x.tar"; a leading dot as in ".profile" is not an extension, nor is
// a dot in a folder name such as "b.d".
TEST(FilePathTest, RemovingTheLastComponentAndTheExtension) {
  const struct {
    const wchar_t* path;
    const wchar_t* withoutFileSpec;
    const wchar_t* withoutExtension;
  } cases[] = {
      {L"/a/b/c.txt", L"/a/b", L"/a/b/c"},
      {L"/a/b.d/c", L"/a/b.d", L"/a/b.d/c"},
      {L"/a/b/", L"/a", L"/a/b"},
      {L"/a", L"/", L"/a"},
      {L"/", L"/", L"/"},
      {L"/a/.profile", L"/a", L"/a/.profile"},
      {L"/a/x.tar.gz", L"/a", L"/a/x.tar"},
      {L"name", L"", L"name"},
  };
  for (const auto& c : cases) {
    // The start text shows that the output is written. Both calls answer true even when there is
    // nothing to remove.
    CStringW out(L"unchanged");
    EXPECT_TRUE(CQORFile::QorPathRemoveFileSpec(c.path, out));
    EXPECT_EQ(Wide(out), c.withoutFileSpec) << c.path;
    EXPECT_TRUE(CQORFile::QorPathRemoveExtension(c.path, out));
    EXPECT_EQ(Wide(out), c.withoutExtension) << c.path;
  }
}

TEST_F(FileTest, WritingWholeFiles) {
  // The zero in the middle shows that the length counts and not a terminator: text handling would
  // stop after 'a'.
  const char bytes[] = {'a', 0, 'b'};
  // This form creates the missing folders "new" and "dir"; the wide text form further down fails
  // when the folder is missing.
  EXPECT_TRUE(CQORFile::QorWriteFile(W(m_root / "new/dir/data"), bytes, 3));
  EXPECT_EQ(ReadText(m_root / "new/dir/data"), std::string(bytes, 3));
  // Length 0 gives an empty file, replacing what was there.
  EXPECT_TRUE(CQORFile::QorWriteFile(W(m_root / "new/dir/data"), bytes, 0));
  EXPECT_EQ(fs::file_size(m_root / "new/dir/data"), 0u);

  EXPECT_FALSE(CQORFile::QorWriteFile(CStringW(), bytes, 3));
  // A null buffer is refused even with length 0, unlike the valid buffer of length 0 above.
  EXPECT_FALSE(CQORFile::QorWriteFile(W(m_root / "null"), nullptr, 0));
  WriteText(m_root / "file", "x");
  EXPECT_FALSE(CQORFile::QorWriteFile(W(m_root / "file/below"), bytes, 3));

  EXPECT_TRUE(CQORFile::QorWriteFile((m_root / "wide").c_str(), L"h\u00e9"));
  const std::string raw = ReadText(m_root / "wide");
  // The text is stored as raw wchar_t units, without a terminator or byte order mark: two
  // characters take 8 bytes where wchar_t has 4.
  ASSERT_EQ(raw.size(), 2 * sizeof(wchar_t));
  EXPECT_EQ(reinterpret_cast<const wchar_t*>(raw.data())[1], L'\u00e9');
  EXPECT_FALSE(CQORFile::QorWriteFile((m_root / "missing/wide").c_str(), L"x"));
}

// A write that does not reach the file is a failure, for both forms.
TEST_F(FileTest, WritesThatFailAreReported) {
  // Opening /dev/full works, but writing to it fails with "no space left". With buffered output
  // that error may appear only on flush or close, so success cannot be reported before then.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const char bytes[] = "data";
  EXPECT_FALSE(CQORFile::QorWriteFile(CStringW(L"/dev/full"), bytes, 4));
  EXPECT_FALSE(CQORFile::QorWriteFile("/dev/full", L"text"));
}

TEST_F(FileTest, ListingFolders) {
  MakeTree(m_root / "tree");
  qor::test::SystemLogCapture log;
  // The earlier entry shows that a listing is appended to the vector, not put in its place.
  std::vector<CStringW> out{L"kept"};
  EXPECT_TRUE(CQORFile::QorListDirectory(W(m_root / "tree"), out, false));
  EXPECT_EQ(Sorted(out), (std::vector<std::wstring>{L"a.txt", L"kept", L"sub"}));
  EXPECT_TRUE(log.Contains("CQORFile::QorListDirectory:  Found file a.txt"));

  out.clear();
  EXPECT_TRUE(CQORFile::QorListDirectory(W(m_root / "tree"), out, true));
  // Recursive entries are given relative to the listed folder, with the folders themselves
  // included.
  EXPECT_EQ(Sorted(out), (std::vector<std::wstring>{L"a.txt", L"sub", L"sub/b.txt", L"sub/link"}));

  // A linked folder is listed as the link, not walked into.
  fs::create_directory_symlink(m_root / "tree/sub", m_root / "tree/sublink");
  out.clear();
  EXPECT_TRUE(CQORFile::QorListDirectory(W(m_root / "tree"), out, true));
  // The four entries from before plus "sublink" make 5. Walking into the link would add its
  // "b.txt" and "link" and give 7.
  EXPECT_EQ(out.size(), 5u);

  out.clear();
  fs::create_directories(m_root / "empty");
  EXPECT_TRUE(CQORFile::QorListDirectory(W(m_root / "empty"), out, true));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(CQORFile::QorListDirectory(W(m_root / "missing"), out, false));
  EXPECT_FALSE(CQORFile::QorListDirectory(W(m_root / "tree/a.txt"), out, false));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(log.Contains("Failed to get contents of path"));
}

TEST_F(FileTest, FindFilesReportsWhatThisCallFound) {
  MakeTree(m_root / "tree");
  qor::test::SystemLogCapture log;
  std::vector<CStringW> out{L"earlier"};
  // Neither entry matches "*.nothing", yet both are expected: the pattern does not narrow the
  // result.
  EXPECT_TRUE(CQORFile::QorFindFiles(W(m_root / "tree"), L"*.nothing", out));
  EXPECT_EQ(Sorted(out), (std::vector<std::wstring>{L"a.txt", L"earlier", L"sub"}));
  EXPECT_TRUE(log.Contains("CQORFile::QorFindFiles:  Found file sub"));

  // Entries from before do not make a missing or empty folder a success.
  fs::create_directories(m_root / "empty");
  EXPECT_FALSE(CQORFile::QorFindFiles(W(m_root / "missing"), L"*", out));
  EXPECT_FALSE(CQORFile::QorFindFiles(W(m_root / "empty"), L"*", out));
  // The three entries from the first call remain; the failed calls add and remove nothing.
  EXPECT_EQ(out.size(), 3u);
}

TEST_F(FileTest, ReadingAFileInPieces) {
  WriteText(m_root / "data", "abcde");
  CQORReadFile reader;
  unsigned char buffer[8] = {};
  unsigned long read = 99;
  // Without an open file both reading and closing answer false.
  EXPECT_FALSE(reader.QorReadFile(buffer, 3, &read));  // nothing open
  EXPECT_FALSE(reader.QorCloseFile());

  ASSERT_TRUE(reader.QorOpenForReading((m_root / "data").c_str()));
  EXPECT_TRUE(reader.QorReadFile(buffer, 3, &read));
  EXPECT_EQ(read, 3u);
  // Five bytes in pieces of 3 come as 3, then 2, then 0. A short read is a success, and the end of
  // the file is true with a count of 0, so a caller must test the count and not just the result.
  EXPECT_TRUE(reader.QorReadFile(buffer, 3, &read));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "de");
  EXPECT_TRUE(reader.QorReadFile(buffer, 3, &read));  // the end
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(reader.QorCloseFile());
  EXPECT_FALSE(reader.QorCloseFile());

  // A failed open leaves nothing to read from, so the next read fails.
  EXPECT_FALSE(reader.QorOpenForReading((m_root / "missing").c_str()));
  EXPECT_FALSE(reader.QorReadFile(buffer, 3, &read));

  // Opening again closes the stream that was open (the leak checker sees one
  // left open); the reader starts from the new file's beginning.
  ASSERT_TRUE(reader.QorOpenForReading((m_root / "data").c_str()));
  ASSERT_TRUE(reader.QorOpenForReading((m_root / "data").c_str()));
  EXPECT_TRUE(reader.QorReadFile(buffer, 1, &read));
  EXPECT_EQ(buffer[0], 'a');
}

// A read that fails is not the end of the file: a folder opens, but reading it
// fails.
TEST_F(FileTest, AReadErrorIsNotTheEndOfTheFile) {
  CQORReadFile reader;
  ASSERT_TRUE(reader.QorOpenForReading(m_root.c_str()));
  unsigned char buffer[8];
  unsigned long read = 99;
  // On Linux a folder can be opened for reading, but the read itself fails. The result must be
  // false, as a count of 0 alone would look like the end; the count is still reset from 99.
  EXPECT_FALSE(reader.QorReadFile(buffer, 8, &read));
  EXPECT_EQ(read, 0u);
}

}  // namespace
