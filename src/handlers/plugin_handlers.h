// The page actions that drive plug-ins: survey, load, unload and execute.
//
// Each handler answers the page with {"action": reply, "params": {...}} and
// reports plug-in failures only as the plug-in result codes in "errorCode"
// (ui/qx_plugin_manager_mac.h); none of them uses a callback id. They are made
// once by the command table, belong to the controller and run on the main
// thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "core/task_manager.h"
#include "ui/handler.h"
#include "ui/page_vocabulary.h"

namespace qor {

inline constexpr char kMetaDataStringJSONKey[] = "metaDataString";
inline constexpr char kPluginSetParentWindowJSONKey[] = "needsParentWindow";
inline constexpr char kAction_SetMetaData[] = "SetMetaData";
inline constexpr char kPluginsJSONKey[] = "plugins";
// The survey lists the plug-ins under the platform key the page knows.
inline constexpr char kPlatformTypeJSONValue[] = "mac";
inline constexpr char kParam_errorCode[] = "errorCode";
inline constexpr char kSurveyPluginsResponse[] = "surveyPluginsResponse";
inline constexpr char kLoadPluginResponse[] = "loadPluginResponse";
inline constexpr char kUnloadPluginResponse[] = "unloadPluginResponse";
inline constexpr char kExecuteCommandKey[] = "action";
inline constexpr char kExecuteParamsKey[] = "params";
inline constexpr char kQorPluginExecuteResponse[] = "pluginExecuteResponse";

class SurveyPluginsHandler;

// One survey of the plug-ins folder, run at once by its handler on the main
// thread (never queued).
class SurveyTask : public ITask {
 public:
  explicit SurveyTask(SurveyPluginsHandler* handler) : m_handler(handler) {}

  int GetId() const override { return 0; }
  int GetPriority() const override { return 0; }
  void* GetData() const override { return m_handler; }
  const wchar_t* get_type() const override { return L"SurveyTask"; }
  // Surveys and hands the reply message to the handler; 0.
  HRESULT Execute() override;
  HRESULT Cancel() override { return 0; }

 private:
  SurveyPluginsHandler* m_handler;  // not owned; runs the task
  nlohmann::json m_reply;
};

class SurveyPluginsHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
  // The running task's reply, sent to the page.
  void SurveyComplete(const nlohmann::json& reply);

 private:
  SurveyTask* m_task = nullptr;  // the running survey, owned by Execute
};

class LoadPluginHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

class UnloadPluginHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

class ExecuteHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
