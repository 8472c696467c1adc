// A download killed mid-way resumes where it was: a helper process
// downloads an eight-segment game, is killed while the sixth segment stalls
// half-way, and a second run fetches nothing of the first five segments and
// the rest of the sixth with a range.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/file_md5.h"
#include "delivery/download_fixture.h"
#include "storage/persistence_types.h"
#include "storage/plist_file.h"
#include "storage/qx_persistence.h"
#include "support/child_output.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kGameId[] = "F800T1L1";
constexpr unsigned kSegmentSize = 65536;
constexpr unsigned kStallAfter = 32768;

// The helper process, its standard output read line by line.
class Peer : public test::ChildWithOutput {
 public:
  explicit Peer(const std::vector<std::string>& args) : ChildWithOutput("download_peer", args) {}
};

// The stored progress of a segment of the game, as the store file on disk
// has it; -1 when it is not there.
long StoredSegmentProgress(const std::string& fileName) {
  const PersistentDictionaryPtr root = ReadPlistFile(QXPersistence::globalPlistFile()).dictionary;
  const PersistentValue* value =
      root ? root->Find(gKeysForDataTypes[ePersistentDataType_GameData]) : nullptr;
  for (const char* key : {kGameId, "SegmentData", "Segments", fileName.c_str(), "progress"}) {
    const PersistentDictionaryPtr node = value ? value->AsDictionary() : nullptr;
    value = node ? node->Find(key) : nullptr;
  }
  const std::string* text = value ? value->AsText() : nullptr;
  return text ? std::stol(*text) : -1;
}

class DownloadCrashTest : public ::testing::Test {
 protected:
  DownloadCrashTest() : m_root(Root()), m_store((m_game.WriteInto(m_root), m_root)) {}

  static fs::path Root() {
    const fs::path root = test::TestHome() / "crash-store";
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
  }
  static test::StoreGame EightSegments() {
    test::StoreGame game{kGameId, {}};
    for (unsigned n = 1; n <= 8; ++n) {
      game.files.push_back(
          {"s" + std::to_string(n) + ".bin", n == 8 ? 3 : 1, test::Content(kSegmentSize, 100 + n)});
    }
    return game;
  }
  std::vector<std::string> RequestsSince(std::size_t first, const std::string& fileName) {
    std::vector<std::string> ranges;
    const std::vector<std::string> lines = m_store.RequestLog();
    for (std::size_t n = first; n < lines.size(); ++n) {
      const nlohmann::json entry = nlohmann::json::parse(lines[n]);
      if (entry.value("path", "") != std::string("/files/") + kGameId + "/" + fileName) continue;
      ranges.push_back(entry["range"].is_string() ? entry["range"].get<std::string>() : "");
    }
    return ranges;
  }

  test::StoreGame m_game = EightSegments();
  fs::path m_root;
  test::DemoStore m_store;
};

TEST_F(DownloadCrashTest, AKilledDownloadResumesWhereItWas) {
  ASSERT_TRUE(m_store.running());
  const fs::path manifest = test::TestHome() / "crash-manifest.xml";
  test::WriteFile(manifest, m_game.Manifest(5, "?stall=60&amp;stall_after=" +
                                                   std::to_string(kStallAfter) + "&amp;times=1"));
  const fs::path folder = test::TestHome() / "crash-download";
  fs::create_directories(folder);
  const std::vector<std::string> args = {kGameId, manifest.string(), folder.string(),
                                         m_store.address() + "/files/" + kGameId};
  {
    Peer first(args);
    ASSERT_TRUE(first.started());
    EXPECT_EQ(first.ReadLine(), "segments 8 current 0");
    // Killed once the sixth segment's position is stored mid-way. The stall
    // outlasts the deadline, so a loaded machine only makes the wait longer.
    const auto deadline = std::chrono::steady_clock::now() + 45s;
    while (StoredSegmentProgress("s6.bin") <= 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(StoredSegmentProgress("s6.bin"), 0);
    first.Kill();
    first.Wait();
  }
  EXPECT_EQ(StoredSegmentProgress("s5.bin"), static_cast<long>(kSegmentSize));
  const std::size_t before = m_store.RequestLog().size();

  Peer second(args);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.ReadLine(), "segments 8 current 5");
  EXPECT_EQ(second.ReadLine(), "result 0");
  EXPECT_EQ(second.Wait(), 0);
  for (unsigned n = 1; n <= 5; ++n) {
    EXPECT_TRUE(RequestsSince(before, "s" + std::to_string(n) + ".bin").empty()) << n;
  }
  const std::vector<std::string> sixth = RequestsSince(before, "s6.bin");
  ASSERT_EQ(sixth.size(), 1u);
  ASSERT_EQ(sixth[0].rfind("bytes=", 0), 0u) << sixth[0];
  const unsigned long from = std::stoul(sixth[0].substr(6));
  EXPECT_GT(from, 0u);
  EXPECT_LE(from, kStallAfter);
  for (const test::GameFile& file : m_game.files) {
    bool match = false;
    EXPECT_EQ(CheckFileMD5(CStringW((folder / file.name).c_str()),
                           CStringW(test::Md5Hex(file.bytes).c_str()), &match),
              S_OK);
    EXPECT_TRUE(match) << file.name;
  }
}

}  // namespace
}  // namespace qor
