// "appDataExecute": an add-on or plug-in application is started only when
// its program carries an approved signature, with the page's parameters
// split at blanks; every other case is answered without starting anything.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/zip_archive.h"
#include "handlers/app_data_fixture.h"
#include "support/system_log_capture.h"

namespace qor::test {
namespace {

// Calls the execute handler with JSON requests on applications unpacked into the test's own
// folders, then checks two things: the reply caught by m_invoker and the argument lists the
// started program writes to m_log. A test installs first, then executes, then waits in Started,
// because the program's log line may come later than the reply. SetUp puts the log's path into the
// environment before any program can start.
class AppDataExecuteHandlerTest : public AppDataTest {
 protected:
  void SetUp() override {
    AppDataTest::SetUp();
    // The base SetUp chooses and empties m_home, so this must follow it; no lines of an earlier
    // run are left to be counted.
    m_log = m_home / "started.jsonl";
    setenv("QUAXEL_DEMO_GAME_LOG", m_log.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUAXEL_DEMO_GAME_LOG");
    AppDataTest::TearDown();
  }

  // The demo's add-on application unpacked into `folder`.
  static fs::path Install(const fs::path& folder) {
    CStringW destination(folder.c_str());
    // Existing folders are accepted too, which lets a test install straight into m_addons.
    fs::create_directories(folder);
    // An EXPECT, since the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(ExtractZipArchive(CStringW((DemoStoreRoot() / "appdata/DemoAddonApp.zip").c_str()),
                                destination, true),
              S_OK);
    // Tests find the bundle's other files from this path: the signature is the same path plus
    // ".sig", and Info.plist lies in Contents, two parents up.
    return folder / "DemoAddonApp.app/Contents/MacOS/DemoAddonApp";
  }

  json Request(const json& changes = json::object()) const {
    json params = {{"file_folder", "Tools"},
                   {"category", "Addons"},
                   {"file_name", "DemoAddonApp"},
                   {"appdata_key", "run1"}};
    for (const auto& [name, value] : changes.items()) {
      // A null removes the default, so {"category", nullptr} tests a request without the member,
      // not one holding a null.
      if (value.is_null()) {
        params.erase(name);
      } else {
        params[name] = value;
      }
    }
    return params;
  }
  // The reply must be there when the handler returns: exactly one new text, with no main loop run
  // in between, unlike Download.
  json Execute(json params) {
    ExecuteAppDataHandler handler(&m_controller);
    const std::size_t before = m_invoker.texts.size();
    EXPECT_TRUE(handler.Execute(params));
    EXPECT_EQ(m_invoker.texts.size(), before + 1);
    // Without this check an earlier call's reply could be taken for this one's.
    return m_invoker.texts.size() > before ? json::parse(m_invoker.texts.back()) : json();
  }

