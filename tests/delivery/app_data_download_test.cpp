// CAppDataDownload against the demo store: the address it builds, the
// completions it passes on (its own download's, once), offline and without
// a requester, and its end while its download still runs.
#include "delivery/app_data_download.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "delivery/download_fixture.h"
#include "ipc/client_services.h"

namespace qor::test {
namespace {

// Lets a test choose the network state by writing connected, which starts as true so that only the
// offline test has to touch it.
class FakeClient : public IClientServices {
 public:
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return connected; }
  bool connected = true;
};

// Keeps the completions in order of arrival rather than a count, so one comparison with a vector
// checks the key, the result and that there was exactly one call.
class RecordingRequester : public IAppDataDownloadCallback {
 public:
  void OnAppDataDownloadComplete(const CStringA& key, HRESULT result) override {
    calls.emplace_back(key.GetString(), result);
  }
  std::vector<std::pair<std::string, HRESULT>> calls;
};

class AppDataDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // The client registered before is kept for TearDown. The fake is a member of the fixture, so
    // its registration must not outlast the test.
    m_previousClient = SetClientServices(&m_client);
    m_target =
        TestHome() / "appdata" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The folder carries the running test's name and is emptied first, so a file from an earlier
    // run cannot pass for a fresh download.
    fs::remove_all(m_target);
    fs::create_directories(m_target);
  }
  void TearDown() override {
    SetClientServices(m_previousClient);
    DownloadTest::TearDown();
  }

  // Serves the main loop until the requester has heard of the download.
  bool WaitForCompletion(const RecordingRequester& requester) {
    // The 30 seconds are a ceiling, not a fixed wait: the loop ends once calls has an entry. A
    // timeout gives false, which the callers assert before they look at the calls.
    return platform::RunMainLoopUntil([&] { return !requester.calls.empty(); }, 30s);
  }

  FakeClient m_client;
  IClientServices* m_previousClient = nullptr;
  fs::path m_target;
};

TEST_F(AppDataDownloadTest, ABlankIsWrittenAsEscapeInTheAddressAndKeptOnDisk) {
  WriteFile(m_root / "F100T1L1" / "my file.bin", "package bytes");
  RecordingRequester requester;
  CAppDataDownload download;
  CStringW base((m_store.address() + "/files/F100T1L1/").c_str());
  ASSERT_EQ(
      download.Download(&requester, base, CStringW(m_target.c_str()), L"my file.bin", "key 1"),
      S_OK);
  // The base is an output as well: the call appends the file name to it, with the blank unescaped.
  // The escaped form shows up in the request that the store records.
  EXPECT_EQ(base, CStringW((m_store.address() + "/files/F100T1L1/my file.bin").c_str()));
  // The main loop has not run since the call, so the completion is still to come and the id is
  // set. It reads 0 once the completion has been passed on.
  EXPECT_NE(download.GetDownloadId(), 0);
  ASSERT_TRUE(WaitForCompletion(requester));
  EXPECT_EQ(requester.calls, (std::vector<std::pair<std::string, HRESULT>>{{"key 1", S_OK}}));
  EXPECT_EQ(ReadFile(m_target / "my file.bin"), "package bytes");
  // The store records the path as it was sent, so the lookup needs the escaped name.
  const std::vector<FileRequest> requests = Requests("my%20file.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/files/F100T1L1/my%20file.bin");
}

// The base address is escaped as a whole: its "?", "&" and "=" become part of
// the file's path, which the store does not have.
TEST_F(AppDataDownloadTest, ReservedCharactersOfTheBaseAreEscapedToo) {
  RecordingRequester requester;
  CAppDataDownload download;
  CStringW base((m_store.address() + "/files/F100T1L1?x=1&y/").c_str());
  // S_OK means that the download was queued. The store's refusal arrives later, through the
  // requester.
  ASSERT_EQ(download.Download(&requester, base, CStringW(m_target.c_str()), L"s1.bin", "k"), S_OK);
  ASSERT_TRUE(WaitForCompletion(requester));
  ASSERT_EQ(requester.calls.size(), 1u);
  // A failed HRESULT is negative. The test leaves the exact code open.
  EXPECT_LT(requester.calls[0].second, 0);
  const std::vector<FileRequest> requests = Requests("s1.bin");
  ASSERT_EQ(requests.size(), 1u);
  // The slashes stay as separators, while "?x=1&y" turns into "%3Fx%3D1%26y" and so belongs to the
  // folder's name.
  EXPECT_EQ(requests[0].path, "/files/F100T1L1%3Fx%3D1%26y/s1.bin");
}

