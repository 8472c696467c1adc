/*
 * Keeps the user's sign-in values in memory, fills them from two stores at start-up and writes
 * them back on change. Init registers the object and then loads; loading passes what it reads
 * through the same setters that later changes use. Login and Logout both end in UpdateAuthData,
 * which sets the five values first and then stores them in one go. The sign-in questions and the
 * message to the page read memory alone, so a message must follow the change it reports.
 */
#include "storage/account.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/sound_manager.h"
#include "core/text_utils.h"
#include "core/time.h"
#include "storage/account_settings.h"
#include "storage/credential_values.h"
#include "storage/scoped_data_handle.h"

namespace qor {
namespace {

// The machine-wide account e-mail of the first-run wizard (client data).
constexpr wchar_t kAccountEmailKey[] = L"Account";

// GetString points into a temporary that dies with the statement; the returned std::string holds
// its own copy, up to the first NUL.
std::string Utf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// A decimal number of seconds, with an optional minus sign and nothing else
// around it; nothing for any other text or one beyond 64 bits.
std::optional<std::int64_t> ReadUnixSeconds(const CStringW& text) {
  const std::string digits = Utf8(text);
  std::int64_t seconds = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, seconds);
  // A number followed by anything else stops short of the end: "1700000000" is accepted,
  // "1700000000.5" stops at the point and gives nothing. Empty text and overflow arrive as an
  // error code.
  if (error != std::errc() || stop != end) return std::nullopt;
  return seconds;
}

}  // namespace

CAccount::CAccount() : m_dummyEmail(LoadDummyEmailSetting()) {}
CAccount::~CAccount() = default;

HRESULT CAccount::Init(IPageController* controller) {
  dprintfwFunc(L"entered CAccount::Init()\n");
  // Registration comes first, so a second instance fails before it touches the controller or the
  // stores.
  if (FAILED(ISingletonPattern<CAccount>::Init())) return E_FAIL;
  m_controller = controller;
  const HRESULT result = DoInitialization();
  dprintfwFunc(L"exited CAccount::Init() - hr=0x%x\n", static_cast<unsigned>(result));
  return result;
}

HRESULT CAccount::DoInitialization() {
  if (ScopedDataHandle client(ePersistentDataType_ClientData); client) {
    CStringW account;
    // An empty stored address is treated like a missing one. Only the escaped form is kept, as
    // nothing here needs the raw text.
    if (client->GetStringValue(CStringW(kAccountEmailKey), account, false) && !account.IsEmpty()) {
      EscapeExtendedXMLCharacters(account, m_accountEmailEscaped);
    }
  }

  ScopedDataHandle user(ePersistentDataType_UserData);
  if (!user) return S_OK;
  // Pairs each key with its setter; the flag sends the tokens to ReadCredential and the rest to
  // the plain data. Using the setters matters for the e-mail, whose escaped copy is made there.
  static constexpr struct {
    const wchar_t* key;
    bool credential;
    void (CAccount::*set)(const CStringW&);
  } kValues[] = {
      {c_EmailRegKey, false, &CAccount::SetEmail},
      {c_AccessTokenRegKey, true, &CAccount::SetAccessToken},
      {c_AccessTokenExpiresRegKey, false, &CAccount::SetAccessExpires},
      {c_RefreshTokenRegKey, true, &CAccount::SetRefreshToken},
      {c_RefreshTokenExpiresRegKey, false, &CAccount::SetRefreshExpires},
  };
  for (const auto& entry : kValues) {
    CStringW value;
    const bool read = entry.credential ? ReadCredential(*user, entry.key, value)
                                       : user->GetStringValue(CStringW(entry.key), value, false);
    // A failed read skips the setter, so one missing value does not disturb the others.
    if (read) (this->*entry.set)(value);
  }
  unsigned int level = 0;
  if (user->GetNumericValue(c_emailError, level, false)) {
    // Limits the number before the cast, so the field always holds a named level: 2 stays 2, while
    // 3 becomes 0. The field is set directly because SetEmailError would write the value straight
    // back.
    m_emailError = level > eMailErrorLevel_DummyEmail ? eMailErrorLevel_UserEmail
                                                      : static_cast<eMailErrorLevel>(level);
  }
  return S_OK;
}

HRESULT CAccount::Login(const CStringW& email, const CStringW& accessToken,
                        const CStringW& accessExpires, const CStringW& refreshToken,
                        const CStringW& refreshExpires) {
  // A new sign-in starts again with the user's own address, whatever level the previous one had
  // reached. The page is not told from here.
  SetEmailError(eMailErrorLevel_UserEmail);
  if (CSoundManager::IsSoundEnabled()) CSoundManager::OnSignIn();
  UpdateAuthData(email, accessToken, accessExpires, refreshToken, refreshExpires);
  return S_OK;
}

HRESULT CAccount::UpdateAuthData(const CStringW& email, const CStringW& accessToken,
                                 const CStringW& accessExpires, const CStringW& refreshToken,
                                 const CStringW& refreshExpires) {
  SetEmail(email);
  SetAccessToken(accessToken);
  SetAccessExpires(accessExpires);
  SetRefreshToken(refreshToken);
  SetRefreshExpires(refreshExpires);
  WriteLoginData();
  return S_OK;
}

