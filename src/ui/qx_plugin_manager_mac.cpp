/*
 * Finds plug-in bundles on disk, checks and loads their code, and passes commands both ways
 * between the host and the loaded instances. A load goes from path to descriptor, signature check,
 * mapping and instance; the record enters mPlugins after all of these, so a failed load leaves an
 * earlier plug-in of that name running. Calls through a record hold a shared copy of it, since the
 * plug-in may come back through HostCallback with an action that unloads or replaces it.
 */
#include "ui/qx_plugin_manager_mac.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/folder_layout.h"
#include "net/signature_check.h"
#include "platform/main_loop.h"
#include "platform/system_log.h"
#include "platform/unique_fd.h"
#include "ui/default_controller.h"
#include "ui/main_window_services.h"
#include "ui/qx_plugin_test_hooks.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr char kBundleExtension[] = ".bundle";
constexpr char kCommandDestination[] = "streaming Provider";
// Metadata is page text; anything larger is no metadata.
constexpr off_t kMaxMetadataSize = 4 * 1024 * 1024;

std::mutex g_hookLock;
fs::path g_signersFileForTesting;
std::function<void(const fs::path&)> g_verifiedHookForTesting;

CCrypto SignatureChecker() {
  std::lock_guard lock(g_hookLock);
  if (g_signersFileForTesting.empty()) return CCrypto();
  return CCrypto(g_signersFileForTesting);
}

void RunVerifiedHook(const fs::path& path) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(g_hookLock);
    // Copied under the lock and run after it, so the hook may itself call the setters, which take
    // the same non-recursive mutex.
    hook = g_verifiedHookForTesting;
  }
  if (hook) hook(path);
}

// One plain path component: the name becomes part of a path.
bool IsPlainName(const char* name) {
  // The name is used twice, for the folder and for the .so inside it, so a slash would lead
  // elsewhere: "../x" is refused, "a.b" passes.
  return name != nullptr && *name != '\0' && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string BundlePath(const std::string& folder, const std::string& name) {
  return folder + "/" + name + kBundleExtension;
}

std::string SharedObjectPath(const std::string& bundle, const std::string& name) {
  return bundle + "/Contents/MacOS/" + name + ".so";
}

std::string MetadataPath(const std::string& bundle) {
  return bundle + "/Contents/Resources/metadata.json";
}

// A regular file opened for reading without following a symbolic link.
UniqueFd OpenRegularNoFollow(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  struct stat info;
  if (fd && (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))) fd.Reset();
  return fd;
}

// The file's text when it can be read and is UTF-8.
std::optional<std::string> ReadUtf8Text(const std::string& path) {
  const UniqueFd fd = OpenRegularNoFollow(path);
  struct stat info;
  // The size is tested here to turn a large file away unread, and again in the loop because the
  // file may grow while it is read. Exactly 4194304 bytes still pass.
  if (!fd || fstat(fd.Get(), &info) != 0 || info.st_size > kMaxMetadataSize) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t count = read(fd.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > static_cast<size_t>(kMaxMetadataSize)) return std::nullopt;
  }
  // With a length given, g_utf8_validate also refuses zero bytes, so an accepted text is not cut
  // short when used as a C string. An empty file passes and gives an empty text.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::nullopt;
  }
  return text;
}

// Compares device and inode number, not contents. lstat looks at the path itself, so a symbolic
// link put in its place fails even when it points to the opened file.
bool SameFile(int fd, const std::string& path) {
  struct stat opened;
  struct stat current;
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &current) == 0 &&
         opened.st_dev == current.st_dev && opened.st_ino == current.st_ino;
}

char* CopyText(const std::string& text) {
  // malloc pairs with the free in HostFreeText, which the plug-in reaches through the host's
  // freeText; the extra byte carries the ending zero.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char* HostCallback(const QXInterface* host, const char* command, const char* params,
                   const char* pluginName) {
  if (host == nullptr || host->context == nullptr) return nullptr;
  auto* manager = static_cast<QXPluginManagerMac*>(host->context);
  return CopyText(manager->callbackWithParamsWithPluginName(command, params, pluginName));
}

void HostFreeText(char* text) {
  std::free(text);
}

}  // namespace

namespace testing {

void SetPluginSignersFileForTesting(const fs::path& file) {
  std::lock_guard lock(g_hookLock);
  g_signersFileForTesting = file;
}

void SetPluginVerifiedHookForTesting(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_hookLock);
  g_verifiedHookForTesting = std::move(hook);
}

}  // namespace testing

std::string GetPluginFolderPath() {
  CStringW folder;
  GetPath_PluginDirectory(folder);
  return std::string(CStringA(folder).GetString());
}

std::unique_ptr<QXPluginManagerMac> QXPluginManagerMac::initWithController(
    DefaultController* controller) {
  if (controller == nullptr) return nullptr;
  return std::unique_ptr<QXPluginManagerMac>(new QXPluginManagerMac(controller));
}

// m_host carries the manager's own address, and plug-ins are given the address of m_host, so the
// object has to stay where it was built until the instances are released.
QXPluginManagerMac::QXPluginManagerMac(DefaultController* controller)
    : mController(controller), m_host{this, &HostCallback, &HostFreeText} {}

