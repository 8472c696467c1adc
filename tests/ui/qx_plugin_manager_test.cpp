// The plug-in manager with real shared objects: surveys of the plug-ins
// folder, loads that must refuse anything but the signed bytes (and never run
// refused code), unloads that really unload, execution, the host callback,
// the facade's life and, under a virtual display, the parent window.
#include "ui/qx_plugin_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_plugins.h"
#include "ui/main_window_services.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::RecordingHandler;
using test::RecordingInvoker;
using test::SystemLogCapture;
using test::TestPlugins;

// Drives the static QXPluginManager calls, and the working object behind them, against shared
// objects that TestPlugins installs in the plug-ins folder. The fixture initialises the manager
// before a test and shuts it down afterwards; in between, tests install, load, execute and unload
// by name and compare the returned codes. Three observers back the codes up: the marker text tells
// whose code ran, the captured system log tells why a call was refused, and IsMapped tells whether
// code is still in the process. The facade's own test stands outside the fixture because it needs
// the time before Init and after Shutdown.
class PluginManagerTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the controller whose address Init receives
  // already exists. EXPECT is used because gtest's ASSERT macros return from the function, which a
  // constructor does not allow.
  PluginManagerTest() {
    controller.set_js_invoker(&invoker);
    EXPECT_EQ(QXPluginManager::Init(&controller), S_OK);
  }
  // Shutdown runs before the members are destroyed, so the controller given to Init outlives the
  // manager, also when a test leaves a plug-in loaded.
  ~PluginManagerTest() override { QXPluginManager::Shutdown(); }

  // RTLD_NOLOAD gives a handle only for an object that is already resident, so asking maps nothing
  // and runs no constructor.
  static bool IsMapped(const fs::path& code) {
    void* handle = dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    // A successful query adds a reference of its own; without this close, the check itself would
    // keep the code mapped after a later unload.
    dlclose(handle);
    return true;
  }

  // Checks the code and hands back the result text. The text starts as "unset", so a caller can
  // tell a call that wrote nothing ("unset") from a plug-in that answered null ("").
  std::string Execute(const std::string& name, const std::string& command,
                      const std::string& params, int expected = 0) {
    std::string result = "unset";
    EXPECT_EQ(QXPluginManager::Execute(name, command, params, result), expected);
    return result;
  }

  // The order of these members matters: they are destroyed in reverse, so the controller goes
  // before the invoker it points to, and the task manager's reset is undone last.
  testing::ScopedSingletonReset<TaskManager> resetTaskManager;
  TestPlugins plugins;
  RecordingInvoker invoker;
  DefaultController controller;
};

// Survey -----------------------------------------------------------------------------------

TEST_F(PluginManagerTest, SurveyListsThePlugInsWithReadableMetadata) {
  plugins.Install("a", "echo", R"({"title":"A"})");
  plugins.Install("b");  // no metadata
  // The 9 bytes are 0xff, 0xfe, a space and "broken". Neither 0xff nor 0xfe can occur in UTF-8, so
  // the file exists but does not read as text.
  plugins.Install("c", "echo", std::string("\xff\xfe broken", 9));
  // Text that is no JSON is still listed: the survey hands the metadata over as it stands.
  plugins.Install("d", "echo", "not parsed");
  // The first two entries lack the .bundle ending and are passed over without a message; the third
  // has the ending but is no folder, which is logged.
  test::WriteText(TestPlugins::Folder() / "notes.txt", "text");
  fs::create_directories(TestPlugins::Folder() / "plain-folder");
  test::WriteText(TestPlugins::Folder() / "file.bundle", "a file, no bundle");

  SystemLogCapture log;
  // The map starts with an entry to show that a survey adds to what the caller passes and does not
  // clear it.
  std::map<std::string, std::string> found = {{"stale", "kept"}};
  EXPECT_EQ(QXPluginManager::SurveyPlugins(found), 0);
  const std::map<std::string, std::string> expected = {
      {"a", R"({"title":"A"})"}, {"d", "not parsed"}, {"stale", "kept"}};
  EXPECT_EQ(found, expected);
  const std::string bundles = TestPlugins::Folder().string();
  EXPECT_TRUE(log.Contains("surveyPlugins:  Failed to find metadata for plugin \"b\" at path " +
                           bundles + "/b.bundle"));
  EXPECT_TRUE(log.Contains("surveyPlugins:  Failed to read metadata for plugin \"c\" at path " +
                           bundles + "/c.bundle/Contents/Resources/metadata.json"));
  EXPECT_TRUE(log.Contains("surveyPlugins:  Failed to get bundle for plugin \"file\""));
  // One message each for b, c and file; a fourth would mean that notes.txt or plain-folder had
  // been taken for a plug-in.
  EXPECT_EQ(log.Texts().size(), 3u) << ::testing::PrintToString(log.Texts());
  EXPECT_EQ(TestPlugins::Marks(), "") << "a survey runs no plug-in code";
}

