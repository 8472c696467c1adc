// What the game-side library's tests share: a recording client (the real
// messenger on the client channel), a test PATH whose `quaxel` starts it, and
// bare servers on the client channel's path. Programs the library starts are
// adopted by the test process (a child subreaper), so they are ended and
// reaped with the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_program.h"
#include "gamelib/content_message.h"
#include "platform/ipc_channel.h"
#include "support/test_home.h"

namespace qor::test {

// The programs the build lays out beside the test program.
inline const std::string kRecordingClient = BesideTestProgram("recording_client").string();
inline const std::string kBareServer = BesideTestProgram("bare_server").string();
inline const std::string kTarnwickGame =
    BesideTestProgram("Game.app/Contents/MacOS/tarnwick_game").string();
inline const std::string kTarnwickGameDl =
    BesideTestProgram("Game.app/Contents/MacOS/tarnwick_game_dl").string();
inline const std::string kTarnwickBundled =
    BesideTestProgram("Game.app/Contents/Frameworks/libtarnwick.so.1").string();

struct RecordedMessage {
  std::string context;
  std::string data;
  bool operator==(const RecordedMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedMessage& message) {
  return out << message.context << "(" << message.data << ")";
}

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    static int serial = 0;
    m_dir = TestHome() / ("gamelib-" + std::to_string(++serial));
    std::filesystem::create_directories(m_dir / "bin");
    std::filesystem::create_directories(m_dir / "empty");
    InstallQuaxel(kRecordingClient);
  }

  void TearDown() override {
    m_servers.clear();
    m_client.reset();
    // Clients the library started are this process's children by adoption;
    // only a child still running is ended.
    for (const pid_t pid : StartedPids()) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // `quaxel` on the test PATH becomes a link to `program`.
  void InstallQuaxel(const std::filesystem::path& program) {
    std::error_code ignored;
    std::filesystem::remove(m_dir / "bin/quaxel", ignored);
    std::filesystem::create_symlink(program, m_dir / "bin/quaxel");
  }

  std::filesystem::path BinDir() const { return m_dir / "bin"; }
  std::filesystem::path EmptyDir() const { return m_dir / "empty"; }
  std::filesystem::path LogPath() const { return m_dir / "record.log"; }

  // What programs started here (the game and what it starts) get on top of
  // this process's environment.
  std::map<std::string, std::string> Environment() const {
    return {{"PATH", BinDir().string()}, {"QUAXEL_RECORD_LOG", LogPath().string()}};
  }

  static std::filesystem::path ChannelPath() {
    return platform::IpcChannelPath(gamelib::kClientIPCName);
  }

  static bool ClientRegistered() {
    return platform::IsIpcChannelRegistered(gamelib::kClientIPCName);
  }

  // Waits until the client channel accepts connections.
  static bool WaitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = platform::IpcClock::now() + timeout;
    while (!ClientRegistered()) {
      if (platform::IpcClock::now() >= deadline) return false;
      platform::PollUntil(-1, 0, platform::IpcClock::now() + std::chrono::milliseconds(10));
    }
    return true;
  }

  void StartClient() {
    m_client = std::make_unique<ChildProgram>();
    ASSERT_TRUE(m_client->Start({kRecordingClient}, Environment()));
    ASSERT_TRUE(WaitForClient());
  }

  // Creates the socket folder as the messenger does (mode 0700).
  static void MakeSocketDir() {
    const std::filesystem::path dir = ChannelPath().parent_path();
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }

  // Starts a bare server at `path` (the client channel's by default), run
  // through `prefix` when given.
  void StartBareServer(const std::string& mode, std::filesystem::path path = {},
                       std::vector<std::string> prefix = {}) {
    if (path.empty()) {
      MakeSocketDir();
      path = ChannelPath();
    }
    prefix.insert(prefix.end(), {kBareServer, path.string(), mode});
    auto server = std::make_unique<ChildProgram>();
    ASSERT_TRUE(server->Start(prefix));
    ASSERT_EQ(server->ReadLine(), "ready");
    m_servers.push_back(std::move(server));
  }

  // The messages the recording clients got, in order.
  std::vector<RecordedMessage> Messages() const {
    std::vector<RecordedMessage> messages;
    for (const std::string& line : LogLines()) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      messages.push_back({line.substr(0, tab), FromHex(line.substr(tab + 1))});
    }
    return messages;
  }

  // Every recording client that started, by process id.
  std::vector<pid_t> StartedPids() const {
    std::vector<pid_t> pids;
    for (const std::string& line : LogLines()) {
      if (line.rfind("started ", 0) == 0) pids.push_back(std::stoi(line.substr(8)));
    }
    return pids;
  }

 private:
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream log(LogPath());
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  static std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  }

  std::filesystem::path m_dir;
  std::unique_ptr<ChildProgram> m_client;
  std::vector<std::unique_ptr<ChildProgram>> m_servers;
};

}  // namespace qor::test
