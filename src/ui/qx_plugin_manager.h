// The plug-in manager as the rest of the program sees it: static functions
// over the one working object, gPluginManager (qx_plugin_manager_mac.h).
//
// The client core calls Init after the persistent database and before the
// event log, and Shutdown after the web-service manager. Until Init and after
// Shutdown every operation answers 1504 with a log-file line. Texts are UTF-8.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui/qx_plugin_manager_mac.h"

namespace qor {

class DefaultController;

// The working object; null while the manager is not initialised.
extern std::unique_ptr<QXPluginManagerMac> gPluginManager;

class QXPluginManager {
 public:
  QXPluginManager() = delete;

  // 0, or E_FAIL when a manager exists already or the controller is null.
  static int Init(DefaultController* controller);
  // Releases the manager; the result carries no meaning.
  static int Shutdown();
  static int SurveyPlugins(std::map<std::string, std::string>& plugins);
  static int LoadPlugin(const std::string& name);
  static int UnloadPlugin(const std::string& name);
  static int Execute(const std::string& name, const std::string& command, const std::string& params,
                     std::string& result);
  static int SetParentWindow(const std::string& name);
};

}  // namespace qor