QXPluginManagerMac::~QXPluginManagerMac() = default;

// Answers a shared copy, so the record lives through a call even if that call erases it from
// mPlugins. The name must not be null; the callers test it first.
std::shared_ptr<QXPlugin> QXPluginManagerMac::Find(const char* name) const {
  const auto found = mPlugins.find(name);
  return found == mPlugins.end() ? nullptr : found->second;
}

// Builds the list aside and hands it over at the end. A bundle that is no folder, or whose
// metadata is missing or unreadable, is logged and skipped, so the survey succeeds even with
// nothing found. No plug-in code is loaded.
int QXPluginManagerMac::surveyPlugins(std::map<std::string, std::string>* plugins) {
  if (plugins == nullptr) return kPluginResultMissingArgument;
  const std::string folder = GetPluginFolderPath();
  DIR* listing = folder.empty() ? nullptr : opendir(folder.c_str());
  if (listing == nullptr) {
    _ErrorLog("surveyPlugins:  Failed to get contents of plugin folder.  \"%s\"",
              folder.empty() ? "no plug-ins folder" : std::strerror(errno));
    return kPluginResultMissingArgument;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &closedir);
  std::map<std::string, std::string> found;
  const size_t extension = std::strlen(kBundleExtension);
  while (const dirent* entry = readdir(listing)) {
    const std::string file = entry->d_name;
    // "cam.bundle" has 10 characters and the extension 7, which leaves "cam"; an entry named just
    // ".bundle" has no name left and is skipped.
    if (file.size() <= extension ||
        file.compare(file.size() - extension, extension, kBundleExtension) != 0) {
      continue;
    }
    const std::string name = file.substr(0, file.size() - extension);
    const std::string bundle = folder + "/" + file;
    if (!IsDirectory(bundle)) {
      _ErrorLog("surveyPlugins:  Failed to get bundle for plugin \"%s\" at path %s", name.c_str(),
                bundle.c_str());
      continue;
    }
    const std::string metadataPath = MetadataPath(bundle);
    struct stat info;
    if (lstat(metadataPath.c_str(), &info) != 0) {
      _ErrorLog("surveyPlugins:  Failed to find metadata for plugin \"%s\" at path %s",
                name.c_str(), bundle.c_str());
      continue;
    }
    std::optional<std::string> metadata = ReadUtf8Text(metadataPath);
    if (!metadata) {
      _ErrorLog("surveyPlugins:  Failed to read metadata for plugin \"%s\" at path %s",
                name.c_str(), metadataPath.c_str());
      continue;
    }
    found[name] = std::move(*metadata);
  }
  *plugins = std::move(found);
  return kPluginResultSuccess;
}

int QXPluginManagerMac::loadPlugin(const char* name) {
  if (name == nullptr) return kPluginResultMissingArgument;
  const std::string folder = GetPluginFolderPath();
  if (!IsPlainName(name) || folder.empty()) {
    _ErrorLog("loadPlugin:  Failed to get bundle for plugin \"%s\" at path %s", name,
              folder.c_str());
    return kPluginResultNotFound;
  }
  const std::string bundle = BundlePath(folder, name);
  if (!IsDirectory(bundle)) {
    _ErrorLog("loadPlugin:  Failed to get bundle for plugin \"%s\" at path %s", name,
              bundle.c_str());
    return kPluginResultNotFound;
  }

  // The one descriptor whose bytes are both checked and mapped.
  const std::string code = SharedObjectPath(bundle, name);
  const UniqueFd codeFd = OpenRegularNoFollow(code);
  const UniqueFd signatureFd = OpenRegularNoFollow(code + ".sig");
  if (!codeFd || !signatureFd ||
      FAILED(SignatureChecker().CheckSignature(codeFd.Get(), signatureFd.Get()))) {
    _ErrorLog("loadPlugin:  Plugin \"%s\" at path %s has no valid signature.", name,
              bundle.c_str());
    return kPluginResultNotFound;
  }
  // The hook runs between the check and the comparison, so a test can swap the file in that gap
  // and see the load refused.
  RunVerifiedHook(code);
  if (!SameFile(codeFd.Get(), code)) {
    _ErrorLog("loadPlugin:  Plugin \"%s\" at path %s changed while it was checked.", name,
              bundle.c_str());
    return kPluginResultNotFound;
  }

  _DebugLog("loadPlugin:  Loading plugin at \"%s\"...", bundle.c_str());
  std::string error;
  // OpenDescriptor takes the descriptor it gets, while codeFd closes its own on return, so a
  // duplicate is handed over; it refers to the same open file whose signature was checked. If
  // fcntl fails, its -1 gives an empty library and the error "no descriptor".
  QXLoadedLibrary library =
      QXLoadedLibrary::OpenDescriptor(fcntl(codeFd.Get(), F_DUPFD_CLOEXEC, 0), error);
  if (!library) {
    _ErrorLog("loadPlugin:  Failed to load bundle.  \"%s\"", error.c_str());
    return kPluginResultNotFound;
  }

  QXPluginExports exports;
  if (!exports.Resolve(library)) {
    _ErrorLog("loadPlugin:  Plugin principal class does not conform to necessary protocol.");
    return kPluginResultNotConforming;
  }
  void* instance = exports.init(&m_host, name);
  std::shared_ptr<QXPlugin> plugin =
      QXPlugin::pluginWithNameWithBundleWithInstance(name, std::move(library), exports, instance);
  if (!plugin) {
    _ErrorLog("loadPlugin:  Failed to create plugin instance.");
    return kPluginResultNotConforming;
  }

  // A plug-in loaded before gives way once the new one is open: its instance
  // is released and its handle closed, so handles never pile up.
  std::shared_ptr<QXPlugin> previous = std::exchange(mPlugins[name], std::move(plugin));
  // For a new name previous is null. When the same file is loaded again, both records share one
  // mapped object, whose handle count went to 2 above and returns to 1 here. If the plug-in asked
  // for its own reload, Unload marks the old record and the running call finishes first.
  if (previous) previous->Unload();
  return kPluginResultSuccess;
}

