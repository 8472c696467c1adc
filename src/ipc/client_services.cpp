/*
 * Keeps the registered client in one atomic pointer; the release on exchange pairs with the
 * acquire on load.
 */
#include "ipc/client_services.h"

#include <atomic>

namespace qor {

namespace {
std::atomic<IClientServices*> g_client{nullptr};
}

IClientServices* SetClientServices(IClientServices* client) {
  return g_client.exchange(client, std::memory_order_acq_rel);
}

IClientServices* GetClientServices() {
  return g_client.load(std::memory_order_acquire);
}

}  // namespace qor
