// A download manager over real stores, a real timer manager and the demo
// store, with a game of three segment files in the store and a record that
// keeps what the manager reports to it.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "catalogue/segment_xml.h"
#include "core/folder_layout.h"
#include "core/timed_callback.h"
#include "delivery/download_manager.h"
#include "platform/main_loop.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "support/demo_store.h"
#include "support/installer_signing.h"
#include "support/main_thread_drain.h"
#include "support/singleton_test_access.h"
#include "support/test_home.h"
#include "xml/xml_helper.h"

namespace qor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// Bytes that differ at every position and between files.
inline std::string Content(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A loopback port with nothing listening on it.
inline int ClosedPort() {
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

// One segment file of a game in the store.
struct GameFile {
  std::string name;
  int type;
  std::string bytes;
};

// A game's files in the store's root, and the manifest that names them.
struct StoreGame {
  std::string id;
  std::vector<GameFile> files;

  void WriteInto(const fs::path& root) const {
    for (const GameFile& file : files) WriteFile(root / id / file.name, file.bytes);
  }
  // Signs the installer (type 3) written into `root` with the tests' approved
  // key, as the store keeps it: "<installer>.sig" beside it.
  bool SignInstallerIn(const fs::path& root) const {
    if (!ApproveTestInstallerSigner()) return false;
    for (const GameFile& file : files) {
      if (file.type == 3 && !SignInstaller(root / id / file.name)) return false;
    }
    return true;
  }
  // The manifest reply; `urlSuffix` is appended to the address name of the
  // file at `suffixIndex` (XML-escaped already).
  std::string Manifest(int suffixIndex = -1, const std::string& urlSuffix = "") const {
    std::vector<SegmentMembers> segments;
    for (std::size_t n = 0; n < files.size(); ++n) {
      SegmentMembers members;
      members.type = std::to_string(files[n].type);
      members.md5 = Md5Hex(files[n].bytes);
      members.name = files[n].name;
      members.urlName = files[n].name + (static_cast<int>(n) == suffixIndex ? urlSuffix : "");
      members.size = std::to_string(files[n].bytes.size());
      segments.push_back(members);
    }
    return ManifestXml(segments, id);
  }
};

// The three-segment game of most tests: two data files and the installer.
inline StoreGame ThreeSegmentGame(const std::string& id = "F100T1L1") {
  return {id,
          {{"s1.bin", 1, Content(40000, 1)},
           {"s2.bin", 1, Content(30000, 2)},
           {"s3.bin", 3, Content(20000, 3)}}};
}

// A game record that keeps what the download manager tells it; like the
// record's own download half it follows the progress it is told.
class RecordingGame : public CGameEntry {
 public:
  struct Progress {
    int taskId;
    unsigned long long done;
    unsigned long long total;
  };
  struct Completion {
    int taskId;
    int result;
    std::string path;
  };

  explicit RecordingGame(const std::string& wrapId) : CGameEntry(GAME_STATE_DOWNLOADING) {
    SetGameId(CStringW(wrapId.c_str()));
    SetDownloadId(7);
  }
  HRESULT OnDownloadProgress(int taskId, unsigned long long done,
                             unsigned long long total) override {
    progress.push_back({taskId, done, total});
    SetProgressBytes(done);
    return S_OK;
  }
  HRESULT OnDownloadComplete(int taskId, int result, const wchar_t* path) override {
    completions.push_back({taskId, result, CStringA(path).GetString()});
    return S_OK;
  }
  HRESULT OnTaskStart() override {
    ++taskStarts;
    segmentsAtStart = GetDownloadSet().GetSegmentCount();
    return S_OK;
  }

  int segmentsAtStart = -1;
  std::vector<Progress> progress;
  std::vector<Completion> completions;
  int taskStarts = 0;
};

// Keeps the segment reports and counts the timer's firings.
class RecordingManager : public CDownloadManager {
 public:
  struct SegmentEnd {
    unsigned segment;
    unsigned bytes;
    unsigned code;
  };
  bool OnSegmentStart(IThreadsafeMessagePayload* payload) override {
    auto* start = dynamic_cast<CSegmentStartMessagePayload*>(payload);
    if (start != nullptr) {
      starts.push_back(CStringA(start->GetData()->m_address).GetString());
    }
    return CDownloadManager::OnSegmentStart(payload);
  }
  bool OnSegmentEnd(IThreadsafeMessagePayload* payload) override {
    auto* end = dynamic_cast<CSegmentEndMessagePayload*>(payload);
    if (end != nullptr) {
      ends.push_back(
          {end->GetData()->m_segment, end->GetData()->m_bytes, end->GetData()->m_outcome});
    }
    return CDownloadManager::OnSegmentEnd(payload);
  }
  void OnTimerCallback(int id) override {
    ++timerFirings;
    CDownloadManager::OnTimerCallback(id);
  }

  std::vector<std::string> starts;
  std::vector<SegmentEnd> ends;
  std::atomic<int> timerFirings{0};
};

// One request the store received for a file.
struct FileRequest {
  std::string path;
  std::string range;  // empty without a Range header
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest()
      : m_root(Root()), m_game(ThreeSegmentGame()), m_store((m_game.WriteInto(m_root), m_root)) {}

  void SetUp() override {
    ASSERT_TRUE(m_store.running());
    ASSERT_EQ(m_persistence.Init(), S_OK);
    // The game data's root, as the game database makes it.
    m_persistence.OpenDataHandle(ePersistentDataType_GameData, false)->Release();
    StartPreferences();
    ASSERT_TRUE(SUCCEEDED(m_timers.Init()));
    StartManager();
  }
  void TearDown() override {
    StopManager();
    test::DrainMainThreadQueue();
    m_timers.Shutdown();
    m_preferences.reset();
    m_persistence.Shutdown();
  }

  void StartManager(std::shared_ptr<DownloadTestHooks> hooks = nullptr) {
    StopManager();
    testing::SingletonTestAccess<CDownloadManager>::Reset();
    m_manager = std::make_unique<RecordingManager>();
    m_manager->SetTestHooks(std::move(hooks));
    ASSERT_EQ(m_manager->Init(), S_OK);
  }
  void StopManager() {
    if (m_manager) m_manager->Shutdown();
    m_manager.reset();
    testing::SingletonTestAccess<CDownloadManager>::Reset();
  }

  // Preferences over the stores as they are now.
  void StartPreferences() {
    m_preferences.reset();
    testing::SingletonTestAccess<CPreferences>::Reset();
    m_preferences = std::make_unique<CPreferences>();
    ASSERT_EQ(m_preferences->Init(), S_OK);
  }
  // A stored switch (a number), then preferences that read it.
  void SetSwitch(ePersistentDataType type, const wchar_t* key, int value) {
    PersistentDataHandlePtr data = m_persistence.OpenDataHandle(type, false);
    data->SetNumericValue(CStringW(key), value);
    data->Release();
    StartPreferences();
  }

  // The address of the game's folder, with switches in its path.
  std::string Base(const std::string& switches = "", const std::string& gameId = "F100T1L1") {
    if (switches.empty()) return m_store.address() + "/files/" + gameId;
    // A case number keeps each URL's request count (times=K) apart.
    return m_store.address() + "/files/~case=" + std::to_string(++m_case) + "&" + switches + "/" +
           gameId;
  }
  std::string DeadBase() {
    return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/files/F100T1L1";
  }

  // A fresh record of the game whose set is built from the manifest, with
  // the addresses given, into a folder of its own.
  std::unique_ptr<RecordingGame> Record(const std::vector<std::string>& bases,
                                        const StoreGame& game, int suffixIndex = -1,
                                        const std::string& urlSuffix = "") {
    auto record = std::make_unique<RecordingGame>(game.id);
    m_folder = TestHome() / "downloads" / std::to_string(++m_folderCount);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    CXMLHelper manifest;
    manifest.SetXML(CStringW(game.Manifest(suffixIndex, urlSuffix).c_str()).GetString());
    CStringW base(bases.front().c_str());
    std::vector<CStringW> all;
    for (const std::string& address : bases) all.emplace_back(address.c_str());
    CStringW folder(m_folder.c_str());
    EXPECT_EQ(record->GetDownloadSet().InitializeFromManifest(manifest, base, all, folder), S_OK);
    record->SaveState();
    return record;
  }
  std::unique_ptr<RecordingGame> Record(const std::vector<std::string>& bases) {
    return Record(bases, m_game);
  }

  // Queues the set and serves the main loop until its completion; its result.
  HRESULT Run(RecordingGame& record, int progressInterval = 1) {
    int id = 0;
    const HRESULT queued =
        m_manager->DownloadSet(&record.GetDownloadSet(), &id, &record, progressInterval, true, 0);
    EXPECT_EQ(queued, S_OK);
    if (FAILED(queued)) return queued;
    const bool done = platform::RunMainLoopUntil([&] { return !record.completions.empty(); }, 90s);
    EXPECT_TRUE(done);
    return done ? record.completions.back().result : E_UNEXPECTED_TEST_RESULT;
  }
  static constexpr HRESULT E_UNEXPECTED_TEST_RESULT = 0x7fffffff;

  // Requests for the file of that name since the last Requests() call.
  std::vector<FileRequest> Requests(const std::string& fileName) {
    std::vector<FileRequest> found;
    const std::vector<std::string> lines = m_store.RequestLog();
    for (std::size_t n = m_seenRequests; n < lines.size(); ++n) {
      const nlohmann::json entry = nlohmann::json::parse(lines[n]);
      const std::string path = entry.value("path", "");
      if (path.size() < fileName.size() + 1 ||
          path.compare(path.size() - fileName.size() - 1, std::string::npos, "/" + fileName) != 0) {
        continue;
      }
      found.push_back({path, entry["range"].is_string() ? entry["range"].get<std::string>() : ""});
    }
    return found;
  }
  // Forgets the requests so far.
  void SkipRequests() { m_seenRequests = m_store.RequestLog().size(); }

  // The lines of the log file so far that name the download task.
  static std::vector<std::string> TaskLogLines() {
    CStringW cache;
    GetPath_QXCacheDirectory(cache);
    std::ifstream in(fs::path(CStringA(cache).GetString()) / "log" / "qorlog.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("CDownloadSetTask") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> LogLinesSince(std::size_t count) {
    std::vector<std::string> lines = TaskLogLines();
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
    return lines;
  }
  static int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    int count = 0;
    for (const std::string& line : lines) count += line.find(text) != std::string::npos;
    return count;
  }

  // True when every file of the game in the record's folder has its bytes.
  bool FilesArrived(const StoreGame& game) const {
    for (const GameFile& file : game.files) {
      if (ReadFile(m_folder / file.name) != file.bytes) return false;
    }
    return true;
  }

  static fs::path Root() {
    const fs::path root =
        TestHome() / "store" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
  }

  testing::ScopedSingletonReset<CPersistenceManager> m_persistenceReset;
  testing::ScopedSingletonReset<CPreferences> m_preferencesReset;
  testing::ScopedSingletonReset<CTimedCallbackManager> m_timersReset;
  testing::ScopedSingletonReset<CDownloadManager> m_managerReset;
  fs::path m_root;
  StoreGame m_game;
  DemoStore m_store;
  CPersistenceManager m_persistence;
  std::unique_ptr<CPreferences> m_preferences;
  CTimedCallbackManager m_timers;
  std::unique_ptr<RecordingManager> m_manager;
  fs::path m_folder;
  int m_folderCount = 0;
  int m_case = 0;
  std::size_t m_seenRequests = 0;
};

}  // namespace qor::test