HRESULT CAccount::WriteLoginData() {
  ScopedDataHandle user(ePersistentDataType_UserData);
  // The tokens are skipped too, because WriteCredential needs this handle to remove a plain copy.
  // The values in memory stay valid for this run.
  if (!user) return S_OK;
  user->SetStringValue(CStringW(c_EmailRegKey), m_email);
  WriteCredential(*user, c_AccessTokenRegKey, m_accessToken);
  user->SetStringValue(CStringW(c_AccessTokenExpiresRegKey), m_accessExpires);
  WriteCredential(*user, c_RefreshTokenRegKey, m_refreshToken);
  user->SetStringValue(CStringW(c_RefreshTokenExpiresRegKey), m_refreshExpires);
  return S_OK;
}

HRESULT CAccount::Logout() {
  if (CSoundManager::IsSoundEnabled()) CSoundManager::OnSignOut();
  const CStringW empty;
  // Empty tokens are deleted from the protected store, while the e-mail and the expiry times are
  // stored as empty texts. This precedes the message, which would otherwise still carry the old
  // tokens.
  UpdateAuthData(empty, empty, empty, empty, empty);
  SendUserDataUpdate("logout");
  return S_OK;
}

HRESULT CAccount::SendUserDataUpdate(const char* reason) {
  // A string_view must not be built from a null pointer, so null counts as an empty reason.
  const std::string_view why = reason != nullptr ? reason : "";
  nlohmann::json params = nlohmann::json::object();
  params["updateReason"] = why;
  // "login" and "tokenChange" report true without looking at the expiry times; only "startup"
  // works it out. "logout" sends userLoggedOut instead, and other reasons send neither member.
  if (why == "login" || why == "tokenChange") {
    params["isLoggedIn"] = true;
  } else if (why == "startup") {
    params["isLoggedIn"] = IsLoggedIn();
  }
  if (why == "logout") params["userLoggedOut"] = true;
  params["email"] = Utf8(m_email);
  params["access_token"] = Utf8(m_accessToken);
  params["access_token_expires_at"] = Utf8(m_accessExpires);
  params["refresh_token"] = Utf8(m_refreshToken);
  params["refresh_token_expires_at"] = Utf8(m_refreshExpires);

  if (m_controller == nullptr) return S_OK;
  const nlohmann::json message = {{"action", "update_user_data"}, {"params", std::move(params)}};
  return m_controller->NativeToJavaScript(message);
}

void CAccount::SetEmail(const CStringW& email) {
  m_email = email;
  // Made together with the raw text, so the two forms cannot drift apart.
  EscapeExtendedXMLCharacters(email, m_emailEscaped);
}

void CAccount::SetAccessToken(const CStringW& token) {
  m_accessToken = token;
}

void CAccount::SetAccessExpires(const CStringW& expires) {
  m_accessExpires = expires;
}

void CAccount::SetRefreshToken(const CStringW& token) {
  m_refreshToken = token;
}

void CAccount::SetRefreshExpires(const CStringW& expires) {
  m_refreshExpires = expires;
}

void CAccount::SetEmailError(eMailErrorLevel level) {
  m_emailError = level;
  ScopedDataHandle user(ePersistentDataType_UserData);
  if (user) user->SetNumericValue(c_emailError, static_cast<int>(level));
}

void CAccount::BumpEmailError() {
  // Goes 0 to 1 and 1 to 2; at 2 nothing happens, not even a write.
  if (m_emailError == eMailErrorLevel_UserEmail || m_emailError == eMailErrorLevel_AccountEmail) {
    SetEmailError(static_cast<eMailErrorLevel>(m_emailError + 1));
  }
}

CStringW CAccount::GetDownloadEmail() const {
  switch (m_emailError) {
    case eMailErrorLevel_AccountEmail:
      return m_accountEmailEscaped;
    case eMailErrorLevel_DummyEmail:
      return m_dummyEmail;
    default:
      // Only this branch falls back to the placeholder; the branches above return their address as
      // it is.
      return m_emailEscaped.IsEmpty() ? m_dummyEmail : m_emailEscaped;
  }
}

bool CAccount::IsLoggedIn() const {
  // One live token is enough: with an expired access token and a valid refresh token the user
  // still counts as signed in.
  return IsAccessTokenUnexpired() || IsRefreshTokenUnexpired();
}

bool CAccount::IsAccessTokenUnexpired() const {
  return IsTokenUnexpired(m_accessToken, m_accessExpires);
}

bool CAccount::IsRefreshTokenUnexpired() const {
  return IsTokenUnexpired(m_refreshToken, m_refreshExpires);
}

bool CAccount::IsTokenUnexpired(const CStringW& token, const CStringW& expires) {
  if (token.IsEmpty() || expires.IsEmpty()) return false;
  const std::optional<std::int64_t> expiry = ReadUnixSeconds(expires);
  // An expiry equal to the current second has already passed: at time 1000, "1000" is expired and
  // "1001" is not. Unreadable text counts as expired.
  return expiry && *expiry > CQORTime().GetAsUnixUTCTime();
}

}  // namespace qor
