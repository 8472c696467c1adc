// CAccount: the signed-in user's identity for the native code.
//
// The page signs in and out; the account keeps what the page hands over: the
// user's e-mail, the access and refresh tokens with their expiry times (Unix
// seconds in UTC as decimal text), the machine-wide account e-mail entered in
// the first-run wizard, and the e-mail error level that decides which address
// goes out with download and event requests. It answers whether the user is
// signed in (a token whose expiry lies in the future) and tells the page when
// the user data changes.
//
// Stored values: the account e-mail is read from the machine-wide client data
// ("Account", written by the wizard); the user's e-mail, the expiry times and
// the level live in the per-user data; the tokens live in the protected
// per-user store (credential_values.h), never in the plain preferences and
// never in a log. Every change is written when it is made.
//
// The e-mail error level after loading is the stored one (a stored value
// above 2 reads as 0; none stored leaves 0), so it survives a restart: sign-in
// sets 0, a refused game manifest request raises it by one up to 2
// (BumpEmailError), and nothing else changes it.
//
// The application core owns the account and initialises it once; it lives
// until the process ends. Main thread only.
#pragma once

#include <cstdint>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "storage/page_controller.h"

namespace qor {

// Which address GetDownloadEmail gives.
enum eMailErrorLevel : std::int32_t {
  eMailErrorLevel_UserEmail = 0,     // the user's e-mail
  eMailErrorLevel_AccountEmail = 1,  // the account e-mail of the first-run wizard
  eMailErrorLevel_DummyEmail = 2,    // the placeholder address
};

// Keys of the per-user data.
inline constexpr wchar_t c_EmailRegKey[] = L"Email";
inline constexpr wchar_t c_AccessTokenRegKey[] = L"AccessToken";  // protected store
inline constexpr wchar_t c_AccessTokenExpiresRegKey[] = L"AccessExpires";
inline constexpr wchar_t c_RefreshTokenRegKey[] = L"RefreshToken";  // protected store
inline constexpr wchar_t c_RefreshTokenExpiresRegKey[] = L"RefreshExpires";
inline constexpr wchar_t c_emailError[] = L"EmailError";

class CAccount : public ISingletonPattern<CAccount> {
 public:
  CAccount();
  ~CAccount() override;

  // Registers the singleton (E_FAIL at once when one is registered), keeps
  // the controller (borrowed; null sends nothing to the page) and loads the
  // stored values.
  HRESULT Init(IPageController* controller);
  // Loads the stored values; a store that cannot be opened is skipped and a
  // missing key leaves its field as it was. S_OK.
  HRESULT DoInitialization();

  // Sign-in: level 0, the sign-in sound, then UpdateAuthData. S_OK.
  HRESULT Login(const CStringW& email, const CStringW& accessToken, const CStringW& accessExpires,
                const CStringW& refreshToken, const CStringW& refreshExpires);
  // Replaces the five values and writes them. S_OK.
  HRESULT UpdateAuthData(const CStringW& email, const CStringW& accessToken,
                         const CStringW& accessExpires, const CStringW& refreshToken,
                         const CStringW& refreshExpires);
  // Writes the e-mail and the expiry times to the per-user data and the
  // tokens to the protected store (an empty token is removed from it); writes
  // nothing when the per-user data cannot be opened. S_OK.
  HRESULT WriteLoginData();
  // Sign-out: the sign-out sound, all five values cleared and written, and
  // the page told ("logout"). The level stays. S_OK.
  HRESULT Logout();
  // Sends the page {"action": "update_user_data", "params": {...}} with the
  // reason, the sign-in state the reason calls for, the e-mail and the four
  // token texts. The controller's result, S_OK without a controller.
  HRESULT SendUserDataUpdate(const char* reason);

  // In memory only.
  void SetEmail(const CStringW& email);
  void SetAccessToken(const CStringW& token);
  void SetAccessExpires(const CStringW& expires);
  void SetRefreshToken(const CStringW& token);
  void SetRefreshExpires(const CStringW& expires);

  // Stores the level and writes it to the per-user data at once.
  void SetEmailError(eMailErrorLevel level);
  // One level up, to 2 at most.
  void BumpEmailError();
  eMailErrorLevel GetEmailError() const { return m_emailError; }

  // The address sent with game manifest requests and event uploads: at level
  // 1 the account e-mail, at level 2 the placeholder, else the user's e-mail
  // or the placeholder when there is none. XML-escaped.
  CStringW GetDownloadEmail() const;
  const CStringW& GetEmailEscaped() const { return m_emailEscaped; }
  const CStringW& GetEmailUnescaped() const { return m_email; }
  const CStringW& GetAccountEmailEscaped() const { return m_accountEmailEscaped; }
  const CStringW& GetAccessToken() const { return m_accessToken; }
  const CStringW& GetAccessExpires() const { return m_accessExpires; }
  const CStringW& GetRefreshToken() const { return m_refreshToken; }
  const CStringW& GetRefreshExpires() const { return m_refreshExpires; }

  bool IsLoggedIn() const;
  bool IsAccessTokenUnexpired() const;
  bool IsRefreshTokenUnexpired() const;
  // False when either text is empty or the expiry is no decimal number of
  // seconds (64 bits); else whether the expiry lies strictly after now (UTC).
  static bool IsTokenUnexpired(const CStringW& token, const CStringW& expires);

 private:
  IPageController* m_controller = nullptr;
  CStringW m_email;
  CStringW m_emailEscaped;
  CStringW m_accountEmailEscaped;
  eMailErrorLevel m_emailError = eMailErrorLevel_UserEmail;
  CStringW m_dummyEmail;
  CStringW m_accessToken;
  CStringW m_accessExpires;
  CStringW m_refreshToken;
  CStringW m_refreshExpires;
};

}  // namespace qor
