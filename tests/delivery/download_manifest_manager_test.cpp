// The download-manifest manager against the demo store's game service: the
// result, the failure number recorded for the game (before the result goes
// on) and the reply of each kind of answer; ids and order; and who frees a
// request that is handed over, queued, dropped or refused.
#include "delivery/download_manifest_manager.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/web_service_request.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "support/catalogue_fakes.h"
#include "support/demo_store.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::Journal;

// Upper bound of every wait. It is half the 60 seconds that the cancel test asks the store to
// delay, so a completion seen within it cannot be the store's late answer.
constexpr auto kManifestPatience = 30s;
const CStringW kGame(L"F100T1L1");

// A request that reports its own destruction, which is how the tests tell who freed it and when.
// It holds the counter by reference, so the counter has to outlive the last request.
class CountedRequest : public CWebServiceRequest {
 public:
  explicit CountedRequest(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
  ~CountedRequest() override { ++m_destroyed; }

 private:
  // Atomic, so a request freed on another thread does not race with the test reading the count.
  std::atomic<int>& m_destroyed;
};

// Records the id of each task whose completion arrives.
class RecordingManifestManager : public CDownloadManifestManager {
 public:
  // The id is noted before the base class handles the payload, and the base result is passed on,
  // so delivery goes on as without the recording.
  bool OnTaskComplete(IThreadsafeMessagePayload* payload) override {
    if (payload != nullptr) completedIds.push_back(payload->GetTaskId());
    return CDownloadManifestManager::OnTaskComplete(payload);
  }
  std::vector<int> completedIds;
};

// A loopback port with nothing listening on it.
int ClosedPort() {
  // Binding with port 0 lets the system choose a free port, getsockname reads back which one, and
  // the close leaves it without a listener. A connection to the returned port is then refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Builds a store folder named after the running test, so tests do not share files. It runs in the
// fixture's constructor, where the current test is already known.
std::filesystem::path ManifestStoreRoot() {
  const std::filesystem::path root =
      test::TestHome() / "store" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // What an earlier run left would otherwise still be served.
  std::filesystem::remove_all(root);
  // Only this game gets a folder; the order test relies on F200T1L1 having none to get its 404.
  std::filesystem::create_directories(root / "F100T1L1");
  std::ofstream(root / "F100T1L1" / "game.bin") << "payload";
  return root;
}

// Members are destroyed in reverse order of declaration, so the manager goes first, while the
// receiver, the journal and the counter it may still touch exist. Moving m_manager up would break
// that.
class DownloadManifestManagerTest : public ::testing::Test {
 protected:
  DownloadManifestManagerTest() : m_store(ManifestStoreRoot()) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    ASSERT_EQ(m_persistence.Init(), S_OK);
    ASSERT_EQ(m_preferences.Init(), S_OK);
    m_manager = std::make_unique<RecordingManifestManager>();
    ASSERT_EQ(m_manager->Init(), S_OK);
  }
  // The manager can be null here, because a test may already have reset it or SetUp may have
  // stopped early. The queue is drained after the manager is gone but while the fakes still live,
  // so leftover main-thread work cannot run into the next test.
  void TearDown() override {
    if (m_manager) m_manager->Shutdown();
    m_manager.reset();
    test::DrainMainThreadQueue();
    m_persistence.Shutdown();
  }

  // Returns a counted request under its base type, the type DownloadManifest takes. The game goes
  // into the gameWID member, so it should match the game given to DownloadManifest.
  std::unique_ptr<CWebServiceRequest> Request(const std::string& url,
                                              const CStringW& game = kGame) {
    auto request = std::make_unique<CountedRequest>(m_destroyed);
    request->Init(CStringW(url.c_str()), CStringW(L"qxs.getGameInfo"));
    std::vector<CWebArrayEntry> members = {CWebArrayEntry(L"gameWID", game, false),
                                           CWebArrayEntry(L"siteID", L"1", false),
                                           CWebArrayEntry(L"downloadID", L"0", false)};
    request->AddUnnamedStructParameter(members);
    return request;
  }
  std::string RpcUrl(const std::string& switches = "") const {
    return m_store.address() + "/xmlrpc" + switches;
  }
  // Until the store has logged a POST, serving the main loop meanwhile.
  bool WaitUntilStoreReceivedAPost() const {
    const auto deadline = std::chrono::steady_clock::now() + kManifestPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // The whole log is read each round, so a POST logged before the call counts too. That suits
      // one wait per test: a second one in the same test would return at once.
      for (const std::string& line : m_store.RequestLog()) {
        if (line.find("\"POST\"") != std::string::npos) return true;
      }
      platform::RunMainLoopFor(20ms);
    }
    return false;
  }
  // Counts the replies since the receiver was last cleared, not journal entries, as a failure can
  // add a SetFailCode entry of its own. Returns false when the patience runs out.
  bool WaitForCompletions(std::size_t count) {
    return platform::RunMainLoopUntil([&] { return m_receiver.replies.size() >= count; },
                                      kManifestPatience);
  }

