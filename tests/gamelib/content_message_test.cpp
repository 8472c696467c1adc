// The content message's exact text and the rule that keeps a message from
// starting the application.
#include "gamelib/content_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ipc_socket.h"

namespace qor::gamelib {
namespace {

// Pins three rules between the library and the messenger: the message text byte for byte, the
// marker that forbids a launch, and the socket path. The expected message fixes the tabs and the
// data's escaping, where a quote stays as it is. The marker test feeds the built message to the
// launch check, so both must agree on its spelling.
TEST(ContentMessage, IsWrittenOutWithTabsAndEscapedData) {
  EXPECT_EQ(MakeSendDataToContentMessage("a&b<c>\"d"),
            "<?xml version=\"1.0\" ?><qor>\t<message>"
            "\t\t<sender>QOR_QorProcess_29b33c97-0f68-49d5-b0ff-42d5c732cd56</sender>"
            "\t\t<id>0</id>\t\t<timestamp>0</timestamp>"
            "\t\t<context>SendDataToContent</context>\t\t<transactionId></transactionId>"
            "\t\t<receivers>\t\t\t<receiver>"
            "\t\t\t\t<id>QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430</id>"
            "\t\t\t\t<ensureRunning>0</ensureRunning>\t\t\t</receiver>\t\t</receivers>"
            "\t\t<params>\t\t\t<Data>a&amp;b&lt;c&gt;\"d</Data>\t\t</params>"
            "\t\t<isResponse>0</isResponse>\t</message></qor>");
}

// The marker is the opening ensureRunning tag directly followed by 0, matched as plain text rather
// than read as XML: it counts inside a comment or without a closing tag, while a space before the
// 0 makes it no match.
TEST(ContentMessage, EnsureRunningZeroAnywhereForbidsStarting) {
  const struct {
    const char* text;
    bool forbids;
  } cases[] = {
      {"<receiver><ensureRunning>0</ensureRunning></receiver>", true},
      {"<receiver><ensureRunning>1</ensureRunning></receiver>", false},
      {"<!-- <ensureRunning>0 --><ensureRunning>1</ensureRunning>", true},
      {"<Data><ensureRunning>0</Data>", true},
      {"<ensureRunning> 0</ensureRunning>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ForbidsLaunch(c.text), c.forbids) << c.text;
  // Data cannot smuggle the marker into the content message, nor take it out.
  EXPECT_TRUE(ForbidsLaunch(MakeSendDataToContentMessage("</Data><ensureRunning>1")));
}

// The library finds the client channel where the messenger registers it.
TEST(ContentMessage, ChannelPathFollowsTheMessengersRule) {
  const char* saved = ::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string previous = saved != nullptr ? saved : "";
  // For user id 1000 the folder is /tmp/quaxel-1000. A relative, empty or unset variable leads
  // here; only the absolute value is used.
  const std::string fallback = "/tmp/quaxel-" + std::to_string(::getuid()) + "/" + kClientIPCName;
  const struct {
    const char* value;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"/run/user/4242", std::string("/run/user/4242/quaxel/") + kClientIPCName},
      {"run/user/4242", fallback},
      {"", fallback},
      {nullptr, fallback},
  };
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ::setenv("XDG_RUNTIME_DIR", c.value, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The path must be worked out anew on each call: one remembered from the first row would fail
    // the second.
    EXPECT_EQ(platform::IpcChannelPath(kClientIPCName).string(), c.expected)
        << (c.value != nullptr ? c.value : "(unset)");
  }
  ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

}  // namespace
}  // namespace qor::gamelib
