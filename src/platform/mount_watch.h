// Follows the mounting and unmounting of file systems.
//
// A MountWatch keeps the mount points the process's mount namespace lists
// and, whenever GIO's Unix mount monitor says the list changed, compares the
// new list with the kept one: each mount point that appeared is reported as
// mounted, each that went as unmounted, and the new list is kept. Nothing of
// D-Bus or udisks is involved, so it works wherever /proc/self/mountinfo
// does, in a private mount namespace too.
//
// Threads: made, used and destroyed on the main thread; the reports come
// there, from the main loop. After the destructor returns no report comes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::platform {

struct MountWatchHooks {
  std::function<void(const std::string& mountPath)> onMounted;
  std::function<void(const std::string& mountPath)> onUnmounted;
};

// The mount points that are in `after` but not in `before`, in the order of
// `after` (each once).
std::vector<std::string> MountPointsAdded(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after);

class MountWatch {
 public:
  explicit MountWatch(MountWatchHooks hooks);
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

 private:
  struct Monitor;
  void OnMountsChanged();

  MountWatchHooks m_hooks;
  std::vector<std::string> m_mountPoints;
  std::unique_ptr<Monitor> m_monitor;
};

}  // namespace qor::platform
