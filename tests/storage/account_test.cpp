// The account: sign-in and sign-out, where each value is stored (the tokens
// only in the protected store, older clear-text tokens moved there), token
// expiry around now and after 2038, the address chosen by the e-mail error
// level and the level's life across restarts, and the page's user-data
// message.
#include "storage/account.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/fixed_clock.h"
#include "core/scoped_env.h"
#include "persistence_fixture.h"
#include "platform/secret_store.h"
#include "platform/secret_store_test_hooks.h"
#include "support/system_log_capture.h"
#include "support/wide_text.h"

namespace qor {
namespace {

using json = nlohmann::json;
using test::Wide;

// The address expected at level 2, and also at level 0 when the user's e-mail is empty.
constexpr wchar_t kPlaceholder[] = L"noreply@keldringames.com";
// The time that the expiry tests set as now, in seconds since 1970. Expiry texts are chosen around
// it: 1700000001 is one second ahead, 1600000000 long past.
constexpr std::int64_t kNow = 1700000000;

// Records what the account sends to the page.
class RecordingController : public IPageController {
 public:
  // Keeps a copy of each message in the order sent and always reports success, so a test can check
  // both the number of messages and their content.
  HRESULT NativeToJavaScript(const json& message) override {
    messages.push_back(message);
    return S_OK;
  }
  std::vector<json> messages;
};

// Runs one account at a time over the stores of the base fixture. The environment members below
// are set before the constructor body runs and restored after the destructor body, so both resets
// of the secret service happen while no session bus is named.
class AccountTest : public test::PersistenceTest {
 protected:
  AccountTest() { testing::ResetSecretServiceForTesting(); }
  ~AccountTest() override {
    m_account.reset();
    testing::SingletonTestAccess<CAccount>::Reset();
    testing::ResetSecretServiceForTesting();
  }

  // A new account over the stores as they are now, as at a start.
  CAccount& Start(IPageController* controller = nullptr) {
    // The old account must go before the new one is built: assigning the result of make_unique
    // alone would construct the new one first and leave two alive at once.
    // InitLoadsOnceAndTellsTheSystemLog shows that a second account beside a live one is refused
    // with E_FAIL.
    m_account.reset();
    testing::SingletonTestAccess<CAccount>::Reset();
    m_account = std::make_unique<CAccount>();
    EXPECT_EQ(m_account->Init(controller), S_OK);
    return *m_account;
  }
  // The stores reloaded from their files and a new account: a new run.
  CAccount& RestartEverything(IPageController* controller = nullptr) {
    // This destroys the current account, so references returned by an earlier Start or
    // RestartEverything must not be used afterwards.
    m_account.reset();
    Restart();
    return Start(controller);
  }

  // Writes to the store behind the account's back. A running account is not told; the tests let it
  // load the value through DoInitialization or a new start. Every handle opened in these helpers
  // is released before they return.
  void SetText(ePersistentDataType type, const wchar_t* key, const CStringW& value) {
    auto handle = Manager().OpenDataHandle(type, false);
    handle->SetStringValue(CStringW(key), value);
    handle->Release();
  }
  // Takes a plain number rather than an eMailErrorLevel, so a test can store a level that is out
  // of range.
  void SetNumber(const wchar_t* key, unsigned int value) {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
    handle->SetNumericValue(key, value);
    handle->Release();
  }
  // Tells a missing key (nullopt) from a key stored with empty text (L""). The tests need the
  // difference: after sign-out the e-mail key remains with empty text, while the clear-text token
  // keys must not exist at all.
  std::optional<std::wstring> StoredText(const wchar_t* key) {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
    CStringW out;
    const bool found = handle->GetStringValue(CStringW(key), out, false);
    handle->Release();
    return found ? std::optional(Wide(out)) : std::nullopt;
  }
  // The found flag decides, not the number: out starts as 0, which is also a valid level, so a
  // missing key would otherwise look like level 0.
  std::optional<unsigned int> StoredLevel() {
    auto handle = Manager().OpenDataHandle(ePersistentDataType_UserData, false);
    unsigned int out = 0;
    const bool found = handle->GetNumericValue(c_emailError, out, false);
    handle->Release();
    return found ? std::optional(out) : std::nullopt;
  }
  // Asks the protected store directly, not the account, so a token held only in the account's
  // memory does not pass for a stored one.
  static std::optional<std::string> Secret(const char* name) {
    std::string value;
    return platform::ReadSecret(name, value) ? std::optional(value) : std::nullopt;
  }

  CAccount& Account() { return *m_account; }

