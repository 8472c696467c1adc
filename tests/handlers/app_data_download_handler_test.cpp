// "appDataDownload" against the demo store, with real add-ons and plug-ins
// folders: reply codes, what the folders hold afterwards, refusals before any
// folder is touched, and the reply's form.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "handlers/app_data_fixture.h"
#include "handlers/command_table.h"
#include "ui/handler_task.h"

namespace qor::test {
namespace {

// A file that shows whether a target folder kept its earlier content.
constexpr char kEarlier[] = "earlier.txt";

// The tests build on a complete request: Request() without changes asks for the DemoAddonApp
// package under the key "key1", and the arguments replace single entries. Download gives back the
// reply, and Code takes the error code out of it.
class AppDataDownloadHandlerTest : public AppDataTest {};

TEST_F(AppDataDownloadHandlerTest, AnAddOnPackageIsUnpackedIntoItsFolder) {
  // The old file makes the comparison below meaningful: it is missing from the expected tree, so
  // the package has to replace the folder and not merge into it.
  WriteText(m_addons / "DemoAddonApp" / kEarlier, "old");
  const json reply = Download(Request());
  EXPECT_EQ(reply, json::parse(R"({"action":"appDataDownloadResponse",
      "params":{"appDataKeyValue":"key1","errorCode":0}})"));
  // The whole tree is compared, so a downloaded zip left in the folder would fail the test too.
  EXPECT_EQ(Tree(m_addons), (std::set<std::string>{
                                "DemoAddonApp/",
                                "DemoAddonApp/DemoAddonApp.app/",
                                "DemoAddonApp/DemoAddonApp.app/Contents/",
                                "DemoAddonApp/DemoAddonApp.app/Contents/Info.plist",
                                "DemoAddonApp/DemoAddonApp.app/Contents/Info.plist.sig",
                                "DemoAddonApp/DemoAddonApp.app/Contents/MacOS/",
                                "DemoAddonApp/DemoAddonApp.app/Contents/MacOS/DemoAddonApp",
                                "DemoAddonApp/DemoAddonApp.app/Contents/MacOS/DemoAddonApp.sig",
                            }));
  EXPECT_TRUE(Leftovers().empty());
}

// Holds the handlers' worker until released, so what is queued behind it
// waits.
class HoldingTask : public CHandlerTask {
 public:
  explicit HoldingTask(std::shared_future<void> release)
      : CHandlerTask(nullptr), m_release(std::move(release)) {}
  int GetId() const override { return 1000; }
  int GetPriority() const override { return 0; }
  const wchar_t* get_type() const override { return L"HoldingTask"; }
  HRESULT Execute() override {
    // wait is used and not get, because it returns without throwing even when the promise is
    // destroyed unset. If an ASSERT ends the test early, the promise goes away, the future becomes
    // ready and the worker is not blocked for good.
    m_release.wait();
    return S_OK;
  }
  HRESULT Cancel() override { return E_FAIL; }

