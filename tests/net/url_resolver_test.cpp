// The URL resolver: which download addresses a manifest yields, what is
// logged when it yields none, and how the result reaches the game record on
// the main thread (or is dropped when the game is gone).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/game_db_services.h"
#include "net/url_resolver_manager.h"
#include "net/url_resolver_task.h"
#include "platform/main_loop.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "web_service_test_support.h"

namespace qor {
namespace {

using namespace std::chrono_literals;

constexpr char kNoBaseURLs[] = "CURLResolverTask::Execute() ERROR -- could not find any base URLs.";
constexpr char kEmptyURL[] = "CURLResolverTask::Execute() ERROR -- found empty URL";
constexpr char kNoSegments[] = "CURLResolverTask::Execute() ERROR -- could not find any segments. ";

std::wstring W(const CStringW& text) {
  return text.GetString();
}

// A game information reply. `urls` null: no downloadURL member; `segments`
// false: no segmentList member.
std::wstring Manifest(const std::optional<std::vector<std::wstring>>& urls, bool segments) {
  std::wstring members;
  if (urls) {
    members += L"<member><name>downloadURL</name><value><array><data>";
    for (const std::wstring& url : *urls) {
      members += L"<value><string>" + url + L"</string></value>";
    }
    members += L"</data></array></value></member>";
  }
  if (segments) {
    members +=
        L"<member><name>segmentList</name><value><array><data><value><struct><member>"
        L"<name>urlName</name><value><string>game.seg1</string></value></member></struct>"
        L"</value></data></array></value></member>";
  }
  return L"<methodResponse><params><param><value><struct><member><name>name</name><value>"
         L"<string>Game</string></value></member><member><name>downloadInfo</name><value>"
         L"<struct>" +
         members + L"</struct></value></member></struct></value></param></params></methodResponse>";
}

// What one game record was told.
struct Resolution {
  std::wstring gameId;
  std::wstring baseUrl;
  std::vector<std::wstring> urls;
  bool manifestKept = false;
  int result = 1;
  bool onMainThread = false;
};

class FakeGame : public IGameEntryServices {
 public:
  int BaseURLResolved(CStringW& gameId, CStringW& baseUrl, std::vector<CStringW>& urlList,
                      CXMLHelper& manifest, int result) override {
    Resolution r{W(gameId), W(baseUrl), {}, false, result, platform::IsMainThread()};
    for (const CStringW& url : urlList) r.urls.push_back(W(url));
    r.manifestKept = manifest.DoesNodeExist(L"//member[name = \"name\"]/value/string") == S_OK;
    resolutions.push_back(r);
    return 0;
  }
  std::vector<Resolution> resolutions;
};

class FakeGameDB : public IGameDBServices {
 public:
  IGameEntryServices* FindGame(const CStringW& gameId) override {
    ++lookups;
    const auto found = games.find(W(gameId));
    return found == games.end() ? nullptr : &found->second;
  }
  std::map<std::wstring, FakeGame> games;
  int lookups = 0;
};

// A task of another kind, which notes its destruction.
class OtherTask : public ITask {
 public:
  explicit OtherTask(bool& destroyed) : m_destroyed(destroyed) {}
  ~OtherTask() override { m_destroyed = true; }
  int GetId() const override { return 99; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return nullptr; }
  const wchar_t* get_type() const override { return L"OtherTask"; }
  HRESULT Execute() override { return S_OK; }
  HRESULT Cancel() override { return S_OK; }

 private:
  bool& m_destroyed;
};

class URLResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = SetGameDBServices(&m_gameDB);
    ASSERT_EQ(m_manager.Init(), S_OK);
  }
  void TearDown() override {
    m_manager.Shutdown();
    SetGameDBServices(m_previous);
  }

  // Runs the main loop until `count` records in all have been told.
  bool WaitForResolutions(std::size_t count) {
    return platform::RunMainLoopUntil(
        [&] {
          std::size_t told = 0;
          for (const auto& [id, game] : m_gameDB.games) told += game.resolutions.size();
          return told >= count;
        },
        30s);
  }

  testing::ScopedSingletonReset<CURLResolverManager> m_reset;
  FakeGameDB m_gameDB;
  IGameDBServices* m_previous = nullptr;
  CURLResolverManager m_manager;
};

