// The delivery behind the exports, run in this process with short waits, a
// test PATH and install prefix: the rows that take minutes with the real
// waits, and the ways of starting the client.
#include "gamelib/message_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "support/system_log_capture.h"

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using gamelib::DeliverySettings;

class MessageDeliveryTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // Programs the library starts find their log through the environment.
    ::setenv("QUAXEL_RECORD_LOG", LogPath().c_str(), 1);
    settings.searchPath = BinDir().string();
    settings.installPrefix = EmptyDir().string();
    settings.launchRetryWait = 1ms;
    settings.channelRetryWait = 10ms;
    settings.callLimits.send = 200ms;
    settings.callLimits.reply = 200ms;
  }

  void TearDown() override {
    ::unsetenv("QUAXEL_RECORD_LOG");
    ClientFixture::TearDown();
  }

  // A message that may start the client.
  static std::string Startable(const std::string& data) {
    std::string text = gamelib::MakeSendDataToContentMessage(data);
    text.replace(text.find("<ensureRunning>0"), 16, "<ensureRunning>1");
    return text;
  }

  DeliverySettings settings;
  SystemLogCapture log;
};

TEST_F(MessageDeliveryTest, NoProgramToStartIsNotStarted) {
  settings.searchPath = EmptyDir().string() + ":relative/bin:" + ":";
  InstallQuaxel("/bin/true");  // on the PATH the game does not have
  EXPECT_EQ(gamelib::LaunchQXAndSendIPCMessage(Startable("x").c_str(), settings),
            gamelib::kNotStarted);
  EXPECT_TRUE(log.Contains("launchQXIfShouldAndSendIPCMessage couldn't get QX to launch"));
}

TEST_F(MessageDeliveryTest, InstalledProgramIsTheLastResortAndIsStartedOnce) {
  settings.searchPath = EmptyDir().string();
  settings.installPrefix = BinDir().parent_path().string();
  // <prefix>/bin/quaxel is the recording client.
  EXPECT_EQ(gamelib::LaunchQXAndSendIPCMessage(Startable("via the prefix").c_str(), settings),
            gamelib::kDelivered);
  EXPECT_EQ(StartedPids().size(), 1u);
  EXPECT_EQ(Messages(), (std::vector<RecordedMessage>{{"SendDataToContent", "via the prefix"}}));
}

TEST_F(MessageDeliveryTest, AStartedClientThatNeverRegistersIsNoChannel) {
  InstallQuaxel("/bin/true");
  EXPECT_EQ(gamelib::LaunchQXAndSendIPCMessage(Startable("x").c_str(), settings),
            gamelib::kNoChannel);
  EXPECT_TRUE(
      log.Contains("launchQXIfShouldAndSendIPCMessage couldn't get an IPC connection to QX"));
}

TEST_F(MessageDeliveryTest, AServerThatNeverAnswersTimesOutThreePasses) {
  StartBareServer("silent");
  EXPECT_EQ(gamelib::SendDataToContent("unanswered", settings), gamelib::kTimedOut);
  EXPECT_FALSE(log.Contains("got exception"));
}

TEST_F(MessageDeliveryTest, NullTextsSendNothing) {
  StartClient();
  EXPECT_EQ(gamelib::SendDataToContent(nullptr, settings), gamelib::kRefused);
  EXPECT_EQ(gamelib::LaunchQXAndSendIPCMessage(nullptr, settings), gamelib::kNotSent);
  EXPECT_EQ(gamelib::LaunchQXIfShouldAndSendIPCMessage(nullptr, false, settings),
            gamelib::kNotSent);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(MessageDeliveryTest, ContentWritesItsTraceLines) {
  StartClient();
  EXPECT_EQ(gamelib::SendDataToContent("a\"b", settings), gamelib::kDelivered);
  EXPECT_TRUE(log.Contains("sendDataToContent:  data=\"a\"b\""));
  EXPECT_TRUE(log.Contains("don't launch receiver"));
  EXPECT_TRUE(log.Contains("findQXPSN found QX running"));
  EXPECT_TRUE(log.Contains("launchQXIfShouldAndSendIPCMessage sent message to QX:\n<?xml"));
}

}  // namespace
}  // namespace qor::test

namespace qor::test {
namespace {

// A server built before connections were kept closes each one after its
// answer; the connection the library kept is then found closed, or closes
// under the next call before its answer, and that call goes over a new one.
TEST_F(MessageDeliveryTest, AServerThatClosesAfterEachAnswerGetsEveryCall) {
  StartBareServer("answer:0");
  for (int call = 0; call < 50; ++call) {
    EXPECT_EQ(gamelib::SendDataToContent("again", settings), gamelib::kDelivered) << call;
  }
}

}  // namespace
}  // namespace qor::test
