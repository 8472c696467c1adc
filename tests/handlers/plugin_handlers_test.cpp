// The plug-in, log and relay actions through the real command table, with
// the test plug-ins: the exact reply of every case, what a plug-in receives,
// the lines written to the log file, and a plug-in's message reaching the
// page through the host callback.
#include "handlers/plugin_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/folder_layout.h"
#include "handlers/command_table.h"
#include "support/page_bridge_fakes.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_plugins.h"
#include "support/text_files.h"
#include "ui/main_window_services.h"
#include "ui/qx_plugin_manager.h"

namespace qor {
namespace {

using nlohmann::json;
using test::RecordingInvoker;
using test::SystemLogCapture;
using test::TestPlugins;

// A window the plug-ins without parent-window support never touch: the
// handlers only need the manager to find one.
class StandInMainWindow : public IMainWindowServices {
 public:
  // The address of a plain byte serves as a window that is not null. It must not be used as a
  // GtkWindow: there is no such object behind it.
  GtkWindow* GetMainWindow() override { return reinterpret_cast<GtkWindow*>(&m_byte); }

 private:
  char m_byte = 0;
};

// Joins the real controller and command table to the plug-in manager, whose functions are static.
// Its state therefore outlasts a test unless the destructor clears it.
class PluginHandlersTest : public ::testing::Test {
 protected:
  // The manager is given the controller as its host, which is the way a plug-in's own messages get
  // to the invoker. EXPECT is used because a fatal assertion cannot return from a constructor.
  PluginHandlersTest() {
    controller.set_js_invoker(&invoker);
    RegisterCommandTable(controller);
    EXPECT_EQ(QXPluginManager::Init(&controller), S_OK);
  }
  // This body runs before the members are destroyed, so the plug-ins are unloaded while the
  // controller and invoker they may call still exist. Unloading one that is not loaded just gives
  // an error, which is ignored. The window services are cleared because a test may have set them
  // to a local object that is gone by now.
  ~PluginHandlersTest() override {
    QXPluginManager::UnloadPlugin("echo");
    QXPluginManager::UnloadPlugin("noparent");
    QXPluginManager::Shutdown();
    SetMainWindowServices(nullptr);
  }

  // Runs one action; the messages it sent to the page.
  std::vector<json> Run(const std::string& action, const json& params) {
    // Cleared first, so the result holds just the messages of this action. The params are then
    // copied, as the controller takes a modifiable object.
    invoker.texts.clear();
    json copy = params;
    EXPECT_TRUE(controller.HandleJSONAction(action, copy));
    std::vector<json> sent;
    for (const std::string& text : invoker.texts) sent.push_back(json::parse(text));
    return sent;
  }
  // Runs one action that answers with exactly one message.
  json RunOne(const std::string& action, const json& params) {
    const std::vector<json> sent = Run(action, params);
    EXPECT_EQ(sent.size(), 1u);
    // With no message the result is null, so the caller's comparison fails in the normal way and
    // front() is not called on an empty vector.
    return sent.empty() ? json() : sent.front();
  }

  // The whole text of the log file at the program's own path. Lines from elsewhere may be in it,
  // so callers search it and do not compare it as a whole.
  static std::string LogFile() {
    CStringW path;
    GetPath_LogFile(path);
    return test::ReadText(std::string(CStringA(path).GetString()));
  }

