// What the plug-in manager asks of the main window.
//
// The main window registers itself here once it exists and removes itself
// (null) before it goes; tests register their own. Registering and reading
// the pointer is safe on any thread; the window itself is asked on the main
// thread only. The registered object is borrowed and stays alive while it is
// registered.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace qor {

class IMainWindowServices {
 public:
  // The application's main window; null while there is none.
  virtual GtkWindow* GetMainWindow() = 0;

 protected:
  IMainWindowServices() = default;
  ~IMainWindowServices() = default;
  IMainWindowServices(const IMainWindowServices&) = default;
  IMainWindowServices& operator=(const IMainWindowServices&) = default;
};

// Registers the main window (null removes it); returns the one registered
// before.
IMainWindowServices* SetMainWindowServices(IMainWindowServices* window);
IMainWindowServices* GetMainWindowServices();

}  // namespace qor