  // No Secret Service: the protected store is the private file.
  test::ScopedEnv m_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  // A session bus can also be found through a socket in the runtime folder, so unsetting the bus
  // address alone would not be enough. The test's own root holds no such socket.
  test::ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_folders.Root().c_str()};
  std::unique_ptr<CAccount> m_account;
};

TEST_F(AccountTest, InitLoadsOnceAndTellsTheSystemLog) {
  test::SystemLogCapture log;
  Start();
  EXPECT_TRUE(log.Contains("entered CAccount::Init()"));
  EXPECT_TRUE(log.Contains("exited CAccount::Init() - hr=0x0"));
  EXPECT_EQ(CAccount::GetInstance(), &Account());

  // Constructing a second account is allowed; only its Init is refused, and the first account
  // stays the registered instance.
  CAccount second;
  EXPECT_EQ(second.Init(nullptr), E_FAIL);
  EXPECT_EQ(CAccount::GetInstance(), &Account());
  int exits = 0;
  for (const std::string& line : log.Texts()) {
    if (line.find("exited CAccount::Init()") != std::string::npos) ++exits;
  }
  EXPECT_EQ(exits, 1);  // a refused Init returns at once
}

TEST_F(AccountTest, SignInStoresTheTokensOnlyInTheProtectedStore) {
  test::SystemLogCapture log;
  CAccount& account = Start();
  // The ampersand makes the two forms of the address differ: the unescaped getter must return it
  // as typed, the escaped one as "&amp;".
  account.Login(L"a&b@example.com", L"access-secret", L"1800000000", L"refresh-secret",
                L"1900000000");

  EXPECT_EQ(Wide(account.GetEmailUnescaped()), L"a&b@example.com");
  EXPECT_EQ(Wide(account.GetEmailEscaped()), L"a&amp;b@example.com");
  EXPECT_EQ(StoredText(c_EmailRegKey), L"a&b@example.com");
  EXPECT_EQ(StoredText(c_AccessTokenExpiresRegKey), L"1800000000");
  EXPECT_EQ(StoredText(c_RefreshTokenExpiresRegKey), L"1900000000");
  EXPECT_EQ(StoredLevel(), 0u);
  EXPECT_EQ(StoredText(c_AccessTokenRegKey), std::nullopt);
  EXPECT_EQ(StoredText(c_RefreshTokenRegKey), std::nullopt);
  EXPECT_EQ(Secret("AccessToken"), "access-secret");
  EXPECT_EQ(Secret("RefreshToken"), "refresh-secret");

  // Nothing of the tokens reaches the preferences file or any log.
  const std::string preferences = test::ReadText(UserFile());
  // The file holds the address in escaped form although the data handle returns it raw. Finding it
  // here also proves that the sign-in reached the file, so the searches for the tokens below do
  // not succeed merely because the file is empty.
  EXPECT_NE(preferences.find("a&amp;b@example.com"), std::string::npos);
  for (const char* secret : {"access-secret", "refresh-secret"}) {
    EXPECT_EQ(preferences.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }

  // A new run reads everything back.
  CAccount& next = RestartEverything();
  EXPECT_EQ(Wide(next.GetEmailUnescaped()), L"a&b@example.com");
  EXPECT_EQ(Wide(next.GetEmailEscaped()), L"a&amp;b@example.com");
  EXPECT_EQ(Wide(next.GetAccessToken()), L"access-secret");
  EXPECT_EQ(Wide(next.GetAccessExpires()), L"1800000000");
  EXPECT_EQ(Wide(next.GetRefreshToken()), L"refresh-secret");
  EXPECT_EQ(Wide(next.GetRefreshExpires()), L"1900000000");
}

TEST_F(AccountTest, ClearTextTokensOfOlderDataMoveToTheProtectedStore) {
  SetText(ePersistentDataType_UserData, c_AccessTokenRegKey, L"old-access");
  SetText(ePersistentDataType_UserData, c_RefreshTokenRegKey, L"old-refresh");
  // A token the protected store already holds wins over a stale clear copy.
  ASSERT_TRUE(platform::WriteSecret("RefreshToken", "current-refresh"));
  // The clear token must be in the file before the account starts; otherwise its absence
  // afterwards would prove nothing.
  ASSERT_NE(test::ReadText(UserFile()).find("old-access"), std::string::npos);

  CAccount& account = Start();
  EXPECT_EQ(Wide(account.GetAccessToken()), L"old-access");
  EXPECT_EQ(Wide(account.GetRefreshToken()), L"current-refresh");
  // The access token had no protected copy and is moved. The refresh token had one, which stays,
  // and the clear copy "old-refresh" is dropped. Both clear keys are gone either way.
  EXPECT_EQ(Secret("AccessToken"), "old-access");
  EXPECT_EQ(Secret("RefreshToken"), "current-refresh");
  EXPECT_EQ(StoredText(c_AccessTokenRegKey), std::nullopt);
  EXPECT_EQ(StoredText(c_RefreshTokenRegKey), std::nullopt);
  const std::string preferences = test::ReadText(UserFile());
  EXPECT_EQ(preferences.find("old-access"), std::string::npos);
  EXPECT_EQ(preferences.find("old-refresh"), std::string::npos);

  // With the clear copy deleted, this run can get the token only from the protected store.
  EXPECT_EQ(Wide(RestartEverything().GetAccessToken()), L"old-access");
}

TEST_F(AccountTest, SignOutClearsEverythingAndTellsThePage) {
  RecordingController page;
  CAccount& account = Start(&page);
  account.Login(L"me@example.com", L"access", L"1800000000", L"refresh", L"1900000000");
  // Raises the level to 1, so that the check after sign-out can tell a level left alone from one
  // reset to 0.
  account.BumpEmailError();
  // Neither signing in nor bumping the level sends anything, so the single message counted below
  // comes from Logout.
  ASSERT_TRUE(page.messages.empty());

  EXPECT_EQ(account.Logout(), S_OK);
  ASSERT_EQ(page.messages.size(), 1u);
  // The texts are already empty in the message, so the account has to clear its values before it
  // tells the page.
  EXPECT_EQ(page.messages[0], json::parse(R"({"action": "update_user_data", "params": {
      "updateReason": "logout", "userLoggedOut": true, "email": "",
      "access_token": "", "access_token_expires_at": "",
      "refresh_token": "", "refresh_token_expires_at": ""}})"));

  // The e-mail and expiry keys stay with empty text, whereas both secrets are deleted. As no
  // secret is left, the private file itself disappears too.
  EXPECT_EQ(StoredText(c_EmailRegKey), L"");
  EXPECT_EQ(StoredText(c_AccessTokenExpiresRegKey), L"");
  EXPECT_EQ(StoredText(c_RefreshTokenExpiresRegKey), L"");
  EXPECT_EQ(Secret("AccessToken"), std::nullopt);
  EXPECT_EQ(Secret("RefreshToken"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(testing::SecretFileForTesting()));
  EXPECT_FALSE(account.IsLoggedIn());
  // The level is left as it was.
  EXPECT_EQ(StoredLevel(), 1u);

  // Level 1 would select the account's address, so the level is set back to 0 first. The user's
  // e-mail is now empty, and the placeholder takes its place.
  account.SetEmailError(eMailErrorLevel_UserEmail);
  EXPECT_EQ(Wide(account.GetDownloadEmail()), kPlaceholder);
}

TEST_F(AccountTest, TheUserDataMessageFollowsItsReason) {
  test::FixedClock clock(kNow);
  RecordingController page;
  CAccount& account = Start(&page);
  // The access token has 100 seconds left and the refresh token has already expired, so isLoggedIn
  // is true because of the access token alone.
  account.UpdateAuthData(L"me@example.com", L"access", L"1700000100", L"refresh", L"1600000000");
  const json stored = {{"email", "me@example.com"},
                       {"access_token", "access"},
                       {"access_token_expires_at", "1700000100"},
                       {"refresh_token", "refresh"},
                       {"refresh_token_expires_at", "1600000000"}};

  // The reason picks the extra member, not the state: "logout" reports userLoggedOut although both
  // tokens are still held here, and "refresh" says nothing about sign-in.
  const struct {
    const char* reason;
    json extra;  // the members besides the reason and the stored texts
  } cases[] = {
      {"login", {{"isLoggedIn", true}}},   {"tokenChange", {{"isLoggedIn", true}}},
      {"startup", {{"isLoggedIn", true}}}, {"logout", {{"userLoggedOut", true}}},
      {"refresh", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    page.messages.clear();
    EXPECT_EQ(account.SendUserDataUpdate(c.reason), S_OK);
    json params = stored;
    params["updateReason"] = c.reason;
    params.update(c.extra);
    // The list was emptied for this reason, so one entry means exactly one message for each call.
    // The comparison of whole objects then also fails on a member too many.
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0], json({{"action", "update_user_data"}, {"params", params}}));
  }

  // At start-up the page learns the state as it is now.
  clock.Set(1700000100);
  page.messages.clear();
  account.SendUserDataUpdate("startup");
  ASSERT_EQ(page.messages.size(), 1u);
  // The clock has reached the access token's expiry exactly, which counts as expired, and the
  // refresh token ran out earlier, so no valid token is left.
  EXPECT_EQ(page.messages[0]["params"]["isLoggedIn"], false);
}

TEST_F(AccountTest, WithoutAControllerNothingIsSent) {
  CAccount& account = Start(nullptr);
  // Having no page to tell is not an error: both calls still report success.
  EXPECT_EQ(account.SendUserDataUpdate("logout"), S_OK);
  EXPECT_EQ(account.Logout(), S_OK);
}

TEST_F(AccountTest, TokenExpiryIsComparedInSixtyFourBits) {
  // 2147483648 is the first second that a signed 32-bit number cannot hold. The rows below use 100
  // seconds later, 2147483748, as their now.
  const std::int64_t after2038 = std::int64_t{1} << 31;  // 2038-01-19 03:14:08 UTC
  const struct {
    std::int64_t now;
    const wchar_t* token;
    // Cut to 32 signed bits, 4102444800 would become -192522496 and look long expired. In the rows
    // after 2038 the clock would wrap to a negative time instead, and 1800000000 would wrongly
    // look unexpired.
    const wchar_t* expires;
    bool unexpired;
  } cases[] = {
      {kNow, L"t", L"1700000000", false},   // equal to now: expired
      {kNow, L"t", L"1700000001", true},    // one second later
      {kNow, L"t", L"1699999999", false},   // one second earlier
      {kNow, L"", L"1700000001", false},    // no token
      {kNow, L"t", L"", false},             // no expiry
      {kNow, L"t", L"4102444800", true},    // 2100: past 32 bits
      {kNow, L"t", L"-1", false},           // before 1970
      {kNow, L"t", L"abc", false},          // not a number
      {kNow, L"t", L"17e8", false},         // not a decimal number
      {kNow, L"t", L" 1800000000", false},  // not only the number
      {kNow, L"t", L"1800000000 ", false},
      {kNow, L"t", L"+1800000000", false},
      {kNow, L"t", L"99999999999999999999", false},   // beyond 64 bits
      {after2038 + 100, L"t", L"2147483748", false},  // equal to now after 2038
      {after2038 + 100, L"t", L"2147483749", true},
      {after2038 + 100, L"t", L"2147483647", false},  // the last 32-bit second has passed
      {after2038 + 100, L"t", L"1800000000", false},
  };
  test::FixedClock clock(kNow);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " " + CStringA(c.expires).GetString());
    clock.Set(c.now);
    // A static check that needs no started account: its result depends on the two texts and the
    // fixed clock.
    EXPECT_EQ(CAccount::IsTokenUnexpired(c.token, c.expires), c.unexpired);
  }
}

