/*
 * Runs the launcher on real bundles and reads back what the stub program recorded.
 * LaunchProcessTest takes the way of an update: a zip archive is unpacked, its parameter file
 * renamed and its program started. LaunchAppTest starts a bundle already on disk, whose program is
 * named by its Info.plist. Where the launcher waits for the program, the record can be read at
 * once; otherwise the test has to poll for it. Each test works in its own folder and removes it at
 * the end.
 */
#include "core/process_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/zip_archive.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"
#include "support/text_files.h"
#include "support/wide_text.h"

namespace {

using qor::test::W;
using qor::test::WriteText;

namespace fs = std::filesystem;

// A file that cannot be opened gives no lines, just like an empty one. Empty lines are kept, so an
// empty argument recorded by the stub shows up as "".
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds a real update package: a zip archive of "<app>.app" holding the test
// stub program and, unless left out, its parameter file.
class LaunchProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = qor::test::TestHome() /
               ::testing::UnitTest::GetInstance()->current_test_info()->name() / "Self Update";
    // Clears what an interrupted run may have left. The parent goes as a whole because MakePackage
    // builds its tree beside m_folder.
    fs::remove_all(m_folder.parent_path());
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder.parent_path()); }

  // The defaults describe a package that works, and a test names only what it changes. Designated
  // initializers must follow the order of these members.
  struct Package {
    std::string app = "Stub";
    std::string name = "Stub_s1_l1_v2.zip";
    bool withParameterFile = true;
    bool withProgram = true;
    int exitStatus = 0;
  };

  // Lays out the bundle in a folder beside m_folder, zips it and deletes the layout, so whatever a
  // test later finds under m_folder came out of the archive. The program is called "Stub" whatever
  // the bundle's name is.
  CStringW MakePackage(const Package& package) {
    const fs::path tree = m_folder.parent_path() / "tree";
    const fs::path contents = tree / (package.app + ".app") / "Contents";
    fs::create_directories(contents / "MacOS");
    if (package.withProgram)
      fs::copy_file(qor::test::BesideTestProgram("quaxel_launch_stub"), contents / "MacOS/Stub");
    if (package.withParameterFile) WriteText(contents / "Resources/RenameMe.txt", "parameters");
    // Written for each package, which also guarantees the Resources folder that the stub needs for
    // its record, even without a parameter file.
    WriteText(contents / "Resources/exit_status.txt", std::to_string(package.exitStatus));
    const fs::path zip = m_folder / package.name;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(qor::CreateZipArchive(W(zip), W(tree), nullptr), S_OK);
    fs::remove_all(tree);
    return W(zip);
  }

  // The launcher unpacks the bundle next to the zip file, so it is looked for there.
  fs::path Resources(const std::string& app = "Stub") const {
    return m_folder / (app + ".app") / "Contents/Resources";
  }

  fs::path m_folder;  // has a blank in its name
};

TEST_F(LaunchProcessTest, UnpacksRenamesAndRunsTheStub) {
  const CStringW zip = MakePackage({});
  // A value the stub does not return, so the 0 checked below must have been written by the
  // launcher.
  unsigned int exitCode = 77;
  EXPECT_EQ(qor::LaunchProcess(zip.GetString(), L"/UPDATE", true, &exitCode, nullptr, true, 0),
            S_OK);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_FALSE(fs::exists(Resources() / "RenameMe.txt"));
  // The parameter file takes the name of the package with .txt for .zip, and its contents survive
  // the renaming.
  EXPECT_EQ(ReadLines(Resources() / "Stub_s1_l1_v2.txt"), std::vector<std::string>{"parameters"});
  EXPECT_EQ(ReadLines(Resources() / "arguments.txt"), std::vector<std::string>{"/UPDATE"});
}

