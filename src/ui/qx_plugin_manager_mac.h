// The plug-in manager's working object: finds plug-ins in the plug-ins
// folder, loads, drives and unloads them, and is the host their callbacks
// reach.
//
// A plug-in is known by its name, the folder name "<name>.bundle" without its
// extension (see qx_plugin_interface.h for the bundle's layout). A name is
// one plain path component: never empty, ".", ".." or holding "/".
//
// Loading runs exactly the bytes that were verified: the shared object is
// opened once (never through a symbolic link), its Ed25519 signature is
// checked over that descriptor by the approved signers of the installer check
// (CCrypto), and the same descriptor is what dlopen maps. A file replaced
// under the path after the check is refused before anything is mapped.
//
// Methods answer the plug-in result codes below and write their failures to
// the system log; nothing throws. The controller is borrowed. One instance,
// owned by the facade (qx_plugin_manager.h). Main thread only: a host
// callback from any other thread is refused.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui/qx_plugin.h"
#include "ui/qx_plugin_interface.h"

namespace qor {

class DefaultController;

// Result codes of the plug-in operations.
inline constexpr int kPluginResultSuccess = 0;
inline constexpr int kPluginResultGenericFailure = 1500;   // also: no main window
inline constexpr int kPluginResultMissingArgument = 1502;  // or the folder cannot be listed
inline constexpr int kPluginResultNotInitialized = 1504;
inline constexpr int kPluginResultNotFound = 1505;       // no bundle, bad signature, load failed,
                                                         // or no loaded plug-in of that name
inline constexpr int kPluginResultNotConforming = 1506;  // exports missing or no instance
inline constexpr int kPluginResultUnloadFailed = 1507;
inline constexpr int kPluginResultNoParentWindow = 1508;

class QXPluginManagerMac {
 public:
  // Null when the controller is null.
  static std::unique_ptr<QXPluginManagerMac> initWithController(DefaultController* controller);
  // Releases every instance; no shared object is closed.
  ~QXPluginManagerMac();
  QXPluginManagerMac(const QXPluginManagerMac&) = delete;
  QXPluginManagerMac& operator=(const QXPluginManagerMac&) = delete;

  // Name to metadata text of every plug-in in the folder that has readable
  // metadata.
  int surveyPlugins(std::map<std::string, std::string>* plugins);
  int loadPlugin(const char* name);
  int unloadPlugin(const char* name);
  int executeWithParamsWithPluginName(const char* command, const char* params, const char* name,
                                      std::string* result);
  int setParentWindow(const char* name);

  // The host callback: runs the command as a page action from the plug-in;
  // the reply is JSON text.
  std::string callbackWithParamsWithPluginName(const char* command, const char* params,
                                               const char* name);

  // The host given to plug-ins.
  const QXInterface* Host() const { return &m_host; }

 private:
  explicit QXPluginManagerMac(DefaultController* controller);

  std::shared_ptr<QXPlugin> Find(const char* name) const;

  DefaultController* const mController;  // not owned
  QXInterface m_host;
  // Last: records go first, while the host they were given still exists.
  std::map<std::string, std::shared_ptr<QXPlugin>> mPlugins;
};

// The plug-ins folder (the writable resources' "PlugIns").
std::string GetPluginFolderPath();

}  // namespace qor