int QXPluginManagerMac::unloadPlugin(const char* name) {
  if (name == nullptr) return kPluginResultMissingArgument;
  const auto found = mPlugins.find(name);
  if (found == mPlugins.end()) {
    _ErrorLog("unloadPlugin:  No loaded plugin with name %s", name);
    return kPluginResultNotFound;
  }
  // The record leaves the map before the release function runs, so a callback from there finds no
  // plug-in of this name to unload again. It stays out even when the close fails.
  const std::shared_ptr<QXPlugin> plugin = std::move(found->second);
  mPlugins.erase(found);
  _DebugLog("unloadPlugin:  unloading plugin %s", name);
  // During a call into this plug-in Unload answers true at once, so success can mean that release
  // and close are still to come.
  if (!plugin->Unload()) {
    _ErrorLog("unloadPlugin:  Failed to unload plugin with name %s", name);
    return kPluginResultUnloadFailed;
  }
  return kPluginResultSuccess;
}

int QXPluginManagerMac::executeWithParamsWithPluginName(const char* command, const char* params,
                                                        const char* name, std::string* result) {
  if (command == nullptr || params == nullptr || name == nullptr || result == nullptr) {
    return kPluginResultMissingArgument;
  }
  const std::shared_ptr<QXPlugin> plugin = Find(name);
  if (!plugin) {
    _ErrorLog("execute:  No loaded plugin with name %s", name);
    return kPluginResultNotFound;
  }
  if (!plugin->HasInstance()) {
    _ErrorLog("execute:  Plugin named %s is not yet loaded", name);
    return kPluginResultNotFound;
  }
  *result = plugin->Execute(command, params);
  return kPluginResultSuccess;
}

int QXPluginManagerMac::setParentWindow(const char* name) {
  if (name == nullptr) return kPluginResultMissingArgument;
  IMainWindowServices* services = GetMainWindowServices();
  GtkWindow* window = services != nullptr ? services->GetMainWindow() : nullptr;
  if (window == nullptr) return kPluginResultGenericFailure;
  const std::shared_ptr<QXPlugin> plugin = Find(name);
  if (!plugin) {
    _ErrorLog("setParentWindow:  No loaded plugin with name %s", name);
    return kPluginResultNotFound;
  }
  if (!plugin->SupportsParentWindow()) {
    _ErrorLog("setParentWindow:  Plugin \"%s\" does not support setting parent window.", name);
    return kPluginResultNoParentWindow;
  }
  plugin->SetParentWindow(window);
  return kPluginResultSuccess;
}

std::string QXPluginManagerMac::callbackWithParamsWithPluginName(const char* command,
                                                                 const char* params,
                                                                 const char* name) {
  // Copied because the reply is built after the page action has run, when the plug-in's own
  // buffers may have changed. A null parameter text becomes "{}", an empty object.
  const std::string commandText = command != nullptr ? command : "";
  const std::string paramsText = params != nullptr ? params : "{}";
  const std::string nameText = name != nullptr ? name : "";
  _DebugLog("QXPluginManagerMac::callback:  command=\"%s\" params=\"%s\" pluginName=\"%s\"",
            commandText.c_str(), paramsText.c_str(), nameText.c_str());

  bool handled = false;
  if (!platform::IsMainThread()) {
    // The controller and the handlers belong to the main thread.
    _ErrorLog(
        "QXPluginManagerMac::callback:  Refused command \"%s\" of plugin \"%s\" from a "
        "thread other than the main thread.",
        commandText.c_str(), nameText.c_str());
  } else {
    handled = mController->PluginCallback(nameText, commandText, paramsText);
  }
  // A command "resize" that no page action took, or that was refused for its thread, gives
  // {"commandDestination":"streaming Provider","commandName":"resize","errorCode":"0"}, with the
  // keys in alphabetical order.
  const nlohmann::json reply = {{"commandName", commandText},
                                {"commandDestination", kCommandDestination},
                                {"errorCode", handled ? "1" : "0"}};
  // By default dump throws on text that is not UTF-8, and the exception would pass into the
  // plug-in's C call; replace writes U+FFFD for the bad bytes.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qor
