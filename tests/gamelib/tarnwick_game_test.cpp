// libtarnwick.so as a game uses it: the C game (tarnwick_game.c) in its bundle
// against the recording client, the real messenger on the client channel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "ipc/ipc_constants.h"

namespace qor::test {
namespace {

using gamelib::MakeSendDataToContentMessage;

// Runs the C game as a child process and checks two sides of each call: the line the game prints,
// which for single sends is the library's return value, and what the recording client logged. Each
// test first sets up the receiving end (a client, a bare server with a fixed behaviour, or
// nothing), then calls RunGame, which returns after the game has ended. The expected results are 0
// for delivered, 1 when no client runs and none may be started, -2 for a refused text and -5 for a
// failed or rejected connection.
const std::string kContent = "SendDataToContent";

class TarnwickGameTest : public ClientFixture {
 protected:
  // Runs the game with `arguments`; its output, checking that it ended well.
  std::string RunGame(const std::vector<std::string>& arguments,
                      const std::string& game = kTarnwickGame) {
    std::vector<std::string> words = {game};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildProgram program;
    // These checks are EXPECT and not ASSERT because the method returns a value. The status starts
    // at -1, so it fails the check below unless Finish stores a 0.
    EXPECT_TRUE(program.Start(words, Environment()));
    int status = -1;
    std::string output = program.Finish(&status);
    EXPECT_EQ(status, 0) << "the game did not survive: " << output;
    return output;
  }