TEST_F(AccountTest, EitherUnexpiredTokenMeansSignedIn) {
  test::FixedClock clock(kNow);
  CAccount& account = Start();
  // Covers all four combinations. Both token texts are non-empty throughout, so the expiry times
  // alone decide.
  const struct {
    const wchar_t* accessExpires;
    const wchar_t* refreshExpires;
    bool access;
    bool refresh;
  } cases[] = {
      {L"1700000001", L"1700000001", true, true},
      {L"1600000000", L"1700000001", false, true},
      {L"1700000001", L"1600000000", true, false},
      {L"1600000000", L"1600000000", false, false},
  };
  for (const auto& c : cases) {
    // The same account serves every row, so each call has to replace both expiry times left by the
    // row before.
    account.UpdateAuthData(L"me@example.com", L"access", c.accessExpires, L"refresh",
                           c.refreshExpires);
    EXPECT_EQ(account.IsAccessTokenUnexpired(), c.access);
    EXPECT_EQ(account.IsRefreshTokenUnexpired(), c.refresh);
    EXPECT_EQ(account.IsLoggedIn(), c.access || c.refresh);
  }
}

TEST_F(AccountTest, TheDownloadAddressFollowsTheErrorLevel) {
  const struct {
    const char* what;
    const wchar_t* accountEmail;  // null: none stored
    const wchar_t* userEmail;
    eMailErrorLevel level;
    // The address as returned, in escaped form: "&" becomes "&amp;", and "<" and ">" become
    // "&#60;" and "&#62;".
    const wchar_t* expected;
  } cases[] = {
      {"level 0: the user's", L"acct&co@example.com", L"me<x>@example.com",
       eMailErrorLevel_UserEmail, L"me&#60;x&#62;@example.com"},
      {"level 0 without a user e-mail", L"acct@example.com", L"", eMailErrorLevel_UserEmail,
       kPlaceholder},
      {"level 1: the account's", L"acct&co@example.com", L"me@example.com",
       eMailErrorLevel_AccountEmail, L"acct&amp;co@example.com"},
      {"level 1 without an account e-mail", nullptr, L"me@example.com",
       eMailErrorLevel_AccountEmail, L""},
      {"level 2: the placeholder", L"acct@example.com", L"me@example.com",
       eMailErrorLevel_DummyEmail, kPlaceholder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto client = Manager().OpenDataHandle(ePersistentDataType_ClientData, false);
      // The account's address lies in the client data, apart from the user's own e-mail. A null
      // row must delete it, or the address written by the previous row would still be found.
      c.accountEmail ? client->SetStringValue(CStringW(L"Account"), CStringW(c.accountEmail))
                     : client->DeleteValue(CStringW(L"Account"));
      client->Release();
    }
    // Started only after the client data is in place, so no row can see an address that an earlier
    // account had loaded.
    CAccount& account = Start();
    account.SetEmail(c.userEmail);
    account.SetEmailError(c.level);
    EXPECT_EQ(Wide(account.GetDownloadEmail()), c.expected);
  }
}