  // Declared first and so destroyed last, after the manager, the preferences and the persistence
  // manager.
  testing::ScopedSingletonReset<CPersistenceManager> m_persistenceReset;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  testing::ScopedSingletonReset<CDownloadManifestManager> m_managerReset;
  test::DemoStore m_store;
  CPersistenceManager m_persistence;
  CPreferences m_preferences;
  // Both fakes write to this one journal, which is what lets a test check that the failure number
  // comes before the completion.
  Journal m_journal;
  test::FakeCatalogueClient m_client{m_journal};
  test::FakeManifestReceiver m_receiver{m_journal};
  std::atomic<int> m_destroyed{0};
  std::unique_ptr<RecordingManifestManager> m_manager;
};

TEST_F(DownloadManifestManagerTest, EachAnswerGivesItsResultFailureNumberAndReply) {
  const std::string complete = "DownloadManifestComplete ";
  const std::string fail = std::to_string(E_FAIL);
  struct Case {
    const char* label;
    std::string url;
    Journal journal;
    bool hasReply;
  };
  const std::vector<Case> cases = {
      {"good", RpcUrl(), {complete + "0 F100T1L1"}, true},
      {"empty id", RpcUrl("?empty_id=1"), {complete + fail + " F100T1L1"}, true},
      {"missing id", RpcUrl("?omit=id"), {complete + fail + " F100T1L1"}, true},
      {"fault 559",
       RpcUrl("?fault=559"),
       {"SetFailCode 559 F100T1L1", complete + fail + " F100T1L1"},
       false},
      {"HTTP 404",
       RpcUrl("?status=404"),
       {"SetFailCode 404 F100T1L1", complete + fail + " F100T1L1"},
       false},
      {"refused port",
       "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/xmlrpc",
       {"SetFailCode 98 F100T1L1", complete + fail + " F100T1L1"},
       false},
      {"malformed", RpcUrl("?malformed=1"), {complete + fail + " F100T1L1"}, false},
  };
  for (const Case& c : cases) {
    // Journal and replies start empty for each case, so the exact comparison and the wait for one
    // reply concern this case alone.
    m_journal.clear();
    m_receiver.replies.clear();
    std::unique_ptr<CWebServiceRequest> request = Request(c.url);
    ASSERT_EQ(m_manager->DownloadManifest(kGame, request), S_OK) << c.label;
    EXPECT_EQ(request, nullptr) << c.label;
    ASSERT_TRUE(WaitForCompletions(1)) << c.label;
    EXPECT_EQ(m_journal, c.journal) << c.label;
    const std::string& reply = m_receiver.replies.front();
    // Either marker counts as a reply: the answer of the "missing id" case has no id member but is
    // still passed on, and downloadInfo shows it.
    EXPECT_EQ(reply.find("<name>id</name>") != std::string::npos ||
                  reply.find("downloadInfo") != std::string::npos,
              c.hasReply)
        << c.label << ": " << reply;
  }
  // Seven cases, seven requests freed, whether the answer was good, a fault or no connection at
  // all.
  EXPECT_EQ(m_destroyed, static_cast<int>(cases.size()));
}

