/*
 * Carries out the page's decisions about ending or starting the application. Confirming a shutdown
 * and cancelling the wizard both arm one client timer through ArmDelayedEnd, and cancelling the
 * shutdown kills that timer. Finishing the wizard stores the answers, initializes the account,
 * marks the first run as past and then dispatches the startup action, in that order. Confirming an
 * error ends the application for two codes and logs the others. The Read helpers return nothing
 * for a missing or mistyped member, so callers can skip it.
 */
#include "handlers/lifecycle_handlers.h"

#include <optional>
#include <string>

#include "app/client.h"
#include "core/cstring.h"
#include "core/log.h"
#include "core/sound_manager.h"
#include "core/timed_callback.h"
#include "events/event_log_manager.h"
#include "storage/account.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "storage/scoped_data_handle.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {

using nlohmann::json;

namespace {

constexpr unsigned int kShutdownDelay = 1000;  // milliseconds
constexpr int kErrorExitNow = 903;
constexpr int kErrorAskShutdown = 905;
constexpr char kEmailKey[] = "email";
constexpr char kGetDealsKey[] = "getDeals";
constexpr char kInstallPathHistoryKey[] = "gameInstallPathHistory";
constexpr char kBillboardIdKey[] = "billboardID";
constexpr char kErrorCodeKey[] = "errorCode";
constexpr wchar_t kAccountValue[] = L"Account";

// The client's delayed end: timer 200 in one second.
void ArmDelayedEnd() {
  CClient* client = CClient::GetInstance();
  CTimedCallbackManager* timers = CTimedCallbackManager::GetInstance();
  if (client == nullptr || timers == nullptr) return;
  timers->SetCallbackTimer(kTimerShutdown, kShutdownDelay, *client);
}

// An empty text counts as present: the wizard stores an empty email but tests the install path for
// emptiness itself.
std::optional<std::string> ReadText(const json& params, const char* key) {
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> ReadFlag(const json& params, const char* key) {
  const auto found = params.find(key);
  if (found == params.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The first element of the array member when it is a text.
std::optional<std::string> ReadFirstText(const json& params, const char* key) {
  const auto found = params.find(key);
  // The empty test must precede front(), which is undefined on an empty array. ["C:\\Games",
  // "D:\\More"] yields "C:\\Games"; [] and [5, "C:\\Games"] yield nothing, as later elements are
  // not tried.
  if (found == params.end() || !found->is_array() || found->empty()) return std::nullopt;
  const json& first = found->front();
  if (!first.is_string()) return std::nullopt;
  return first.get<std::string>();
}

// Reads an integer member; on failure `error` gets the reason in the JSON
// library's words.
std::optional<int> ReadInteger(const json& params, const char* key, std::string& error) {
  const auto found = params.find(key);
  if (found == params.end()) {
    error = std::string("[json.exception.out_of_range.403] key '") + key + "' not found";
    return std::nullopt;
  }
  // A number with a fraction part is refused as well: 903 is accepted, 903.0 and the text "903"
  // are not.
  if (!found->is_number_integer()) {
    error = std::string("[json.exception.type_error.302] type must be an integer, but is ") +
            found->type_name();
    return std::nullopt;
  }
  // The JSON parser holds non-negative integers as unsigned. Reading them at that width keeps
  // 18446744073709551615 from turning into -1, and the range test keeps 4294967297 from being cut
  // to 1 by the cast.
  if (found->is_number_unsigned()) {
    const auto value = found->get<unsigned long long>();
    if (value > static_cast<unsigned long long>(INT_MAX)) {
      error = "[json.exception.type_error.302] integer out of range";
      return std::nullopt;
    }
    return static_cast<int>(value);
  }
  // Negative numbers arrive here, as do signed values put into the JSON by code, so both ends of
  // the int range are tested.
  const auto value = found->get<long long>();
  if (value < INT_MIN || value > INT_MAX) {
    error = "[json.exception.type_error.302] integer out of range";
    return std::nullopt;
  }
  return static_cast<int>(value);
}

void LogConfirmError(const CStringW& text) {
  LogErrorEvent(kErrorEventGeneric, {text});
}

}  // namespace

bool ShutdownConfirmationHandler::Execute(json& /*params*/) {
  ArmDelayedEnd();
  return true;
}

bool ShutdownCancelHandler::Execute(json& /*params*/) {
  CClient* client = CClient::GetInstance();
  CTimedCallbackManager* timers = CTimedCallbackManager::GetInstance();
  // Id and receiver must match those used in ArmDelayedEnd; this also calls off an end armed by
  // the wizard's cancellation.
  if (client != nullptr && timers != nullptr) timers->KillCallbackTimer(kTimerShutdown, *client);
  return true;
}

bool WizardCancelHandler::Execute(json& /*params*/) {
  CSoundManager::EnableSound(false);
  ArmDelayedEnd();
  return true;
}

bool WizardFinishHandler::Execute(json& params) {
  // Every answer is read first; a missing or mistyped one is not stored.
  const std::optional<std::string> email = ReadText(params, kEmailKey);
  const std::optional<bool> getDeals = ReadFlag(params, kGetDealsKey);
  const std::optional<std::string> installPath = ReadFirstText(params, kInstallPathHistoryKey);

  // The handle lives in this block, so it is released before the account is initialized below.
  // Without an email the stored account value stays as it was.
  if (email && CPersistenceManager::GetInstance() != nullptr) {
    ScopedDataHandle client(ePersistentDataType_ClientData);
    if (client) client->SetStringValue(CStringW(kAccountValue), CStringW(email->c_str()));
  }
  if (CAccount* account = CAccount::GetInstance()) account->DoInitialization();
  CPreferences* preferences = CPreferences::GetInstance();
  if (preferences != nullptr) {
    // The stored flag is the opposite of the answer: getDeals true stores an opt-out of false. A
    // missing answer leaves the preference alone.
    if (getDeals) preferences->SetEmailOptOut(!*getDeals);
    if (installPath && !installPath->empty()) {
      preferences->SetGameInstallPath(CStringW(installPath->c_str()));
    }
    // Set even when answers were missing, and before the startup action below, so startup runs
    // with the first run already marked as past.
    preferences->SetPastFirstRun();
  }
  json startupParams = json::object();
  if (DefaultController* controller = GetController()) {
    // The result of startup is not passed on; the wizard's own action counts as handled either
    // way.
    controller->HandleJSONAction(kStartupAction, startupParams);
  }
  return true;
}

bool SetBillboardShownHandler::Execute(json& params) {
  const std::optional<std::string> id = ReadText(params, kBillboardIdKey);
  CPreferences* preferences = CPreferences::GetInstance();
  // A missing or non-text id changes nothing and the action still counts as handled.
  if (id && preferences != nullptr) preferences->SetBillboardShown(*id);
  return true;
}

bool ConfirmErrorHandler::Execute(json& params) {
  DefaultController* controller = GetController();
  std::string error;
  const std::optional<int> code = ReadInteger(params, kErrorCodeKey, error);
  if (!code) {
    CStringW text;
    // The reason is an argument and not the format, so a percent sign in it is harmless; GetString
    // supplies the plain wide pointer that a variadic call needs.
    text.Format(L"ConfirmErrorHandler::Execute - %s", CStringW(error.c_str()).GetString());
    LogConfirmError(text);
    if (controller != nullptr) {
      // The code is set before the overlay is shown, and the empty id says that the error belongs
      // to no game.
      controller->SetGlobalErrorCode(2);
      controller->ShowErrorOverlay("");
    }
    return true;
  }
  // Both codes show the exit overlay and silence the sound before the client is told to end. 903
  // then goes to ShutdownWithoutChecking and 905 to ShutdownApp(false); a code such as 904 is just
  // logged below.
  if (*code == kErrorExitNow || *code == kErrorAskShutdown) {
    if (controller != nullptr) controller->ShowExitOverlay();
    CSoundManager::EnableSound(false);
    if (CClient* client = CClient::GetInstance()) {
      if (*code == kErrorExitNow) {
        client->ShutdownWithoutChecking();
      } else {
        client->ShutdownApp(false);
      }
    }
    return true;
  }
  CStringW text;
  text.Format(L"ConfirmErrorHandler::Execute - not supported error code %d", *code);
  LogConfirmError(text);
  return true;
}

}  // namespace qor
