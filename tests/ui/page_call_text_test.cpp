// The bridge's texts: what reaches the page, which addresses stay inside
// the page's folder, and which saved window frames fit the screens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/screen.h"
#include "ui/main_ui_delegate.h"
#include "ui/page_bridge.h"

namespace qor {
namespace {

// The message the page would parse out of the call script.
nlohmann::json PageSees(const std::string& script) {
  // Undoes the call script in two steps: what stands between the parentheses is parsed as a JSON
  // string, and its content is parsed again as the message. For
  // event_to_js("{\"action\":\"echo\"}"); the first step gives {"action":"echo"} as text, the
  // second the object.
  const std::string prefix = "event_to_js(";
  const std::string suffix = ");";
  EXPECT_EQ(script.rfind(prefix, 0), 0u);
  EXPECT_EQ(script.substr(script.size() - suffix.size()), suffix);
  const std::string literal =
      script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  const nlohmann::json text = nlohmann::json::parse(literal);
  EXPECT_TRUE(text.is_string());
  return nlohmann::json::parse(text.get<std::string>());
}

TEST(PageCallScriptTest, EveryCharacterArrivesAndTheScriptIsAscii) {
  const struct {
    const char* name;
    std::string value;
    std::string arrives;
  } rows[] = {
      {"line separator", "a\u2028b\u2029c", "a\u2028b\u2029c"},
      {"script end tag", "</script><script>alert(1)</script>",
       "</script><script>alert(1)</script>"},
      {"quotes", "'single' \"double\" `back`", "'single' \"double\" `back`"},
      {"backslash", "C:\\path\\", "C:\\path\\"},
      {"emoji", "\xF0\x9F\x8E\xAE game", "\xF0\x9F\x8E\xAE game"},
      {"Latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
      {"closing parenthesis", "x); evil(", "x); evil("},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const nlohmann::json message = {{"action", "echo"}, {"params", {{"text", row.value}}}};
    const std::string script = PageCallScript(message);
    // The cast matters where char is signed: a byte such as E9 would then be negative and pass the
    // comparison.
    for (const char c : script) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
    EXPECT_EQ(PageSees(script)["params"]["text"], row.arrives);
  }
}

// The result is the name alone, so the token in the parameters does not appear in it. An array, or
// an action that is not a string, gives an empty text instead of an exception.
TEST(PageCallScriptTest, ActionNameOnly) {
  EXPECT_EQ(ActionNameOf({{"action", "login"}, {"params", {{"token", "secret"}}}}), "login");
  EXPECT_EQ(ActionNameOf(nlohmann::json::array({"login"})), "");
  EXPECT_EQ(ActionNameOf({{"action", 5}}), "");
}

TEST(PageFolderTest, OnlyFilesInsideThePageFolder) {
  const std::string page = "file:///home/u/.local/share/quaxel/Resources/default/en_US/index.html";
  const std::string folder = PageFolderUri(page);
  // The folder keeps its closing slash. Without it, the en_US_evil row would match as a plain
  // prefix.
  EXPECT_EQ(folder, "file:///home/u/.local/share/quaxel/Resources/default/en_US/");
  // The refused rows include climbing out with "..", in plain form and as %2e%2e, and an encoded
  // slash, %2F. One climbs out only after entering images/, so a look at the first segment is not
  // enough.
  const struct {
    std::string uri;
    bool inside;
  } rows[] = {
      {page, true},
      {folder + "images/logo.svg", true},
      {folder + "index.html#games", true},
      {folder + "../de_DE/index.html", false},
      {folder + "images/../../x.html", false},
      {folder + "%2e%2e/x.html", false},
      {folder + "a%2Fb", false},
      {"file:///etc/passwd", false},
      {"file:///home/u/.local/share/quaxel/Resources/default/en_US_evil/index.html", false},
      {"http://127.0.0.1:8765/", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsInsidePageFolder(row.uri, folder), row.inside) << row.uri;
  }
  EXPECT_EQ(PageFolderUri("http://example.com/index.html"), "");
  // An empty folder is what a page that is not a file yields. It must contain nothing, although
  // every address starts with an empty prefix.
  EXPECT_FALSE(IsInsidePageFolder(page, ""));
}

TEST(PageFolderTest, WebAddressesOnly) {
  EXPECT_TRUE(IsWebUri("http://example.com/"));
  EXPECT_TRUE(IsWebUri("HTTPS://example.com/"));
  for (const char* uri : {"http://", "file:///etc/passwd", "mailto:a@b.c", "smb://host/share",
                          "javascript:alert(1)", "ftp://host/"}) {
    EXPECT_FALSE(IsWebUri(uri)) << uri;
  }
}

// Two monitors side by side, the second one higher.
class TwoScreens final : public platform::ScreenInfo {
 public:
  std::optional<platform::ScreenFrame> MainScreenFrame() const override {
    return platform::ScreenFrame{0, 0, 1000, 800};
  }
  std::vector<platform::ScreenFrame> ScreenFrames() const override {
    // Read as x, y, width and height: the second screen covers x from 1000 to 3000 and y from 0 to
    // 1200.
    return {{0, 0, 1000, 800}, {1000, 0, 2000, 1200}};
  }
};

// The rows fit bands of a tenth of the width at the right and a twentieth of the height at the
// bottom. The first screen's limits are then 900 and 760, so 901 and 761 fail while 759 passes;
// the second's are 1000 + 1800 = 2800 and 1140, so 2801 and 1141 fail. A window may reach past the
// screen: at y 759 with height 600 it is still valid.
TEST(ValidateWindowRectTest, OriginMustLieInAUsablePartOfAScreen) {
  TwoScreens screens;
  const platform::ScreenInfo* previous = platform::SetScreenInfo(&screens);
  // Create is not called, so this test needs no display.
  MainUIDelegate delegate;
  const struct {
    const char* name;
    int x, y;
    unsigned int width, height;
    bool valid;
  } rows[] = {
      {"first screen", 10, 10, 800, 600, true},
      {"width 0", 10, 10, 0, 600, false},
      {"height 0", 10, 10, 800, 0, false},
      {"right band of the first", 901, 10, 800, 600, false},
      {"bottom band of the first", 10, 761, 800, 600, false},
      {"last usable row of the first", 10, 759, 800, 600, true},
      {"second screen", 1500, 500, 800, 600, true},
      {"right band of the second", 2801, 10, 800, 600, false},
      {"bottom band of the second", 1500, 1141, 800, 600, false},
      {"above every screen", 10, -5, 800, 600, false},
      {"left of every screen", -1, 10, 800, 600, false},
  };
  // EXPECT rather than ASSERT lets the loop finish after a failed row, so the line that puts the
  // former screen info back is reached before `screens` goes out of scope.
  for (const auto& row : rows) {
    EXPECT_EQ(delegate.validateWindowRect(row.x, row.y, row.width, row.height), row.valid)
        << row.name;
  }
  platform::SetScreenInfo(previous);
}

}  // namespace
}  // namespace qor