TEST_F(AccountTest, BumpingRaisesTheLevelToTwoAndWritesEachChange) {
  CAccount& account = Start();
  account.SetEmail(L"me@example.com");
  // The per-user writes one bump makes.
  const auto bump = [&account] {
    // Created inside the lambda, so that writes made by Start and SetEmail are not counted.
    test::ScopedWriteCounter writes;
    account.BumpEmailError();
    return writes.User();
  };
  // The level goes 0, 1, 2 and then stays at 2, with 1, 1 and 0 writes: a bump at the top does not
  // write the same value again.
  EXPECT_EQ(bump(), 1);
  EXPECT_EQ(StoredLevel(), 1u);
  EXPECT_EQ(Wide(account.GetDownloadEmail()), L"");  // no account e-mail
  EXPECT_EQ(bump(), 1);
  EXPECT_EQ(StoredLevel(), 2u);
  EXPECT_EQ(Wide(account.GetDownloadEmail()), kPlaceholder);
  EXPECT_EQ(bump(), 0);  // the third bump changes nothing
  EXPECT_EQ(StoredLevel(), 2u);
}

TEST_F(AccountTest, SignInResetsTheLevel) {
  CAccount& account = Start();
  // Starts from the highest level, so that the reset to 0 shows in the stored number and in the
  // address, which changes from the placeholder to the user's.
  account.SetEmailError(eMailErrorLevel_DummyEmail);
  account.Login(L"me@example.com", L"access", L"1800000000", L"refresh", L"1900000000");
  EXPECT_EQ(StoredLevel(), 0u);
  EXPECT_EQ(Wide(account.GetDownloadEmail()), L"me@example.com");
}