  // The argument lists the started programs recorded, once `count` have (or
  // after a minute: a loaded machine may take long to start them).
  std::vector<std::vector<std::string>> Started(std::size_t count) {
    std::vector<std::vector<std::string>> started;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      // Each pass reads the whole file again, so the lines of the previous pass must go. A log
      // that does not exist yet simply yields no lines.
      started.clear();
      std::ifstream in(m_log);
      for (std::string line; std::getline(in, line);) {
        started.push_back(json::parse(line)["args"].get<std::vector<std::string>>());
      }
      // `count` is a minimum: further lines already present are returned as well. At the deadline
      // the list comes back short, so the caller's comparison fails instead of hanging.
      if (started.size() >= count || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return started;
  }

  // Holds one JSON object a line and grows through a test, so a later Started also returns the
  // earlier starts.
  fs::path m_log;
};

TEST_F(AppDataExecuteHandlerTest, ASignedAddOnStartsWithTheDefaultParameters) {
  Install(m_addons / "Tools");
  EXPECT_EQ(Execute(Request()), json::parse(R"({"action":"appDataExecuteResponse",
      "params":{"appDataKeyValue":"run1","errorCode":0}})"));
  // Without "program_parameters" the program gets two arguments, the second of them empty but
  // still passed.
  EXPECT_EQ(Started(1), (std::vector<std::vector<std::string>>{{"/QX=123", ""}}));
}

TEST_F(AppDataExecuteHandlerTest, ThePagesParametersAndAPlugInApplication) {
  Install(m_addons / "Tools");
  Install(m_plugins / "Tools");
  // Splitting gives three arguments, and "$(x)" arrives literally, so no shell has expanded it.
  EXPECT_EQ(Code(Execute(Request({{"program_parameters", "-a $(x) b"}}))), 0);
  // Waiting for the first program here fixes the order of the two log lines compared below.
  ASSERT_EQ(Started(1).size(), 1u);
  // An empty parameter string means no arguments at all; only a missing member brings the
  // defaults.
  EXPECT_EQ(Code(Execute(Request({{"category", "Plugins"}, {"program_parameters", ""}}))), 0);
  EXPECT_EQ(Started(2), (std::vector<std::vector<std::string>>{{"-a", "$(x)", "b"},
                                                               std::vector<std::string>{}}));
}

TEST_F(AppDataExecuteHandlerTest, AnEmptyFolderNamesTheBaseFolderItself) {
  Install(m_addons);
  EXPECT_EQ(Code(Execute(Request({{"file_folder", ""}}))), 0);
  EXPECT_EQ(Started(1).size(), 1u);
}

// Nothing starts for an unsigned or altered program, or one that is no
// regular file; a missing application is logged with its quoted path.
TEST_F(AppDataExecuteHandlerTest, RefusalsStartNothing) {
  const fs::path program = Install(m_addons / "Tools");
  // Each spoiled copy has its own folder, so the one in Tools stays intact for the good start at
  // the end.
  const fs::path altered = Install(m_addons / "Altered");
  std::ofstream(altered, std::ios::app) << "echo changed\n";
  const fs::path unsignedProgram = Install(m_addons / "Unsigned");
  fs::remove(unsignedProgram.string() + ".sig");
  const fs::path linked = Install(m_addons / "Linked");
  fs::remove(linked);
  // The link leads to a correctly signed program and gets that program's signature beside it, so
  // being a link is the only ground for refusal.
  fs::create_symlink(program, linked);
  fs::copy_file(program.string() + ".sig", linked.string() + ".sig",
                fs::copy_options::overwrite_existing);
  const fs::path noPlist = Install(m_addons / "NoPlist");
  fs::remove(noPlist.parent_path().parent_path() / "Info.plist");

  SystemLogCapture log;
  const struct {
    const char* what;
    json changes;
    // In these cases 1502 answers a request that is itself unacceptable, 1516 an application that
    // is not there, and 1513 one that is there but fails the checks. Category names are
    // case-sensitive: "addons" gives 1502.
    int code;
  } cases[] = {
      {"altered", {{"file_folder", "Altered"}}, 1513},
      {"unsigned", {{"file_folder", "Unsigned"}}, 1513},
      {"linked program", {{"file_folder", "Linked"}}, 1513},
      {"no Info.plist", {{"file_folder", "NoPlist"}}, 1513},
      {"missing", {{"file_name", "Missing"}}, 1516},
      {"other category", {{"category", "addons"}}, 1502},
      {"no category", {{"category", nullptr}}, 1502},
      {"no key", {{"appdata_key", nullptr}}, 1502},
      {"folder climbs", {{"file_folder", "../x"}}, 1502},
      {"folder parent", {{"file_folder", ".."}}, 1502},
      {"name climbs", {{"file_name", "../Tools/DemoAddonApp"}}, 1502},
      {"empty name", {{"file_name", ""}}, 1502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Code(Execute(Request(c.changes))), c.code);
  }
  EXPECT_TRUE(log.Contains("ExecuteAppDataHandler:  File not found at path \"" + m_addons.string() +
                           "/Tools/Missing.app\""));
  // Started after all the refusals, the one good start is the only one the
  // log holds once it has arrived.
  EXPECT_FALSE(fs::exists(m_log));
  EXPECT_EQ(Code(Execute(Request())), 0);
  EXPECT_EQ(Started(1).size(), 1u);
}

TEST_F(AppDataExecuteHandlerTest, TheReplyCarriesTheCallbackIdAndANonEmptyKey) {
  EXPECT_EQ(Execute(Request({{"callback_id", "c1"}, {"file_name", "Missing"}})),
            json::parse(R"({"action":"js_callback","params":{"action":"appDataExecuteResponse",
                "params":{"appDataKeyValue":"run1","callback_id":"c1","errorCode":1516}}})"));
  // An empty key is left out of the reply, and without a callback id the reply is not wrapped in
  // "js_callback".
  EXPECT_EQ(Execute(Request({{"appdata_key", ""}, {"category", "x"}})),
            json::parse(R"({"action":"appDataExecuteResponse","params":{"errorCode":1502}})"));
}

// What "appDataDownload" unpacked, "appDataExecute" starts.
TEST_F(AppDataExecuteHandlerTest, ADownloadedAddOnStarts) {
  // Named with its class because this fixture's own Request hides it. The folder is changed to
  // Tools, where the execute request looks.
  EXPECT_EQ(Code(Download(AppDataTest::Request({{"file_folder", "Tools"}}))), 0);
  EXPECT_EQ(Code(Execute(Request())), 0);
  EXPECT_EQ(Started(1), (std::vector<std::vector<std::string>>{{"/QX=123", ""}}));
}

}  // namespace
}  // namespace qor::test