// Each single blank separates, and nothing is quoted or expanded: "a  b" gives three arguments,
// the middle one empty, and quotes and backquotes arrive as plain characters. An empty or null
// line gives no arguments at all, not one empty argument.
TEST_F(LaunchProcessTest, ArgumentLineIsSplitAtEveryBlank) {
  const struct {
    const wchar_t* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {L"/UPDATE", {"/UPDATE"}},
      {L"a b", {"a", "b"}},
      {L"a  b", {"a", "", "b"}},
      {L"$(touch x); `y` \"z\" *", {"$(touch", "x);", "`y`", "\"z\"", "*"}},
      {L"", {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? fs::path(c.line).string() : "(null)");
    const CStringW zip = MakePackage({});
    EXPECT_EQ(qor::LaunchProcess(zip.GetString(), c.line, true, nullptr, nullptr, true, 0), S_OK);
    EXPECT_EQ(ReadLines(Resources() / "arguments.txt"), c.arguments);
    // Takes the unpacked bundle away, so the next case cannot read this one's record.
    fs::remove_all(m_folder / "Stub.app");
  }
  // A shell working in this folder would have run the touch command and left the file "x" here.
  EXPECT_FALSE(fs::exists(m_folder / "x"));
}

// S_FALSE counts as success for the SUCCEEDED macro, so a caller that cares about the stub's own
// status has to compare with S_OK or look at the exit code.
TEST_F(LaunchProcessTest, StubExitStatusOtherThanZero) {
  const CStringW zip = MakePackage({.exitStatus = 3});
  unsigned int exitCode = 0;
  EXPECT_EQ(qor::LaunchProcess(zip.GetString(), L"/UPDATE", true, &exitCode, nullptr, true, 0),
            S_FALSE);
  EXPECT_EQ(exitCode, 3u);
}

TEST_F(LaunchProcessTest, WithoutWaitingTheStubRunsOn) {
  // Bundle and package get another name while the program inside stays "Stub", so the program
  // cannot be found by the bundle's name.
  const CStringW zip = MakePackage({.app = "Quaxel", .name = "Quaxel_s1_l2_v9.zip"});
  EXPECT_EQ(qor::LaunchProcess(zip.GetString(), L"/UPDATE now", false, nullptr, nullptr, true, 0),
            S_OK);
  const fs::path arguments = Resources("Quaxel") / "arguments.txt";
  // Waits up to 3000 * 10 ms = 30 seconds. The stub renames its finished file into place, so once
  // the file exists it is complete.
  for (int i = 0; i < 3000 && !fs::exists(arguments); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadLines(arguments), (std::vector<std::string>{"/UPDATE", "now"}));
  EXPECT_TRUE(fs::exists(Resources("Quaxel") / "Quaxel_s1_l2_v9.txt"));
}

// The renaming comes before the start, and its failure ends the launch with E_FAIL although the
// program itself is in the package.
TEST_F(LaunchProcessTest, MissingParameterFileStartsNothing) {
  const CStringW zip = MakePackage({.withParameterFile = false});
  qor::test::SystemLogCapture log;
  EXPECT_EQ(qor::LaunchProcess(zip.GetString(), L"/UPDATE", true, nullptr, nullptr, true, 0),
            E_FAIL);
  EXPECT_TRUE(log.Contains("Failed to rename stub param file from \"" +
                           (Resources() / "RenameMe.txt").string() + "\" to \"" +
                           (Resources() / "Stub_s1_l1_v2.txt").string() +
                           "\".  Error=\"No such file or directory\""));
  EXPECT_FALSE(fs::exists(Resources() / "arguments.txt"));
}

TEST_F(LaunchProcessTest, MissingStubIsReported) {
  const CStringW zip = MakePackage({.withProgram = false});
  qor::test::SystemLogCapture log;
  unsigned int exitCode = 77;
  EXPECT_EQ(qor::LaunchProcess(zip.GetString(), L"/UPDATE x", true, &exitCode, nullptr, true, 0),
            S_FALSE);
  // The result is the same S_FALSE as for a stub that ran and failed; the untouched exit code and
  // the logged line tell the two apart.
  EXPECT_EQ(exitCode, 77u);
  EXPECT_TRUE(log.Contains("NSTask launching failed: " +
                           (m_folder / "Stub.app/Contents/MacOS/Stub").string() + " /UPDATE x"));
}

TEST_F(LaunchProcessTest, NullPackage) {
  // A null path gets a code of its own, apart from the E_FAIL of a package that cannot be used.
  EXPECT_EQ(qor::LaunchProcess(nullptr, L"/UPDATE", true, nullptr, nullptr, true, 0), E_INVALIDARG);
}

// An application bundle "<name>.app" whose Info.plist names `executable` and
// whose program (when `program` is set) is the test stub.
class LaunchAppTest : public ::testing::Test {
 protected:
  // Both this folder and the bundle have a blank in their names, so a launcher that split the
  // program's path like the argument line would fail.
  void SetUp() override {
    m_folder = qor::test::TestHome() / "Launch App" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  // Writes the given text as Info.plist unchecked, so tests can pass broken ones. An empty
  // programName leaves out the program and its folder.
  fs::path Bundle(const std::string& plist, const std::string& programName = "Stub") {
    const fs::path app = m_folder / "My App.app";
    WriteText(app / "Contents/Info.plist", plist);
    // The stub writes its arguments into Resources.
    fs::create_directories(app / "Contents/Resources");
    if (!programName.empty()) {
      fs::create_directories(app / "Contents/MacOS");
      fs::copy_file(qor::test::BesideTestProgram("quaxel_launch_stub"),
                    app / "Contents/MacOS" / programName);
    }
    return app;
  }
  // The name goes into the XML as it stands, so it must not hold characters such as "&" or "<".
  static std::string Plist(const std::string& executable) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
           "<string>" +
           executable + "</string></dict></plist>";
  }

  // The stub's recorded arguments once it has written them.
  static std::vector<std::string> RecordedArguments(const fs::path& app) {
    const fs::path file = app / "Contents/Resources/arguments.txt";
    // LaunchApp does not wait for the program, hence the polling. The steady clock keeps the limit
    // of ten seconds independent of changes to the system time; after it, a missing record reads
    // as no lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadLines(file);
  }

  fs::path m_folder;
};

TEST_F(LaunchAppTest, StartsTheBundlesProgramWithTheLineSplitAtBlanks) {
  const struct {
    // The blank at the end of "/QX=123 " separates too, so an empty second argument follows.
    const wchar_t* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {L"/QX=123 ", {"/QX=123", ""}},
      {L"-a $(touch x) \"b\"", {"-a", "$(touch", "x)", "\"b\""}},
      {L"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.line).string());
    // Removes the previous case's record, which would end the polling at once, and its program,
    // since copy_file fails when the target exists.
    fs::remove_all(m_folder);
    const fs::path app = Bundle(Plist("Stub"));
    EXPECT_EQ(qor::LaunchApp(W(app), CStringW(), CStringW(c.line)), S_OK);
    EXPECT_EQ(RecordedArguments(app), c.arguments);
  }
}

TEST_F(LaunchAppTest, TheProgramIsFoundThroughInfoPlist) {
  const fs::path app = Bundle(Plist("Stub"));
  CStringW program;
  EXPECT_EQ(qor::GetAppBundleProgram(W(app), program), S_OK);
  // The path is made of the bundle, "Contents/MacOS" and the name under CFBundleExecutable.
  EXPECT_EQ(program, W(app / "Contents/MacOS/Stub"));
}

// Each case spoils one thing. In all but the last a runnable "Stub" lies in place, so the refusal
// comes from the property list. Names such as ".." or "../../Stub" are refused because they would
// lead out of the program folder.
TEST_F(LaunchAppTest, NothingStartsWithoutAPlainRegularProgram) {
  const struct {
    const char* what;
    std::string plist;
    std::string programName;
  } cases[] = {
      {"no Info.plist", "", "Stub"},
      {"not a property list", "garbage", "Stub"},
      {"no dictionary", "<plist version=\"1.0\"><string>Stub</string></plist>", "Stub"},
      {"no CFBundleExecutable",
       "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>Stub</string></dict></plist>",
       "Stub"},
      {"not a text",
       "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><integer>1</integer></dict>"
       "</plist>",
       "Stub"},
      {"empty name", Plist(""), "Stub"},
      {"parent folder", Plist(".."), "Stub"},
      {"a path", Plist("../../Stub"), "Stub"},
      {"missing program", Plist("Stub"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_folder);
    const fs::path app = Bundle(c.plist, c.programName);
    // Bundle has written an empty file here; removing it makes this the case of an absent one.
    if (c.plist.empty()) fs::remove(app / "Contents/Info.plist");
    // A failed lookup must also empty the output, so no caller goes on with an old path.
    CStringW program(L"sentinel");
    EXPECT_EQ(qor::GetAppBundleProgram(W(app), program), E_FAIL);
    EXPECT_TRUE(program.IsEmpty());
    EXPECT_EQ(qor::LaunchApp(W(app), CStringW(), CStringW(L"a")), E_FAIL);
  }
  EXPECT_EQ(qor::LaunchApp(CStringW(), CStringW(), CStringW(L"a b")), E_FAIL);
}

TEST_F(LaunchAppTest, ALinkedOrUnrunnableProgramIsRefused) {
  const fs::path app = Bundle(Plist("Stub"), "Real");
  // The link leads to a runnable program in the same folder, so it is refused for being a link and
  // not for its target.
  fs::create_symlink("Real", app / "Contents/MacOS/Stub");
  CStringW program;
  EXPECT_EQ(qor::GetAppBundleProgram(W(app), program), E_FAIL);
  EXPECT_EQ(qor::LaunchApp(W(app), CStringW(), CStringW()), E_FAIL);

  // The link has to go first, or WriteText would write through it into "Real".
  fs::remove(app / "Contents/MacOS/Stub");
  WriteText(app / "Contents/MacOS/Stub", "not a program");
  // Without the execute permission the file is still a regular one; the launch fails and the log
  // names the program's full path.
  fs::permissions(app / "Contents/MacOS/Stub", fs::perms::owner_read | fs::perms::owner_write);
  qor::test::SystemLogCapture log;
  EXPECT_EQ(qor::LaunchApp(W(app), CStringW(), CStringW()), E_FAIL);
  EXPECT_TRUE(log.Contains("LaunchApp:  Failed to start \"" +
                           (app / "Contents/MacOS/Stub").string() + "\""));
}

}  // namespace
