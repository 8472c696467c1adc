// One loaded plug-in: its name, its shared object and the instance it made.
//
// QXPlugin is the manager's record of a plug-in between a successful load and
// its unload. It owns the instance: the instance is released (the plug-in's
// QXPluginRelease) when the record goes, or earlier by Unload. The shared
// object stays loaded when the record simply goes (as when the manager ends
// with the application: a plug-in's code may still be referred to by the
// window it was given); only Unload closes it.
//
// A call into the plug-in may come back through the host callback as a page
// action that unloads or reloads this very plug-in. So calls are counted, and
// an Unload during a call takes effect when the outermost call returns; the
// caller keeps the record alive (shared ownership) for the call's length.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/qx_plugin_interface.h"

namespace qor {

// An open shared object, closed with the owner unless left open.
//
// It is mapped from the descriptor whose bytes were checked, under the name
// "/proc/self/fd/<n>". The dynamic loader knows a loaded object by that name,
// so the descriptor stays open for as long as the object is mapped: its number
// is never reused for another plug-in's code while the name still stands for
// this one.
class QXLoadedLibrary {
 public:
  QXLoadedLibrary() = default;
  // Maps the code open on `fd`; empty, with the loader's message in `error`,
  // when that fails. Takes the descriptor.
  static QXLoadedLibrary OpenDescriptor(int fd, std::string& error);
  ~QXLoadedLibrary();
  QXLoadedLibrary(QXLoadedLibrary&& other) noexcept;
  QXLoadedLibrary& operator=(QXLoadedLibrary&& other) noexcept;
  QXLoadedLibrary(const QXLoadedLibrary&) = delete;
  QXLoadedLibrary& operator=(const QXLoadedLibrary&) = delete;

  explicit operator bool() const { return m_handle != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  // Closes now: true when it was open and closed without error.
  bool Close();
  // Forgets the handle: the shared object (and its descriptor) stay for good.
  void LeaveOpen() { m_handle = nullptr; }

 private:
  explicit QXLoadedLibrary(void* handle) : m_handle(handle) {}

  void* m_handle = nullptr;
};

// The plug-in's exports; all but setParentWindow are present.
struct QXPluginExports {
  QXPluginInitWithQXInterfaceFn init = nullptr;
  QXPluginExecuteFn execute = nullptr;
  QXPluginFreeTextFn freeText = nullptr;
  QXPluginSetParentWindowFn setParentWindow = nullptr;  // optional
  QXPluginReleaseFn release = nullptr;

  // Reads them from the library; false when a required one is missing.
  bool Resolve(const QXLoadedLibrary& library);
};

class QXPlugin {
 public:
  // Null unless the name is not empty and both library and instance are
  // there. Takes the library and the instance either way.
  static std::shared_ptr<QXPlugin> pluginWithNameWithBundleWithInstance(
      std::string name, QXLoadedLibrary library, const QXPluginExports& exports, void* instance);

  ~QXPlugin();
  QXPlugin(const QXPlugin&) = delete;
  QXPlugin& operator=(const QXPlugin&) = delete;

  const std::string& mName() const { return m_name; }
  bool HasInstance() const { return m_instance != nullptr; }
  bool SupportsParentWindow() const { return m_exports.setParentWindow != nullptr; }

  // The instance's answer to a command (empty when it answered nothing).
  std::string Execute(const char* command, const char* params);
  void SetParentWindow(GtkWindow* window);

  // Releases the instance, then closes the shared object; false when the
  // close failed. During a call into the plug-in, both wait for its end
  // (and count as done).
  bool Unload();

 private:
  QXPlugin(std::string name, QXLoadedLibrary library, const QXPluginExports& exports,
           void* instance);
  void ReleaseInstance();

  // Counts a call into the plug-in while it lasts.
  class CallScope;

  std::string m_name;
  QXLoadedLibrary m_library;
  QXPluginExports m_exports;
  void* m_instance;
  int m_callDepth = 0;
  bool m_unloadPending = false;
};

}  // namespace qor