 private:
  std::shared_future<void> m_release;
};

// The package is unpacked on the handlers' worker, not on the main thread:
// with the worker held, the download's completion leaves the target as it
// was and sends nothing while the main loop goes on; once the worker is
// free, the unpacked package and the reply arrive.
TEST_F(AppDataDownloadHandlerTest, ThePackageIsUnpackedOffTheMainThread) {
  WriteText(m_addons / "DemoAddonApp" / kEarlier, "old");
  std::promise<void> release;
  // The holding task must be queued before the download starts, so that the unpacking lines up
  // behind it. The task keeps its own share of the future, while the promise stays with the test.
  ASSERT_EQ(m_controller.GetTaskManager().RunTask(
                std::make_unique<HoldingTask>(release.get_future().share())),
            S_OK);
  json params = Request();
  // The waits below compare with this count, so they react to a new reply whatever was sent
  // earlier.
  const std::size_t before = m_invoker.texts.size();
  ASSERT_TRUE(m_download->Execute(params));
  // A completion here means only that the transfer has ended; the reply comes later, after the
  // unpacking.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return m_manager.completions == 1; }, 60s));
  // The main loop runs on while the unpacking waits for the worker.
  EXPECT_FALSE(platform::RunMainLoopUntil([&] { return m_invoker.texts.size() > before; }, 300ms));
  // The transfer is over, yet the target still holds just the old file. The new content therefore
  // waits outside this folder until the worker gets to it.
  EXPECT_EQ(Tree(m_addons / "DemoAddonApp"), std::set<std::string>{kEarlier});

  // From here the worker can finish the holding task and take up the unpacking, which ends in the
  // reply awaited next.
  release.set_value();
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return m_invoker.texts.size() > before; }, 60s));
  EXPECT_EQ(Code(json::parse(m_invoker.texts.back())), 0);
  EXPECT_TRUE(fs::exists(m_addons / "DemoAddonApp/DemoAddonApp.app/Contents/MacOS/DemoAddonApp"));
  EXPECT_FALSE(fs::exists(m_addons / "DemoAddonApp" / kEarlier));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(AppDataDownloadHandlerTest, ThePlugInsPackageBecomesTheWholePlugInsFolder) {
  WriteText(m_plugins / "Old.bundle/metadata", "{}");
  // The folder name is sent but has no effect for this category: no folder called "ignored"
  // appears below, and the package's own entries lie directly in the plug-ins folder. Old.bundle
  // is gone, so the folder was replaced as a whole.
  const json reply = Download(Request({{"category", "Plugins"},
                                       {"file_folder", "ignored"},
                                       {"file_name", "DemoPlugins.zip"},
                                       {"appdata_key", "plugins"}}));
  EXPECT_EQ(Code(reply), 0);
  EXPECT_EQ(Tree(m_plugins),
            (std::set<std::string>{"DemoPlugin.bundle/", "DemoPlugin.bundle/metadata",
                                   "DemoPlugin.bundle/metadata.sig"}));
  EXPECT_TRUE(Tree(m_addons).empty());
  EXPECT_TRUE(Leftovers().empty());
}

// Any category but "Addons" downloads into a folder of the plug-ins folder.
TEST_F(AppDataDownloadHandlerTest, AnOtherCategoryDownloadsBelowThePlugInsFolder) {
  // The comparison is case-sensitive: "addons" is not "Addons", so the package lands in
  // DemoAddonApp below the plug-ins folder.
  EXPECT_EQ(Code(Download(Request({{"category", "addons"}}))), 0);
  EXPECT_TRUE(fs::is_directory(m_plugins / "DemoAddonApp/DemoAddonApp.app"));
  EXPECT_TRUE(Tree(m_addons).empty());
}

