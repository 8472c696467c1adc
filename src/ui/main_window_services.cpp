/*
 * Holds the registered main window in one atomic pointer; release on exchange pairs with acquire
 * on load between threads.
 */
#include "ui/main_window_services.h"

#include <atomic>

namespace qor {
namespace {

std::atomic<IMainWindowServices*> g_mainWindow{nullptr};

}  // namespace

IMainWindowServices* SetMainWindowServices(IMainWindowServices* window) {
  return g_mainWindow.exchange(window, std::memory_order_acq_rel);
}

IMainWindowServices* GetMainWindowServices() {
  return g_mainWindow.load(std::memory_order_acquire);
}

}  // namespace qor