TEST_F(AppDataDownloadTest, OnlyItsOwnDownloadReachesTheRequesterAndOnlyOnce) {
  RecordingRequester requester;
  CAppDataDownload download;
  CStringW base((m_store.address() + "/files/F100T1L1/").c_str());
  ASSERT_EQ(download.Download(&requester, base, CStringW(m_target.c_str()), L"s1.bin", "k"), S_OK);
  // The id has to be read before the main loop runs, because the completion sets it back to 0.
  const int id = download.GetDownloadId();
  // A completion for a foreign id is answered with S_OK too, so the return value does not tell
  // whether it was passed on; the empty call list does.
  EXPECT_EQ(download.OnDownloadComplete(id + 1000, E_FAIL, L"/elsewhere"), S_OK);
  EXPECT_TRUE(requester.calls.empty());
  ASSERT_TRUE(WaitForCompletion(requester));
  EXPECT_EQ(download.GetDownloadId(), 0);
  // A repeat under the former id, now with E_FAIL, must neither add a second call nor replace the
  // stored S_OK.
  EXPECT_EQ(download.OnDownloadComplete(id, E_FAIL, L"/again"), S_OK);
  EXPECT_EQ(requester.calls, (std::vector<std::pair<std::string, HRESULT>>{{"k", S_OK}}));
  EXPECT_EQ(download.GetResult(), S_OK);
}

TEST_F(AppDataDownloadTest, NothingIsQueuedOfflineOrWithoutARequester) {
  RecordingRequester requester;
  CStringW base((m_store.address() + "/files/F100T1L1/").c_str());
  m_client.connected = false;
  CAppDataDownload offline;
  EXPECT_EQ(offline.Download(&requester, base, CStringW(m_target.c_str()), L"s1.bin", "k"), E_FAIL);
  // With no client services registered, nobody can report a network, and the call fails just as it
  // does offline.
  SetClientServices(nullptr);
  EXPECT_EQ(offline.Download(&requester, base, CStringW(m_target.c_str()), L"s1.bin", "k"), E_FAIL);
  // Client and network are back before the next cases, so that their E_FAIL comes from the missing
  // requester and the missing manager.
  SetClientServices(&m_client);
  m_client.connected = true;
  CAppDataDownload orphan;
  EXPECT_EQ(orphan.Download(nullptr, base, CStringW(m_target.c_str()), L"s1.bin", "k"), E_FAIL);
  // Without a running download manager.
  StopManager();
  CAppDataDownload noManager;
  EXPECT_EQ(noManager.Download(&requester, base, CStringW(m_target.c_str()), L"s1.bin", "k"),
            E_FAIL);
  // Any completion posted by mistake gets its chance to arrive here; without this step the empty
  // call list would prove little.
  EXPECT_TRUE(DrainMainThreadQueue());
  EXPECT_TRUE(requester.calls.empty());
  EXPECT_TRUE(Requests("s1.bin").empty());
  // Cancelling with nothing queued is an error, while cleaning up with nothing to remove succeeds.
  EXPECT_EQ(offline.CancelDownload(), E_FAIL);
  EXPECT_EQ(offline.CleanupTempFiles(), S_OK);
}

// The owner may free the download while its transfer runs: the manager then
// delivers the completion to nobody.
TEST_F(AppDataDownloadTest, FreedWhileItsTransferRuns) {
  // Counts the completions the manager handles on the main thread.
  class CountingManager : public CDownloadManager {
   public:
    bool OnDownloadComplete(IThreadsafeMessagePayload* payload) override {
      // The count rises before the base class handles the payload, but both happen within one call
      // on the main thread.
      ++completions;
      return CDownloadManager::OnDownloadComplete(payload);
    }
    int completions = 0;
  };
  StopManager();
  CountingManager manager;
  ASSERT_EQ(manager.Init(), S_OK);
  RecordingRequester requester;
  auto download = std::make_unique<CAppDataDownload>();
  // The "~delay=1" segment makes the store hold its answer back, so that the transfer is still
  // under way when the object is freed.
  CStringW base((m_store.address() + "/files/~delay=1/F100T1L1/").c_str());
  ASSERT_EQ(download->Download(&requester, base, CStringW(m_target.c_str()), L"s1.bin", "k"), S_OK);
  download.reset();
  // Waiting for the count shows that the completion really came through; an empty call list alone
  // could mean that it was checked too early.
  EXPECT_TRUE(platform::RunMainLoopUntil([&] { return manager.completions == 1; }, 30s));
  EXPECT_TRUE(requester.calls.empty());
  // The manager is a local object, so it is shut down and the singleton reset before it goes out
  // of scope.
  manager.Shutdown();
  testing::SingletonTestAccess<CDownloadManager>::Reset();
}

}  // namespace
}  // namespace qor::test