// A failed download or unpacking leaves the target folder as it was and
// nothing beside it.
TEST_F(AppDataDownloadHandlerTest, FailuresLeaveTheTargetAsItWas) {
  // The codes tell the stages apart. A file that arrives but cannot be unpacked gives 1515, one
  // that the store does not have gives 1500, and a transfer that breaks off or never connects
  // gives 1512.
  const struct {
    const char* what;
    json changes;
    int code;
  } cases[] = {
      {"not a zip", {{"file_name", "NotAZip.zip"}}, 1515},
      {"no zip name", {{"file_name", "readme.txt"}}, 1515},
      {"corrupt zip", {{"file_name", "Corrupt.zip"}}, 1515},
      {"hostile entries", {{"file_name", "Hostile.zip"}}, 1515},
      {"not found", {{"file_name", "Missing.zip"}}, 1500},
      {"cut", {{"appdata_url", Packages("cut=100")}}, 1512},
      {"refused connection", {{"appdata_url", "http://127.0.0.1:1/files/appdata"}}, 1512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round starts from the same tree, so a case cannot pass or fail because of what an
    // earlier one left.
    fs::remove_all(m_addons);
    WriteText(m_addons / "DemoAddonApp" / kEarlier, "old");
    EXPECT_EQ(Code(Download(Request(c.changes))), c.code);
    EXPECT_EQ(Tree(m_addons),
              (std::set<std::string>{"DemoAddonApp/", std::string("DemoAddonApp/") + kEarlier}));
    EXPECT_TRUE(Leftovers().empty());
  }
  // These two paths lie outside the target, one beside the add-ons folder and one absolute.
  // Unpacking must not have created either of them.
  EXPECT_FALSE(fs::exists(m_addons.parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/quaxel-absolute.txt"));
}

TEST_F(AppDataDownloadHandlerTest, AStalledTransferIsATimeOut) {
  auto hooks = std::make_shared<DownloadTestHooks>();
  // The limits are lowered to 1000 bytes per second over 1 second so that the stall is noticed
  // quickly. They have to be set before the download starts.
  hooks->stallBytesPerSecond = 1000;
  hooks->stallSeconds = 1;
  m_manager.SetTestHooks(hooks);
  WriteText(m_addons / "DemoAddonApp" / kEarlier, "old");
  // A stalled transfer gives the same code as one that is cut off, 1512.
  EXPECT_EQ(Code(Download(Request({{"appdata_url", Packages("stall=20&stall_after=10")}}))), 1512);
  EXPECT_EQ(ReadText(m_addons / "DemoAddonApp" / kEarlier), "old");
  EXPECT_TRUE(Leftovers().empty());
}

// Names from the page are single plain components; anything else is refused
// before a folder is touched.
TEST_F(AppDataDownloadHandlerTest, BadNamesAndMissingParametersAreRefusedUntouched) {
  // Every case ends in 1502, whether a value is missing, has the wrong type, is empty, is a dot
  // name or contains a slash. The last case shows that the file name is checked for the plug-ins
  // category as well, where the folder name is not used.
  const struct {
    const char* what;
    json changes;
  } cases[] = {
      {"no file name", {{"file_name", nullptr}}},
      {"no url", {{"appdata_url", nullptr}}},
      {"no category", {{"category", nullptr}}},
      {"no folder", {{"file_folder", nullptr}}},
      {"no key", {{"appdata_key", nullptr}}},
      {"number", {{"file_name", 5}}},
      {"file path", {{"file_name", "a/b.zip"}}},
      {"file parent", {{"file_name", ".."}}},
      {"file dot", {{"file_name", "."}}},
      {"empty file", {{"file_name", ""}}},
      {"empty folder", {{"file_folder", ""}}},
      {"folder parent", {{"file_folder", ".."}}},
      {"folder climbs", {{"file_folder", "../x"}}},
      {"folder path", {{"file_folder", "a/b"}}},
      {"plug-ins file path", {{"category", "Plugins"}, {"file_name", "../DemoPlugins.zip"}}},
  };
  WriteText(m_addons / "DemoAddonApp" / kEarlier, "old");
  WriteText(m_plugins / "Old.bundle/metadata", "{}");
  const std::set<std::string> addons = Tree(m_addons);
  const std::set<std::string> plugins = Tree(m_plugins);
  // This snapshot is compared after every case, so a staging folder or stray file anywhere below
  // m_home is caught together with the case that made it.
  const std::set<std::string> home = Tree(m_home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Code(Download(Request(c.changes))), 1502);
    EXPECT_EQ(Tree(m_home), home);
  }
  EXPECT_EQ(Tree(m_addons), addons);
  EXPECT_EQ(Tree(m_plugins), plugins);
}

TEST_F(AppDataDownloadHandlerTest, OnlyWebAddressesAreFetched) {
  // The count is taken before the request. If it is the same afterwards, the refusal came without
  // asking the store for anything.
  const std::size_t requests = m_store.RequestLog().size();
  // The address names the demo store's own folder on disk, so the refusal with 768 is due to the
  // file scheme and not to a wrong place.
  const json reply =
      Download(Request({{"appdata_url", "file://" + DemoStoreRoot().string() + "/appdata"}}));
  EXPECT_EQ(Code(reply), 768);
  EXPECT_TRUE(Tree(m_addons).empty());
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(m_store.RequestLog().size(), requests);
}

TEST_F(AppDataDownloadHandlerTest, OfflineNothingStartsAndTheKeyIsFreeAgain) {
  m_client.connected = false;
  // Being offline is answered with 1512, the code of a broken transfer, and the reply still names
  // the key.
  EXPECT_EQ(Download(Request()), json::parse(R"({"action":"appDataDownloadResponse",
      "params":{"appDataKeyValue":"key1","errorCode":1512}})"));
  EXPECT_TRUE(Tree(m_addons).empty());
  EXPECT_TRUE(Leftovers().empty());
  m_client.connected = true;
  // The same key is used again. It would be refused with 1512 if the failed attempt had left it
  // marked as running.
  EXPECT_EQ(Code(Download(Request())), 0);
}

TEST_F(AppDataDownloadHandlerTest, ABlankInTheNameIsEscapedOnlyInTheAddress) {
  EXPECT_EQ(Code(Download(Request({{"file_name", "Demo Addon.zip"}}))), 0);
  EXPECT_TRUE(fs::exists(m_addons / "DemoAddonApp/DemoAddon.bundle/metadata"));
  bool escaped = false;
  for (const std::string& line : m_store.RequestLog()) {
    // Each log line is a JSON object of its own, and one without a path counts as an empty path.
    // The result stays true once a line has matched.
    escaped = escaped || json::parse(line).value("path", "") == "/files/appdata/Demo%20Addon.zip";
  }
  EXPECT_TRUE(escaped);
}

// Two downloads never write into one folder, and one key has one download.
TEST_F(AppDataDownloadHandlerTest, ARunningKeyOrTargetIsRefused) {
  // The delay keeps this download running while the requests below collide with it.
  json first = Request({{"appdata_url", Packages("delay=1")}});
  ASSERT_TRUE(m_download->Execute(first));
  EXPECT_TRUE(m_invoker.texts.empty());
  const struct {
    const char* what;
    json changes;
  } cases[] = {
      {"same key", {{"file_folder", "Other"}}},
      {"same folder", {{"appdata_key", "key2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Code(Download(Request(c.changes))), 1512);
  }
  json plugins = Request({{"category", "Plugins"},
                          {"file_name", "DemoPlugins.zip"},
                          {"appdata_key", "p1"},
                          {"appdata_url", Packages("delay=1")}});
  ASSERT_TRUE(m_download->Execute(plugins));
  // The key is new, but the plug-ins folder as a whole is already the target of "p1".
  EXPECT_EQ(Code(Download(Request({{"category", "Plugins"}, {"appdata_key", "p2"}}))), 1512);
  // A folder inside the plug-ins folder is written by the plug-ins download.
  EXPECT_EQ(Code(Download(Request({{"category", "Other"}, {"appdata_key", "p3"}}))), 1512);

  // Six replies are expected: four refusals, sent at once and therefore at indexes 0 to 3, and
  // then the two delayed downloads at 4 and 5.
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return m_invoker.texts.size() == 6; }, 60s));
  // Either download may finish first, so their keys are gathered in a set.
  std::set<std::string> finished;
  for (std::size_t n = 4; n < 6; ++n) {
    const json reply = json::parse(m_invoker.texts[n]);
    EXPECT_EQ(Code(reply), 0);
    finished.insert(reply["params"]["appDataKeyValue"].get<std::string>());
  }
  EXPECT_EQ(finished, (std::set<std::string>{"key1", "p1"}));
  EXPECT_TRUE(fs::exists(m_addons / "DemoAddonApp/DemoAddonApp.app"));
  EXPECT_TRUE(fs::exists(m_plugins / "DemoPlugin.bundle/metadata"));
  // Finished keys may be asked for again.
  EXPECT_EQ(Code(Download(Request())), 0);
}

// A callback id that is not empty wraps the reply in a js_callback message and is repeated in the
// inner parameters. An empty id gives the plain form without a callback_id entry, and an empty key
// is left out in the same way. Replies sent at once and those sent after a download follow the
// same rules.
TEST_F(AppDataDownloadHandlerTest, RepliesCarryTheCallbackIdAndTheKey) {
  const struct {
    const char* what;
    json changes;
    json reply;
  } cases[] = {
      {"later, with id",
       {{"callback_id", "cb7"}},
       json::parse(R"({"action":"js_callback","params":{"action":"appDataDownloadResponse",
           "params":{"appDataKeyValue":"key1","callback_id":"cb7","errorCode":0}}})")},
      {"later, empty id", {{"callback_id", ""}}, json::parse(R"({"action":"appDataDownloadResponse",
           "params":{"appDataKeyValue":"key1","errorCode":0}})")},
      {"immediate, with id",
       {{"callback_id", "cb8"}, {"file_name", nullptr}},
       json::parse(R"({"action":"js_callback","params":{"action":"appDataDownloadResponse",
           "params":{"appDataKeyValue":"key1","callback_id":"cb8","errorCode":1502}}})")},
      {"immediate, empty key",
       {{"appdata_key", ""}, {"file_name", nullptr}},
       json::parse(R"({"action":"appDataDownloadResponse","params":{"errorCode":1502}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Download(Request(c.changes)), c.reply);
  }
}

TEST_F(AppDataDownloadHandlerTest, ACompletionWithoutItsRecordIsAGenericFailure) {
  // The result passed in is a success, but no download was started under this key. Without a
  // record there is nothing to unpack, so the reply is 1500 and not 0.
  m_download->OnAppDataDownloadComplete("nobody", S_OK);
  ASSERT_EQ(m_invoker.texts.size(), 1u);
  EXPECT_EQ(json::parse(m_invoker.texts[0]), json::parse(R"({"action":"appDataDownloadResponse",
      "params":{"appDataKeyValue":"nobody","errorCode":1500}})"));
}

// E_FAIL and E_OUTOFMEMORY share the general code 1500, while E_ABORT and E_INVALIDARG have codes
// of their own. The first three values are unsigned literals with the top bit set, so they are
// cast to the signed HRESULT.
TEST(AppDataDownloadErrorCodeTest, EachFailureHasItsCode) {
  const struct {
    HRESULT result;
    int code;
  } cases[] = {
      {static_cast<HRESULT>(0x8000000Bu), 1512},
      {static_cast<HRESULT>(0x8000000Cu), 768},
      {static_cast<HRESULT>(0x8000000Du), 769},
      {E_ABORT, 1514},
      {E_INVALIDARG, 1502},
      {E_FAIL, 1500},
      {E_OUTOFMEMORY, 1500},
      {S_OK, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppDataDownloadErrorCode(c.result), c.code) << std::hex << c.result;
  }
}

// The page reaches the handler through the command table.
TEST_F(AppDataDownloadHandlerTest, TheCommandTableRowReachesTheHandler) {
  RegisterCommandTable(m_controller);
  // Without a file name the handler refuses at once, so the reply is there when the call returns
  // and no download has to run. The action still counts as handled, although the request was
  // refused.
  json params = Request({{"file_name", nullptr}});
  EXPECT_TRUE(m_controller.HandleJSONAction("appDataDownload", params));
  ASSERT_EQ(m_invoker.texts.size(), 1u);
  EXPECT_EQ(Code(json::parse(m_invoker.texts[0])), 1502);
}

// The handler may go while its download runs: the download manager then
// calls nothing of it (the sanitizer build checks).
TEST_F(AppDataDownloadHandlerTest, DestroyedWhileItsDownloadRuns) {
  json params = Request({{"appdata_url", Packages("delay=1")}});
  ASSERT_TRUE(m_download->Execute(params));
  // The delay ensures that the transfer is still under way when the handler is destroyed.
  m_download.reset();
  // The manager counts the completion even with the handler gone. Waiting for it keeps the test
  // from ending before the moment at which a call into the destroyed handler could happen.
  EXPECT_TRUE(platform::RunMainLoopUntil([&] { return m_manager.completions == 1; }, 30s));
  EXPECT_TRUE(m_invoker.texts.empty());
  // The transfer ended in the staging folder, which no one unpacks.
  EXPECT_TRUE(fs::exists(m_addons / ".DemoAddonApp.appdata-new/DemoAddonApp.zip"));
}

}  // namespace
}  // namespace qor::test