TEST_F(URLResolverTest, EachManifestGivesItsAddressesOrTheFailureItLogs) {
  const struct {
    const wchar_t* game;
    std::wstring manifest;
    int result;
    std::wstring baseUrl;
    std::vector<std::wstring> urls;
    const char* logged;  // null: no error line
  } cases[] = {
      {L"TwoURLs",
       Manifest(std::vector<std::wstring>{L"http://u1/", L"http://u2/"}, true),
       S_OK,
       L"http://u1/",
       {L"http://u1/", L"http://u2/"},
       nullptr},
      {L"EmptyArray", Manifest(std::vector<std::wstring>{}, true), E_FAIL, L"", {}, kNoBaseURLs},
      {L"NoArray", Manifest(std::nullopt, true), E_FAIL, L"", {}, kNoBaseURLs},
      {L"NotXML", L"<methodResponse><params>", E_FAIL, L"", {}, kNoBaseURLs},
      {L"EmptySecond",
       Manifest(std::vector<std::wstring>{L"http://u1/", L"", L"http://u3/"}, true),
       E_FAIL,
       L"",
       {L"http://u1/"},
       kEmptyURL},
      {L"NoSegments",
       Manifest(std::vector<std::wstring>{L"http://u1/"}, false),
       E_FAIL,
       L"",
       {L"http://u1/"},
       kNoSegments},
  };
  for (const auto& c : cases) m_gameDB.games[c.game];
  for (const auto& c : cases) {
    test::SystemLogCapture log;
    ASSERT_EQ(m_manager.ResolveURL(c.game, c.manifest.c_str()), S_OK);
    ASSERT_TRUE(platform::RunMainLoopUntil(
        [&] { return !m_gameDB.games[c.game].resolutions.empty(); }, 30s));

    SCOPED_TRACE(CStringA(c.game).GetString());
    const std::vector<Resolution>& told = m_gameDB.games[c.game].resolutions;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].gameId, c.game);
    EXPECT_EQ(told[0].result, c.result);
    EXPECT_EQ(told[0].baseUrl, c.baseUrl);
    EXPECT_EQ(told[0].urls, c.urls);
    EXPECT_TRUE(told[0].onMainThread);
    // The document handed over is the manifest, whenever it parsed.
    EXPECT_EQ(told[0].manifestKept, std::wstring(c.game) != L"NotXML");
    for (const char* line : {kNoBaseURLs, kEmptyURL, kNoSegments}) {
      EXPECT_EQ(log.Contains(line), c.logged == line) << line;
    }
  }
}

// A result for a game that left the database meanwhile is dropped; the
// resolver goes on with the next one.
TEST_F(URLResolverTest, AResultForAGameThatIsGoneIsDropped) {
  m_gameDB.games[L"Present"];
  const std::wstring manifest = Manifest(std::vector<std::wstring>{L"http://u1/"}, true);
  ASSERT_EQ(m_manager.ResolveURL(L"Gone", manifest.c_str()), S_OK);
  ASSERT_EQ(m_manager.ResolveURL(L"Present", manifest.c_str()), S_OK);
  ASSERT_TRUE(WaitForResolutions(1));
  EXPECT_EQ(m_gameDB.lookups, 2);
  EXPECT_EQ(m_gameDB.games.size(), 1u);
  EXPECT_EQ(m_gameDB.games[L"Present"].resolutions.size(), 1u);

  // With no game database at all, every result is dropped. A task queued
  // after it completes after it, so its end shows the result was handled.
  SetGameDBServices(nullptr);
  ASSERT_EQ(m_manager.ResolveURL(L"Present", manifest.c_str()), S_OK);
  bool markerDone = false;
  auto marker = std::make_unique<OtherTask>(markerDone);
  marker->RegisterReceiver(&m_manager);
  ASSERT_EQ(m_manager.PushTask(std::move(marker)), S_OK);
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return markerDone; }, 30s));
  EXPECT_EQ(m_gameDB.lookups, 2);
  EXPECT_EQ(m_gameDB.games[L"Present"].resolutions.size(), 1u);
}

// A task of another kind is not handed to any game, but is still freed when
// its completion arrives.
TEST_F(URLResolverTest, ACompletedTaskOfAnotherKindIsFreed) {
  bool destroyed = false;
  auto task = std::make_unique<OtherTask>(destroyed);
  task->RegisterReceiver(&m_manager);
  ASSERT_EQ(m_manager.PushTask(std::move(task)), S_OK);
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return destroyed; }, 30s));
  EXPECT_EQ(m_gameDB.lookups, 0);
}

TEST_F(URLResolverTest, ASecondResolverIsRefused) {
  CURLResolverManager second;
  EXPECT_EQ(second.Init(), E_FAIL);
  EXPECT_EQ(CURLResolverManager::GetInstance(), &m_manager);
}

// A cancel only marks the result; the end of Execute sets it again.
TEST(URLResolverTaskTest, ACancelIsOverwrittenByTheOutcomeOfExecute) {
  for (const bool valid : {true, false}) {
    CURLResolverTask task;
    const std::wstring manifest =
        Manifest(std::vector<std::wstring>{L"http://u1/"}, /*segments=*/valid);
    ASSERT_EQ(task.Init(7, L"Game", manifest.c_str()), S_OK);
    EXPECT_EQ(task.GetResult(), S_OK);
    EXPECT_EQ(task.Cancel(), S_OK);
    EXPECT_EQ(task.GetResult(), E_ABORT);
    const HRESULT expected = valid ? S_OK : E_FAIL;
    EXPECT_EQ(task.Execute(), expected);
    EXPECT_EQ(task.GetResult(), expected);
    EXPECT_EQ(task.GetId(), 7);
    EXPECT_EQ(task.GetData(), nullptr);
    EXPECT_EQ(task.GetPriority(), 0);
    EXPECT_EQ(std::wstring(task.get_type()), L"CURLResolverTask");
  }
}

}  // namespace
}  // namespace qor
