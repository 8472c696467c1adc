/*
 * Runs the page's plug-in requests against QXPluginManager and sends the outcome back as a reply
 * action. Load, unload and execute read their text members first and call the manager only when
 * the required ones are there; otherwise the reply carries the missing-parameter code. A survey
 * runs through a SurveyTask inside the handler's own Execute, and the task hands its finished
 * reply to SurveyComplete.
 */
#include "handlers/plugin_handlers.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"
#include "ui/default_controller.h"
#include "ui/json_object_text.h"
#include "ui/qx_plugin_manager.h"

namespace qor {
namespace {

using nlohmann::json;

// The text member, or nothing when it is missing or not a text.
std::optional<std::string> PluginTextMember(const json& params, const char* key) {
  const auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Takes params by value so callers can move their reply in; without a controller the reply is
// dropped.
void SendToPage(DefaultController* controller, const char* action, json params) {
  if (controller == nullptr) return;
  controller->NativeToJavaScript(
      json{{kActionJSONKey, action}, {kParamsJSONKey, std::move(params)}});
}

}  // namespace

// surveyPlugins ----------------------------------------------------------------------------

HRESULT SurveyTask::Execute() {
  std::map<std::string, std::string> plugins;
  const int code = QXPluginManager::SurveyPlugins(plugins);
  json params = json::object();
  if (code == kPluginResultSuccess) {
    json listed = json::object();
    for (const auto& [name, metadata] : plugins) listed[name] = metadata;
    // The list is nested one level deeper, under the platform type: plugins, then platform, then
    // name to metadata text. A failed survey has no such member, just the code.
    params[kPluginsJSONKey] = {{kPlatformTypeJSONValue, std::move(listed)}};
  }
  params[kParam_errorCode] = code;
  m_reply = {{kActionJSONKey, kSurveyPluginsResponse}, {kParamsJSONKey, std::move(params)}};
  m_handler->SurveyComplete(m_reply);
  // The result is 0 even for a failed survey, because the outcome travels in the reply's error
  // code.
  return 0;
}

bool SurveyPluginsHandler::Execute(json&) {
  // The task runs synchronously, so m_task is set only while its Execute is on the stack. This
  // catches a second request made during that call, which is ignored without a reply.
  if (m_task != nullptr) {
    LogQorErrorString(
        L"SurveyPluginsHandler:  Survey already in progress.  Ignoring this request.");
    return true;
  }
  auto task = std::make_unique<SurveyTask>(this);
  // A plain pointer that marks the run; the local unique_ptr owns the task, so the mark is cleared
  // below before the task is destroyed on return.
  m_task = task.get();
  task->Execute();
  m_task = nullptr;
  return true;
}

void SurveyPluginsHandler::SurveyComplete(const json& reply) {
  if (GetController() != nullptr) GetController()->NativeToJavaScript(reply);
}

// loadPlugin -------------------------------------------------------------------------------

bool LoadPluginHandler::Execute(json& params) {
  int code = kHandlerErrorGeneric;
  const std::optional<std::string> name = PluginTextMember(params, kPluginNameJSONKey);
  const std::optional<std::string> metadata = PluginTextMember(params, kMetaDataStringJSONKey);
  const auto parentWindow = params.find(kPluginSetParentWindowJSONKey);
  // Absent is fine and means no parent window; a value of another type is refused before anything
  // is loaded.
  const bool parentWindowReadable = parentWindow == params.end() || parentWindow->is_boolean();
  if (!name) {
    LogQorErrorString(L"LoadPluginHandler:  No plugin name specified.");
    code = kHandlerErrorMissingParameter;
  } else if (!metadata) {
    LogQorErrorString(L"LoadPluginHandler:  No metadata string specified.");
    code = kHandlerErrorMissingParameter;
  } else if (!parentWindowReadable) {
    code = kHandlerErrorMissingParameter;
  } else {
    code = QXPluginManager::LoadPlugin(*name);
    // The steps are chained by the code, and the first failure stops the rest. If SetParentWindow
    // fails, the metadata is not sent and its code goes into the reply.
    if (code == kPluginResultSuccess && parentWindow != params.end() && parentWindow->get<bool>()) {
      code = QXPluginManager::SetParentWindow(*name);
    }
    if (code == kPluginResultSuccess) {
      std::string ignored;
      code = QXPluginManager::Execute(*name, kAction_SetMetaData, *metadata, ignored);
    }
  }
  json reply = json::object();
  // The name is returned on success only, unlike unloading, which returns it whenever the request
  // had one.
  if (code == kPluginResultSuccess) reply[kPluginNameJSONKey] = *name;
  reply[kParam_errorCode] = code;
  SendToPage(GetController(), kLoadPluginResponse, std::move(reply));
  return true;
}

// unloadPlugin -----------------------------------------------------------------------------

bool UnloadPluginHandler::Execute(json& params) {
  int code = kHandlerErrorGeneric;
  json reply = json::object();
  const std::optional<std::string> name = PluginTextMember(params, kPluginNameJSONKey);
  if (!name) {
    LogQorErrorString(L"UnloadPluginHandler:  No plugin name specified.");
    code = kHandlerErrorMissingParameter;
  } else {
    // Set before the call, so the page can match a failed unload to its plug-in.
    reply[kPluginNameJSONKey] = *name;
    code = QXPluginManager::UnloadPlugin(*name);
  }
  reply[kParam_errorCode] = code;
  SendToPage(GetController(), kUnloadPluginResponse, std::move(reply));
  return true;
}

// pluginExecute ----------------------------------------------------------------------------

bool ExecuteHandler::Execute(json& params) {
  const std::optional<std::string> name = PluginTextMember(params, kPluginNameJSONKey);
  const std::optional<std::string> command = PluginTextMember(params, kExecuteCommandKey);
  const std::optional<std::string> commandParams = PluginTextMember(params, kExecuteParamsKey);
  json reply;
  // All three texts are required, though each may be empty; with one missing the manager is not
  // called.
  if (!name || !command || !commandParams) {
    reply = {{kParam_errorCode, kHandlerErrorMissingParameter}};
  } else {
    std::string result;
    const int code = QXPluginManager::Execute(*name, *command, *commandParams, result);
    if (code != kPluginResultSuccess) {
      reply = {{kParam_errorCode, code}};
    } else {
      // The plug-in's answer goes to the page as it is when it is a JSON
      // object; anything else is a failure of the plug-in.
      reply = ParseObjectWithoutExceptions(result);
      // A result of {"a":1} is kept as the reply, without an error code being added; [1] or plain
      // words are replaced by the generic error.
      if (reply.is_discarded()) reply = {{kParam_errorCode, kHandlerErrorGeneric}};
    }
  }
  // Added last, so it overwrites a member of the same key in the plug-in's own answer. Error
  // replies carry it too when the request named a plug-in.
  if (name) reply[kPluginNameJSONKey] = *name;
  SendToPage(GetController(), kQorPluginExecuteResponse, std::move(reply));
  return true;
}

}  // namespace qor