// Finding nothing counts as success: the code is 0 and the map stays empty.
TEST_F(PluginManagerTest, SurveyOfAnEmptyFolder) {
  std::map<std::string, std::string> found;
  EXPECT_EQ(QXPluginManager::SurveyPlugins(found), 0);
  EXPECT_TRUE(found.empty());
}

// Load -------------------------------------------------------------------------------------

TEST_F(PluginManagerTest, LoadsASignedPlugInAndRunsIt) {
  plugins.Install("echo");
  EXPECT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  // The plug-in's constructor writes its tag and a line feed when the loader maps it, so the mark
  // proves that the code ran in this process.
  EXPECT_EQ(TestPlugins::Marks(), "echo\n");
  EXPECT_EQ(Execute("echo", "echo", R"({"x":"y"})"), R"({"x":"y"})");
  // A null answer is no error: the code stays 0 and the result is overwritten with an empty text.
  EXPECT_EQ(Execute("echo", "nothing", "{}"), "");
  EXPECT_EQ(QXPluginManager::UnloadPlugin("echo"), 0);
}

// Each case puts "p" into a state that must not load, then checks the same four things: the
// not-found code, no mark from any constructor, no record that Execute could find, and at least
// one logged message.
TEST_F(PluginManagerTest, RefusedCodeNeverRuns) {
  struct Case {
    const char* name;
    std::function<void(TestPlugins&)> prepare;
  };
  const Case cases[] = {
      {"no bundle", [](TestPlugins&) {}},
      {"unsigned", [](TestPlugins& p) { p.Install("p", "echo", std::nullopt, nullptr); }},
      {"stranger", [](TestPlugins& p) { p.Install("p", "echo", std::nullopt, "stranger"); }},
      {"altered after signing",
       [](TestPlugins& p) {
         p.Install("p");
         // A byte at the end of a shared object does not keep the loader from mapping it, so only
         // the comparison with the signature can refuse this file.
         std::ofstream(TestPlugins::Code("p"), std::ios::binary | std::ios::app) << '\0';
       }},
      {"another file's signature",
       [](TestPlugins& p) {
         // The null last argument leaves the code without a signature file, so the copy below can
         // take that name; copy_file throws when its target exists.
         p.Install("p", "evil", std::nullopt, nullptr);
         p.Install("q");
         fs::copy_file(TestPlugins::Code("q").string() + ".sig",
                       TestPlugins::Code("p").string() + ".sig");
       }},
      {"code through a symbolic link",
       [](TestPlugins& p) {
         p.Install("q");
         fs::create_directories(TestPlugins::Code("p").parent_path());
         // The link leads to properly signed bytes and has their signature beside it, which leaves
         // the link itself as the reason to refuse.
         fs::create_symlink(TestPlugins::Code("q"), TestPlugins::Code("p"));
         fs::copy_file(TestPlugins::Code("q").string() + ".sig",
                       TestPlugins::Code("p").string() + ".sig");
       }},
      {"replaced after the check",
       [](TestPlugins& p) {
         p.Install("p");
         p.Install("q", "evil");
         // The hook swaps the file at the checked path for q's. That code carries a good signature
         // of its own but marks itself "evil", so the empty marker shows that the swapped file did
         // not run either.
         testing::SetPluginVerifiedHookForTesting(
             [](const fs::path& code) { fs::rename(TestPlugins::Code("q"), code); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the names p and q, and copying a file or making a link fails where the name
    // is still taken.
    plugins.Clear();
    c.prepare(plugins);
    SystemLogCapture log;
    EXPECT_EQ(QXPluginManager::LoadPlugin("p"), kPluginResultNotFound);
    // The hook stays set until it is replaced, so it is cleared here to keep it from the tests
    // that follow.
    testing::SetPluginVerifiedHookForTesting({});
    EXPECT_EQ(TestPlugins::Marks(), "");
    EXPECT_EQ(Execute("p", "echo", "{}", kPluginResultNotFound), "unset");
    EXPECT_FALSE(log.Texts().empty());
  }
}

TEST_F(PluginManagerTest, NamesAreOnePlainComponent) {
  // The plug-in x is signed and loadable, and the folder a exists, so the names below are refused
  // for their form and not because their target is missing.
  plugins.Install("x");
  fs::create_directories(TestPlugins::Folder() / "a");
  // The last name is three characters long with a null in the middle. Cut at the null it would
  // read "x" and load the installed plug-in, so the whole length has to be looked at.
  const std::vector<std::string> names = {
      "../x", "a/b", "", ".", "..", "x/", std::string("x\0y", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QXPluginManager::LoadPlugin(name), kPluginResultNotFound);
  }
  EXPECT_EQ(TestPlugins::Marks(), "");
}

// One plug-in lacks the execute export, the other has it but returns null when asked for an
// instance. Both give the same code, so the log message is what tells the two refusals apart.
TEST_F(PluginManagerTest, PlugInsThatDoNotAdoptTheInterface) {
  plugins.Install("noexecute", "noexecute");
  plugins.Install("nullinstance", "nullinstance");
  SystemLogCapture log;
  EXPECT_EQ(QXPluginManager::LoadPlugin("noexecute"), kPluginResultNotConforming);
  EXPECT_TRUE(
      log.Contains("loadPlugin:  Plugin principal class does not conform to necessary protocol."));
  EXPECT_EQ(QXPluginManager::LoadPlugin("nullinstance"), kPluginResultNotConforming);
  EXPECT_TRUE(log.Contains("loadPlugin:  Failed to create plugin instance."));
  // Both ran (their code was signed), and neither stays mapped or known.
  EXPECT_EQ(TestPlugins::Marks(), "noexecute\nnullinstance\n");
  EXPECT_FALSE(IsMapped(TestPlugins::Code("noexecute")));
  EXPECT_FALSE(IsMapped(TestPlugins::Code("nullinstance")));
  // A load that failed leaves no record behind, so there is nothing to unload.
  EXPECT_EQ(QXPluginManager::UnloadPlugin("nullinstance"), kPluginResultNotFound);
}

// The first instance is given metadata to recognise it by; after the second load the answer is
// null, so a fresh instance has taken its place. The loader counts references to mapped code, so
// one left over from the first load would keep the code mapped after the single unload.
TEST_F(PluginManagerTest, LoadingTwiceKeepsOneRecordAndOneUnloadUnmaps) {
  plugins.Install("echo");
  EXPECT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  Execute("echo", "SetMetaData", R"("first")");
  EXPECT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  // The new instance answers; the first one is gone.
  EXPECT_EQ(Execute("echo", "getMetaData", "{}"), R"({"metadata":null})");
  EXPECT_TRUE(IsMapped(TestPlugins::Code("echo")));
  EXPECT_EQ(QXPluginManager::UnloadPlugin("echo"), 0);
  EXPECT_FALSE(IsMapped(TestPlugins::Code("echo")));
  EXPECT_EQ(QXPluginManager::UnloadPlugin("echo"), kPluginResultNotFound);
}

// The loader knows mapped code by its descriptor's name: a later plug-in whose
// descriptor gets a number used before still loads its own code.
TEST_F(PluginManagerTest, EachPlugInRunsItsOwnCode) {
  plugins.Install("one");
  plugins.Install("two", "evil");
  plugins.Install("three", "noparent");
  ASSERT_EQ(QXPluginManager::LoadPlugin("one"), 0);
  ASSERT_EQ(QXPluginManager::LoadPlugin("one"), 0);  // the same code again
  ASSERT_EQ(QXPluginManager::LoadPlugin("two"), 0);
  // Unloading "one" before "three" is loaded frees what it held, which makes the reuse described
  // above possible while "two" stays mapped.
  ASSERT_EQ(QXPluginManager::UnloadPlugin("one"), 0);
  ASSERT_EQ(QXPluginManager::LoadPlugin("three"), 0);
  // Two loads of "one" leave a single mark: a constructor runs when code is mapped, not when
  // mapped code is opened again.
  EXPECT_EQ(TestPlugins::Marks(), "echo\nevil\nnoparent\n");
  EXPECT_TRUE(IsMapped(TestPlugins::Code("two")));
  EXPECT_TRUE(IsMapped(TestPlugins::Code("three")));
  EXPECT_FALSE(IsMapped(TestPlugins::Code("one")));
  EXPECT_EQ(QXPluginManager::UnloadPlugin("two"), 0);
  EXPECT_EQ(QXPluginManager::UnloadPlugin("three"), 0);
}

// Unload and execute answer an unknown name with the same code, so the log's prefix shows which
// call refused it. Execute leaves the caller's result untouched.
TEST_F(PluginManagerTest, UnknownPlugIns) {
  SystemLogCapture log;
  EXPECT_EQ(QXPluginManager::UnloadPlugin("never"), kPluginResultNotFound);
  EXPECT_TRUE(log.Contains("unloadPlugin:  No loaded plugin with name never"));
  EXPECT_EQ(Execute("never", "echo", "{}", kPluginResultNotFound), "unset");
  EXPECT_TRUE(log.Contains("execute:  No loaded plugin with name never"));
}

// The facade is called with strings and references, so null arguments are tried on the working
// object directly. That object is there because the fixture has run Init.
TEST_F(PluginManagerTest, NullArgumentsOfTheWorkingObject) {
  std::string result;
  EXPECT_EQ(gPluginManager->surveyPlugins(nullptr), kPluginResultMissingArgument);
  EXPECT_EQ(gPluginManager->loadPlugin(nullptr), kPluginResultMissingArgument);
  EXPECT_EQ(gPluginManager->unloadPlugin(nullptr), kPluginResultMissingArgument);
  EXPECT_EQ(gPluginManager->setParentWindow(nullptr), kPluginResultMissingArgument);
  EXPECT_EQ(gPluginManager->executeWithParamsWithPluginName(nullptr, "{}", "p", &result),
            kPluginResultMissingArgument);
  EXPECT_EQ(gPluginManager->executeWithParamsWithPluginName("c", "{}", "p", nullptr),
            kPluginResultMissingArgument);
}

// Host callback ----------------------------------------------------------------------------

TEST_F(PluginManagerTest, HostCallbackRunsThePageActionAndAnswersJSON) {
  auto handler = std::make_shared<RecordingHandler>(&controller);
  controller.RegisterHandler("Event", handler);
  plugins.Install("echo");
  ASSERT_EQ(QXPluginManager::LoadPlugin("echo"), 0);

  // The text "Event" goes in as the parameter, the plug-in calls the host with it as the command,
  // the controller passes it to the registered handler, and the host's reply returns as the result
  // of Execute.
  json reply = json::parse(Execute("echo", "callback", "Event"));
  EXPECT_EQ(reply, json::parse(R"({"commandName":"Event","commandDestination":
                                   "streaming Provider","errorCode":"1"})"));
  ASSERT_EQ(handler->calls.size(), 1u);
  // The handler sees the plug-in's own parameters with the plug-in's name added by the host.
  EXPECT_EQ(handler->calls[0], json::parse(R"({"from":"plugin","pluginName":"echo"})"));

  // Quotes and backslashes in the command neither break nor forge the reply.
  const std::string forged = R"(x","errorCode":"1","y":"\)";
  // No handler is registered under this text, hence error code 0 where the handled command above
  // got 1.
  reply = json::parse(Execute("echo", "callback", forged));
  EXPECT_EQ(reply["commandName"], forged);
  EXPECT_EQ(reply["errorCode"], "0");
  // Pasted in unescaped, the text would add a member "y"; three members mean it stayed inside
  // commandName.
  EXPECT_EQ(reply.size(), 3u);
  EXPECT_EQ(handler->calls.size(), 1u);
}

// Handler and command are those of the accepted call, so the thread is the only difference. The
// plug-in joins its thread before it returns, which blocks the main thread meanwhile: the host has
// to refuse at once, as waiting for the main thread would never end.
TEST_F(PluginManagerTest, HostCallbackFromAnotherThreadIsRefused) {
  auto handler = std::make_shared<RecordingHandler>(&controller);
  controller.RegisterHandler("Event", handler);
  plugins.Install("echo");
  ASSERT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  SystemLogCapture log;
  const json reply = json::parse(Execute("echo", "callbackFromThread", "Event"));
  EXPECT_EQ(reply["errorCode"], "0");
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_TRUE(log.Contains("from a thread other than the main thread"));
}

// A null command counts as the empty name, which has a handler here, and null parameters become an
// object that holds just the empty plug-in name.
TEST_F(PluginManagerTest, HostCallbackWithMissingTexts) {
  auto handler = std::make_shared<RecordingHandler>(&controller);
  controller.RegisterHandler("", handler);
  const json reply =
      json::parse(gPluginManager->callbackWithParamsWithPluginName(nullptr, nullptr, nullptr));
  EXPECT_EQ(reply["commandName"], "");
  EXPECT_EQ(reply["errorCode"], "1");
  ASSERT_EQ(handler->calls.size(), 1u);
  EXPECT_EQ(handler->calls[0], json::parse(R"({"pluginName":""})"));
}

// The facade's life ------------------------------------------------------------------------

TEST(PluginFacadeTest, EveryCallOutsideItsLifeAnswers1504) {
  testing::ScopedSingletonReset<TaskManager> resetTaskManager;
  DefaultController controller;
  // Run before Init and again after Shutdown, so both states must behave alike. The log is
  // compared as a whole: one message per call, in call order, and nothing else.
  const auto checkAll = [] {
    SystemLogCapture log;
    std::map<std::string, std::string> found;
    std::string result = "unset";
    EXPECT_EQ(QXPluginManager::SurveyPlugins(found), 1504);
    EXPECT_EQ(QXPluginManager::LoadPlugin("p"), 1504);
    EXPECT_EQ(QXPluginManager::UnloadPlugin("p"), 1504);
    EXPECT_EQ(QXPluginManager::Execute("p", "c", "{}", result), 1504);
    EXPECT_EQ(QXPluginManager::SetParentWindow("p"), 1504);
    QXPluginManager::Shutdown();
    EXPECT_EQ(result, "unset");
    const std::vector<std::string> expected = {
        "SurveyPlugins:  Plugin manager not yet initialized.\n",
        "LoadPlugin:  Plugin manager not yet initialized.\n",
        "UnloadPlugin:  Plugin manager not yet initialized.\n",
        "Execute:  Plugin manager not yet initialized.\n",
        "SetParentWindow:  Plugin manager not yet initialized.\n",
        "Shutdown:  Plugin manager not yet initialized.\n"};
    EXPECT_EQ(log.Texts(), expected);
  };
  checkAll();
  // A failed Init must leave the facade unset, or the next line could not succeed. The third Init
  // is refused but does not disturb the running manager, as the Shutdown after it still returns 0.
  EXPECT_EQ(QXPluginManager::Init(nullptr), static_cast<int>(E_FAIL));
  EXPECT_EQ(QXPluginManager::Init(&controller), S_OK);
  EXPECT_EQ(QXPluginManager::Init(&controller), static_cast<int>(0x80004005));
  EXPECT_EQ(QXPluginManager::Shutdown(), 0);
  checkAll();
}

// The parent window (under a virtual display) ----------------------------------------------

class FixedMainWindow : public IMainWindowServices {
 public:
  // Keeps the pointer without owning the window; the test destroys the window itself.
  explicit FixedMainWindow(GtkWindow* window) : m_window(window) {}
  GtkWindow* GetMainWindow() override { return m_window; }

 private:
  GtkWindow* m_window;
};

class PluginWindowTest : public PluginManagerTest {};

TEST_F(PluginWindowTest, PlugInsGetTheMainWindowWhenTheySupportIt) {
  // Unlike gtk_init, this call returns false without a display instead of ending the process, so
  // the test can be skipped.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  plugins.Install("echo");
  plugins.Install("noparent", "noparent");
  ASSERT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  ASSERT_EQ(QXPluginManager::LoadPlugin("noparent"), 0);

  // No window yet.
  EXPECT_EQ(QXPluginManager::SetParentWindow("echo"), kPluginResultGenericFailure);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quaxel main window");
  FixedMainWindow mainWindow(GTK_WINDOW(window));
  SetMainWindowServices(&mainWindow);
  SystemLogCapture log;
  EXPECT_EQ(QXPluginManager::SetParentWindow("echo"), 0);
  // The plug-in asks GTK for the title of the pointer it was handed, so the right text proves that
  // this very window arrived.
  EXPECT_EQ(Execute("echo", "windowTitle", "{}"), R"({"title":"Quaxel main window"})");
  // Without the optional export the call has a code of its own, distinct from that of an unknown
  // plug-in, and the load is not undone.
  EXPECT_EQ(QXPluginManager::SetParentWindow("noparent"), kPluginResultNoParentWindow);
  EXPECT_TRUE(log.Contains(
      "setParentWindow:  Plugin \"noparent\" does not support setting parent window."));
  EXPECT_EQ(Execute("noparent", "echo", "[1]"), "[1]") << "it stays loaded";
  EXPECT_EQ(QXPluginManager::SetParentWindow("other"), kPluginResultNotFound);

  EXPECT_EQ(QXPluginManager::UnloadPlugin("echo"), 0);
  EXPECT_EQ(QXPluginManager::UnloadPlugin("noparent"), 0);
  // The services object lives on this function's stack, so the global pointer to it is cleared
  // before it goes out of scope, and the window is destroyed after its last user.
  SetMainWindowServices(nullptr);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace qor
