// The account and options actions over the real account, preferences and
// persistence store, with the real controller and a recording page invoker.
#include "handlers/account_handlers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/folder_layout.h"
#include "page_actions_fixture.h"
#include "storage/preferences.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using nlohmann::json;
using test::SystemLogCapture;

// Sends page actions by name through the controller and checks what they leave behind: the
// account's five texts, the preferences, the messages to the page and the logs. SetUp registers
// the commands and then empties the invoker, so its texts hold only what a test's own actions
// sent. Most tests pair a complete set of parameters with broken variants of it and expect the
// broken ones to change nothing. The account test for logging also searches the system log and the
// log file for tokens and the email address.
constexpr char kEmail[] = "player@example.com";
constexpr char kAccess[] = "access-SECRET-1";
constexpr char kRefresh[] = "refresh-SECRET-2";

// All five values are strings, the expiry times included. Those two differ in the last digit, so
// storing them the wrong way round would show.
json AccountParams() {
  return {{"email", kEmail},
          {"access_token", kAccess},
          {"access_token_expires_at", "4102444800"},
          {"refresh_token", kRefresh},
          {"refresh_token_expires_at", "4102444801"}};
}

std::string Narrow(const CStringW& text) {
  return static_cast<const char*>(text);
}

class AccountHandlersTest : public test::PageActionsTest {
 protected:
  void SetUp() override {
    PageActionsTest::SetUp();
    RegisterCommandTableForTest();
    // This comes last so that anything sent during the set-up above is not counted as a test's
    // message.
    m_invoker.texts.clear();
  }
  // A true result means that the action was handled, not that it succeeded: refused parameters
  // give true as well.
  void Run(const char* action, json params) {
    EXPECT_TRUE(m_controller.HandleJSONAction(action, params));
  }
  // The order is email, access token, its expiry, refresh token, its expiry. An account without
  // data compares equal to a vector of five empty strings.
  std::vector<std::string> AccountTexts() const {
    return {Narrow(m_account.GetEmailUnescaped()), Narrow(m_account.GetAccessToken()),
            Narrow(m_account.GetAccessExpires()), Narrow(m_account.GetRefreshToken()),
            Narrow(m_account.GetRefreshExpires())};
  }
  // The file is read afresh on each call. If it cannot be opened, the result is an empty text.
  static std::string LogFileText() {
    CStringW cache;
    GetPath_QXCacheDirectory(cache);
    std::ifstream in(std::filesystem::path(CStringA(cache).GetString()) / "log/qorlog.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(AccountHandlersTest, LoginCompleteStoresTheAccountAndTellsThePage) {
  SystemLogCapture log;
  // The level is moved first so that the later check shows the login setting it to
  // eMailErrorLevel_UserEmail.
  m_account.BumpEmailError();
  Run("loginComplete", AccountParams());
  EXPECT_EQ(AccountTexts(),
            (std::vector<std::string>{kEmail, kAccess, "4102444800", kRefresh, "4102444801"}));
  EXPECT_EQ(m_account.GetEmailError(), eMailErrorLevel_UserEmail);
  EXPECT_EQ(
      m_invoker.texts,
      std::vector<std::string>{
          R"({"action":"update_user_data","params":{"email":"player@example.com","isLoggedIn":true,"updateReason":"login"}})"});

  // These two actions run under the same log capture, so the search below covers login, update and
  // logout together. They follow the check of the messages because a logout sends one too.
  Run("updateUserData", AccountParams());
  Run("logout", json::object());
  for (const std::string& text : {std::string(kAccess), std::string(kRefresh)}) {
    EXPECT_FALSE(log.Contains(text));
    EXPECT_EQ(LogFileText().find(text), std::string::npos);
  }
  EXPECT_FALSE(log.Contains(kEmail));
  EXPECT_EQ(LogFileText().find(kEmail), std::string::npos);
}

TEST_F(AccountHandlersTest, LoginCompleteWithAMissingOrWrongValueChangesNothing) {
  // Each lambda is called on the spot and spoils one entry: no refresh token, no email, or an
  // expiry of the wrong type. All three end in the same log message, although it speaks only of
  // the email and access token.
  const json broken[] = {
      [] {
        json p = AccountParams();
        p.erase("refresh_token");
        return p;
      }(),
      [] {
        json p = AccountParams();
        p.erase("email");
        return p;
      }(),
      [] {
        json p = AccountParams();
        // The digits are those of the valid set; only the JSON type changes, from string to
        // number.
        p["access_token_expires_at"] = 4102444800;
        return p;
      }(),
  };
  for (const json& params : broken) {
    SCOPED_TRACE(params.dump());
    SystemLogCapture log;
    Run("loginComplete", params);
    EXPECT_TRUE(log.Contains("LoginCompleteHandler:  No email and/or access token specified."));
    EXPECT_EQ(AccountTexts(), (std::vector<std::string>(5)));
    EXPECT_TRUE(m_invoker.texts.empty());
  }
}

TEST_F(AccountHandlersTest, UpdateUserDataChangesTheTokensQuietly) {
  m_account.BumpEmailError();
  m_account.BumpEmailError();
  json partial = AccountParams();
  // One missing entry is enough to refuse the whole update, so neither the texts nor the error
  // level may change.
  partial.erase("refresh_token_expires_at");
  Run("updateUserData", partial);
  EXPECT_EQ(AccountTexts(), (std::vector<std::string>(5)));
  // Two bumps lead to this level. The refused update keeps it, and the complete one below sets it
  // back to eMailErrorLevel_UserEmail.
  EXPECT_EQ(m_account.GetEmailError(), eMailErrorLevel_DummyEmail);

  Run("updateUserData", AccountParams());
  EXPECT_EQ(AccountTexts(),
            (std::vector<std::string>{kEmail, kAccess, "4102444800", kRefresh, "4102444801"}));
  EXPECT_EQ(m_account.GetEmailError(), eMailErrorLevel_UserEmail);
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(AccountHandlersTest, LogoutClearsTheAccountAndTheAccountTellsThePage) {
  Run("updateUserData", AccountParams());
  Run("logout", json::object());
  EXPECT_EQ(AccountTexts(), (std::vector<std::string>(5)));
  // The update before the logout sends nothing, so the one message is the logout's. The check is
  // an ASSERT because the next line reads message 0.
  ASSERT_EQ(Actions(), std::vector<std::string>{"update_user_data"});
  EXPECT_EQ(Message(0)["params"]["updateReason"], "logout");
}

TEST_F(AccountHandlersTest, SaveUserDataKeepsTheSortOrderOrReportsTheError) {
  Run("saveUserData", {{"sort", "name"}});
  EXPECT_EQ(CPreferences::GetInstance()->GetSortOrder(), "name");
  EXPECT_TRUE(m_invoker.texts.empty());

  // A missing sort order and one that is not text are treated alike: error code 2 goes out first,
  // then the error overlay, and the stored order stays "name".
  for (const json& params : {json::object(), json{{"sort", 3}}}) {
    SCOPED_TRACE(params.dump());
    m_invoker.texts.clear();
    SystemLogCapture log;
    Run("saveUserData", params);
    EXPECT_TRUE(log.Contains("ERROR_MESSAGE::SaveUserDataHandler::Execute - "));
    EXPECT_EQ(m_invoker.texts, (std::vector<std::string>{
                                   R"({"action":"set_global_error_code","params":{"errorCode":2}})",
                                   R"({"action":"show_overlay","params":{"overlayID":"error"}})"}));
    EXPECT_EQ(CPreferences::GetInstance()->GetSortOrder(), "name");
  }
}

TEST_F(AccountHandlersTest, SetOptionsAppliesAllOrNothing) {
  CPreferences* preferences = CPreferences::GetInstance();
  const std::string folder = (test::TestHome() / "chosen-apps").string();
  // Only element 0 of the history becomes the install path. The page's quickExit is read back
  // through GetNoPostActivatedLaunch.
  const json options = {
      {"soundEnabled", false},    {"quickExit", true},
      {"showGameVideos", false},  {"eventLoggingActive", true},
      {"autoGameUpdates", false}, {"gameInstallPathHistory", {folder, "/ignored"}}};
  Run("setOptions", options);
  EXPECT_TRUE(preferences->GetNoPostActivatedLaunch());
  EXPECT_FALSE(preferences->GetShowGameVideos());
  EXPECT_FALSE(preferences->GetAutoGameUpdates());
  EXPECT_EQ(Narrow(preferences->GetGameInstallPath()), folder);

  struct Case {
    const char* name;
    json change;
  };
  const Case broken[] = {
      {"empty history", {{"gameInstallPathHistory", json::array()}}},
      {"element 0 not text", {{"gameInstallPathHistory", {7, folder}}}},
      {"history not an array", {{"gameInstallPathHistory", folder}}},
      {"switch not a boolean", {{"quickExit", "false"}}},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    json params = options;
    params["quickExit"] = false;  // would change when applied
    // The broken value goes in after quickExit was set to false, so three cases carry a valid
    // change beside the bad value. The last case replaces quickExit itself with the text "false".
    params.update(c.change);
    Run("setOptions", params);
    // The preference is still true from the first call. A handler that applied values one by one
    // before finding the bad one could leave it false.
    EXPECT_TRUE(preferences->GetNoPostActivatedLaunch());
    EXPECT_EQ(Narrow(preferences->GetGameInstallPath()), folder);
  }

  // The same folder again is still set on every call; the stores already
  // hold every value, so neither file is written again.
  test::ScopedWriteCounter writes;
  Run("setOptions", options);
  EXPECT_EQ(writes.Shared() + writes.User(), 0);
  EXPECT_EQ(Narrow(preferences->GetGameInstallPath()), folder);
  EXPECT_TRUE(m_invoker.texts.empty());
}

// In the first example "/b" is chosen and the current path is empty. The history repeats both, so
// only "/a" and "/c" are added after them; the empty current path keeps its place.
TEST(InstallPathHistoryTest, ChosenFirstThenCurrentThenTheRest) {
  EXPECT_EQ(InstallPathHistoryForPage("/b", "", {"", "/a", "/b", "/c"}),
            (json{"/b", "", "/a", "/c"}));
  // With no history the list is just the chosen and the current path.
  EXPECT_EQ(InstallPathHistoryForPage("/b", "/a", {}), (json{"/b", "/a"}));
}

}  // namespace
}  // namespace qor
