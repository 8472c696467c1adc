/*
 * Writes messages from the page and the plug-ins to the log, with plug-in messages re-dispatched
 * through the controller so that both kinds end in QorLogHandler.
 */
#include "handlers/log_handlers.h"

#include "core/cstring.h"
#include "core/log.h"
#include "core/time.h"
#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {

using nlohmann::json;

bool PluginLogHandler::Execute(json& params) {
  json message = {{kParam_isPlugin, true}};
  const auto logString = params.find(kParam_logString);
  // Copied whatever its type; QorLogHandler ignores a message that is missing or not a text.
  if (logString != params.end()) message[kMessageJSONKey] = *logString;
  if (GetController() == nullptr) return false;
  return GetController()->HandleJSONAction(kQorLogAction, message);
}

bool QorLogHandler::Execute(json& params) {
  const auto isPlugin = params.find(kParam_isPlugin);
  // Only a boolean true marks a plug-in's line; the text "true" is logged as WEBUI.
  const bool fromPlugin =
      isPlugin != params.end() && isPlugin->is_boolean() && isPlugin->get<bool>();
  const auto message = params.find(kMessageJSONKey);
  if (message == params.end() || !message->is_string()) return true;
  const CStringW text(message->get_ref<const std::string&>().c_str());
  CStringW localTime;
  CQORTimeUtils::GetLocalAsString(localTime);
  LogQorErrorString(fromPlugin ? L"PLUGIN::%s::%s" : L"WEBUI::%s::%s", localTime.GetString(),
                    text.GetString());
  return true;
}

}  // namespace qor
