/*
 * Page values are copied into local variables and checked as a whole before the account or the
 * preferences see the first of them, so a half-valid request is not applied in part. Sign-in and
 * account update share one key table, and its order is also the argument order of the account
 * calls. Messages to the page go through the controller, which can be null and is tested before
 * use. The folder chooser only proposes a folder to the page; the install folder preference is
 * written by the options action, from element 0 of the history it receives.
 */
#include "handlers/account_handlers.h"

#include <array>
#include <set>
#include <vector>

#include "app/client.h"
#include "core/cstring.h"
#include "core/folder_chooser.h"
#include "core/log.h"
#include "storage/account.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {

using nlohmann::json;

namespace {

// The localized string `id` of the current language; empty while no client
// core is registered.
CStringW ClientResourceString(int id) {
  CStringW text;
  // A dynamic_cast of a null pointer gives null, so having no services and having services of
  // another type both end in the empty text.
  if (auto* client = dynamic_cast<CClient*>(GetClientMessageServices())) {
    client->GetResourceString(id, text);
  }
  return text;
}

// The five account texts of a sign-in or an account update, in the order the
// account takes them.
constexpr std::array<const char*, 5> kAccountKeys = {kEmailJSONKey, kAccessTokenJSONKey,
                                                     kAccessExpiresJSONKey, kRefreshTokenJSONKey,
                                                     kRefreshExpiresJSONKey};

// The five texts as wide strings; false when one is missing or not a text.
bool ReadAccountTexts(const json& params, std::array<CStringW, 5>& out) {
  // Index i ties key and slot together. On false the slots before the failing key are already
  // filled (with the third key missing, out[0] and out[1] are set), so callers must drop the whole
  // array.
  for (std::size_t i = 0; i < kAccountKeys.size(); ++i) {
    const auto found = params.find(kAccountKeys[i]);
    if (found == params.end() || !found->is_string()) return false;
    out[i] = CStringW(found->get_ref<const std::string&>().c_str());
  }
  return true;
}

// What the JSON reader says when a member is missing or not a text.
std::string TextMismatch(const json& params, const char* key) {
  // Meant for a member that already failed the text check: {"sort": 5} gives "type must be string,
  // but is number".
  const auto found = params.find(key);
  if (found == params.end()) return std::string("key '") + key + "' not found";
  return std::string("type must be string, but is ") + found->type_name();
}

// Clears the flag on every way out of the chooser.
class ScopedFlag {
 public:
  // Holds a reference, so the flag must outlive this object. The destructor also runs when an
  // exception leaves the scope; without that the flag would stay true and later chooser requests
  // would be ignored.
  explicit ScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
  ~ScopedFlag() { m_flag = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

bool LoginCompleteHandler::Execute(json& params) {
  std::array<CStringW, 5> texts;
  if (!ReadAccountTexts(params, texts)) {
    LogQorErrorString(L"LoginCompleteHandler:  No email and/or access token specified.");
    return true;
  }
  CAccount::GetInstance()->Login(texts[0], texts[1], texts[2], texts[3], texts[4]);
  if (GetController() != nullptr) {
    // Indexing params by the e-mail key is sound only after ReadAccountTexts succeeded: on a
    // missing key, operator[] would insert a null member. The tokens are left out of the message.
    GetController()->NativeToJavaScript({{"action", kUpdateUserDataAction},
                                         {"params",
                                          {{kIsLoggedInJSONKey, true},
                                           {kEmailJSONKey, params[kEmailJSONKey]},
                                           {kUpdateReasonJSONKey, kLoginJSONKey}}}});
  }
  return true;
}

bool LogoutHandler::Execute(json& /*params*/) {
  CAccount::GetInstance()->Logout();
  return true;
}

bool UpdateUserCompleteHandler::Execute(json& params) {
  std::array<CStringW, 5> texts;
  if (!ReadAccountTexts(params, texts)) return true;
  CAccount* account = CAccount::GetInstance();
  account->UpdateAuthData(texts[0], texts[1], texts[2], texts[3], texts[4]);
  account->SetEmailError(eMailErrorLevel_UserEmail);
  return true;
}

bool SaveUserDataHandler::Execute(json& params) {
  const auto sort = params.find(kSortJSONKey);
  // The type test must come before get<std::string>, which throws on any other type.
  if (sort != params.end() && sort->is_string()) {
    CPreferences::GetInstance()->SetSortOrder(sort->get<std::string>());
    return true;
  }
  CStringW text;
  text.Format(L"SaveUserDataHandler::Execute - %s",
              CStringW(TextMismatch(params, kSortJSONKey).c_str()).GetString());
  LogErrorEvent(kErrorEventGeneric, {text});
  if (GetController() != nullptr) {
    GetController()->SetGlobalErrorCode(2);
    GetController()->ShowErrorOverlay(std::string());
  }
  return true;
}

bool SetOptionsHandler::Execute(json& params) {
  constexpr std::array<const char*, 5> kSwitches = {
      kSoundEnabledJSONKey, kQuickExitJSONKey, kShowGameVideosJSONKey, kEventLoggingActiveJSONKey,
      kAutoGameUpdatesJSONKey};
  std::array<bool, 5> values{};
  // Values are only collected here and the setters run after the last check. A switch sent as 0 or
  // "true" is not a boolean and ends the call with no preference touched.
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    const auto found = params.find(kSwitches[i]);
    if (found == params.end() || !found->is_boolean()) return true;
    values[i] = found->get<bool>();
  }
  const auto history = params.find(kGameInstallPathHistoryJSONKey);
  // The order of these tests matters: indexing a value that is no array can throw, and indexing an
  // empty non-const array would append a null to params.
  if (history == params.end() || !history->is_array() || history->empty() ||
      !(*history)[0].is_string()) {
    return true;
  }
  const CStringW installPath((*history)[0].get_ref<const std::string&>().c_str());

  CPreferences* preferences = CPreferences::GetInstance();
  // The indexes follow kSwitches, so an entry added or moved there must be moved here too.
  preferences->SetSoundEnabled(values[0]);
  preferences->SetNoPostActivatedLaunch(values[1]);
  preferences->SetShowGameVideos(values[2]);
  preferences->SetEventLoggingActive(values[3]);
  preferences->SetAutoGameUpdates(values[4]);
  preferences->SetGameInstallPath(installPath);
  return true;
}

json InstallPathHistoryForPage(const std::string& chosen, const std::string& current,
                               const std::vector<std::string>& history) {
  // With chosen "/b", current "/a" and history {"/c", "", "/b"} the result is ["/b", "/a", "/c"].
  json list = json::array({chosen, current});
  for (const std::string& entry : history) {
    if (!entry.empty() && entry != chosen) list.push_back(entry);
  }
  return list;
}

bool BrowseForGameInstallationPathHandler::Execute(json& params) {
  // The chooser's own main loop lets the page ask again while it is open.
  if (m_chooserOpen) return true;
  ScopedFlag open(m_chooserOpen);

  const CStringW title = ClientResourceString(kBrowseForGameInstallationPathTitleId);
  CStringW startFolder;
  const auto selected = params.find(kSelectedPathJSONKey);
  if (selected != params.end() && selected->is_string()) {
    // The path is remembered even if the user then chooses nothing. Without a text here the start
    // folder stays empty.
    m_selectedPath = selected->get<std::string>();
    startFolder = CStringW(m_selectedPath.c_str());
  }
  CStringW chosen;
  BrowseForDirectory(title, chosen, startFolder);

  CPreferences* preferences = CPreferences::GetInstance();
  // Read after the chooser has closed, because an options action handled while it was open may
  // have changed the install folder.
  const CStringW current = preferences->GetGameInstallPath();
  // `chosen` starts out empty, so a chooser that leaves it alone ends here, and so does picking
  // the folder already in use.
  if (chosen.IsEmpty() || chosen == current) return true;

  std::vector<std::string> history;
  for (const CStringW& entry : preferences->GetGameInstallPathHistory()) {
    history.emplace_back(static_cast<const char*>(entry));
  }
  if (GetController() != nullptr) {
    GetController()->NativeToJavaScript(
        {{"action", kSetOptionsFromNativeAction},
         {"params",
          {{kGameInstallPathHistoryJSONKey,
            InstallPathHistoryForPage(static_cast<const char*>(chosen),
                                      static_cast<const char*>(current), history)}}}});
  }
  return true;
}

}  // namespace qor