  // A message file for the game: the content message, with its receiver's
  // ensureRunning set to 1 and `extra` put in front of the receivers.
  std::string MessageFile(const std::string& data, const std::string& extra = "") {
    std::string text = MakeSendDataToContentMessage(data);
    // The count 16 is the length of "<ensureRunning>0", 15 characters of tag and one digit. The
    // replacement has to come before the insertion: `extra` may hold the same text, and find would
    // then change that one and leave the receiver at 0. If the tag is absent, replace throws
    // std::out_of_range.
    text.replace(text.find("<ensureRunning>0"), 16, "<ensureRunning>1");
    text.insert(text.find("<receivers>"), extra);
    const std::string path = (BinDir().parent_path() / "message.xml").string();
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // game opens it. A second call overwrites the same path.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(TarnwickGameTest, ContentReachesARunningClientUnchanged) {
  StartClient();
  // The texts hold XML markup, a CDATA end mark and UTF-8. The last literal is split because the d
  // after \xb6 would otherwise be read as a further hex digit.
  const std::vector<std::string> texts = {"hello", "a&b<c>\"d", "]]> & <!-- --> <x/>",
                                          "\xc3\xbcnic\xc3\xb6"
                                          "de \xe2\x9c\x93"};
  std::vector<RecordedMessage> expected;
  for (const std::string& text : texts) {
    EXPECT_EQ(RunGame({"content", text}), "0\n") << text;
    expected.push_back({kContent, text});
  }
  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(StartedPids().size(), 1u);  // the test's own client only
}

TEST_F(TarnwickGameTest, ContentIsNotSentToAClientThatDoesNotRunAndStartsNothing) {
  EXPECT_EQ(RunGame({"content", "anyone there?"}), "1\n");
  EXPECT_TRUE(StartedPids().empty());
  EXPECT_FALSE(ClientRegistered());
}

TEST_F(TarnwickGameTest, AMessageThatMayStartTheClientStartsItAndLeavesTheGameNoChild) {
  // ECHILD from waitpid means that the game has no child at all, not even an ended one waiting to
  // be collected.
  EXPECT_EQ(RunGame({"launch-then-wait", MessageFile("started for this")}), "0\nchildren ECHILD\n");
  EXPECT_EQ(StartedPids().size(), 1u);
  EXPECT_EQ(Messages(), (std::vector<RecordedMessage>{{kContent, "started for this"}}));
}

TEST_F(TarnwickGameTest, EnsureRunningZeroEvenInsideACommentKeepsTheClientStopped) {
  // The inserted comment holds the 0 while the real receiver says 1, so the result 1 below comes
  // from the commented text alone.
  const std::string path = MessageFile("never", "<!-- <ensureRunning>0 -->");
  EXPECT_EQ(RunGame({"message", path}), "1\n");
  EXPECT_TRUE(StartedPids().empty());
  // Told outright that it may start the client, the game starts it.
  EXPECT_EQ(RunGame({"message-if", path, "1"}), "0\n");
  // The file was handed over twice but is logged once, so the first call delivered nothing.
  EXPECT_EQ(Messages(), (std::vector<RecordedMessage>{{kContent, "never"}}));
}

TEST_F(TarnwickGameTest, NullAndOversizedTextsAreRefusedBeforeConnecting) {
  StartClient();
  EXPECT_EQ(RunGame({"null-content"}), "-2\n");
  // This is 1048577 characters, one more than 1 MiB. With a client running, a refusal cannot be
  // mistaken for the result 1 of an absent one.
  EXPECT_EQ(RunGame({"big-content", std::to_string(1024 * 1024 + 1)}), "-2\n");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TarnwickGameTest, ServersThatCloseOrRefuseAreFailures) {
  const struct {
    const char* mode;
    const char* result;
  } cases[] = {{"close", "-5\n"}, {"answer:1", "-5\n"}, {"answer:-1", "-5\n"}, {"answer:0", "0\n"}};
  // Only the answer 0 counts as delivered; a positive answer, a negative one and a closed
  // connection all give -5.
  for (const auto& c : cases) {
    StartBareServer(c.mode);
    EXPECT_EQ(RunGame({"content", "x"}), c.result) << c.mode;
  }
}

TEST_F(TarnwickGameTest, UnsafeSocketFoldersAreSentNothing) {
  StartClient();
  const std::filesystem::path dir = ChannelPath().parent_path();
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
  } cases[] = {
      {"group-writable", 0770, ::geteuid()},
      {"writable by others", 0703, ::geteuid()},
      {"another user's", 0700, 65534},
  };
  // Each round spoils one property and restores owner and mode afterwards, so the next case is
  // refused for its own reason. A group of -1 leaves the group unchanged.
  for (const auto& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give it away
    ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    EXPECT_EQ(RunGame({"content", c.what}), "-5\n") << c.what;
    ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
  EXPECT_TRUE(Messages().empty());
  // Delivery after the restore shows that the client was alive all along and that the folder
  // caused the refusals.
  EXPECT_EQ(RunGame({"content", "safe again"}), "0\n");
}

// The channel's path is a link to a socket that another user serves.
TEST_F(TarnwickGameTest, AForeignPeerBehindTheChannelIsSentNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  std::string foreign = (std::filesystem::temp_directory_path() / "quaxel-foreign-XXXXXX").string();
  ASSERT_NE(::mkdtemp(foreign.data()), nullptr);
  // mkdtemp makes the folder with mode 0700 for the calling user, so the server running as 65534
  // could not create its socket there without this change of owner.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const std::filesystem::path socket = std::filesystem::path(foreign) / "peer";
  StartBareServer("answer:0", socket,
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  MakeSocketDir();
  std::filesystem::remove(ChannelPath());
  std::filesystem::create_symlink(socket, ChannelPath());
  EXPECT_EQ(RunGame({"content", "for the owner only"}), "-5\n");
  std::filesystem::remove(ChannelPath());
  std::filesystem::remove_all(foreign);
}

TEST_F(TarnwickGameTest, APeerClosingMidSendLeavesTheGameRunning) {
  // The 921600 characters sent below stay under the size that is refused with -2, so the -5 comes
  // from the broken connection.
  StartBareServer("close-mid");
  // The game keeps the default SIGPIPE action; RunGame checks it survived.
  EXPECT_EQ(RunGame({"big-content", std::to_string(900 * 1024)}), "-5\n");
}

TEST_F(TarnwickGameTest, AlarmsEveryMillisecondDoNotStopDelivery) {
  StartClient();
  const std::string output = RunGame({"alarms", "50", "tick"});
  ASSERT_EQ(output.rfind("delivered 50 alarms ", 0), 0u) << output;
  // The prefix "delivered 50 alarms " has 20 characters, so the number starts at index 20. It must
  // be above 0, or no call was tested under a signal.
  EXPECT_GT(std::stoi(output.substr(20)), 0);
  EXPECT_EQ(Messages(), std::vector<RecordedMessage>(50, {kContent, "tick"}));
}

TEST_F(TarnwickGameTest, EightThreadsDeliverEveryMessage) {
  StartClient();
  EXPECT_EQ(RunGame({"threads", "8", "100"}), "delivered 800\n");
  // Every text names its thread and number, so 800 distinct texts mean that none was lost or
  // garbled. The order is left open because the threads interleave.
  std::set<std::string> texts;
  for (const RecordedMessage& message : Messages()) texts.insert(message.data);
  EXPECT_EQ(texts.size(), 800u);
  EXPECT_EQ(texts.count("thread 7 message 99"), 1u);
}

TEST_F(TarnwickGameTest, LoadingAndUnloadingAHundredTimesLeavesNoDescriptor) {
  StartClient();
  const std::string output = RunGame({"dlopen", kTarnwickBundled, "100", "round"}, kTarnwickGameDl);
  int delivered = 0, before = 0, after = 0;
  // When loading fails, the game prints an error that yields no conversions, and that output is
  // then shown here.
  ASSERT_EQ(
      std::sscanf(output.c_str(), "delivered %d descriptors %d %d", &delivered, &before, &after), 3)
      << output;
  EXPECT_EQ(delivered, 100);
  // One descriptor lost in each round would make this `before` plus 100.
  EXPECT_EQ(after, before);
  EXPECT_EQ(Messages().size(), 100u);
}

TEST_F(TarnwickGameTest, ExportedNamesAreTheApplicationsOwn) {
  // The wide name is narrowed character by character below, which works only while it is plain
  // ASCII.
  const std::wstring client = IPCID_Client;
  EXPECT_EQ(RunGame({"names"}),
            "com.keldringames.qorclient.exe " + std::string(client.begin(), client.end()) + "\n");
}

}  // namespace
}  // namespace qor::test
