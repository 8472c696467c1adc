// The exported C interface of libtarnwick.so (tarnwick.h). Only these five
// names leave the library (tarnwick.map); nothing thrown inside crosses into
// the game.
#include "gamelib/tarnwick.h"

#include <string_view>

#include "gamelib/content_message.h"
#include "gamelib/message_delivery.h"
#include "ipc/ipc_constants.h"
#include "version.h"

#define TARNWICK_EXPORT __attribute__((visibility("default")))

namespace {

// The names are fixed by the application: checked against its own texts.
constexpr bool SameText(const char* narrow, const wchar_t* wide) {
  for (; *narrow != '\0' || *wide != L'\0'; ++narrow, ++wide) {
    if (static_cast<wchar_t>(*narrow) != *wide) return false;
  }
  return true;
}
static_assert(SameText(qor::gamelib::kClientIPCName, qor::IPCID_Client));
static_assert(SameText(qor::gamelib::kQorProcessName, qor::IPCID_QorProcess));
static_assert(std::string_view(qor::gamelib::kClientAppId) == qor::build::kBundleId);

template <typename Call>
int Guarded(Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return qor::gamelib::kFailed;
  }
}

}  // namespace

extern "C" {

TARNWICK_EXPORT extern const char* const clientAppId = qor::gamelib::kClientAppId;
TARNWICK_EXPORT extern const char* const clientIPCName = qor::gamelib::kClientIPCName;

TARNWICK_EXPORT int sendDataToContent(const char* data) noexcept {
  return Guarded([data] {
    return qor::gamelib::SendDataToContent(data, qor::gamelib::DefaultDeliverySettings());
  });
}

TARNWICK_EXPORT int launchQXAndSendIPCMessage(const char* xml) noexcept {
  return Guarded([xml] {
    return qor::gamelib::LaunchQXAndSendIPCMessage(xml, qor::gamelib::DefaultDeliverySettings());
  });
}

TARNWICK_EXPORT int launchQXIfShouldAndSendIPCMessage(const char* xml, int launchAllowed) noexcept {
  return Guarded([xml, launchAllowed] {
    return qor::gamelib::LaunchQXIfShouldAndSendIPCMessage(xml, launchAllowed != 0,
                                                           qor::gamelib::DefaultDeliverySettings());
  });
}

}  // extern "C"
