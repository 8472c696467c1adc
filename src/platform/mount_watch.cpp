/*
 * Turns GIO's bare change signal, which does not say what changed, into one report per path. The
 * handler takes a fresh snapshot of the mount table, runs the same set difference in both
 * directions, stores the snapshot and then calls the hooks, unmounts before mounts. Only paths are
 * compared, so a change that leaves the set of paths as it was reports nothing.
 */
#include "platform/mount_watch.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <algorithm>
#include <unordered_set>

#include "platform/main_loop.h"

namespace qor::platform {
namespace {

std::vector<std::string> CurrentMountPoints() {
  std::vector<std::string> paths;
  GList* mounts = g_unix_mounts_get(nullptr);
  for (GList* item = mounts; item != nullptr; item = item->next) {
    auto* mount = static_cast<GUnixMountEntry*>(item->data);
    paths.emplace_back(g_unix_mount_get_mount_path(mount));
  }
  // The caller owns both the list and its entries; the paths were copied into strings above, so
  // they outlive this.
  g_list_free_full(mounts, reinterpret_cast<GDestroyNotify>(g_unix_mount_free));
  return paths;
}

}  // namespace

std::vector<std::string> MountPointsAdded(const std::vector<std::string>& before,
                                          const std::vector<std::string>& after) {
  std::unordered_set<std::string> seen(before.begin(), before.end());
  std::vector<std::string> added;
  for (const std::string& path : after) {
    // The insert fails both for paths from `before` and for repeats: {"/", "/a"} against {"/",
    // "/b", "/b"} gives just "/b".
    if (seen.insert(path).second) added.push_back(path);
  }
  return added;
}

// The monitor and the handler connected to it.
struct MountWatch::Monitor {
  explicit Monitor(MountWatch& watch) : monitor(g_unix_mount_monitor_get()) {
    handler = g_signal_connect(monitor, "mounts-changed", G_CALLBACK(&Monitor::OnChanged), &watch);
  }
  ~Monitor() {
    // GIO may share the monitor object, so dropping this reference need not end the signal; the
    // handler holds a plain pointer to the watch and has to go first.
    g_signal_handler_disconnect(monitor, handler);
    g_object_unref(monitor);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  static void OnChanged(GUnixMountMonitor*, gpointer watch) {
    static_cast<MountWatch*>(watch)->OnMountsChanged();
  }

  GUnixMountMonitor* monitor;
  gulong handler = 0;
};

MountWatch::MountWatch(MountWatchHooks hooks)
    : m_hooks(std::move(hooks)), m_mountPoints(CurrentMountPoints()) {
  QOR_ASSERT_MAIN_THREAD();
  m_monitor = std::make_unique<Monitor>(*this);
}

MountWatch::~MountWatch() {
  QOR_ASSERT_MAIN_THREAD();
}

void MountWatch::OnMountsChanged() {
  std::vector<std::string> now = CurrentMountPoints();
  const std::vector<std::string> mounted = MountPointsAdded(m_mountPoints, now);
  const std::vector<std::string> unmounted = MountPointsAdded(now, m_mountPoints);
  // Stored before any hook runs, so a change handled during a hook's nested main loop is compared
  // with this list and not reported twice.
  m_mountPoints = std::move(now);
  for (const std::string& path : unmounted) {
    if (m_hooks.onUnmounted) m_hooks.onUnmounted(path);
  }
  for (const std::string& path : mounted) {
    if (m_hooks.onMounted) m_hooks.onMounted(path);
  }
}

}  // namespace qor::platform
