/*
 * Fronts the single working manager with static calls, each of which first tests whether the
 * manager exists. Init creates it and Shutdown destroys it; in between, names and commands go down
 * as C strings and the manager's result codes come back unchanged. Output arguments are written on
 * success alone, so a failed call leaves the caller's values as they were.
 */
#include "ui/qx_plugin_manager.h"

#include "core/log.h"
#include "core/result_codes.h"

namespace qor {

std::unique_ptr<QXPluginManagerMac> gPluginManager;

namespace {

// The manager, or null after the log-file line of the function.
QXPluginManagerMac* ManagerOrLog(const wchar_t* line) {
  if (!gPluginManager) LogQorErrorString(L"%s", line);
  return gPluginManager.get();
}

}  // namespace

int QXPluginManager::Init(DefaultController* controller) {
  // A second Init fails and leaves the running manager, with its loaded plug-ins, in place.
  if (gPluginManager) return E_FAIL;
  gPluginManager = QXPluginManagerMac::initWithController(controller);
  return gPluginManager ? S_OK : E_FAIL;
}

int QXPluginManager::Shutdown() {
  if (!ManagerOrLog(L"Shutdown:  Plugin manager not yet initialized.")) {
    return kPluginResultNotInitialized;
  }
  // reset() empties the pointer before it destroys the manager, so a static call made while the
  // plug-ins are being released already answers as not initialised.
  gPluginManager.reset();
  return kPluginResultSuccess;
}

int QXPluginManager::SurveyPlugins(std::map<std::string, std::string>& plugins) {
  QXPluginManagerMac* manager =
      ManagerOrLog(L"SurveyPlugins:  Plugin manager not yet initialized.");
  if (manager == nullptr) return kPluginResultNotInitialized;
  std::map<std::string, std::string> found;
  const int result = manager->surveyPlugins(&found);
  if (result == kPluginResultSuccess) {
    // Merged, not replaced: with a and b passed in and b and c found, the caller ends with a, b
    // and c, and b has the new text.
    for (auto& [name, metadata] : found) plugins[name] = std::move(metadata);
  }
  return result;
}

int QXPluginManager::LoadPlugin(const std::string& name) {
  QXPluginManagerMac* manager = ManagerOrLog(L"LoadPlugin:  Plugin manager not yet initialized.");
  if (manager == nullptr) return kPluginResultNotInitialized;
  // A name with a zero byte would name another plug-in.
  if (name.find('\0') != std::string::npos) return kPluginResultNotFound;
  return manager->loadPlugin(name.c_str());
}

int QXPluginManager::UnloadPlugin(const std::string& name) {
  QXPluginManagerMac* manager = ManagerOrLog(L"UnloadPlugin:  Plugin manager not yet initialized.");
  if (manager == nullptr) return kPluginResultNotInitialized;
  // A name made of "cam", a zero byte and "x" would reach the manager as "cam" and unload that
  // plug-in.
  if (name.find('\0') != std::string::npos) return kPluginResultNotFound;
  return manager->unloadPlugin(name.c_str());
}

int QXPluginManager::Execute(const std::string& name, const std::string& command,
                             const std::string& params, std::string& result) {
  QXPluginManagerMac* manager = ManagerOrLog(L"Execute:  Plugin manager not yet initialized.");
  if (manager == nullptr) return kPluginResultNotInitialized;
  if (name.find('\0') != std::string::npos) return kPluginResultNotFound;
  std::string answer;
  const int code = manager->executeWithParamsWithPluginName(command.c_str(), params.c_str(),
                                                            name.c_str(), &answer);
  if (code == kPluginResultSuccess) result = std::move(answer);
  return code;
}

int QXPluginManager::SetParentWindow(const std::string& name) {
  QXPluginManagerMac* manager =
      ManagerOrLog(L"SetParentWindow:  Plugin manager not yet initialized.");
  if (manager == nullptr) return kPluginResultNotInitialized;
  if (name.find('\0') != std::string::npos) return kPluginResultNotFound;
  return manager->setParentWindow(name.c_str());
}

}  // namespace qor