  // Declared first and so destroyed last, after the controller and the plug-in files.
  testing::ScopedSingletonReset<TaskManager> resetTaskManager;
  TestPlugins plugins;
  RecordingInvoker invoker;
  // Declared after the invoker it points to, so that it is destroyed before it.
  DefaultController controller;
};

TEST_F(PluginHandlersTest, SurveyPlugins) {
  // With nothing installed the reply still carries the "mac" object, only empty.
  EXPECT_EQ(RunOne("surveyPlugins", json::object()),
            json::parse(R"({"action":"surveyPluginsResponse",
                            "params":{"errorCode":0,"plugins":{"mac":{}}}})"));
  // The third argument is the plug-in's metadata. The survey hands it on as text, quotes escaped,
  // and does not parse it into an object.
  plugins.Install("echo", "echo", R"({"v":1})");
  // The survey needs no params; an extra member such as callback_id is neither refused nor sent
  // back.
  EXPECT_EQ(RunOne("surveyPlugins", {{"callback_id", "ignored"}}),
            json::parse(R"({"action":"surveyPluginsResponse",
                            "params":{"errorCode":0,"plugins":{"mac":{"echo":"{\"v\":1}"}}}})"));
  // Once the manager is shut down the reply is 1504 without a "plugins" member. The destructor's
  // second Shutdown follows this one.
  QXPluginManager::Shutdown();
  EXPECT_EQ(RunOne("surveyPlugins", json::object()),
            json::parse(R"({"action":"surveyPluginsResponse","params":{"errorCode":1504}})"));
}

TEST_F(PluginHandlersTest, LoadPlugin) {
  plugins.Install("echo");
  plugins.Install("noparent", "noparent");
  // `reply` is the params object of the expected response, and `logged` is null where the case
  // does not check the log.
  struct Case {
    const char* name;
    json params;
    const char* reply;
    const char* logged;
  };
  const Case cases[] = {
      {"no name",
       {{"metaDataString", "m"}},
       R"({"errorCode":1502})",
       "LoadPluginHandler:  No plugin name specified."},
      {"name not a text",
       {{"pluginName", 3}, {"metaDataString", "m"}},
       R"({"errorCode":1502})",
       "LoadPluginHandler:  No plugin name specified."},
      {"no metadata",
       {{"pluginName", "echo"}},
       R"({"errorCode":1502})",
       "LoadPluginHandler:  No metadata string specified."},
      {"parent window flag not a boolean",
       {{"pluginName", "echo"}, {"metaDataString", "m"}, {"needsParentWindow", "yes"}},
       R"({"errorCode":1502})",
       nullptr},
      {"no such plug-in",
       {{"pluginName", "none"}, {"metaDataString", "m"}},
       R"({"errorCode":1505})",
       nullptr},
      {"parent window but none exists",
       {{"pluginName", "echo"}, {"metaDataString", "m"}, {"needsParentWindow", true}},
       R"({"errorCode":1500})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, since two cases expect the same text and an earlier line must
    // not satisfy a later one.
    SystemLogCapture log;
    // The whole message is compared, which also shows that a failed load does not name the plug-in
    // in its reply.
    EXPECT_EQ(RunOne("loadPlugin", c.params),
              (json{{"action", "loadPluginResponse"}, {"params", json::parse(c.reply)}}));
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
  // Only the last case loaded (and so ran) anything.
  EXPECT_EQ(TestPlugins::Marks(), "echo\n");

  // Loaded with its metadata, which the plug-in received as "SetMetaData".
  EXPECT_EQ(RunOne("loadPlugin", {{"pluginName", "echo"},
                                  {"metaDataString", R"({"m":2})"},
                                  {"needsParentWindow", false}}),
            json::parse(R"({"action":"loadPluginResponse",
                            "params":{"errorCode":0,"pluginName":"echo"}})"));
  // The metadata went in as text and comes back as a JSON object, since the plug-in's answer is
  // parsed before it is put into the reply.
  EXPECT_EQ(RunOne("pluginExecute", {{"pluginName", "echo"},
                                     {"action", "getMetaData"},
                                     {"params", ""}})["params"]["metadata"],
            json::parse(R"({"m":2})"));

  // Asked for a parent window it does not support: 1508, no metadata sent,
  // and it stays loaded.
  StandInMainWindow window;
  // The manager now finds a window, which takes the load past the 1500 seen above and on to the
  // question of whether the plug-in supports one. The object is local; the fixture's destructor
  // drops the pointer to it.
  SetMainWindowServices(&window);
  EXPECT_EQ(RunOne("loadPlugin", {{"pluginName", "noparent"},
                                  {"metaDataString", R"("m")"},
                                  {"needsParentWindow", true}}),
            json::parse(R"({"action":"loadPluginResponse","params":{"errorCode":1508}})"));
  // An answer from the plug-in, and not 1505, shows that it is still loaded; the null shows that
  // the metadata text was not passed to it.
  EXPECT_EQ(RunOne("pluginExecute",
                   {{"pluginName", "noparent"}, {"action", "getMetaData"}, {"params", ""}}),
            json::parse(R"({"action":"pluginExecuteResponse",
                            "params":{"metadata":null,"pluginName":"noparent"}})"));
}

TEST_F(PluginHandlersTest, UnloadPlugin) {
  plugins.Install("echo");
  // Loaded through the manager directly, so that this test does not depend on the loadPlugin
  // action.
  ASSERT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  SystemLogCapture log;
  // Without a name the reply holds the error code alone; the later replies repeat the name they
  // were given.
  EXPECT_EQ(RunOne("unloadPlugin", json::object()),
            json::parse(R"({"action":"unloadPluginResponse","params":{"errorCode":1502}})"));
  EXPECT_TRUE(log.Contains("UnloadPluginHandler:  No plugin name specified."));
  EXPECT_EQ(RunOne("unloadPlugin", {{"pluginName", "echo"}}),
            json::parse(R"({"action":"unloadPluginResponse",
                            "params":{"errorCode":0,"pluginName":"echo"}})"));
  // The second unload finds nothing under that name, which proves that the first one really
  // removed it.
  EXPECT_EQ(RunOne("unloadPlugin", {{"pluginName", "echo"}}),
            json::parse(R"({"action":"unloadPluginResponse",
                            "params":{"errorCode":1505,"pluginName":"echo"}})"));
}

TEST_F(PluginHandlersTest, PluginExecute) {
  plugins.Install("echo");
  ASSERT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  struct Case {
    const char* name;
    json params;
    const char* reply;
  };
  // The test plug-in's "answer" action returns its params text as the answer, so each case can
  // choose exactly what the handler has to parse.
  const json echo = {{"pluginName", "echo"}, {"action", "answer"}};
  // Works on a copy of `echo`, so the cases do not affect each other.
  const auto with = [&echo](const char* answer) {
    json params = echo;
    params["params"] = answer;
    return params;
  };
  // The answer must parse to a JSON object; its members then become the reply's params. The
  // handler sets pluginName last: an answer of {"pluginName":"x","errorCode":7} keeps the 7 but
  // comes back under "echo". Arrays, numbers, broken or empty text and no answer at all give 1500.
  // A missing or mistyped request member gives 1502, with the name repeated when there was one.
  const Case cases[] = {
      {"an object", with(R"({"a":1})"), R"({"a":1,"pluginName":"echo"})"},
      {"an object naming another plug-in", with(R"({"pluginName":"x","errorCode":7})"),
       R"({"errorCode":7,"pluginName":"echo"})"},
      {"an array", with("[1,2]"), R"({"errorCode":1500,"pluginName":"echo"})"},
      {"a number", with("5"), R"({"errorCode":1500,"pluginName":"echo"})"},
      {"invalid JSON", with(R"({"a":)"), R"({"errorCode":1500,"pluginName":"echo"})"},
      {"empty", with(""), R"({"errorCode":1500,"pluginName":"echo"})"},
      {"nothing",
       {{"pluginName", "echo"}, {"action", "nothing"}, {"params", ""}},
       R"({"errorCode":1500,"pluginName":"echo"})"},
      {"too deep", with((std::string(300, '[') + std::string(300, ']')).c_str()),
       R"({"errorCode":1500,"pluginName":"echo"})"},
      {"no params",
       {{"pluginName", "echo"}, {"action", "answer"}},
       R"({"errorCode":1502,"pluginName":"echo"})"},
      {"params not a text",
       {{"pluginName", "echo"}, {"action", "answer"}, {"params", {}}},
       R"({"errorCode":1502,"pluginName":"echo"})"},
      {"no name", {{"action", "answer"}, {"params", "{}"}}, R"({"errorCode":1502})"},
      {"unknown plug-in",
       {{"pluginName", "none"}, {"action", "answer"}, {"params", "{}"}},
       R"({"errorCode":1505,"pluginName":"none"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunOne("pluginExecute", c.params),
              (json{{"action", "pluginExecuteResponse"}, {"params", json::parse(c.reply)}}));
  }
}

TEST_F(PluginHandlersTest, LogLinesOfThePageAndThePlugIns) {
  SystemLogCapture log;
  // The percent signs must come out as written. If the text were used as a format string, %s and
  // %n would make the logger read or write through arguments that do not exist.
  EXPECT_TRUE(Run("LogMessage", {{"logString", "%s%n from a plug-in"}}).empty());
  // The two bytes of the accented letter check that UTF-8 text passes through unchanged.
  EXPECT_TRUE(Run("qorLog", {{"message", "caf\xc3\xa9 %d"}}).empty());
  // A flag that is a text and not a boolean does not make this a plug-in line: it is expected
  // under WEBUI below.
  EXPECT_TRUE(Run("qorLog", {{"message", "flagged"}, {"isPlugin", "yes"}}).empty());
  // A message that is not a text, and one that is missing, write no line, so the five calls leave
  // three.
  EXPECT_TRUE(Run("qorLog", {{"message", 5}}).empty());
  EXPECT_TRUE(Run("LogMessage", json::object()).empty());
  std::vector<std::string> lines;
  // Debug lines are left out, as they would upset the count and the fixed positions checked next.
  for (const std::string& text : log.Texts()) {
    if (!text.starts_with("DEBUG: ")) lines.push_back(text);
  }
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // The prefix tells the source: LogMessage writes as PLUGIN and qorLog as WEBUI. Just the start
  // and end are compared, leaving the middle of the line open.
  EXPECT_TRUE(lines[0].starts_with("PLUGIN::")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("::%s%n from a plug-in\n")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WEBUI::")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("::caf\xc3\xa9 %d\n")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("WEBUI::")) << lines[2];
  // The same texts must also reach the file, unchanged, and not just the system log.
  const std::string file = LogFile();
  EXPECT_NE(file.find("::%s%n from a plug-in\n"), std::string::npos);
  EXPECT_NE(file.find("::caf\xc3\xa9 %d\n"), std::string::npos);
}

TEST_F(PluginHandlersTest, RelaysHandTheParamsBackToThePage) {
  // A nested array, a null and a fraction are included so that a relay which rebuilt or dropped
  // values would show a difference.
  const json params = json::parse(R"({"pluginName":"p","data":["x",{"y":null}],"n":1.5})");
  // Each pair is the incoming action and the one sent to the page. Event alone is renamed, to
  // pluginEvent; the others keep their names.
  const std::pair<const char*, const char*> relays[] = {{"Event", "pluginEvent"},
                                                        {"PrepareToStream", "PrepareToStream"},
                                                        {"ErrorMessage", "ErrorMessage"},
                                                        {"DisplayWait", "DisplayWait"},
                                                        {"Refresh", "Refresh"},
                                                        {"resume", "resume"},
                                                        {"purchaseComplete", "purchaseComplete"},
                                                        {"Content", "Content"}};
  for (const auto& [action, pageAction] : relays) {
    SCOPED_TRACE(action);
    EXPECT_EQ(RunOne(action, params), (json{{"action", pageAction}, {"params", params}}));
  }
}

TEST_F(PluginHandlersTest, APlugInsEventReachesThePage) {
  plugins.Install("echo");
  ASSERT_EQ(QXPluginManager::LoadPlugin("echo"), 0);
  // The "callback" action makes the plug-in send the command named in its params, here Event, to
  // the host while it is still executing. Two messages follow, so this uses Run and not RunOne.
  const std::vector<json> sent =
      Run("pluginExecute", {{"pluginName", "echo"}, {"action", "callback"}, {"params", "Event"}});
  ASSERT_EQ(sent.size(), 2u);
  // The event comes first because it is relayed during the call, before the handler has an answer
  // to send.
  EXPECT_EQ(sent[0], json::parse(R"({"action":"pluginEvent",
                                     "params":{"from":"plugin","pluginName":"echo"}})"));
  // The plug-in's own answer follows as the normal response. Its errorCode is the text "1" and
  // stays a text: the handler passes members on without converting them.
  EXPECT_EQ(sent[1], json::parse(R"({"action":"pluginExecuteResponse",
                                     "params":{"commandDestination":"streaming Provider",
                                               "commandName":"Event","errorCode":"1",
                                               "pluginName":"echo"}})"));
}

}  // namespace
}  // namespace qor
