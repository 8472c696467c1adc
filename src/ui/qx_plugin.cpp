/*
 * Maps a plug-in's shared object from a descriptor, looks up its exported functions and runs the
 * calls into its instance. Libraries that map the same file share one entry in g_mapped, found by
 * device and inode number, which counts their handles and holds the descriptor behind the loader's
 * name. An Unload that arrives during a counted call waits for the outermost CallScope to end. The
 * instance is released before its object is closed, because the release function is code inside
 * that object.
 */
#include "ui/qx_plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

namespace qor {
namespace {

// The loader knows a mapped object by every name it was opened under, and a
// file opened under a new name that proves to be an object already mapped
// gets that name as one more of its own. So each object is opened under one
// name only, its first descriptor's, and that descriptor stays open (its
// number taken) for as long as the object is mapped.
struct MappedCode {
  dev_t device;
  ino_t inode;
  int fd;
  int handles;
};
std::mutex g_mappedLock;
std::map<void*, MappedCode> g_mapped;  // by handle

std::string DescriptorName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

QXLoadedLibrary QXLoadedLibrary::OpenDescriptor(int fd, std::string& error) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    error = "no descriptor";
    if (fd >= 0) close(fd);
    return {};
  }
  std::lock_guard lock(g_mappedLock);
  // Suppose the object was first mapped from descriptor 9 and the same file now arrives as 12:
  // nameFd becomes 9, the loader finds the object under the name it knows, and 12 is closed as
  // surplus.
  int nameFd = fd;
  for (const auto& [handle, code] : g_mapped) {
    if (code.device == info.st_dev && code.inode == info.st_ino) nameFd = code.fd;
  }
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a later call;
  // RTLD_LOCAL keeps the equal export names of several plug-ins apart.
  void* handle = dlopen(DescriptorName(nameFd).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (nameFd != fd) close(fd);
  if (handle == nullptr) {
    const char* message = dlerror();
    error = message != nullptr ? message : "";
    if (nameFd == fd) close(fd);
    return {};
  }
  // The loader gives an object already mapped the same handle, so try_emplace keeps the old entry
  // and its count goes from 1 to 2.
  const auto [entry, added] =
      g_mapped.try_emplace(handle, MappedCode{info.st_dev, info.st_ino, nameFd, 0});
  ++entry->second.handles;
  return QXLoadedLibrary(handle);
}

QXLoadedLibrary::~QXLoadedLibrary() {
  Close();
}

QXLoadedLibrary::QXLoadedLibrary(QXLoadedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

QXLoadedLibrary& QXLoadedLibrary::operator=(QXLoadedLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

void* QXLoadedLibrary::Symbol(const char* name) const {
  return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

bool QXLoadedLibrary::Close() {
  if (m_handle == nullptr) return false;
  void* handle = std::exchange(m_handle, nullptr);
  const bool closed = dlclose(handle) == 0;
  std::lock_guard lock(g_mappedLock);
  const auto found = g_mapped.find(handle);
  if (closed && found != g_mapped.end() && --found->second.handles == 0) {
    // Code that keeps itself loaded keeps its name, and so its descriptor.
    const std::string name = DescriptorName(found->second.fd);
    // RTLD_NOLOAD maps nothing and answers a handle just when the object is still there. That
    // handle is one more reference, which the dlclose below gives back.
    void* lingering = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lingering != nullptr) {
      dlclose(lingering);
    } else {
      close(found->second.fd);
    }
    g_mapped.erase(found);
  }
  return closed;
}

bool QXPluginExports::Resolve(const QXLoadedLibrary& library) {
  init = reinterpret_cast<QXPluginInitWithQXInterfaceFn>(library.Symbol(QX_PLUGIN_INIT_SYMBOL));
  execute = reinterpret_cast<QXPluginExecuteFn>(library.Symbol(QX_PLUGIN_EXECUTE_SYMBOL));
  freeText = reinterpret_cast<QXPluginFreeTextFn>(library.Symbol(QX_PLUGIN_FREE_TEXT_SYMBOL));
  setParentWindow = reinterpret_cast<QXPluginSetParentWindowFn>(
      library.Symbol(QX_PLUGIN_SET_PARENT_WINDOW_SYMBOL));
  release = reinterpret_cast<QXPluginReleaseFn>(library.Symbol(QX_PLUGIN_RELEASE_SYMBOL));
  return init != nullptr && execute != nullptr && freeText != nullptr && release != nullptr;
}

class QXPlugin::CallScope {
 public:
  explicit CallScope(QXPlugin& plugin) : m_plugin(plugin) { ++m_plugin.m_callDepth; }
  ~CallScope() {
    // The flag is cleared first because ReleaseInstance opens a scope of its own, taking the depth
    // from 0 to 1 and back to 0; with the flag still set, that inner scope would come through here
    // again.
    if (--m_plugin.m_callDepth == 0 && m_plugin.m_unloadPending) {
      m_plugin.m_unloadPending = false;
      m_plugin.ReleaseInstance();
      m_plugin.m_library.Close();
    }
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  QXPlugin& m_plugin;
};

std::shared_ptr<QXPlugin> QXPlugin::pluginWithNameWithBundleWithInstance(
    std::string name, QXLoadedLibrary library, const QXPluginExports& exports, void* instance) {
  if (name.empty() || !library || instance == nullptr) {
    // The library parameter closes on return, so the instance has to go before it.
    if (instance != nullptr && exports.release != nullptr) exports.release(instance);
    return nullptr;
  }
  return std::shared_ptr<QXPlugin>(
      new QXPlugin(std::move(name), std::move(library), exports, instance));
}

QXPlugin::QXPlugin(std::string name, QXLoadedLibrary library, const QXPluginExports& exports,
                   void* instance)
    : m_name(std::move(name)),
      m_library(std::move(library)),
      m_exports(exports),
      m_instance(instance) {}

QXPlugin::~QXPlugin() {
  ReleaseInstance();
  if (m_library) m_library.LeaveOpen();
}

void QXPlugin::ReleaseInstance() {
  if (m_instance == nullptr) return;
  CallScope call(*this);
  // m_instance is null before the plug-in's code runs, so a call back into this record during the
  // release finds no instance.
  m_exports.release(std::exchange(m_instance, nullptr));
}

std::string QXPlugin::Execute(const char* command, const char* params) {
  if (m_instance == nullptr) return {};
  CallScope call(*this);
  char* answer = m_exports.execute(m_instance, command, params);
  if (answer == nullptr) return {};
  // Copied before the plug-in frees its text. The scope ends after both, so a waiting unload
  // cannot take the code of freeText away first.
  std::string text(answer);
  m_exports.freeText(answer);
  return text;
}

void QXPlugin::SetParentWindow(GtkWindow* window) {
  if (m_instance == nullptr || m_exports.setParentWindow == nullptr) return;
  CallScope call(*this);
  m_exports.setParentWindow(m_instance, window);
}

bool QXPlugin::Unload() {
  if (m_callDepth > 0) {
    m_unloadPending = true;
    return true;
  }
  ReleaseInstance();
  return m_library.Close();
}

}  // namespace qor
