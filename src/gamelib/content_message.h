// The content message: the one inter-process message a game sends to the
// application's page, written out as fixed text (the application's XML reader
// takes it like any other message). Free functions, no state.
#pragma once

#include <string>
#include <string_view>

namespace qor::gamelib {

// The application's bundle identifier and its client channel's name.
inline constexpr char kClientAppId[] = "com.keldringames.qorclient.exe";
inline constexpr char kClientIPCName[] = "QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430";
// The channel name this library sends as.
inline constexpr char kQorProcessName[] = "QOR_QorProcess_29b33c97-0f68-49d5-b0ff-42d5c732cd56";

// `data` with '&', '<' and '>' replaced by their XML entities.
std::string EscapeContentData(std::string_view data);

// The SendDataToContent message for the client channel carrying `data`,
// marked not to start the application.
std::string MakeSendDataToContentMessage(std::string_view data);
// The same message written into `out` (its earlier text replaced), so a
// caller can keep one buffer for all its messages.
void BuildSendDataToContentMessage(std::string_view data, std::string& out);

// Whether a message text forbids starting the application: it contains
// "<ensureRunning>0" anywhere, even inside its data.
bool ForbidsLaunch(std::string_view xml);

}  // namespace qor::gamelib
