// The page's and the plug-ins' lines in the application's log file.
//
// "LogMessage" (from a plug-in) hands its "logString" on as the action
// "qorLog" marked as a plug-in's; "qorLog" writes one log-file line
// "PLUGIN::<local time>::<message>" or "WEBUI::<local time>::<message>". The
// message is always an argument of the line's format, never the format
// itself. Neither answers the page. Main thread only.
#pragma once

#include <nlohmann/json.hpp>

#include "ui/handler.h"

namespace qor {

inline constexpr char kParam_logString[] = "logString";
inline constexpr char kMessageJSONKey[] = "message";
inline constexpr char kParam_isPlugin[] = "isPlugin";

class PluginLogHandler : public Handler {
 public:
  using Handler::Handler;
  // The result of the "qorLog" dispatch.
  bool Execute(nlohmann::json& params) override;
};

class QorLogHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
