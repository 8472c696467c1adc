#include "gamelib/message_delivery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "gamelib/content_message.h"
#include "platform/detached_process.h"
#include "platform/system_log.h"

namespace qor::gamelib {
namespace {

constexpr char kProgramName[] = "quaxel";
// A debug line quotes at most this much of a message: the system log is no
// place for half a megabyte, and formatting it would cost more than sending.
constexpr int kQuotedBytes = 1024;

// The length to quote of `text` (with "%.*s") and the note that follows it.
int QuotedLength(std::string_view text) {
  return static_cast<int>(std::min<std::size_t>(text.size(), kQuotedBytes));
}
const char* QuoteEnd(std::string_view text) {
  return text.size() > kQuotedBytes ? "..." : "";
}

void Pause(std::chrono::milliseconds length) {
  platform::PollUntil(-1, 0, platform::IpcClock::now() + length);
}

std::filesystem::path ClientChannelPath() {
  return platform::IpcChannelPath(kClientIPCName);
}

bool TryStart(const std::string& program) {
  if (program.empty()) return false;
  int error = 0;
  if (platform::StartDetachedProcess(program, &error)) return true;
  _DebugLog("launchQXIfShouldAndSendIPCMessage could not start %s: %s\n", program.c_str(),
            std::strerror(error));
  return false;
}

bool WaitForChannel(const DeliverySettings& settings) {
  for (int attempt = 1;; ++attempt) {
    if (FindQX()) return true;
    if (attempt >= settings.channelAttempts) return false;
    Pause(settings.channelRetryWait);
  }
}

// A message buffer taken from those earlier calls left, and left for later
// ones. A few are kept, each at most as large as a frame may be.
class MessageBuffer {
 public:
  MessageBuffer() {
    std::lock_guard lock(s_mutex);
    if (!s_free.empty()) {
      m_text = std::move(s_free.back());
      s_free.pop_back();
    }
  }
  ~MessageBuffer() {
    std::lock_guard lock(s_mutex);
    if (s_free.size() < kKept && m_text.capacity() <= 2 * platform::kIpcMaxFrameBytes) {
      s_free.push_back(std::move(m_text));
    }
  }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  std::string& Text() { return m_text; }

 private:
  static constexpr std::size_t kKept = 4;
  static inline std::mutex s_mutex;
  static inline std::vector<std::string> s_free;
  std::string m_text;
};

enum class PassEnd { kSent, kNextPass, kGiveUp };

struct PassOutcome {
  PassEnd end;
  int result;
};

// One pass of the delivery: find or start, bring to front, connect, send.
PassOutcome RunPass(const char* xml, bool launchAllowed, const DeliverySettings& settings) {
  // Found running, the application holds the connection the text goes over.
  const bool found = FindQX();
  if (!found) {
    if (!launchAllowed) return {PassEnd::kGiveUp, kNotSent};
    _DebugLog("launchQXIfShouldAndSendIPCMessage didn't find QX already running--launching it\n");
    if (!LaunchQX(settings)) {
      _ErrorLog("launchQXIfShouldAndSendIPCMessage couldn't get QX to launch");
      return {PassEnd::kGiveUp, kNotStarted};
    }
    (void)FindQX();
  }
  // Raising another program's window needs a display connection, which a
  // game's library must not open: the application raises itself when a
  // message arrives.
  _DebugLog("launchQXIfShouldAndSendIPCMessage does not bring QX to front (no display)\n");
  if (!found && !WaitForChannel(settings)) {
    _ErrorLog("launchQXIfShouldAndSendIPCMessage couldn't get an IPC connection to QX");
    return {PassEnd::kGiveUp, kNoChannel};
  }
  if (xml == nullptr) return {PassEnd::kNextPass, kNotSent};
  const platform::IpcCallResult call =
      platform::CallIpcSocket(ClientChannelPath(), xml, settings.callLimits);
  if (call.kind == platform::IpcCallFailure::kTimedOut) {
    return {PassEnd::kNextPass, kTimedOut};
  }
  if (!call.answered) {
    _ErrorLog("launchQXIfShouldAndSendIPCMessage got exception: %s", call.failure.c_str());
    return {PassEnd::kGiveUp, kFailed};
  }
  if (call.result != 0) {
    _ErrorLog("launchQXIfShouldAndSendIPCMessage got exception: QX answered %d", call.result);
    return {PassEnd::kGiveUp, kFailed};
  }
  const std::string_view text(xml);
  _DebugLog("launchQXIfShouldAndSendIPCMessage sent message to QX:\n%.*s%s", QuotedLength(text),
            xml, QuoteEnd(text));
  return {PassEnd::kSent, kDelivered};
}

}  // namespace

DeliverySettings DefaultDeliverySettings() {
  DeliverySettings settings;
  const char* path = std::getenv("PATH");
  settings.searchPath = path != nullptr ? path : "";
  settings.installPrefix = QUAXEL_INSTALL_PREFIX;
  return settings;
}

bool FindQX() {
  _DebugLog("findQXPSN called\n");
  const std::filesystem::path path = ClientChannelPath();
  // The connection that answers is kept for the call that follows.
  if (platform::ReachIpcSocket(path)) {
    _DebugLog("findQXPSN found QX running");
    return true;
  }
  _DebugLog("findQXPSN did NOT find QX running");
  return false;
}

bool LaunchQX(const DeliverySettings& settings) {
  for (int attempt = 1; attempt <= settings.launchTries; ++attempt) {
    if (TryStart(platform::FindProgramOnPath(kProgramName, settings.searchPath))) return true;
    if (attempt < settings.launchTries) Pause(settings.launchRetryWait);
  }
  if (settings.installPrefix.empty() || settings.installPrefix.front() != '/') return false;
  return TryStart(settings.installPrefix + "/bin/" + kProgramName);
}

int LaunchQXIfShouldAndSendIPCMessage(const char* xml, bool launchAllowed,
                                      const DeliverySettings& settings) {
  _DebugLog("launchQXIfShouldAndSendIPCMessage called\n");
  if (xml != nullptr && std::strlen(xml) > platform::kIpcMaxFrameBytes) {
    _ErrorLog("launchQXIfShouldAndSendIPCMessage refused a message larger than 1 MiB");
    return kRefused;
  }
  int result = kNotSent;
  for (int pass = 0; pass < settings.passes; ++pass) {
    const PassOutcome outcome = RunPass(xml, launchAllowed, settings);
    result = outcome.result;
    if (outcome.end != PassEnd::kNextPass) break;
  }
  return result;
}

int LaunchQXAndSendIPCMessage(const char* xml, const DeliverySettings& settings) {
  if (xml != nullptr && ForbidsLaunch(xml)) {
    _DebugLog("don't launch receiver");
    return LaunchQXIfShouldAndSendIPCMessage(xml, false, settings);
  }
  return LaunchQXIfShouldAndSendIPCMessage(xml, true, settings);
}

int SendDataToContent(const char* data, const DeliverySettings& settings) {
  if (data == nullptr) {
    _ErrorLog("sendDataToContent: no data");
    return kRefused;
  }
  const std::string_view text(data);
  _DebugLog("sendDataToContent:  data=\"%.*s%s\"", QuotedLength(text), data, QuoteEnd(text));
  // The message is built in a buffer kept from call to call. Not one per
  // thread: a thread's own storage would keep the library loaded after the
  // game unloads it.
  MessageBuffer message;
  BuildSendDataToContentMessage(text, message.Text());
  return LaunchQXAndSendIPCMessage(message.Text().c_str(), settings);
}

}  // namespace qor::gamelib