// The first game is queued twice and runs twice, as ids 1 and 3: equal games are not merged. The
// failure of task 2 does not hold up task 3.
TEST_F(DownloadManifestManagerTest, IdsFollowTheCallsAndTasksRunInQueueOrder) {
  for (const char* game : {"F100T1L1", "F200T1L1", "F100T1L1"}) {
    std::unique_ptr<CWebServiceRequest> request = Request(RpcUrl(), CStringW(game));
    ASSERT_EQ(m_manager->DownloadManifest(CStringW(game), request), S_OK);
  }
  ASSERT_TRUE(WaitForCompletions(3));
  EXPECT_EQ(m_manager->completedIds, (std::vector<int>{1, 2, 3}));
  const std::string fail = std::to_string(E_FAIL);
  EXPECT_EQ(m_journal, (Journal{"DownloadManifestComplete 0 F100T1L1",
                                "SetFailCode 404 F200T1L1",  // no such game folder
                                "DownloadManifestComplete " + fail + " F200T1L1",
                                "DownloadManifestComplete 0 F100T1L1"}));
}

TEST_F(DownloadManifestManagerTest, ARefusedRequestStaysWithTheCaller) {
  std::unique_ptr<CWebServiceRequest> none;
  EXPECT_EQ(m_manager->DownloadManifest(kGame, none), E_INVALIDARG);
  EXPECT_EQ(GetManifestManagerServices(), m_manager.get());
}

// A cancel stops the running request: the store would answer only after a
// minute, but the game hears of the failure (E_ABORT) well within the wait.
TEST_F(DownloadManifestManagerTest, ACancelStopsTheRunningRequest) {
  std::unique_ptr<CWebServiceRequest> hung = Request(RpcUrl("?delay=60"));
  ASSERT_EQ(m_manager->DownloadManifest(kGame, hung), S_OK);
  // Without this wait the cancel could find the task still queued. A queued task is dropped
  // without a completion, and the wait below would then time out.
  ASSERT_TRUE(WaitUntilStoreReceivedAPost());
  EXPECT_EQ(m_manager->CancelAllTasks(), S_OK);
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(m_journal.back(),
            "DownloadManifestComplete " + std::to_string(static_cast<int>(E_ABORT)) + " F100T1L1");
  // A cancelled request still completes exactly once, with an empty reply.
  EXPECT_EQ(m_receiver.replies, std::vector<std::string>{""});
}

// Dropped tasks free their requests (the sanitizer build would report a
// leak otherwise) and deliver nothing.
TEST_F(DownloadManifestManagerTest, DroppedQueuedTasksFreeTheirRequests) {
  std::unique_ptr<CWebServiceRequest> slow = Request(RpcUrl("?delay=5"));
  ASSERT_EQ(m_manager->DownloadManifest(kGame, slow), S_OK);
  // Running once the store has the call.
  ASSERT_TRUE(WaitUntilStoreReceivedAPost());
  for (int n = 0; n < 3; ++n) {
    std::unique_ptr<CWebServiceRequest> request = Request(RpcUrl());
    ASSERT_EQ(m_manager->DownloadManifest(kGame, request), S_OK);
  }
  // One task is running and three are queued; none has been freed yet.
  EXPECT_EQ(m_destroyed, 0);
  EXPECT_EQ(m_manager->CancelAllTasks(), S_OK);
  // The three queued requests are freed by the time the cancel returns. The running one is not
  // among them; it is freed by the time its completion arrives, which makes four.
  EXPECT_EQ(m_destroyed, 3);
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(m_destroyed, 4);
  ASSERT_TRUE(test::DrainMainThreadQueue());
  // After the drain there is still one reply, so the three dropped tasks delivered nothing, not
  // even late.
  EXPECT_EQ(m_receiver.replies.size(), 1u);

  // Still queued at shutdown: freed with the manager.
  std::unique_ptr<CWebServiceRequest> slowAgain = Request(RpcUrl("?delay=5"));
  ASSERT_EQ(m_manager->DownloadManifest(kGame, slowAgain), S_OK);
  for (int n = 0; n < 2; ++n) {
    std::unique_ptr<CWebServiceRequest> request = Request(RpcUrl());
    ASSERT_EQ(m_manager->DownloadManifest(kGame, request), S_OK);
  }
  m_manager->Shutdown();
  m_manager.reset();
  ASSERT_TRUE(test::DrainMainThreadQueue());
  // The four from before plus these three: the slow request and the two behind it.
  EXPECT_EQ(m_destroyed, 7);
  EXPECT_EQ(GetManifestManagerServices(), nullptr);
}

}  // namespace
}  // namespace qor
