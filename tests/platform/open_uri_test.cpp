/*
 * Checks which addresses may be opened and that nothing else gets as far as the launcher. A
 * RecordingLauncher puts RecordUri in place of the real launcher for its lifetime, and the
 * addresses passed on collect in g_opened, where the tests read them.
 */
#include "platform/open_uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/system_log_capture.h"

namespace qor::platform {
namespace {

std::vector<std::string> g_opened;

// Returning true reports a successful start, which OpenUri passes on to its caller.
bool RecordUri(const std::string& uri) {
  g_opened.push_back(uri);
  return true;
}

// Records what would have been opened instead of starting a browser.
class RecordingLauncher {
 public:
  // SetUriLauncher hands back the launcher it replaces, and the destructor reinstates it. The list
  // is cleared so that addresses from an earlier test do not count.
  RecordingLauncher() : m_previous(SetUriLauncher(&RecordUri)) { g_opened.clear(); }
  ~RecordingLauncher() { SetUriLauncher(m_previous); }
  RecordingLauncher(const RecordingLauncher&) = delete;
  RecordingLauncher& operator=(const RecordingLauncher&) = delete;

 private:
  UriLauncher m_previous;
};

TEST(OpenUriTest, OnlyWebAndMailAddressesAreOpenable) {
  const struct {
    const char* uri;
    bool openable;
  } cases[] = {
      {"https://store.example.com/games?id=12&lang=1", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"mailto:support@example.com?subject=Help", true},
      {"file:///etc/passwd", false},
      {"FILE:///home/user/.ssh/id_rsa", false},
      {"quaxel://launch?game=1", false},
      {"steam://run/10", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"ftp://example.com/file", false},
      {"smb://server/share", false},
      {"https://", false},
      {"https:///path-without-host", false},
      {"/etc/passwd", false},
      {"example.com", false},
      {"not an address", false},
      {"https://exa mple.com/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpenableUri(c.uri), c.openable) << c.uri;
  // The explicit length carries the view past the zero byte at index 19. Without it the view would
  // end there and hold a valid address.
  EXPECT_FALSE(IsOpenableUri(std::string_view("https://example.com\0file:///", 27)));
}

TEST(OpenUriTest, RefusedAddressesNeverReachTheLauncher) {
  RecordingLauncher launcher;
  test::SystemLogCapture log;
  for (const char* uri : {"file:///etc/passwd", "quaxel-helper://run?cmd=rm%20-rf", "x-scheme:a",
                          "not an address", "https://"}) {
    EXPECT_FALSE(OpenUri(uri)) << uri;
  }
  EXPECT_TRUE(g_opened.empty());
  // The log entry has to name the scheme that was refused.
  EXPECT_TRUE(log.Contains("refused an address with scheme \"file\""))
      << ::testing::PrintToString(log.Texts());
  EXPECT_TRUE(log.Contains("refused an address with scheme \"quaxel-helper\""));
}

TEST(OpenUriTest, AcceptedAddressesGoToTheLauncherUnchanged) {
  RecordingLauncher launcher;
  const std::string web = "https://store.example.com/a b?x='1';y=$(id)";
  EXPECT_FALSE(OpenUri(web));  // a blank is not part of an address
  const std::string quoted = "https://store.example.com/a%20b?x='1';y=$(id)";
  EXPECT_TRUE(OpenUri(quoted));
  EXPECT_TRUE(OpenUri("mailto:someone@example.com"));
  // The quotes, the semicolon and %20 arrive exactly as given, and the address with the blank is
  // absent.
  EXPECT_EQ(g_opened, (std::vector<std::string>{quoted, "mailto:someone@example.com"}));
}

}  // namespace
}  // namespace qor::platform