TEST_F(AccountTest, TheStoredLevelSurvivesARestart) {
  CAccount& account = Start();
  account.Login(L"me@example.com", L"access", L"1800000000", L"refresh", L"1900000000");
  account.BumpEmailError();
  account.BumpEmailError();
  // Two bumps take the level from 0 to 2. The new run has only the files to learn it from.
  EXPECT_EQ(Wide(RestartEverything().GetDownloadEmail()), kPlaceholder);
  EXPECT_EQ(StoredLevel(), 2u);

  // A stored level out of range reads as 0 (and nothing is written).
  for (const unsigned int stored : {3u, 7u, 0xffffffffu}) {
    // 3 is the first value above the highest level; 0xffffffff would turn into -1 if taken as a
    // signed number, and so slip past a check of the upper bound alone.
    SetNumber(c_emailError, stored);
    EXPECT_EQ(Wide(RestartEverything().GetDownloadEmail()), L"me@example.com") << stored;
    EXPECT_EQ(StoredLevel(), stored);
  }
}

TEST_F(AccountTest, AMissingKeyLeavesItsValueAsItWas) {
  CAccount& account = Start();
  account.SetEmail(L"memory@example.com");
  account.SetAccessToken(L"memory-token");
  SetText(ePersistentDataType_UserData, c_AccessTokenExpiresRegKey, L"1800000000");
  // Loads into the account that is already running. The expiry has a stored key and is taken over;
  // a value without one must keep what is in memory rather than become empty.
  EXPECT_EQ(account.DoInitialization(), S_OK);
  EXPECT_EQ(Wide(account.GetEmailUnescaped()), L"memory@example.com");
  EXPECT_EQ(Wide(account.GetAccessToken()), L"memory-token");
  EXPECT_EQ(Wide(account.GetAccessExpires()), L"1800000000");
}

}  // namespace
}  // namespace qor
